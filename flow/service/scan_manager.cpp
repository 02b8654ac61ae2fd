/*
 * Runs one software scan at a time on a worker thread: remove uninstalled items, take the
 * inventory, upload it, poll for the report, then fetch the updates. `lock_` guards the thread's
 * state flags, and `ended_` wakes those who wait for the worker. Commit and RequestStop compete
 * under that lock, and whichever comes first decides whether the worker or the canceller tells the
 * outcome. Stops are cooperative: the worker looks for them between steps and during sleeps.
 * Shutdown bars new scans and either joins the worker or lets it go before the manager is
 * destroyed.
 */
#include "service/scan_manager.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "base/helpers.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/string_table.h"
#include "base/utilities.h"
#include "catalogue/caapi.h"
#include "catalogue/reports.h"
#include "catalogue/vexil.h"
#include "inventory/watch_list.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/ui_thread.h"
#include "service/scan_facade.h"
#include "service/serv_core.h"

namespace {

using namespace std::chrono_literals;

// The longest a sleeping worker takes to notice a stop.
constexpr auto kSleepSlice = 100ms;
// A waiting thread wakes at least this often to look at the time limit and, on the UI thread, to
// handle events.
constexpr auto kWaitStep = 300ms;
constexpr wchar_t kCaught[] = L"*** Error caught exception in ScanManager::ScanAllSoftware(): ";

// The root of the volume or share that holds the path ("C:\", or
// "\\server\share\"); empty when the path names none.
std::wstring volumeRoot(const std::wstring& path) {
  // "C:\Apps\x.exe" gives "C:\". "\\srv\data\x" is cut after the fourth backslash, giving
  // "\\srv\data\"; "\\srv\data" gets its closing backslash added, and "\\srv" alone gives nothing.
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return path.substr(0, 3);
  if (path.rfind(L"\\\\", 0) != 0) return {};
  const size_t server = path.find(L'\\', 2);
  if (server == std::wstring::npos) return {};
  const size_t share = path.find(L'\\', server + 1);
  return share == std::wstring::npos ? path + L"\\" : path.substr(0, share + 1);
}

// An element is gone when its object is missing while the volume or share
// that held it can still be read: a product on an unplugged drive or an
// unreachable share is not uninstalled.
bool isUninstalled(const WatchListElement& element) {
  if (element.Exists()) return false;
  const std::wstring root = volumeRoot(element.GetTargetName());
  // A name without a root proves nothing about the product, so its element is kept.
  return !root.empty() && plat::DirectoryExists(root);
}

// Logs an exception and returns false, since one that left the thread function would end the whole
// process. Cleanup and inventory ignore the result and the scan goes on; the upload and the thread
// function turn it into a failure.
template <class Work>
bool guarded(const wchar_t* step, Work work) {
  try {
    work();
    return true;
  } catch (const std::exception& e) {
    ReportLog(std::wstring(kCaught) + step + L": ", &e);
  } catch (...) {
    ReportLog(std::wstring(kCaught) + step + L" in catch all block.");
  }
  return false;
}

}  // namespace

ScanManager::ScanManager(CServCore& core) : core_(core) {}

// Destroying a std::thread that is still joinable ends the process, so the worker must be joined
// or detached first.
ScanManager::~ScanManager() { Shutdown(); }

// The worker copies the hooks under this lock and calls its copy, so a change takes effect at the
// next copy.
void ScanManager::SetTaskHooks(TaskHooks hooks) {
  std::lock_guard guard(lock_);
  hooks_ = std::move(hooks);
}

void ScanManager::SetStepObserver(StepObserver observer) {
  std::lock_guard guard(lock_);
  observer_ = std::move(observer);
}

