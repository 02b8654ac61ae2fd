#include "service/serv_core.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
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
// EndFlowLibrary ends it then, in its order). Written under the ends' lock.
CServCore* instance = nullptr;

// The stop of the current core and the end of the library, whoever begins
// them: the first caller does the work, a later one (another path, another
// thread: the tray's Exit on the UI thread, an exit() on a worker) waits
// until that work has ended, within a bound. A thread that waits is known
// here, so that the stop never waits for it in turn (a scan worker that
// called exit() while the UI thread stops the core). Never destroyed: a
// caller that wakes while the process ends still finds it.
struct Ends {
  std::mutex lock;
  std::condition_variable changed;
  bool stopping = false;  // the current core's stop has begun ...
  bool stopped = false;   // ... and has ended
  uint64_t stopsEnded = 0;
  bool ending = false;    // the library's end has begun
  bool ended = false;
  bool endSaved = true;
  std::thread::id endingThread;
  std::multiset<std::thread::id> waiting;  // threads waiting for a stop or the end
};

Ends& ends() {
  static Ends* const state = new Ends;
  return *state;
}

// How long a second stopper waits for the stop in progress: the stop's own
// waits (the cleaner, the scan, the task threads, the transfers) are bounded
// within it. A second end waits for the stop and the last save.
constexpr std::chrono::seconds kStopEndsWithin{30};
constexpr std::chrono::seconds kEndEndsWithin{45};

// Waits (holding `guard` on the ends' lock) until `done` holds, at most
// `bound`, as one of the threads that wait for a stop or the end. False when
// the bound passed first.
template <class Done>
bool waitForOthers(std::unique_lock<std::mutex>& guard, std::chrono::seconds bound, Done done) {
  Ends& e = ends();
  const auto self = e.waiting.insert(std::this_thread::get_id());
  const bool ended = e.changed.wait_for(guard, bound, done);
  e.waiting.erase(self);
  return ended;
}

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
  Ends& e = ends();
  std::lock_guard guard(e.lock);
  if (instance) return instance;
  static const bool endAtExit = std::atexit([] {
    // What the end could not keep (a thread left running) must not be
    // touched by the static objects' destruction that would follow.
    if (EndFlowLibrary()) return;
    std::fflush(nullptr);
    std::_Exit(1);
  }) == 0;
  (void)endAtExit;
  instance = new CServCore();
  e.stopping = e.stopped = false;
  stopBegan = 0;  // the stop of a core made before (tests make several)
  return instance;
}

CServCore* CServCore::GetInstance() { return instance; }

bool CServCore::Destroy() {
  Ends& e = ends();
  std::unique_lock guard(e.lock);
  CServCore* const core = instance;
  if (!core) return true;
  guard.unlock();
  const bool stopped = StopOnce(core);
  if (!stopped || core->IsThreadLeftRunning()) {
    ReportLog(L"*** Error: the service core is kept: one of its threads still runs; what that thread ends is not "
              L"recorded and is done again at the next start");
    return false;
  }
  guard.lock();
  if (instance != core) return true;  // another caller took it meanwhile
  instance = nullptr;
  guard.unlock();
  delete core;
  return true;
}

bool EndFlowLibrary() {
  Ends& e = ends();
  std::unique_lock guard(e.lock);
  // An exit() made during the end, on the thread that runs it.
  if (e.endingThread == std::this_thread::get_id()) return e.endSaved;
  if (e.ending) {
    if (waitForOthers(guard, kEndEndsWithin, [&] { return e.ended; })) return e.endSaved;
    guard.unlock();
    ReportLog(L"*** Error: the library's end, begun on another thread, did not end in time; this thread goes on");
    return false;
  }
  e.ending = true;
  e.endingThread = std::this_thread::get_id();
  const bool hadCore = instance != nullptr;
  guard.unlock();
  bool saved = true;
  if (hadCore) {
    NoteStopBegins();
    ReportLog(L"EndFlowLibrary: the service core stops and goes, then the registry's last changes are saved");
    const bool whole = CServCore::Destroy();
    // The changes made while the core stopped, and any still waiting;
    // tried again while a lock or a full disk may pass.
    saved = SaveRegistryChanges(LastSaveTime());
    if (!saved)
      ReportLog(L"*** Error: the registry's last changes could not be saved before the end (the line above says "
                L"whether they are kept for the next start or lost)");
    saved = saved && whole;
  }
  CVtLog::StopLogging();
  guard.lock();
  e.endSaved = saved;
  e.ended = true;
  e.endingThread = std::thread::id();
  e.changed.notify_all();
  return saved;
}

