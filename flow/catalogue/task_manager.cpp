// The task manager's public calls (adding, stopping, removing and finding
// tasks), the operations on handles, the creator table and the service
// core's manager. The lists and queues are in task_manager_lists.cpp, the
// threads and their passes in task_manager_threads.cpp.
#include "catalogue/task_manager.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <utility>

#include "base/helpers.h"
#include "base/log.h"
#include "catalogue/download_file_name.h"
#include "catalogue/download_task.h"
#include "catalogue/install_task.h"
#include "catalogue/task_manager_shared.h"
#include "catalogue/uninstall_task.h"
#include "platform/files.h"

namespace {

// Guards defaultTiming. Both accessors copy the whole struct under it, so a manager built on one
// thread never sees a timing half written by another.
std::mutex timingLock;
TaskManager::Timing defaultTiming;

// The sizes are compared first because std::equal takes its length from a alone and would read
// past the end of a shorter b. The characters pass as unsigned char since tolower is undefined for
// negative values. "AB12" equals "ab12"; "AB1" does not.
bool equalsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// The common gate of the handle operations: a null handle and one cleared by the list both throw.
// The returned pointer shares ownership, so the task outlives the call made on it even when
// another thread unlinks it meanwhile.
TaskPtr taskOf(const TaskRef& ref, const char* operation) {
  TaskPtr task = ref ? ref->task() : nullptr;
  if (!task) throw BadTaskRef(operation);
  return task;
}

}  // namespace

// ---- creators ----

TaskPtr MakeTask(const TaskCreators* creators, TaskClass which) {
  if (!creators) return nullptr;
  const std::function<TaskPtr()>* maker = nullptr;
  switch (which) {
    case TaskClass::Scan: maker = &creators->scan; break;
    case TaskClass::Uninstall: maker = &creators->uninstall; break;
    case TaskClass::Download: maker = &creators->download; break;
    case TaskClass::SilentInstall: maker = &creators->silentInstall; break;
    case TaskClass::Install: maker = &creators->install; break;
  }
  // The first test covers a value outside the enum, the second an empty maker, which would throw
  // std::bad_function_call when called.
  return maker && *maker ? (*maker)() : nullptr;
}

namespace {
TaskPtr CreateScanTask(const TaskHostRef& host) { return std::make_shared<WinScanTask>(host); }
TaskPtr CreateUninstallTask(const TaskHostRef& host) { return std::make_shared<WinUninstallTask>(host); }
TaskPtr CreateDownloadTask(const TaskHostRef& host) {
  // Without a core the task is still made, with a null downloader, so users of getDownloader must
  // test it.
  const TaskHost* core = HostOf(host);
  return std::make_shared<WinDownloadTask>(core ? core->GetDownloader() : nullptr, host);
}
TaskPtr CreateSilentInstallTask(const TaskHostRef& host) { return std::make_shared<WinSilentInstallTask>(host); }
TaskPtr CreateInstallTask(const TaskHostRef& host) { return std::make_shared<WinInstallTask>(host); }
}  // namespace

TaskCreators ExecutionCreators(const TaskHostRef& host) {
  // Each maker keeps its own copy of the host. The entries fill TaskCreators by position and all
  // have the same type, so they must follow its field order: a swapped pair would still compile.
  return TaskCreators{std::bind_front(&CreateScanTask, host), std::bind_front(&CreateUninstallTask, host),
                      std::bind_front(&CreateDownloadTask, host), std::bind_front(&CreateSilentInstallTask, host),
                      std::bind_front(&CreateInstallTask, host)};
}

// ---- TaskManager ----

void TaskManager::SetDefaultTiming(const Timing& timing) {
  std::lock_guard guard(timingLock);
  defaultTiming = timing;
}

TaskManager::Timing TaskManager::DefaultTiming() {
  std::lock_guard guard(timingLock);
  return defaultTiming;
}

TaskManager::TaskManager(const Timing& timing) : shared_(std::make_shared<Shared>(timing)) {}

TaskManager::~TaskManager() {
  BeginShutdown();
  RemoveAllTasks();
}

