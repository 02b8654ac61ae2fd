/*
 * Each setter brings its value into range where it has one, stores it, and then passes it to the
 * running core, its scan schedule or its downloader if that part needs to know. Getters read the
 * stored value afresh on each call or ask the core, so this object caches nothing and the order of
 * calls does not matter. Core, schedule and downloader may each be missing, and the helpers at the
 * top turn that into "registry only". The setters for scan planning, install mode and auto-update
 * mode reset the service tick's counter before they store.
 */
#include "service/core_properties.h"

#include <algorithm>
#include <mutex>

#include "base/download_folder.h"
#include "base/helpers.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/string_table.h"
#include "base/utilities.h"
#include "catalogue/caapi.h"
#include "catalogue/download_mgr.h"
#include "platform/files.h"
#include "service/serv_core.h"

namespace {

// May return null, so each use below tests it or has already found a schedule, which implies a
// core.
CServCore* core() { return CServCore::GetInstance(); }

// The schedule exists once the core runs; until then the registry answers.
ScanSchedule* schedule() {
  CServCore* c = core();
  return c ? c->GetSchedule() : nullptr;
}

void resetTickCounter() {
  if (CServCore* c = core()) c->tick().ResetCounter();
}

// Reads the core's current download settings, lets `change` alter its own field and hands the
// whole set back, so the other fields keep their running values. Without a core the value waits in
// the registry.
template <typename Change>
void applyDownloads(Change change) {
  if (CServCore* c = core()) {
    DownloadSettings s = c->GetDownloadSettings();
    change(s);
    c->ApplyDownloadSettings(s);
  }
}

// Creating, testing and deleting the shortcut must agree on this one name, so it is built only
// here.
std::wstring logonShortcutName() { return LoadResourceString(IDS_PRODUCT_NAME) + L".lnk"; }

// The logon shortcut in a Startup folder; empty when the folder is unknown.
std::wstring shortcutIn(const std::wstring& folder) {
  return folder.empty() ? std::wstring() : plat::JoinPath(folder, logonShortcutName());
}

// An unknown folder arrives as an empty path and counts as "no file".
bool fileAt(const std::wstring& path) { return !path.empty() && plat::FileExists(path); }

}  // namespace

CoreProperties* CoreProperties::GetInstance() {
  // Never destroyed: the end of the run (EndFlowLibrary) may come from
  // exit(), after static destruction has begun.
  static CoreProperties* const instance = new CoreProperties();
  return instance;
}

// With a schedule the core's flag decides; before that only a stored value of exactly 1 means on.
bool CoreProperties::IsScanScheduled() {
  return schedule() ? core()->IsScheduled() : GetDwordSetting(setting::IsUpdatesScheduled) == 1;
}

// The number is cast as it stands; the range is enforced when SetScanScheduleType stores it.
CheckModeType CoreProperties::GetScanScheduleType() {
  return static_cast<CheckModeType>(schedule() ? core()->GetCheckMode() : GetDwordSetting(setting::CheckForUpdates));
}

// Unlike IsScanScheduled this has no registry fallback: without a core the answer is false.
bool CoreProperties::IsScanOnStartup() { return core() && core()->IsScanOnStartup(); }

int64_t CoreProperties::GetNextScanTime() { return schedule() ? schedule()->next() : 0; }

int64_t CoreProperties::GetLastScanTime() { return schedule() ? schedule()->last() : 0; }

// Nothing is stored for this setting; the files themselves are the answer. A shortcut in the
// common folder counts too, although SetRunOnStartup creates only the user's.
bool CoreProperties::IsRunOnStartup() {
  return fileAt(shortcutIn(GetUserStartupFolder())) || fileAt(shortcutIn(GetCommonStartupFolder()));
}

bool CoreProperties::GetDownloadHoldDownloads() { return GetBoolSetting(setting::HoldDownloads); }
int CoreProperties::GetDownloadTime() { return GetDwordSetting(setting::DownloadTime); }
int CoreProperties::GetDownloadMaxDownloads() { return GetDwordSetting(setting::ConcurrentDownloads); }
bool CoreProperties::IsDownloadBandwidthLimited() { return GetBoolSetting(setting::DownloadBandwidthLimited); }
int CoreProperties::GetDownloadBandwidthLimit() { return GetDwordSetting(setting::DownloadBandwidthLimit); }
bool CoreProperties::IsShowInMenu() { return GetBoolSetting(setting::ShowInMenu); }
bool CoreProperties::GetIsFarvaleFlag() { return GetBoolSetting(setting::Farvale); }

InstallModeType CoreProperties::GetInstallMode() {
  return static_cast<InstallModeType>(GetDwordSetting(setting::InstallMode));
}

AutoUpdateModeType CoreProperties::GetAutoUpdateMode() {
  return static_cast<AutoUpdateModeType>(GetDwordSetting(setting::AutoupdateMode));
}

std::string CoreProperties::GetCAServerURL() {
  Caapi* client = core() ? core()->GetCaapi() : nullptr;
  return client ? client->GetCAServerURL() : std::string();
}

std::string CoreProperties::GetDownloadFolder() { return ws2s(GetStringSetting(setting::DownloadFolder)); }
std::string CoreProperties::GetMachineId() { return ws2s(GetStringSetting(setting::MachineId)); }
std::string CoreProperties::GetHelpPageURL() { return ws2s(GetStringSetting(setting::HelpPageUrl)); }
std::string CoreProperties::GetUiURL() { return ws2s(GetStringSetting(setting::UiUrl)); }

