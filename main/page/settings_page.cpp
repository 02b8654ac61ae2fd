// The settings tab: the keys the page shows, their texts both ways, and what
// a change does besides storing it.
#include <algorithm>
#include <array>
#include <cstdio>
#include <iomanip>
#include <locale>
#include <optional>
#include <sstream>
#include <utility>

#include "base/helpers.h"
#include "page/business_flow.h"
#include "page/module_version.h"
#include "page/word_tables.h"
#include "service/core_properties.h"

namespace page {
namespace {

constexpr int32_t kMinutesPerDay = 24 * 60;
// The limit taken for an index that names no table entry. It equals the last entry of kSpeedTable,
// so speedIndex shows it as "6".
constexpr int32_t kFallbackBandwidthLimit = 500;
// How long a change from the page waits for a hive's lock held by another
// process before it is said not to be saved (it is tried again later).
constexpr int kSettingSaveWait = 1000;
constexpr char kSettingNotSaved[] =
    "The setting could not be saved: the registry file cannot be written. It will be tried again.";

// The settings the page may change.
constexpr std::array<std::string_view, 12> kChangeableKeys{"installopt", "downpath",     "issched",    "schedtime",
                                                           "maxdwnlds",  "isspeedlimit", "speedlimit", "isupdchk",
                                                           "updchk",     "isshow",       "isnotify",   "islaunch"};

// The bandwidth limits (kilobytes per second) by the index the page shows.
constexpr std::array<int32_t, 7> kSpeedTable{5, 10, 25, 50, 100, 250, 500};

template <typename Value, size_t N>
using WordTable = std::array<std::pair<std::string_view, Value>, N>;

// The value of `word` in the table, or `fallback`.
template <typename Value, size_t N>
Value MapValueOrDefault(std::string_view word, const WordTable<Value, N>& table, Value fallback) {
  // Words are compared whole and with case, so "Auto" misses an entry "auto" and gets the
  // fallback. The value is returned by copy, so the caller's temporary table may end with the
  // call.
  for (const auto& [key, value] : table)
    if (key == word) return value;
  return fallback;
}

const char* boolText(bool value) { return value ? "true" : "false"; }
// Only the exact word "false" turns a switch off; "true", "0", "False" and an empty text all read
// as true.
bool boolValue(std::string_view text) { return MapValueOrDefault(text, WordTable<bool, 1>{{{"false", false}}}, true); }

// Several modes share a word, so the way back is not exact: a custom or test mode shows as
// "daily", and "daily" coming from the page stores CheckModeDaily. An unknown mode shows as
// "4hours", the choice ApplySetting also makes for an unknown word.
std::string scheduleWord(int32_t type) {
  switch (type) {
    case CheckModeNone: return "manually";
    case CheckModeEvery4Hours: return "4hours";
    case CheckModeWeekly: return "weekly";
    case CheckModeEvery30Days: return "monthly";
    case CheckModeDaily:
    case CheckModeCustom:
    case CheckModeTest: return "daily";
    default: return "4hours";
  }
}

// A stored limit outside the table, such as 300, is shown as the last index, "6"; the stored
// number itself is not changed.
std::string speedIndex(int32_t limit) {
  for (size_t i = 0; i < kSpeedTable.size(); ++i)
    if (kSpeedTable[i] == limit) return std::to_string(i);
  return std::to_string(kSpeedTable.size() - 1);
}

// The reverse of speedIndex for limits in the table: "2" gives 25. The text must equal the printed
// index exactly, so "02" or "7" gives the fallback.
int32_t speedLimit(std::string_view index) {
  for (size_t i = 0; i < kSpeedTable.size(); ++i)
    if (index == std::to_string(i)) return kSpeedTable[i];
  return kFallbackBandwidthLimit;
}

std::string autoUpdateWord(int32_t mode) {
  if (mode == AutoUpdateOff) return "manual";
  if (mode == AutoUpdateAutomatic) return "auto";
  return "notify";
}

}  // namespace

// Prints the 12-hour form that ParseDownloadTime reads back: 0 gives "12:00 AM" and 810 gives
// "1:30 PM" (hour 13, 13 % 12 = 1). A number outside the day is shown as midnight.
std::string DownloadTimeText(int32_t minuteOfDay) {
  if (minuteOfDay < 0 || minuteOfDay >= kMinutesPerDay) minuteOfDay = 0;
  const int32_t hour = minuteOfDay / 60;
  char text[16];
  std::snprintf(text, sizeof text, "%d:%02d %s", hour % 12 == 0 ? 12 : hour % 12, minuteOfDay % 60,
                hour < 12 ? "AM" : "PM");
  return text;
}

// Returns nullopt unless hour, minute and half are all found and in range; ApplySetting then
// leaves the stored time alone. 12 counts as hour 0 of its half: "12:05 AM" gives 5 and "12:05 PM"
// gives 725.
std::optional<int32_t> ParseDownloadTime(const std::string& text) {
  // Eight characters are enough for the longest text, such as "12:30 PM"; the cut also keeps the
  // digits that %d reads within an int.
  const std::string head = text.substr(0, 8);
  int hour = 0;
  int minute = 0;
  char half[3] = {};
  if (std::sscanf(head.c_str(), "%d:%2d %2s", &hour, &minute, half) != 3) return std::nullopt;
  if (hour < 1 || hour > 12 || minute < 0 || minute > 59) return std::nullopt;
  // Any half other than exactly "AM" counts as afternoon.
  const bool afterNoon = std::string_view(half) != "AM";
  return (hour % 12 + (afterNoon ? 12 : 0)) * 60 + minute;
}

std::string DateText(int64_t secondsSince1970) {
  const std::time_t time = static_cast<std::time_t>(secondsSince1970);
  std::tm local{};
  localtime_r(&time, &local);
  std::ostringstream text;
  // put_time takes the day and month names from the stream's locale; the classic one keeps them
  // English whatever the global locale is.
  text.imbue(std::locale::classic());
  text << std::put_time(&local, "%A, %B %d, %Y %I:%M %p");
  return text.str();
}

// Reads a setting and also sends it to the page; ApplySetting and SendAllSettings call it for the
// sending and ignore the result. A key not listed returns an empty text and sends nothing.
std::string BusinessFlowHandler::GetSettingValue(const std::string& key) {
  CoreProperties& p = *CoreProperties::GetInstance();
  std::string text;
  if (key == "installopt") text = p.GetInstallMode() == InstallModeNormal ? "normal" : "auto";
  else if (key == "downpath") text = p.GetDownloadFolder();
  else if (key == "issched") text = boolText(p.GetDownloadHoldDownloads());
  else if (key == "schedtime") text = DownloadTimeText(p.GetDownloadTime());
  else if (key == "lastchkdate") text = DateText(p.GetLastScanTime());
  else if (key == "nextchkdate") text = p.GetNextScanTime() == 0 ? "Manual" : DateText(p.GetNextScanTime());
  else if (key == "maxdwnlds") text = std::to_string(p.GetDownloadMaxDownloads());
  else if (key == "isspeedlimit") text = boolText(p.IsDownloadBandwidthLimited());
  else if (key == "speedlimit") text = speedIndex(p.GetDownloadBandwidthLimit());
  else if (key == "isupdchk") text = boolText(p.IsScanScheduled());
  else if (key == "updchk") text = scheduleWord(p.GetScanScheduleType());
  else if (key == "isshow") text = boolText(p.IsShowInMenu());
  else if (key == "isnotify") text = autoUpdateWord(p.GetAutoUpdateMode());
  else if (key == "machineid") text = p.GetMachineId();
  else if (key == "islaunch") text = boolText(p.IsRunOnStartup());
  else return {};
  scripts_.SetSettingsValue(key, text);
  return text;
}

// The version is sent directly, the other values as a side effect of GetSettingValue. A new
// setting must be added to this list as well as to GetSettingValue to be sent here.
void BusinessFlowHandler::SendAllSettings() {
  scripts_.SetSettingsValue("version", GetModuleVersionText(false));
  for (const char* key : {"installopt", "downpath", "issched", "schedtime", "lastchkdate", "nextchkdate", "maxdwnlds",
                          "isspeedlimit", "speedlimit", "isupdchk", "updchk", "isshow", "isnotify", "machineid",
                          "islaunch"})
    GetSettingValue(key);
  UpdateTaskbarButton();
  SetTrayTooltip(IDS_TOOLTIP_PRODUCT);
}

// Stores one change, sends the value in force back and then tries to save the registry. A key
// outside the chain changes no setting and is not sent back, though the save is still tried.
void BusinessFlowHandler::ApplySetting(const std::string& key, const std::string& value) {
  CoreProperties& p = *CoreProperties::GetInstance();
  bool shown = false;  // the page has been sent the value in force
  if (key == "installopt") {
    p.SetInstallMode(MapValueOrDefault(value, WordTable<InstallModeType, 2>{{{"normal", InstallModeNormal},
                                                                             {"auto", InstallModeAutomatic}}},
                                       InstallModeAutomatic));
  } else if (key == "downpath") {
    // A folder that cannot take downloads is refused: the page shows the kept
    // one again and tells why.
    if (!p.SetDownloadFolder(value)) {
      RefuseUnusableFolder(value);
      shown = true;
    }
  } else if (key == "issched") {
    p.SetDownloadHoldDownloads(boolValue(value));
  } else if (key == "schedtime") {
    if (const auto minute = ParseDownloadTime(value)) p.SetDownloadTime(*minute);
  } else if (key == "maxdwnlds") {
    const int32_t count = LeadingInteger(value);
    // The range also refuses text without a number, since LeadingInteger gives 0 for it; "5x" is
    // taken as 5.
    if (count >= 1 && count <= 10) p.SetDownloadMaxDownloads(count);
  } else if (key == "isspeedlimit") {
    p.SetIsDownloadBandwidthLimited(boolValue(value));
  } else if (key == "speedlimit") {
    p.SetDownloadBandwidthLimit(speedLimit(value));
  } else if (key == "isupdchk") {
    p.SetIsScanScheduled(boolValue(value));
    // The common step further down sends only `key`, so the next scan date, a separate setting on
    // the page, has to be sent here.
    GetSettingValue("nextchkdate");
  } else if (key == "updchk") {
    p.SetScanScheduleType(MapValueOrDefault(value,
                                            WordTable<CheckModeType, 5>{{{"manually", CheckModeNone},
                                                                         {"4hours", CheckModeEvery4Hours},
                                                                         {"daily", CheckModeDaily},
                                                                         {"weekly", CheckModeWeekly},
                                                                         {"monthly", CheckModeEvery30Days}}},
                                            CheckModeEvery4Hours));
    GetSettingValue("nextchkdate");
  } else if (key == "isshow") {
    p.SetShowInMenu(boolValue(value));
    UpdateTaskbarButton();
  } else if (key == "isnotify") {
    p.SetAutoUpdateMode(MapValueOrDefault(value, WordTable<AutoUpdateModeType, 3>{{{"manual", AutoUpdateOff},
                                                                                   {"auto", AutoUpdateAutomatic},
                                                                                   {"notify", AutoUpdateNotify}}},
                                          AutoUpdateAutomatic));
  } else if (key == "islaunch") {
    p.SetRunOnStartup(boolValue(value));
  }
  // The page shows what is stored: a value refused ("abc" downloads at a
  // time) or converted ("sometimes" notifies as "auto") gives way to the
  // value in force.
  if (!shown && std::find(kChangeableKeys.begin(), kChangeableKeys.end(), key) != kChangeableKeys.end())
    GetSettingValue(key);
  // Saved now, so that a hive that cannot take the change is said while the
  // user looks at the setting.
  if (!SaveRegistryChanges(kSettingSaveWait) && services_.showBalloon)
    services_.showBalloon(popups_.String(IDS_PRODUCT_NAME), kSettingNotSaved, BalloonIcon::Error);
}

// Reads the stored flag, so a caller must store a new value first. Without a setTaskbarButton
// callback nothing happens.
void BusinessFlowHandler::UpdateTaskbarButton() {
  if (services_.setTaskbarButton) services_.setTaskbarButton(CoreProperties::GetInstance()->IsShowInMenu());
}

}  // namespace page