TaskManager::List TaskManager::ListForKind(int32_t kind) {
  switch (kind) {
    case TaskKindUninstall: return UninstallList;
    case TaskKindDownloadInstall: return InstallAfterDownloadList;
    default: return DownloadList;
  }
}

void TaskManager::AddTasks(const TaskChain& chain) {
  for (const TaskPtr& task : chain) {
    if (!task) continue;
    // Scans are picked out before ListForKind, whose default case would send kind 6 to the
    // download list.
    if (task->getKind() == TaskKindScan) {
      TaskPtr replaced;
      std::lock_guard guard(shared_->scanLock);
      replaced = std::exchange(shared_->pendingScan, task);
      continue;  // the replaced scan goes after the lock (declared first)
    }
    shared_->Append(ListForKind(task->getKind()), task);
  }
  EnsureThreads();
}

size_t TaskManager::CountTasks() const { return shared_->Listed().size(); }

void TaskManager::StartProcessing() {
  {
    std::lock_guard guard(shared_->threadLock);
    // Set before Wake, so that the pass this wakes already finds processing allowed and need not
    // wait for the next interval.
    shared_->run = true;
  }
  shared_->Wake();
  EnsureThreads();
}

void TaskManager::EnsureThreads() { shared_->EnsureThreads(); }

void TaskManager::RestartThreads() {
  // The flags go first, because EnsureThreads passes over a thread whose stop flag is still up.
  shared_->ClearStopFlags();
  EnsureThreads();
}

void TaskManager::ResumeAll() {
  for (const TaskRef& ref : ListedTasks()) {
    const TaskPtr task = ref->task();
    // The handle may have been cleared since the snapshot, hence the null test. The tasks are
    // restarted before the threads come back, so the first pass already finds them pending.
    if (task && task->getState() == TaskStopped) RestartTask(task);
  }
  RestartThreads();
}

void TaskManager::RestartTask(const TaskPtr& task) {
  // The test is on the class and not on the kind, so a download counts whichever list its kind put
  // it in.
  if (dynamic_cast<vexilDownloadTask*>(task.get()))
    Shared::StartTask(*task, L"TaskManager::RestartTask");
  else
    task->setState(TaskPending);
}

void TaskManager::StopAll(bool keepStopped) {
  if (keepStopped) shared_->JoinStopper();  // it would bring the threads back
  shared_->RaiseStopFlags();
  // Stopping the tasks first ends a running installer, so that the
  // scheduler comes back from it; the second round catches a task that a
  // pass started meanwhile.
  shared_->StopListedTasks(false);
  if (!keepStopped) {
    shared_->FinishStopAllLater();
    return;
  }
  shared_->WaitForThreads(false);
  shared_->StopListedTasks(false);
}

void TaskManager::BeginShutdown() {
  {
    std::lock_guard guard(shared_->threadLock);
    // Set before the flags are raised and before the stopper is joined: a StopAll(false) still
    // finishing on that thread would otherwise bring the threads back. The core's stop, Shutdown
    // and the destructor all come through here, so every step must bear being run again.
    shared_->shutdown = true;
  }
  shared_->RaiseStopFlags();
  for (const TaskRef& ref : ListedTasks())
    if (auto uninstall = std::dynamic_pointer_cast<WinUninstallTask>(ref->task())) uninstall->letGo();
  shared_->JoinStopper();
}

void TaskManager::Shutdown() { Shutdown(shared_->timing.stopWait); }

void TaskManager::Shutdown(std::chrono::milliseconds bound) {
  BeginShutdown();
  // Taken after BeginShutdown, so that a state changed by letting go of an uninstaller counts as
  // the one to keep, and before the first StopListedTasks, whose stopped states must not be
  // recorded as the earlier ones.
  const std::vector<std::pair<TaskPtr, TaskState>> found = shared_->ListedStates();
  shared_->StopListedTasks(true);
  shared_->WaitForThreads(true, bound);
  shared_->StopListedTasks(true);
  // The exit's stop is no user's: what it stopped is put back as it was.
  for (const auto& [task, state] : found) {
    const TaskState now = task->getState();
    // A download found in progress and now stopped goes back to in progress; one that completed
    // meanwhile stays complete; one the user had stopped before stays stopped.
    if (state != TaskStopped && (now == TaskStopped || now == TaskStopRequested)) task->setState(state);
  }
}