bool ScanManager::StartScan(bool /*userStarted*/) {
  if (running_) return false;
  // This wait also requests a stop, so the running_ test above has to come first or a second start
  // would cancel the running scan.
  WaitForScanThread();  // a finished worker is joined first
  std::lock_guard guard(lock_);
  // Checked again under the lock: another thread may have started a scan or begun the shutdown
  // meanwhile, and assigning to a joinable worker_ would end the process.
  if (running_ || worker_.joinable() || shutdown_) return false;
  stopRequested_ = false;
  committed_ = false;
  workerEnded_ = false;
  workerLetGo_ = false;
  workerLeft_ = false;
  running_ = true;
  worker_ = std::thread(&ScanManager::ScanThreadProc, this);
  // Kept apart because a waiter moves worker_ away, and its id with it, while the thread still
  // runs. The lock is held until here, so nobody sees a running scan without its id.
  workerId_ = worker_.get_id();
  return true;
}

// The counterpart of Commit: false when no scan runs, when the worker has already settled its
// outcome, or when a stop was requested before. The result is only marked here; the worker saves
// it as it ends.
bool ScanManager::RequestStop() {
  std::lock_guard guard(lock_);
  if (!running_ || committed_ || stopRequested_) return false;
  stopRequested_ = true;
  result_.SetCancelled();
  return true;
}

// Stops and awaits the worker. One thread becomes the waiter and joins it; others that come
// meanwhile only wait for the end flags.
void ScanManager::WaitForScanThread() {
  const std::thread::id self = std::this_thread::get_id();
  std::thread worker;
  {
    std::lock_guard guard(lock_);
    // A nested call (from an event pumped by this wait), or a report's
    // receiver on the worker itself, cannot wait.
    if (waiter_ == self || (!workerEnded_ && workerId_ == self)) return;
    if (waiter_ == std::thread::id() && worker_.joinable()) {
      waiter_ = self;
      // Moved out so that the join happens without lock_, which the worker needs for its last
      // lines, and so that no second thread can join it.
      worker = std::move(worker_);
    }
  }
  // A committed scan refuses the stop and is simply awaited.
  RequestStop();
  const bool ended = WaitForWorkerEnd();
  if (!worker.joinable()) return;
  if (ended) worker.join();
  std::lock_guard guard(lock_);
  if (!ended) LetWorkerGo(worker);
  // Cleared only after the join or detach, because Shutdown waits for this before it lets the
  // manager go.
  waiter_ = std::thread::id();
  ended_.notify_all();
}

// Returns true when the worker has ended and false when it was or must be let go.
bool ScanManager::WaitForWorkerEnd() {
  plat::UiThread* ui = core_.GetHwnd();
  const bool pump = ui && ui->IsUiThread();
  std::optional<std::chrono::steady_clock::time_point> giveUpAt;
  std::unique_lock guard(lock_);
  while (!workerEnded_ && !workerLetGo_) {
    if (shutdown_) {
      // The worker may wait for this very stop (it called exit()).
      const auto now = std::chrono::steady_clock::now();
      // The limit counts from the moment this loop sees the shutdown. Without a shutdown the wait
      // has no limit.
      if (!giveUpAt) giveUpAt = now + kStopWait;
      if (WaitsForTheStop(workerId_) || now >= *giveUpAt) return false;
    }
    ended_.wait_for(guard, kWaitStep);
    if (pump) {
      // The worker's callbacks may wait for this thread.
      guard.unlock();
      // The lock is given up meanwhile: the worker needs it to get on, and an event handler may
      // want it too.
      ui->ProcessPendingEvents();
      guard.lock();
    }
  }
  return workerEnded_;
}

// Call with lock_ held. Gives up on joining: the thread is detached, and the waiting loops end
// through workerLetGo_.
void ScanManager::LetWorkerGo(std::thread& worker) {
  if (worker.joinable()) worker.detach();
  if (workerEnded_ || workerLetGo_) return;
  workerLetGo_ = true;
  // Only a worker that is really still scanning counts as left. One that called the stop itself,
  // or waits for it, will not return to the scan.
  workerLeft_ = workerId_ != std::this_thread::get_id() && !WaitsForTheStop(workerId_);
  if (workerLeft_) ReportLog(L"ScanManager: the scan did not end in time and is left to end by itself");
}

