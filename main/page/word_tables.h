// The words of the page protocol and the codes the program switches on.
// Command words from the page are compared exactly (case included, whole
// text); words sent to the page come from fixed tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace page {

// The `command` of kiv.OnAppCmdInvoked.
enum class AppCommand : int32_t {
  Update = 0,
  UpdateSelected = 1,
  UpdateAll = 2,
  Uninstall = 3,
  Skip = 4,
  OpenDownloadDir = 5,
  Info = 6,
  Facebook = 7,
  Twitter = 8,
  Email = 9,
  Pause = 10,
  Resume = 11,
  Cancel = 12,
  Run = 13,
};
std::optional<AppCommand> AppCommandFromWord(std::string_view word);

// The `command` of kiv.OnCmdInvoked ("restartAsAdmin" is handled apart).
enum class GuiCommand : int32_t { GetUpdPath = 0, MainPageReady = 1, Scan = 2, BackgroundScan = 3 };
std::optional<GuiCommand> GuiCommandFromWord(std::string_view word);
inline constexpr std::string_view kRestartAsAdminWord = "restartAsAdmin";

// The `btn` of kiv.OnPopupClosed: "yes" 1, "no" 2, "close" 4, "cancel" 16,
// with 8 or-ed in when the check box is ticked. nullopt for any other word.
inline constexpr int32_t kPopupCheckboxBit = 8;
std::optional<int32_t> PopupAnswerCode(std::string_view word, bool checkbox);

// The `cmd` of kiv.OnSorvanCmd, in the order the words are compared.
enum class SorvanCommand : int32_t { StartScan = 0, StopScan = 1, StartClean = 2, StopClean = 3, GetCount = 4, GetDetails = 5 };
inline constexpr std::string_view kSorvanInstallWord = "install";
struct SorvanWord {
  SorvanCommand command;
  int numbersRead;  // how many of p2..p5 the word reads as whole numbers
};
std::optional<SorvanWord> SorvanCommandFromWord(std::string_view word);

// Page tabs: 0 "scanning", 2 "settings", 3 "utilities", 4 "discovery",
// 1 and any other index "software".
enum PageTab : int32_t { TabScanning = 0, TabSoftware = 1, TabSettings = 2, TabUtilities = 3, TabDiscovery = 4 };
std::string_view TabNameFromIndex(int32_t tab);
// The first of scanning, settings, utilities and discovery of which the name,
// ignoring case, is a leading part (so "" is scanning); software otherwise.
int32_t TabIndexFromName(std::string_view name);

// LoadTab's source: 0 "internal", 1 "tray", 2 "user", 3 "ui", other empty.
enum TabSource : int32_t { SourceInternal = 0, SourceTray = 1, SourceUser = 2, SourceUi = 3 };
std::string_view TabSourceWord(int32_t source);
// LoadTab's state: 0 "init", 1 "clicked", 2 "reload", 3 "disable", other empty.
enum TabState : int32_t { StateInit = 0, StateClicked = 1, StateReload = 2, StateDisable = 3 };
std::string_view TabStateWord(int32_t state);

// SetAppStatus's state: 0 "normal" ... 7 "uninstalled", other empty.
enum AppStatus : int32_t {
  StatusNormal = 0,
  StatusSkipped = 1,
  StatusDownloading = 2,
  StatusBrowsable = 3,
  StatusInstalling = 4,
  StatusInstalled = 5,
  StatusUninstalling = 6,
  StatusUninstalled = 7,
};
std::string_view AppStatusWord(int32_t status);

// A whole number read as the C library's atoi reads it: leading white space
// skipped, an optional sign, decimal digits up to the first other character;
// 0 when there are none; clamped to the int32 range.
int32_t LeadingInteger(std::string_view text);

// The product ids of kiv.OnAppCmdInvoked: the text split at commas (runs of
// commas give no empty pieces), each piece read with LeadingInteger, in the
// page's order. Any length.
std::vector<int32_t> ParseIdList(std::string_view text);

}  // namespace page