bool TaskManager::IsLeftRunning() const {
  std::lock_guard guard(shared_->threadLock);
  // Both flags are needed: a thread that was given up but has ended since no longer counts.
  return (shared_->scheduler.givenUp && shared_->scheduler.running) ||
         (shared_->worker.givenUp && shared_->worker.running);
}

void TaskManager::StopThreadsAndWait() {
  shared_->RaiseStopFlags();
  bool final = false;
  {
    std::lock_guard guard(shared_->threadLock);
    // Copied out so that the thread lock is not held during the wait. Once the shutdown has begun,
    // the wait is a final one, also when the destructor comes here through RemoveAllTasks.
    final = shared_->shutdown;
  }
  shared_->WaitForThreads(final);
}

void TaskManager::RemoveAllTasks() {
  // The threads go first, so that no pass starts a task while the lists are emptied. The stop
  // flags stay up afterwards: tasks added later wait until RestartThreads.
  StopThreadsAndWait();
  RemoveTasks([](const vexilTask&) { return true; });
}

size_t TaskManager::RemoveCompletedTasks() {
  // Goes by getTaskStatus and not by getState, so a download whose install still runs stays listed
  // until the install is complete.
  return RemoveTasks([](const vexilTask& task) { return task.getTaskStatus() == TaskComplete; });
}

size_t TaskManager::RemoveTasks(const std::function<bool(const vexilTask&)>& which) {
  // The tasks taken out live in the temporary vector until this statement ends, so the last
  // reference is dropped after TakeOut has returned.
  return shared_->TakeOut(which).size();
}

bool TaskManager::UnlinkTask(const TaskPtr& task) {
  // Matches the object itself, so another task with the same sequence id and checksum stays
  // listed.
  return task && !shared_->TakeOut([&](const vexilTask& t) { return &t == task.get(); }).empty();
}

bool TaskManager::HasPendingTasks() const {
  const auto tasks = shared_->Tasks(DownloadList);
  return std::any_of(tasks.begin(), tasks.end(), [](const TaskPtr& t) { return t->getState() == TaskPending; });
}

bool TaskManager::IsBusy() const {
  for (const TaskRef& ref : ListedTasks())
    if (TaskPtr task = ref->task(); task && task->getTaskStatus() == TaskInProgress) return true;
  return false;
}

namespace {

// Downloads taken out of the lists: stopped, and their files discarded.
void discardAll(const std::vector<TaskPtr>& downloads) {
  // Each task is stopped before its file is discarded, so that a transfer does not go on writing
  // to it. The static_cast relies on the callers: their tests let only a WinDownloadTask through,
  // and a new caller must do the same.
  for (const TaskPtr& task : downloads) {
    task->stop();
    static_cast<WinDownloadTask&>(*task).discardFile();
  }
}

// The listed WinDownloadTask of the product, if the handle holds one.
std::shared_ptr<WinDownloadTask> downloadOf(const TaskRef& ref, int32_t sequenceId) {
  auto download = std::dynamic_pointer_cast<WinDownloadTask>(ref->task());
  return download && download->getSequenceId() == sequenceId ? download : nullptr;
}

}  // namespace

bool TaskManager::HasDownloadFor(int32_t sequenceId, const std::string& checksum) const {
  for (const TaskRef& ref : ListedTasks()) {
    const auto download = downloadOf(ref, sequenceId);
    // An empty checksum is compared like any other here and matches only an empty one, whereas in
    // FindDownloadTask it matches every download of the product.
    if (download && download->getTaskStatus() != TaskError && equalsNoCase(download->getChecksum(), checksum))
      return true;
  }
  return false;
}

size_t TaskManager::RemoveFailedDownloads(int32_t sequenceId, const std::string& checksum) {
  const std::vector<TaskPtr> taken = shared_->TakeOut([&](const vexilTask& task) {
    const auto* download = dynamic_cast<const WinDownloadTask*>(&task);
    return download && download->getSequenceId() == sequenceId && task.getTaskStatus() == TaskError &&
           equalsNoCase(download->getChecksum(), checksum);
  });
  discardAll(taken);
  return taken.size();
}

