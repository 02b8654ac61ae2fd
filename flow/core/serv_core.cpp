/*
 * Owns the single service core and takes it from stored settings to a running timer. CRunCore is
 * the way in: InitCore creates the core and sets the start-up flags, RunCore hands over the window
 * and starts the timer, and StopCore ends it. InitCore has to come before RunCore, because
 * DecideFirstScan reads those flags there. Each timer call passes the core and the current clock
 * to tick_. lock_ is taken for the download settings and the base URL.
 */
#include "core/serv_core.h"

#include <chrono>

#include "core/settings.h"
#include "platform/clock.h"
#include "platform/connection.h"
#include "platform/ui_thread.h"

namespace {

std::unique_ptr<CServCore> instance;

constexpr int32_t kMinimumBandwidthLimit = 5;
constexpr int32_t kFirstScanDelaySeconds = 10;

}  // namespace

DownloadSettings ReadDownloadSettings() {
  DownloadSettings s;
  s.limited = GetBoolSetting(setting::DownloadBandwidthLimited);
  s.limit = GetDwordSetting(setting::DownloadBandwidthLimit);
  // A stored 0 switches the limit off, and both settings are rewritten, the limit as 5. A stored 3
  // is only raised to 5 in the result; the setting keeps its 3.
  if (s.limit == 0) {
    s.limited = false;
    s.limit = kMinimumBandwidthLimit;
    SetDwordSetting(setting::DownloadBandwidthLimited.name, 0);
    SetDwordSetting(setting::DownloadBandwidthLimit.name, kMinimumBandwidthLimit);
  }
  s.limit = std::max(s.limit, kMinimumBandwidthLimit);
  s.maxRunning = std::max(GetDwordSetting(setting::ConcurrentDownloads), 1);
  return s;
}

CServCore* CServCore::Create() {
  if (!instance) instance.reset(new CServCore());
  return instance.get();
}

CServCore* CServCore::GetInstance() { return instance.get(); }

void CServCore::Destroy() {
  // The timer's callback holds a plain pointer to the core, so the timer is stopped before the
  // core is freed.
  if (instance) instance->StopServCore();
  instance.reset();
}

CServCore::CServCore() = default;

CServCore::~CServCore() = default;

void CServCore::SetHwnd(WindowHandle window) { mainWindow_ = window; }

std::wstring CServCore::GetVexilBaseUrl() const {
  std::lock_guard guard(lock_);
  return vexilBaseUrl_;
}

DownloadSettings CServCore::GetDownloadSettings() const {
  std::lock_guard guard(lock_);
  return downloads_;
}

void CServCore::ApplyDownloadSettings(const DownloadSettings& settings) {
  std::lock_guard guard(lock_);
  downloads_ = settings;
}

void CServCore::InitCaapi() {
  // firstRun_ is judged once; later calls keep it even if a machine id has been stored since.
  if (caInitialised_) return;
  caInitialised_ = true;
  firstRun_ = GetStringSetting(setting::MachineId).empty();
}

bool CServCore::RunServCore() {
  if (running_) return true;
  if (!mainWindow_) return false;

  scanResult_ = std::make_unique<ScanResult>();
  scanResult_->Load();

  checkMode_ = GetDwordSetting(setting::CheckForUpdates);
  if (!ProductValueExists(setting::CheckForUpdates.name)) SetDwordSetting(setting::CheckForUpdates.name, checkMode_);
  scheduled_ = GetDwordSetting(setting::IsUpdatesScheduled) == 1;
  if (!ProductValueExists(setting::IsUpdatesScheduled.name))
    SetBoolSetting(setting::IsUpdatesScheduled.name, scheduled_);

  schedule_ = std::make_unique<ScanSchedule>();
  if (scheduled_) schedule_->SetInterval(checkMode_);
  const int64_t lastScan = scanResult_->GetScanTime();
  // A scan time of 0 counts as no earlier scan, and the current time stands in for it.
  schedule_->SetLastScan(lastScan ? lastScan : plat::CurrentClock().Now());

  {
    std::lock_guard guard(lock_);
    downloads_ = ReadDownloadSettings();
    vexilBaseUrl_ = GetStringSetting(setting::VexilLinkUrl);
  }
  DecideFirstScan();

  if (!mainWindow_->SetTimer(kServiceTimerId, std::chrono::milliseconds(kServiceTimerMs),
                           [this] { ServiceTimerProc(); })) {
    // running_ is still false here, so dropping both objects leaves the core ready for another
    // RunServCore.
    schedule_.reset();
    scanResult_.reset();
    return false;
  }
  running_ = true;
  return true;
}

void CServCore::DecideFirstScan() {
  // Needs schedule_ to exist already. A first run or a requested start-up scan is set for now, the
  // second case for 10 seconds from now; otherwise the schedule keeps what RunServCore gave it.
  if (firstRun_ || scanOnStartup_) {
    schedule_->SetNowPlus(0);
  } else if (ProductValueExists(setting::ShowGuiAfterUpdate) ||
             GetDwordSetting(setting::VexilUpdatable) == setting::VexilUpdatable.defaultValue) {
    schedule_->SetNowPlus(kFirstScanDelaySeconds);
  }
}

void CServCore::StopServCore() {
  running_ = false;
  if (mainWindow_) {
    mainWindow_->KillTimer(kServiceTimerId);
    mainWindow_->BeginShutdown();
  }
}

void CServCore::ServiceTimerProc() { tick_.Run(*this, plat::CurrentClock()); }

bool CServCore::IsOnline() { return plat::IsOnline(); }

bool CServCore::IsScanDue(bool& foreground) {
  // foreground is written only when a scan is due, so a caller must not rely on it after false.
  // Before RunServCore there is no schedule, and nothing is due.
  if (!schedule_ || !schedule_->IsDue()) return false;
  foreground = schedule_->foreground();
  return true;
}

// The scan, the self-update and the task queue join the core as they are
// built; until then there is no scan worker, no pending update and no task.
bool CServCore::IsScanRunning() { return false; }
bool CServCore::IsAutoUpdatePending() { return false; }
void CServCore::TryAutoUpdate() {}
bool CServCore::IsTaskInProgress() { return false; }
void CServCore::StartScan(bool) {}
void CServCore::NoStartScan() {}
bool CServCore::HasHeldDownloads() { return false; }
void CServCore::ReleaseHeldDownloads() {}

CRunCore* CRunCore::GetInstance() {
  static CRunCore runCore;
  return &runCore;
}

void CRunCore::InitCore(bool noStartScan) {
  CServCore* core = CServCore::Create();
  core->SetScanOnStartup(!noStartScan);
  core->InitCaapi();
}

bool CRunCore::RunCore(WindowHandle mainWindow) {
  CServCore* core = CServCore::Create();
  core->SetHwnd(mainWindow);
  return core->RunServCore();
}

void CRunCore::StopCore() {
  if (CServCore* core = CServCore::GetInstance()) core->StopServCore();
}
