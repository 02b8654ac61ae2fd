// The native side of the page: the shell's state flags, the start page
// address, the service core's start and stop, the page's readiness, the
// commands that arrive through kiv, the settings tab, the download-folder
// dialog, the popups, and the self-update question. Product and cleaner
// commands are logged by the bridge and take effect as their handlers join.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/facade_callbacks.h"
#include "desktop.h"
#include "page/page_commands.h"
#include "page/page_popups.h"
#include "page/page_scripts.h"
#include "platform/ui_thread.h"

namespace page {

// The start page with the "Farvale" development flag: the development
// server's page, on this machine.
inline constexpr char kDevelopmentStartUrl[] = "http://127.0.0.1:8012/ui/main.htm";

// String ids of the texts used here.
inline constexpr int IDS_SELF_UPDATE_QUESTION = 1056;
inline constexpr int IDS_SCAN_FAILED = 1060;

// What the business flow needs of the program around it (main thread).
struct ShellServices {
  std::function<void()> restartAsAdmin;
  // Shows (true) or hides (false) the main window's taskbar button.
  std::function<void(bool)> setTaskbarButton;
  shell::FolderDialog* folderDialog = nullptr;
};

class BusinessFlowHandler final : public PageCommands {
 public:
  BusinessFlowHandler(PageScripts& scripts, PagePopups& popups, ShellServices services);
  ~BusinessFlowHandler() override;

  // Starts the flow library's service core on the main window, which the
  // library knows by its message queue, and registers the self-update
  // callbacks.
  bool Initialize(plat::UiThread* mainWindow);
  // Ends every popup, then stops the service core (saves the task file,
  // stops its threads).
  void Shutdown();

  // The start page address, read once: the development page with "Farvale",
  // else the "UI URL" the CA server handed out. Empty when there is none
  // (and asked again the next time).
  std::string GetStartURL();

  void SetShowOnUILoaded(bool show) { showOnUiLoaded_ = show; }
  bool IsShowOnUILoaded() const { return showOnUiLoaded_; }
  void SetUILoaded() { uiLoaded_ = true; }
  bool IsUILoaded() const { return uiLoaded_; }
  bool IsUIInitialized() const { return uiInitialized_; }
  bool IsShuttingDown() const { return shuttingDown_; }
  int32_t CurrentTab() const { return currentTab_; }

  // Tells the flow library that the page is ready once it has loaded and
  // reported itself initialised.
  void EvaluateReadyForWork();

  // The settings tab. Every value is read afresh and every change written
  // through at once. GetSettingValue sends one key's text to the page and
  // returns it (empty, and nothing sent, for a key it does not know);
  // SendAllSettings sends them all in the page's order; ApplySetting stores
  // a value the page changed.
  std::string GetSettingValue(const std::string& key);
  void SendAllSettings();
  void ApplySetting(const std::string& key, const std::string& value);
  // Shows or hides the taskbar button as "Show In Menu" says.
  void UpdateTaskbarButton();

  // "getupdpath": the folder dialog on the download folder; a folder chosen
  // inside the machine root is stored (as a Windows path) and sent to the
  // page; one outside it is refused with a beep.
  void ChooseDownloadFolder();

  // The self-update question (main thread): asked in the page; the answer
  // goes to the flow library when it comes.
  bool OnAutoUpdateAvailable();
  // A scan has ended (the scan worker, or the main thread). A failure is
  // told in a popup, for which the worker waits; the list handed over is
  // not kept yet.
  void OnScanFinished(const ScanResultFacade& record);

  // PageCommands
  void OnTabLoaded(const std::string& tabName) override;
  void OnAppCmdInvoked(const std::vector<int32_t>&, AppCommand) override {}
  void OnURLInvoked(const std::string&) override {}
  void OnChangeSettingsValue(const std::string& key, const std::string& value) override { ApplySetting(key, value); }
  void OnGUICmdInvoked(GuiCommand command) override;
  void RestartAsAdmin() override { services_.restartAsAdmin(); }
  void SetPopupResult(int32_t answer) override { popups_.SetPopupResult(answer); }
  void OnUninstallInvoked(int32_t, int32_t) override {}
  void InstallSorvan(const std::wstring&) override {}
  void OnSorvanCmd(SorvanCommand, int32_t, int32_t, int32_t, int32_t, bool) override {}
  bool IsUserAdmin() override;
  bool IsAppLaunchable(int32_t sequenceId) override;

 private:
  // The folder's Windows path stored and sent, or refused.
  void OnFolderChosen(const std::filesystem::path& hostFolder);

  PageScripts& scripts_;
  PagePopups& popups_;
  const ShellServices services_;
  std::mutex startUrlLock_;
  std::string startUrl_;
  std::atomic<bool> showOnUiLoaded_{true};
  std::atomic<bool> uiLoaded_{false};
  std::atomic<bool> uiInitialized_{false};
  std::atomic<bool> shuttingDown_{false};
  std::atomic<int32_t> currentTab_{TabSoftware};
};

// The machine root's drives: each letter whose folder exists, with its host
// folder.
std::vector<std::pair<wchar_t, std::filesystem::path>> MachineDrives();
// "X:\..." of a host folder on the drive whose folder holds it most
// closely (z: may be the host's root, c: lies inside it); empty when no
// drive holds it.
std::wstring WindowsPathOnDrives(const std::filesystem::path& hostFolder);

// Writes one line of the main program to the diagnostic log.
void ReportLine(const std::string& line);

// The settings' texts, as the page shows them.
// "Download Time" is the local minute of the day: 0 "12:00 AM", 720
// "12:00 PM", 900 "3:00 PM"; a value outside the day shows as "12:00 AM".
std::string DownloadTimeText(int32_t minuteOfDay);
// "h:mm AM" or "h:mm PM" (the first 8 characters read; any half other than
// "AM" is after noon) as the minute of the day; nullopt unless hour 1 to 12
// and minutes 0 to 59 were read.
std::optional<int32_t> ParseDownloadTime(const std::string& text);
// Local time as "%A, %B %d, %Y %I:%M %p" in English.
std::string DateText(int64_t secondsSince1970);

}  // namespace page