size_t TaskManager::RemoveStaleDownloads(const std::map<int32_t, std::string>& offeredChecksums) {
  const std::vector<TaskPtr> taken = shared_->TakeOut([&](const vexilTask& task) {
    const auto* download = dynamic_cast<const WinDownloadTask*>(&task);
    if (!download || task.getTaskStatus() != TaskError) return false;
    const auto offered = offeredChecksums.find(download->getSequenceId());
    // A product that is not offered, or is offered without a checksum, gives nothing to compare,
    // so its failed download stays. With "bb22" offered, a failed "aa11" goes; with "AA11"
    // offered, it stays.
    return offered != offeredChecksums.end() && !offered->second.empty() &&
           !equalsNoCase(download->getChecksum(), offered->second);
  });
  discardAll(taken);
  return taken.size();
}

TaskRef TaskManager::FindDownloadTask(int32_t sequenceId, const std::string& checksum) const {
  if (sequenceId == 0) return nullptr;
  TaskRef found;
  bool foundRuns = false;
  for (const TaskRef& ref : ListedTasks()) {
    const auto download = downloadOf(ref, sequenceId);
    if (!download || (!checksum.empty() && !equalsNoCase(download->getChecksum(), checksum))) continue;
    const bool runs = download->getTaskStatus() == TaskInProgress;
    // Running beats idle, then the higher order wins; the position in the walk cannot tell age, as
    // list 1 comes before list 2. With order 9 idle in list 1, then 4 running and 12 idle in list
    // 2, found goes from 9 to 4 and stays there.
    if (!found || runs > foundRuns || (runs == foundRuns && ref->order() > found->order())) {
      found = ref;
      foundRuns = runs;
    }
  }
  return found;
}

std::vector<TaskRef> TaskManager::ListedTasks() const { return shared_->Listed(); }

std::vector<TaskPtr> TaskManager::QueuedTasks(List queue) const {
  // Keeps the index below in range: the locks are indexed by the list number itself, the queues by
  // 0 for queue 3 and 1 for queue 4.
  if (queue != SilentInstallQueue && queue != InstallQueue) return {};
  std::lock_guard guard(shared_->listLocks[queue]);
  const auto& tasks = shared_->queues[queue - SilentInstallQueue];
  return {tasks.begin(), tasks.end()};
}

TaskPtr TaskManager::PendingScan() const { return shared_->Scan(); }

bool TaskManager::IsSchedulerRunning() const {
  std::lock_guard guard(shared_->threadLock);
  return shared_->scheduler.running;
}

bool TaskManager::IsWorkerRunning() const {
  std::lock_guard guard(shared_->threadLock);
  return shared_->worker.running;
}

void TaskManager::SetPassHook(std::function<void()> hook) {
  std::lock_guard guard(shared_->hookLock);
  shared_->passHook = std::move(hook);
}

// The pass runs on the caller's thread, so the call lasts as long as an installer that the pass
// starts.
void TaskManager::RunSchedulerPass() { shared_->SchedulerPass(nullptr); }

void TaskManager::RunWorkerPass() { shared_->WorkerPass(nullptr); }

// ---- handle operations ----

TaskPtr TaskManager::getTask(const TaskRef& ref) const { return taskOf(ref, "getTask"); }

int32_t TaskManager::getTaskStatus(const TaskRef& ref) const {
  // These numbers are not TaskState values: 3 is complete here but pending post-process there. A
  // task whose stop is only requested reports 0.
  switch (taskOf(ref, "getTaskStatus")->getTaskStatus()) {
    case TaskInProgress: return 1;
    case TaskStopped: return 2;
    case TaskComplete: return 3;
    case TaskError: return 4;
    default: return 0;
  }
}

std::string TaskManager::getTaskStatusDescription(const TaskRef& ref) const {
  return taskOf(ref, "getTaskStatusDescription")->getTaskStatusDescription();
}

std::string TaskManager::getTaskDescription(const TaskRef& ref) const {
  return taskOf(ref, "getTaskDescription")->getTaskDescription();
}

// Starts the task on the caller's thread whatever its class, unlike RestartTask, which leaves all
// but downloads to the next pass.
void TaskManager::resumeTask(const TaskRef& ref) { taskOf(ref, "resumeTask")->start(); }