void ScanManager::Shutdown() {
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard guard(lock_);
    // Set first: from here StartScan refuses, the worker sees a stop, and waits get their time
    // limit.
    shutdown_ = true;
    // The worker stops the core itself (an exit() from the scan): it never
    // comes back to the scan, and nobody can join it.
    if (!workerEnded_ && workerId_ == self) LetWorkerGo(worker_);
  }
  WaitForScanThread();
  // Another thread may be joining the worker; it lets go of the manager
  // before the manager goes (unless it is this very thread, further up).
  std::unique_lock guard(lock_);
  // A waiter still touches lock_ and waiter_ after its join, so the worker's end alone is not
  // enough to let the manager go.
  ended_.wait(guard, [&] {
    return (workerEnded_ || workerLetGo_) && (waiter_ == std::thread::id() || waiter_ == self);
  });
}

bool ScanManager::IsLeftRunning() const {
  std::lock_guard guard(lock_);
  return workerLeft_ && !workerEnded_;
}

void ScanManager::ScanThreadProc() {
  plat::LowerThreadPriority();
  // An exception that no step caught becomes a failed scan, unless the outcome is already settled,
  // in which case Fail does nothing.
  if (!guarded(L"ScanAllSoftware", [this] { ScanAllSoftware(); })) Fail(IDS_SCAN_FAILURE, "");
  if (StopRequested()) result_.Save();  // cancelled
  std::lock_guard guard(lock_);
  workerEnded_ = true;
  running_ = false;
  // Notified while the lock is held: once it is free, Shutdown may return and the manager may be
  // gone, so nothing may follow.
  ended_.notify_all();
}

bool ScanManager::StopRequested() const {
  std::lock_guard guard(lock_);
  return stopRequested_ || shutdown_;
}

// Claims the outcome for the worker. After true, RequestStop refuses; after false, somebody else
// has settled it and the worker must report nothing.
bool ScanManager::Commit() {
  std::lock_guard guard(lock_);
  if (stopRequested_ || committed_) return false;
  committed_ = true;
  return true;
}

bool ScanManager::Proceed(Step step, const wchar_t* logText) {
  ReportLog(logText);
  StepObserver observer;
  {
    std::lock_guard guard(lock_);
    observer = observer_;
  }
  // Called without the lock, and before the stop test, so a stop requested by the observer
  // prevents the step itself.
  if (observer) observer(step);
  return !StopRequested();
}

bool ScanManager::Sleep(std::chrono::milliseconds interval) {
  plat::Clock& clock = plat::CurrentClock();
  // An interval of 250 ms is slept as 100, 100 and 50, with a stop test before each slice and
  // after the last.
  for (auto left = interval; left.count() > 0; left -= kSleepSlice) {
    if (StopRequested()) return false;
    clock.Sleep(std::min<std::chrono::milliseconds>(left, kSleepSlice));
  }
  return !StopRequested();
}

// The main program hears of the failure first; the result is kept after.
void ScanManager::Fail(int32_t code, const std::string& detail) {
  if (!Commit()) return;
  ScanFacade::GetInstance()->NotifyError(code, detail);
  result_.SetFailed(code);
  result_.Save();
}

