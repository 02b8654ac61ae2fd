#include "service/serv_core.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "base/download_folder.h"
#include "base/helpers.h"
#include "base/log.h"
#include "base/profile.h"
#include "base/settings.h"
#include "base/xml.h"
#include "catalogue/caapi.h"
#include "catalogue/download_mgr.h"
#include "catalogue/http.h"
#include "catalogue/last_list.h"
#include "catalogue/product_list.h"
#include "catalogue/task_list_file.h"
#include "catalogue/task_manager.h"
#include "catalogue/tasks_facade.h"
#include "catalogue/vexil.h"
#include "inventory/exclusion_list.h"
#include "inventory/watch_list.h"
#include "platform/clock.h"
#include "platform/connection.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/ui_thread.h"
#include "service/auto_update_facade.h"
#include "service/scan_facade.h"
#include "service/scan_manager.h"
#include "service/tydra_library.h"

namespace {

// Owned through Create and Destroy; a plain pointer, so that no static
// destructor ever runs the core's (an exit() from any library included:
// EndFlowLibrary ends it then, in its order).
CServCore* instance = nullptr;

// The end runs once; a caller that comes while it runs waits for it, so
// that nothing (static destruction after an exit() on another thread
// included) goes on while the core is still being taken down. The thread
// that runs it returns at once if the end leads back here (an exit() made
// during the end).
std::once_flag endOnce;
std::atomic<std::thread::id> endingThread{};
std::atomic<bool> endSaved{true};

// The end of a run, from the core's stop to the registry's last save, keeps
// within the last save's own bound while another writer holds a hive's
// lock: the stop's save waits for the lock too, and the last save has what
// is left (a short try at least).
using EndClock = std::chrono::steady_clock;
std::atomic<EndClock::rep> stopBegan{0};  // 0: the current core has not been stopped
constexpr std::chrono::milliseconds kEndSaveBound = plat::Registry::kFinalSaveWait;
constexpr std::chrono::milliseconds kLastSaveAtLeast{1000};

void NoteStopBegins() {
  EndClock::rep none = 0;
  stopBegan.compare_exchange_strong(none, EndClock::now().time_since_epoch().count());
}

// What is left of the end's bound for the last save.
int LastSaveTime() {
  const EndClock::rep began = stopBegan.load();
  const auto spent = began == 0 ? EndClock::duration::zero()
                                : EndClock::now() - EndClock::time_point(EndClock::duration(began));
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kEndSaveBound - spent);
  return static_cast<int>(std::max(left, kLastSaveAtLeast).count());
}

constexpr int32_t kMinimumBandwidthLimit = 5;
constexpr int32_t kFirstScanDelaySeconds = 10;

}  // namespace

DownloadSettings ReadDownloadSettings() {
  DownloadSettings s;
  s.limited = GetBoolSetting(setting::DownloadBandwidthLimited);
  s.limit = GetDwordSetting(setting::DownloadBandwidthLimit);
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
  if (instance) return instance;
  static const bool endAtExit = std::atexit([] { EndFlowLibrary(); }) == 0;
  (void)endAtExit;
  instance = new CServCore();
  stopBegan = 0;  // the stop of a core made before (tests make several)
  return instance;
}

CServCore* CServCore::GetInstance() { return instance; }

void CServCore::Destroy() {
  if (!instance) return;
  instance->StopServCore();
  delete std::exchange(instance, nullptr);
}

bool EndFlowLibrary() {
  if (endingThread.load() == std::this_thread::get_id()) return endSaved;
  std::call_once(endOnce, [] {
    endingThread = std::this_thread::get_id();
    if (instance) {
      NoteStopBegins();
      CServCore::Destroy();
      // The changes made while the core stopped, and any still waiting;
      // tried again while a lock or a full disk may pass.
      endSaved = SaveRegistryChanges(LastSaveTime());
      if (!endSaved) ReportLog(L"*** Error: the registry's last changes could not be saved before the end (the line above says "
                  L"whether they are kept for the next start or lost)");
    }
    CVtLog::StopLogging();
  });
  return endSaved;
}

CServCore::CServCore() : exclusionList_(std::make_unique<ExclusionList>()) {
  // The libraries' global set-up, before any of our threads exists.
  InitXmlLibrary();
  InitHttpLibrary();
  const std::wstring dataFolder = GetDataFolder();
  plat::RemoveStaleTempFiles(dataFolder);  // of saves cut short by a kill
  exclusionList_->SetFilePath(dataFolder + L"\\exclusionlist.xml");
  exclusionList_->LoadFile();
  TasksFacade::GetInstance()->SetTaskHost(this);
  LastListFacade::GetInstance()->SetTaskHost(this);
}

// From here on no task and no facade reaches this core any more.
CServCore::~CServCore() {
  taskHost_->Cut();
  TasksFacade::GetInstance()->SetTaskHost(nullptr);
  LastListFacade::GetInstance()->SetTaskHost(nullptr);
}