bool WaitsForTheStop(std::thread::id thread) {
  Ends& e = ends();
  std::lock_guard guard(e.lock);
  return e.waiting.count(thread) > 0;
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
  hooks.afterUpdates = [this, tasks, keeper = taskListKeeper_] {
    DropStaleDownloads();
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
  DropStaleDownloads();
  if (GetDwordSetting(setting::HoldDownloads) != 1) taskManager_->StartProcessing();
}

void CServCore::DropStaleDownloads() {
  if (!taskManager_) return;
  std::map<int32_t, std::string> offered;
  {
    std::lock_guard guard(lock_);
    if (productList_)
      for (const auto& [seq, record] : productList_->records()) offered[seq] = record.current.checksum;
  }
  taskManager_->RemoveStaleDownloads(offered);  // the next pass saves tasks.xml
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

void CServCore::StopServCore() { StopOnce(this); }

// The first stopper stops the core; a later one waits for that stop to end,
// so that nobody deletes the core under it (nor returns as if it had ended).
bool CServCore::StopOnce(CServCore* core) {
  Ends& e = ends();
  std::unique_lock guard(e.lock);
  if (!core) core = instance;
  if (!core || core != instance) return true;
  if (e.stopped) return true;
  if (e.stopping) {
    const uint64_t before = e.stopsEnded;
    if (waitForOthers(guard, kStopEndsWithin, [&] { return e.stopsEnded != before; })) return true;
    guard.unlock();
    ReportLog(L"*** Error: the service core's stop, begun on another thread, did not end in time");
    return false;
  }
  e.stopping = true;
  guard.unlock();
  NoteStopBegins();
  core->StopWork();
  guard.lock();
  e.stopped = true;
  ++e.stopsEnded;
  e.changed.notify_all();
  return true;
}

// Runs once, in StopOnce.
void CServCore::StopWork() {
  running_ = false;
  // First, so that a worker waiting to send to the main thread (the
  // cleaner's browser question, a task notice) is released before any join.
  if (mainWindow_) {
    mainWindow_->KillTimer(kServiceTimerId);
    mainWindow_->BeginShutdown();
  }
  // Cancels the cleaner's work and joins its worker (bounded: a worker held
  // up in the plug-in past the bound is left to end by itself, its binding
  // is kept for it, and the core is then kept).
  if (cleaner_ && !cleaner_->StopWithin(TydraLibrary::kStopWait)) cleanerLeft_ = cleaner_.release();
  cleaner_.reset();
  // A running scan stops at its next step, reports nothing and is joined
  // (bounded: a scan held up in a step past the bound is left to end by
  // itself, and the core is then kept).
  if (scanManager_) scanManager_->Shutdown();
  StopTasks();
  if (downloader_) downloader_->StopAll();
  plat::Root().registry().Flush();
}

bool CServCore::IsThreadLeftRunning() const {
  return cleanerLeft_ || (scanManager_ && scanManager_->IsLeftRunning()) ||
         (taskManager_ && taskManager_->IsLeftRunning());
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

void CServCore::ServiceTimerProc() {
  ScanFacade::GetInstance()->StartPendingScan();
  tick_.Run(*this, plat::CurrentClock());
}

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

void CRunCore::StopCore() { CServCore::StopOnce(nullptr); }