// Each early return after a failed Proceed or Sleep is silent: whoever requested the stop does the
// reporting, and ScanThreadProc saves the result.
void ScanManager::ScanAllSoftware() {
  ReportLog(L"Entering ScanManager::ScanAllSoftware");
  result_.BeginScan();
  if (schedule_) schedule_->SetLastScan(0);
  if (caClient_) caClient_->SetScanId("");
  ReportLog(L"ScanManager::ScanAllSoftware: DeleteWickDRegistryValue");
  DeleteProductValue(setting::WelcomeUrl.name);
  if (!IsOnline()) return Fail(IDS_SERVER_UNREACHABLE, "");

  if (!Proceed(Step::RemoveUninstalled, L"ScanManager::ScanAllSoftware: deleteUninstalledItemFromLists")) return;
  // A failure here only leaves old entries in the lists, so the scan continues.
  guarded(L"deleteUninstalledItemFromLists", [this] { RemoveUninstalledItems(); });

  if (!Proceed(Step::Inventory, L"ScanManager::ScanAllSoftware: DoSoftwareScan")) return;
  DoSoftwareScan();

  if (!Proceed(Step::Upload, L"ScanManager::ScanAllSoftware: SendWatchList")) return;
  const int sent = SendWatchList();
  if (sent != 0) {
    ReportLog(L"*** ScanManager::ScanAllSoftware()  SendWatchlist failure #" + std::to_wstring(sent));
    return Fail(IDS_SERVER_UNREACHABLE, "");
  }
  const std::string catalogue = caClient_->GetVexilLinkURL();
  // Has to come before the poll, which already asks the catalogue; an empty address keeps the one
  // in use.
  if (!catalogue.empty()) vexil::SetURL(catalogue);
  caClient_->SaveProfile();

  if (!Proceed(Step::ScanReport, L"ScanManager::ScanAllSoftware: getScanReport")) return;
  // A failed poll has already reported itself, whereas a failure of GetSoftwareUpdates is reported
  // below.
  if (PollScanReport() != Outcome::Done) return;
  if (!Proceed(Step::Wait, L"ScanManager::ScanAllSoftware: Sleep") || !Sleep(kReportWait)) return;
  if (!Proceed(Step::Updates, L"ScanManager::ScanAllSoftware: getSoftwareUpdates")) return;
  switch (GetSoftwareUpdates()) {
    case Outcome::Stopped: return;
    case Outcome::Failed: return Fail(IDS_UPDATE_INFO_ERROR, vexil::GetLastError());
    case Outcome::Done: break;
  }
  // Needs no Commit of its own, because GetSoftwareUpdates commits before it returns Done.
  ScanFacade::GetInstance()->NotifyFinish();
  result_.SetSucceeded();
  result_.Save();
  // The scan still counts as running during this wait. Being committed, it can no longer be
  // cancelled, so only a shutdown cuts the wait short.
  Sleep(kFinishWait);
}

void ScanManager::DoSoftwareScan() {
  if (watchList_) guarded(L"DoSoftwareScan", [this] { watchList_->DoSoftwareScan(); });
}

int ScanManager::SendWatchList() {
  if (!caClient_ || !watchList_) return Caapi::kExchangeFailed;
  int result = 1;  // an exception counts as a failed upload
  guarded(L"SendWatchList", [&] {
    const Caapi::Elements elements = watchList_->GetElements();
    result = caClient_->SendWatchList(&elements);
  });
  return result;
}

ScanManager::Outcome ScanManager::PollScanReport() {
  // An empty scan id is asked for too: the catalogue's answer ends the poll.
  const std::string scanId = ws2s(GetStringSetting(setting::ScanId));
  for (int poll = 1;; ++poll) {
    const int32_t state = vexil::getScanReport(scanId);
    if (StopRequested()) return Outcome::Stopped;
    // Any state but "in progress" ends the poll, errors included; GetSoftwareUpdates asks again
    // and tells them apart.
    if (state != vexil::kScanInProgress) return Outcome::Done;
    if (!Sleep(kPollInterval)) return Outcome::Stopped;
    // Tested after the sleep, so the last of the kMaxPolls questions also gets its full interval
    // before the scan fails.
    if (poll == kMaxPolls) {
      Fail(IDS_NO_VEXIL_RESPONSE, vexil::GetLastError());
      return Outcome::Failed;
    }
  }
}

// Removes what was uninstalled since the last scan from both lists. The
// existence tests run without the core's lock (a network path can take
// long); the removals run under it, in one pass.
void ScanManager::RemoveUninstalledItems() {
  if (!watchList_) return;
  std::vector<std::shared_ptr<WatchListElement>> gone;
  for (const auto& element : watchList_->GetSortedElements())
    if (isUninstalled(*element)) gone.push_back(element);
  if (gone.empty()) return;
  {
    std::lock_guard guard(core_.mutex());
    ProductList* products = core_.GetProductList();
    bool productsChanged = false;
    for (const auto& element : gone) {
      const int32_t seq = static_cast<int32_t>(element->GetSequenceNumber());
      if (const ProductRecord* record = products ? products->Find(seq) : nullptr) {
        // Read before Remove, after which the record may no longer exist.
        const bool outOfDate = record->outOfDate;
        products->Remove(seq);
        // The counts are stored separately from the records and may already be 0, so they are held
        // at 0 rather than going to -1.
        products->SetInstalledCount(std::max(products->GetInstalledCount() - 1, 0));
        if (outOfDate) products->SetOutOfDateCount(std::max(products->GetOutOfDateCount() - 1, 0));
        productsChanged = true;
      }
      ReportLog(L"ScanManager::ScanAllSoftware: removing " + element->GetTargetName());
      watchList_->RemoveElement(element->GetTargetName());
    }
    if (productsChanged) SaveProductListWithCheckSum(*products);
  }
  watchList_->SaveWatchListWithCheckSum();
}