void CServCore::SetHwnd(WindowHandle window) { mainWindow_ = window; }

std::wstring CServCore::GetVexilBaseUrl() const { return s2ws(vexil::GetURL()); }

DownloadSettings CServCore::GetDownloadSettings() const {
  std::lock_guard guard(lock_);
  return downloads_;
}

void CServCore::ApplyDownloadSettings(const DownloadSettings& settings) {
  std::lock_guard guard(lock_);
  downloads_ = settings;
  if (downloader_) downloader_->ApplySettings(settings);
}

// The first CA exchange: the profile goes up without the inventory, and the
// answer's settings are kept when the exchange succeeded (a failed one keeps
// what the registry holds, a pending self-update offer included).
void CServCore::InitCaapi() {
  if (caClient_) return;
  caClient_ = std::make_unique<Caapi>();
  firstRun_ = GetStringSetting(setting::MachineId).empty();
  caClient_->LoadProfile();
  caClient_->SetExclusionList(exclusionList_.get());
  if (caClient_->SendWatchList(nullptr) == 0) caClient_->SaveProfile();
}

bool CServCore::RunServCore() {
  if (running_) return true;
  if (!mainWindow_) return false;

  LoadLists();
  profile_ = std::make_unique<Wick_Profile>();
  profile_->SetIncludeSysInfo(GetDwordSetting(setting::IncludeSysInfo) == 1);
  vexil::SetForClient(true);
  scanManager_ = std::make_unique<ScanManager>(*this);
  scanManager_->GetResult().Load();

  checkMode_ = GetDwordSetting(setting::CheckForUpdates);
  if (!ProductValueExists(setting::CheckForUpdates.name)) SetDwordSetting(setting::CheckForUpdates.name, checkMode_);
  scheduled_ = GetDwordSetting(setting::IsUpdatesScheduled) == 1;
  if (!ProductValueExists(setting::IsUpdatesScheduled.name))
    SetBoolSetting(setting::IsUpdatesScheduled.name, scheduled_);

  schedule_ = std::make_unique<ScanSchedule>();
  if (scheduled_) schedule_->SetInterval(checkMode_);
  schedule_->SetLastScan(scanManager_->GetResult().GetScanTime());
  profile_->SetTimeStamp(schedule_->next());
  if (caClient_) caClient_->SetTimestamp(ws2s(profile_->GetTimeStamp()));
  scanManager_->SetCaClient(caClient_.get());
  scanManager_->SetWatchList(watchList_.get());
  scanManager_->SetSchedule(schedule_.get());

  {
    std::lock_guard guard(lock_);
    downloads_ = ReadDownloadSettings();
    downloader_ = std::make_unique<downloadMgr>();
    downloader_->SetDownloadFolder(ws2s(GetProductDownloadFolder()));
    downloader_->ApplySettings(downloads_);
  }
  taskManager_ = std::make_unique<WinTaskManager>(taskHost_);
  WinTaskManager* tasks = taskManager_.get();
  taskListKeeper_ = std::make_shared<TaskListKeeper>(*tasks);
  taskManager_->SetPassHook([keeper = taskListKeeper_] { keeper->SaveIfChanged(); });
  ScanManager::TaskHooks hooks;
  hooks.queueDownload = [tasks](const AutomaticDownload& download) { tasks->QueueAutomaticDownload(download); };
  hooks.afterUpdates = [tasks, keeper = taskListKeeper_] {
    if (!tasks->IsQueued()) return;
    keeper->Save();
    tasks->ResumeAll();
  };
  scanManager_->SetTaskHooks(std::move(hooks));
  const std::wstring catalogue = GetStringSetting(setting::VexilLinkUrl);
  if (!catalogue.empty()) vexil::SetURL(ws2s(catalogue));
  DecideFirstScan();
  cleaner_ = std::make_unique<TydraLibrary>();

  if (!mainWindow_->SetTimer(kServiceTimerId, std::chrono::milliseconds(kServiceTimerMs),
                           [this] { ServiceTimerProc(); })) {
    taskManager_.reset();
    cleaner_.reset();
    scanManager_.reset();
    schedule_.reset();
    downloader_.reset();
    return false;
  }
  running_ = true;
  TasksFacade::GetInstance()->HoldNotices();
  StartTasks();
  return true;
}

// The threads start once nothing can fail any more. The queue of the last
// run comes back at once, whatever the first scan does, so that the stop
// always saves what it has: work queued before the first scan ends is kept.
// Queued downloads start unless they are held.
void CServCore::StartTasks() {
  taskManager_->ResumeAll();
  LoadTaskList(*taskManager_);
  if (GetDwordSetting(setting::HoldDownloads) != 1) taskManager_->StartProcessing();
}