void TaskManager::stopTask(const TaskRef& ref) { taskOf(ref, "stopTask")->stop(); }

// The result is dropped on purpose of the call: a task that another thread unlinks just before is
// gone either way.
void TaskManager::removeTask(const TaskRef& ref) { UnlinkTask(taskOf(ref, "removeTask")); }

bool TaskManager::attachPostTask(const TaskRef& ref, const TaskPtr& post) {
  const TaskPtr task = taskOf(ref, "attachPostTask");
  if (task->getPostTask()) return false;
  // The install is attached before the state changes, so a worker pass that sees the new state
  // also finds the install to hand on.
  task->setPostTask(post);
  task->setState(TaskPendingPostProcess);
  return true;
}

bool TaskManager::canProcessPostTask(const TaskRef& ref) const {
  return taskOf(ref, "canProcessPostTask")->canProcessPostTask();
}

bool TaskManager::canGotoFile(const TaskRef& ref) const { return taskOf(ref, "canGotoFile")->canGotoFile(); }

void TaskManager::gotoFile(const TaskRef& ref) { taskOf(ref, "gotoFile")->gotoFile(); }

int32_t TaskManager::getProgress(const TaskRef& ref) const { return taskOf(ref, "getProgress")->getProgress(); }

IconHandle TaskManager::getIcon(const TaskRef& ref) const { return taskOf(ref, "getIcon")->getIcon(); }

bool TaskManager::shouldShowIcon(const TaskRef& ref) const { return taskOf(ref, "shouldShowIcon")->shouldShowIcon(); }

TaskKind TaskManager::getTaskType(const TaskRef& ref) const { return taskOf(ref, "getTaskType")->getTaskType(); }

// ---- WinTaskManager ----

WinTaskManager::WinTaskManager(TaskHostRef host, const Timing& timing)
    : TaskManager(timing), host_(std::move(host)), creators_(ExecutionCreators(host_)) {}

// host_ stays null here; the makers use whatever host they were bound to.
WinTaskManager::WinTaskManager(TaskCreators creators, const Timing& timing)
    : TaskManager(timing), creators_(std::move(creators)) {}

size_t WinTaskManager::QueueTasks(const TaskChain& chain) {
  AddTasks(chain);
  if (!chain.empty()) SetQueued();
  // Counts the chain's entries, not the tasks added: a chain of three with one already listed
  // returns 3.
  return chain.size();
}

bool WinTaskManager::QueueAutomaticDownload(const AutomaticDownload& wanted) {
  if (HasDownloadFor(wanted.sequenceId, wanted.checksum)) return false;
  const auto download = std::dynamic_pointer_cast<WinDownloadTask>(MakeTask(&creators_, TaskClass::Download));
  // Given up before any failed download is removed, so a table without a fitting maker leaves the
  // lists as they were.
  if (!download) return false;
  download->setSequenceId(wanted.sequenceId);
  download->setUrl(wanted.url);
  download->setDisplayName(wanted.displayName);
  download->setVersionId(wanted.versionId);
  download->setChecksum(wanted.checksum);
  download->setProductId(wanted.productId);
  // This kind goes to the download list, so the task waits for a worker pass after
  // StartProcessing.
  download->setKind(TaskKindDownload);
  // A failed download of it makes way, as it does for the user's update.
  RemoveFailedDownloads(wanted.sequenceId, wanted.checksum);
  // A package fetched before (in an earlier run) is not fetched again.
  if (const downloadMgr* downloader = download->getDownloader()) {
    // Looked up after the failed downloads are removed: that deletes their partial files but
    // spares a whole package, which is then found here. The new task is simply dropped in that
    // case, while the failed one stays removed.
    const std::string whole = FindWholePackage(downloader->GetDownloadFolder(), wanted.url, wanted.checksum);
    if (!whole.empty()) {
      ReportLog(L"TaskManager: the automatic update of " + s2ws(wanted.displayName) + L" lies whole in " +
                s2ws(whole) + L"; it is not downloaded again");
      return false;
    }
  }
  return QueueTasks({download}) > 0;
}