// The lambda holds the bare watch list pointer, so the context must not outlive the list. An
// unknown sequence number gives no commands.
ReportedProductContext ScanManager::ReportContext() const {
  ReportedProductContext context;
  WatchList* watchList = watchList_;
  context.findUninstall = [watchList](int32_t seq) -> std::optional<UninstallCommands> {
    const auto element = watchList ? watchList->FindBySequenceId(seq) : nullptr;
    if (!element) return std::nullopt;
    return UninstallCommands{ws2s(element->GetUninstallString()), ws2s(element->GetQuietUninstallString())};
  };
  std::lock_guard guard(lock_);
  context.queueDownload = hooks_.queueDownload;
  return context;
}

// The update answer: the out-of-date report into a fresh product list,
// which becomes the current one when it differs; then the saves.
ScanManager::Outcome ScanManager::GetSoftwareUpdates() {
  const std::string scanId = ws2s(GetStringSetting(setting::ScanId));
  const std::string machineId = ws2s(GetStringSetting(setting::MachineId));
  if (vexil::getScanReport(scanId) != vexil::kScanComplete) {
    ReportLog(L"Error in vexil::getSoftwareUpdates() - no updates information available");
    return Outcome::Failed;
  }
  // Removed before the request, so that a failed one does not leave the previous scan's counts
  // behind.
  DeleteProductValue(setting::VexilTracked.name);
  DeleteProductValue(setting::VexilUpdatable.name);
  auto fresh = std::make_unique<ProductList>();
  // Filled apart from the current list and without the core's lock, so a bad answer leaves the
  // current list as it was.
  if (vexil::getOutOfDateReport(*fresh, machineId, ReportContext()) != vexil::kReportOk) {
    ReportLog(L"Error in vexil::getSoftwareUpdates() - bad update response from server");
    return Outcome::Failed;
  }
  const int32_t installed = vexil::GetInstalledCount();
  const int32_t outOfDate = vexil::GetOutOfDateCount();
  fresh->SetInstalledCount(installed);
  fresh->SetOutOfDateCount(outOfDate);
  fresh->SetChanged(false);
  // The last moment for a cancellation. From here the new list, its file and the counts are all
  // carried through.
  if (!Commit()) return Outcome::Stopped;
  {
    std::lock_guard guard(core_.mutex());
    ProductList* current = core_.GetProductList();
    if (current) current->SetChanged(false);
    if (ProductList::HasChanged(fresh.get(), current)) {
      fresh->SetChanged(true);
      // Saved before the move, which leaves `fresh` empty. If nothing differs, the current list
      // stays and `fresh` is dropped.
      SaveProductListWithCheckSum(*fresh);
      core_.SetProductList(std::move(fresh));
    }
  }
  if (watchList_) watchList_->SaveWatchListWithCheckSum();
  // Written even when the list stayed the same, because both values were deleted above.
  SetDwordSetting(setting::VexilTracked.name, installed);
  SetDwordSetting(setting::VexilUpdatable.name, outOfDate);
  TaskHooks hooks;
  {
    std::lock_guard guard(lock_);
    hooks = hooks_;
  }
  // Runs on the worker without the lock, after the new list is in place and before the main
  // program hears of the finish.
  if (hooks.afterUpdates) hooks.afterUpdates();
  ReportLog(L"vexil::getSoftwareUpdates() Response received.");
  return Outcome::Done;
}