// The product list and the watch list of the last run, accepted or refused
// together: either one missing, damaged or not matching its check sum (or a
// product list of another format) makes both start empty.
void CServCore::LoadLists() {
  std::lock_guard guard(lock_);
  productList_ = std::make_unique<ProductList>();
  const bool productsGood =
      LoadProductListVerified(*productList_) && productList_->GetFormatVersion() == ProductList::kFormatVersion;
  productList_->SetChanged(false);
  const std::wstring watchListPath = GetDataFolder() + L"\\" + WatchList::kFileName;
  watchList_ = std::make_unique<WatchList>();
  watchList_->SetFilePath(watchListPath);
  watchList_->SetExclusionList(exclusionList_.get());
  if (productsGood && watchList_->LoadFileVerified()) return;
  watchList_ = std::make_unique<WatchList>();
  watchList_->SetFilePath(watchListPath);
  watchList_->SetExclusionList(exclusionList_.get());
  productList_ = std::make_unique<ProductList>();
}

void CServCore::DecideFirstScan() {
  if (firstRun_ || scanOnStartup_) {
    schedule_->SetNowPlus(0);
  } else if (ProductValueExists(setting::ShowGuiAfterUpdate) ||
             GetDwordSetting(setting::VexilUpdatable) == setting::VexilUpdatable.defaultValue) {
    schedule_->SetNowPlus(kFirstScanDelaySeconds);
  }
}

// Runs once: the main program stops the core, then destroys it, which would
// stop it again (and a second save would find every task stopped).
void CServCore::StopServCore() {
  if (stopped_.exchange(true)) return;
  running_ = false;
  // First, so that a worker waiting to send to the main thread (the
  // cleaner's browser question, a task notice) is released before any join.
  if (mainWindow_) {
    mainWindow_->KillTimer(kServiceTimerId);
    mainWindow_->BeginShutdown();
  }
  // Cancels the cleaner's work and joins its worker.
  cleaner_.reset();
  // A running scan stops at its next step, reports nothing and is joined;
  // its longest wait is one request's time-out.
  if (scanManager_) scanManager_->Shutdown();
  StopTasks();
  if (downloader_) downloader_->StopAll();
  plat::Root().registry().Flush();
}

// After the scan's end, so that no scan resumes the tasks or saves the file
// again.
void CServCore::StopTasks() {
  if (!taskManager_) return;
  if (scanManager_) scanManager_->SetTaskHooks({});
  TasksFacade::GetInstance()->RemoveStoppedTasks();
  taskManager_->BeginShutdown();
  taskManager_->SetPassHook({});
  // The last save comes after the task threads were joined (bounded), so a
  // task that ends meanwhile is recorded as ended, not redone by the next run.
  taskManager_->Shutdown();
  taskManager_->RemoveCompletedTasks();
  taskListKeeper_->SaveLast();
  TasksFacade::GetInstance()->CloseTaskList();
  TasksFacade::GetInstance()->DropHeldNotices();
}

ScanResult* CServCore::GetScanResult() const { return scanManager_ ? &scanManager_->GetResult() : nullptr; }

void CServCore::SetProductList(std::unique_ptr<ProductList> list) {
  std::lock_guard guard(lock_);
  productList_ = std::move(list);
}

void CServCore::ServiceTimerProc() { tick_.Run(*this, plat::CurrentClock()); }

void CServCore::ScheduleScanSoon() {
  if (schedule_) schedule_->SetSoon();
}

void CServCore::WaitForScanThread() {
  if (scanManager_) scanManager_->WaitForScanThread();
}

bool CServCore::IsOnline() { return plat::IsOnline(); }

bool CServCore::IsScanDue(bool& foreground) {
  if (!schedule_ || !schedule_->IsDue()) return false;
  foreground = schedule_->foreground();
  return true;
}

bool CServCore::IsScanRunning() { return scanManager_ && scanManager_->IsScanning(); }

void CServCore::StartScan(bool foreground) {
  if (foreground)
    ScanFacade::GetInstance()->StartScan(ScanOriginScheduled);
  else
    ScanFacade::GetInstance()->StartBackgroundScan();
}

void CServCore::NoStartScan() { ScanFacade::GetInstance()->NoStartScan(ScanOriginNoScan); }

bool CServCore::IsAutoUpdatePending() { return AutoUpdateFacade::GetInstance()->IsAutoUpdatePending(); }
bool CServCore::IsAutoUpdateQuestionOpen() { return AutoUpdateFacade::GetInstance()->IsAutoUpdateQuestionOpen(); }
void CServCore::TryAutoUpdate() { AutoUpdateFacade::GetInstance()->TryAutoUpdate(); }
bool CServCore::IsTaskInProgress() { return taskManager_ && taskManager_->IsBusy(); }
bool CServCore::HasHeldDownloads() { return taskManager_ && taskManager_->HasPendingTasks(); }
void CServCore::ReleaseHeldDownloads() {
  if (taskManager_) taskManager_->StartProcessing();
}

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
  if (CServCore* core = CServCore::GetInstance()) {
    NoteStopBegins();
    core->StopServCore();
  }
}