void CoreProperties::SetIsScanScheduled(bool value) {
  resetTickCounter();
  // Compared before SetScheduled overwrites the old flag. Without a core it is false, and no
  // schedule is touched.
  const bool changed = core() && core()->IsScheduled() != value;
  if (core()) core()->SetScheduled(value);
  SetBoolSetting(setting::IsUpdatesScheduled.name, value);
  ScanSchedule* s = schedule();
  // Switching on what is already on must not hand the schedule its interval again, so an unchanged
  // value leaves the planned scan alone.
  if (!s || !changed) return;
  if (value) s->SetInterval(core()->GetCheckMode());
  else s->Clear();
}

void CoreProperties::SetScanScheduleType(CheckModeType value) {
  // A value such as 7 or -1 becomes CheckModeNone; core, registry and schedule then all get the
  // same checked number.
  const int32_t mode = value >= CheckModeNone && value <= CheckModeTest ? value : CheckModeNone;
  resetTickCounter();
  if (core()) core()->SetCheckMode(mode);
  SetDwordSetting(setting::CheckForUpdates.name, mode);
  // A mode chosen while scheduling is off is only remembered; SetIsScanScheduled(true) later
  // fetches it from the core and gives it to the schedule.
  if (ScanSchedule* s = schedule(); s && core()->IsScheduled()) s->SetInterval(mode);
}

void CoreProperties::SetRunOnStartup(bool value) {
  const std::wstring user = shortcutIn(GetUserStartupFolder());
  if (value) {
    if (!user.empty() && !plat::FileExists(user)) CreateShortcut(GetModulePath().c_str(), user.c_str());
    return;
  }
  // Both links have to go, because IsRunOnStartup stays true as long as either exists.
  for (const std::wstring& link : {user, shortcutIn(GetCommonStartupFolder())})
    if (!link.empty()) plat::DeleteFileAt(link);
}

void CoreProperties::SetScanOnStartup(bool value) {
  SetBoolSetting(setting::ScanOnStartup.name, value);
  if (core()) core()->SetScanOnStartup(value);
}

void CoreProperties::SetDownloadHoldDownloads(bool value) { SetBoolSetting(setting::HoldDownloads.name, value); }

void CoreProperties::SetDownloadTime(int value) {
  // For example 1500 is stored as 1439 and -5 as 0.
  SetDwordSetting(setting::DownloadTime.name, std::clamp(value, 0, kLastMinuteOfDay));
}

void CoreProperties::SetDownloadMaxDownloads(int value) {
  // 0 or a negative count would let no download run, so it becomes 1.
  const int32_t count = std::max(value, 1);
  SetDwordSetting(setting::ConcurrentDownloads.name, count);
  applyDownloads([count](DownloadSettings& s) { s.maxRunning = count; });
}

void CoreProperties::SetIsDownloadBandwidthLimited(bool value) {
  SetBoolSetting(setting::DownloadBandwidthLimited.name, value);
  // Switching the limit off also replaces a stored limit of 0 or less with 5, so that switching it
  // on later finds a usable number.
  if (!value && GetDwordSetting(setting::DownloadBandwidthLimit) <= 0)
    SetDwordSetting(setting::DownloadBandwidthLimit.name, kMinimumBandwidthLimit);
  applyDownloads([value](DownloadSettings& s) { s.limited = value; });
}

void CoreProperties::SetDownloadBandwidthLimit(int value) {
  // A request for 3 is raised to 5, while 200 stays 200. The registry and the running downloader
  // get the same raised value.
  const int32_t limit = std::max(value, kMinimumBandwidthLimit);
  SetDwordSetting(setting::DownloadBandwidthLimit.name, limit);
  applyDownloads([limit](DownloadSettings& s) { s.limit = limit; });
}

void CoreProperties::SetShowInMenu(bool value) { SetBoolSetting(setting::ShowInMenu.name, value); }

void CoreProperties::SetInstallMode(InstallModeType value) {
  resetTickCounter();
  SetDwordSetting(setting::InstallMode.name, value);
}

void CoreProperties::SetAutoUpdateMode(AutoUpdateModeType value) {
  resetTickCounter();
  SetDwordSetting(setting::AutoupdateMode.name, value);
  // A standing decline would keep mode 2 from offering the update, so choosing a mode opens the
  // matter again; choosing off leaves the decline as it is.
  if (value != AutoUpdateOff && core()) core()->SetSelfUpdateDeclined(false);
}

// The leading :: picks the free function; without it the name would find this member itself.
std::string CoreProperties::TakeRefusedDownloadFolder() { return ws2s(::TakeRefusedDownloadFolder()); }

bool CoreProperties::SetDownloadFolder(std::string folder) {
  // Tested before anything is stored, which is what leaves both the setting and the downloader
  // untouched on a refusal.
  if (!PrepareDownloadFolder(s2ws(folder))) {
    ReportLog(L"CoreProperties::SetDownloadFolder: refused " + s2ws(folder) +
              L": downloads cannot be written there (it must be a folder inside the machine root)");
    return false;
  }
  SetStringSetting(setting::DownloadFolder.name, s2ws(folder));
  CServCore* c = core();
  // Without a core the stored folder is all there is to change, and that counts as success.
  if (!c) return true;
  // The downloader is fetched and used under the core's lock, so both steps see the same state of
  // the core.
  std::lock_guard guard(c->mutex());
  if (downloadMgr* downloader = c->GetDownloader()) downloader->SetDownloadFolder(folder);
  return true;
}
