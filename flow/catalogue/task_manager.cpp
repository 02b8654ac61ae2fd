#include "catalogue/task_manager.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <exception>
#include <initializer_list>
#include <thread>
#include <unordered_set>
#include <utility>

#include "catalogue/download_task.h"
#include "catalogue/install_task.h"
#include "catalogue/uninstall_task.h"
#include "core/log.h"
#include "platform/clock.h"

namespace {

std::mutex timingLock;
TaskManager::Timing defaultTiming;

bool equalsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// The program's own update runs on when everything else stops.
bool isOwnUpdate(const vexilTask& task) {
  const auto* download = dynamic_cast<const WinDownloadTask*>(&task);
  return download && download->isSelfUpdate();
}

// A task's start never takes a thread down with it.
void startTask(vexilTask& task, const wchar_t* where) {
  try {
    task.start();
  } catch (const std::exception& error) {
    ReportLog(std::wstring(L"*** Error caught exception in ") + where + L"(): start: ", &error);
  } catch (...) {
    ReportLog(std::wstring(L"*** Error caught exception in ") + where + L"(): start in catch all block.");
  }
}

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
  return maker && *maker ? (*maker)() : nullptr;
}

TaskCreators ExecutionCreators() {
  TaskCreators creators;
  creators.scan = [] { return std::make_shared<WinScanTask>(); };
  creators.uninstall = [] { return std::make_shared<WinUninstallTask>(); };
  creators.download = [] { return std::make_shared<WinDownloadTask>(); };
  creators.silentInstall = [] { return std::make_shared<WinSilentInstallTask>(); };
  creators.install = [] { return std::make_shared<WinInstallTask>(); };
  return creators;
}

// ---- handles ----

TaskPtr TaskRefData::task() const {
  std::lock_guard guard(lock_);
  return task_;
}

int TaskRefData::list() const {
  std::lock_guard guard(lock_);
  return list_;
}

void TaskRefData::Clear() {
  std::lock_guard guard(lock_);
  task_.reset();
  list_ = -1;
}

// ---- the shared state of the manager and its threads ----

namespace {

struct Entry {
  TaskPtr task;
  TaskRef ref;
};

struct ThreadSlot {
  std::thread thread;
  bool running = false;  // from the start until the thread's last step
  bool stop = false;
};

}  // namespace

// Everything the threads use. They hold it shared, so a thread that must be
// left running at the final stop never uses freed memory.
struct TaskManager::Shared : std::enable_shared_from_this<Shared> {
  explicit Shared(const Timing& t) : timing(t) {}

  const Timing timing;

  mutable std::array<std::mutex, 5> listLocks;
  std::array<std::deque<Entry>, 3> lists;     // lists 0 to 2
  std::array<std::unordered_set<const vexilTask*>, 3> members;  // the tasks of each list
  std::array<std::deque<TaskPtr>, 2> queues;  // queues 3 and 4

  mutable std::mutex scanLock;
  TaskPtr pendingScan;

  mutable std::mutex threadLock;  // the slots, run and shutdown
  std::condition_variable wake;   // a stop flag was raised
  std::condition_variable ended;  // a thread ended
  ThreadSlot scheduler;
  ThreadSlot worker;
  bool run = false;
  bool shutdown = false;
  std::thread stopper;
  bool stopperBusy = false;
  bool stopAgain = false;

  mutable std::mutex hookLock;
  std::function<void()> passHook;
  void AfterPass() const;

  // The scheduler's own (its thread, or a test running its pass).
  int64_t rescanDeadline = 0;
  bool startedSinceRescan = false;

  // ---- lists ----
  void Append(int list, const TaskPtr& task);
  std::vector<TaskPtr> Tasks(int list) const;
  std::vector<TaskRef> Listed() const;
  // Takes the picked tasks out of their lists, and their post tasks out of
  // the queues; the caller holds them, so none is destroyed under a lock.
  std::vector<TaskPtr> TakeOut(const std::function<bool(const vexilTask&)>& which);
  void Enqueue(List queue, const TaskPtr& task);
  TaskPtr Front(List queue) const;
  void PopFront(List queue, const TaskPtr& head);
  void Purge(const TaskPtr& task);
  bool HasUnfinishedDownload() const;
  TaskPtr Scan() const;

  // ---- threads ----
  void EnsureThreads();
  void StartThread(ThreadSlot& slot, bool isScheduler);
  void ThreadProc(bool isScheduler);
  bool Stopping(const ThreadSlot* slot) const;
  void RaiseStopFlags();
  void ClearStopFlags();
  // Waits (bounded) for both threads to end and joins them; at the final
  // stop a thread still running is left to end by itself.
  void WaitForThreads(bool final);
  // At the final stop a running uninstall lets go of its uninstaller.
  void StopListedTasks(bool final);
  // The rest of a StopAll that brings the threads back (waiting for them,
  // the second round of stops, the restart) runs on the stopper thread, so
  // that the caller, the main thread, never waits on a task thread. A stop
  // asked for while one is finishing makes it go round once more.
  void FinishStopAllLater();
  void FinishStopAll();
  void JoinStopper();

  // ---- passes; `slot` is null when a test runs the pass ----
  void SchedulerPass(const ThreadSlot* slot);
  void WorkerPass(const ThreadSlot* slot);
  void WorkOn(const TaskPtr& task, bool mayStart);
  void Reschedule(bool started);
};

void TaskManager::Shared::Append(int list, const TaskPtr& task) {
  std::lock_guard guard(listLocks[list]);
  if (!members[list].insert(task.get()).second) return;
  lists[list].push_back(Entry{task, TaskRef(new TaskRefData(task, list))});
}

std::vector<TaskPtr> TaskManager::Shared::Tasks(int list) const {
  std::lock_guard guard(listLocks[list]);
  std::vector<TaskPtr> tasks;
  for (const Entry& e : lists[list]) tasks.push_back(e.task);
  return tasks;
}

std::vector<TaskRef> TaskManager::Shared::Listed() const {
  std::vector<TaskRef> refs;
  for (int list = 0; list < 3; ++list) {
    std::lock_guard guard(listLocks[list]);
    for (const Entry& e : lists[list]) refs.push_back(e.ref);
  }
  return refs;
}

std::vector<TaskPtr> TaskManager::Shared::TakeOut(const std::function<bool(const vexilTask&)>& which) {
  std::vector<TaskPtr> taken;
  for (int list = 0; list < 3; ++list) {
    std::lock_guard guard(listLocks[list]);
    auto& entries = lists[list];
    for (auto it = entries.begin(); it != entries.end();) {
      if (!which(*it->task)) {
        ++it;
        continue;
      }
      taken.push_back(it->task);
      members[list].erase(it->task.get());
      it->ref->Clear();
      it = entries.erase(it);
    }
  }
  for (const TaskPtr& task : taken)
    if (TaskPtr post = task->getPostTask()) Purge(post);
  return taken;
}

void TaskManager::Shared::Enqueue(List queue, const TaskPtr& task) {
  std::lock_guard guard(listLocks[queue]);
  queues[queue - SilentInstallQueue].push_back(task);
}

TaskPtr TaskManager::Shared::Front(List queue) const {
  std::lock_guard guard(listLocks[queue]);
  const auto& tasks = queues[queue - SilentInstallQueue];
  return tasks.empty() ? nullptr : tasks.front();
}

void TaskManager::Shared::PopFront(List queue, const TaskPtr& head) {
  std::lock_guard guard(listLocks[queue]);
  auto& tasks = queues[queue - SilentInstallQueue];
  if (!tasks.empty() && tasks.front() == head) tasks.pop_front();
}

void TaskManager::Shared::Purge(const TaskPtr& task) {
  for (List queue : {SilentInstallQueue, InstallQueue}) {
    std::lock_guard guard(listLocks[queue]);
    auto& tasks = queues[queue - SilentInstallQueue];
    tasks.erase(std::remove(tasks.begin(), tasks.end(), task), tasks.end());
  }
}

bool TaskManager::Shared::HasUnfinishedDownload() const {
  for (const TaskPtr& task : Tasks(InstallAfterDownloadList)) {
    const TaskState state = task->getState();
    if (state != TaskInPostProcess && state != TaskComplete) return true;
  }
  return false;
}

TaskPtr TaskManager::Shared::Scan() const {
  std::lock_guard guard(scanLock);
  return pendingScan;
}

void TaskManager::Shared::EnsureThreads() {
  std::lock_guard guard(threadLock);
  if (shutdown) return;
  StartThread(worker, false);
  StartThread(scheduler, true);
}

// The caller holds the thread lock.
void TaskManager::Shared::StartThread(ThreadSlot& slot, bool isScheduler) {
  if (slot.running || slot.stop) return;
  if (slot.thread.joinable()) slot.thread.join();  // it has taken its last step
  slot.running = true;
  if (isScheduler) {
    rescanDeadline = 0;
    startedSinceRescan = false;
  }
  slot.thread = std::thread([self = shared_from_this(), isScheduler] { self->ThreadProc(isScheduler); });
}

void TaskManager::Shared::ThreadProc(bool isScheduler) {
  ThreadSlot& slot = isScheduler ? scheduler : worker;
  std::unique_lock guard(threadLock);
  while (!slot.stop) {
    guard.unlock();
    try {
      if (isScheduler)
        SchedulerPass(&slot);
      else
        WorkerPass(&slot);
      AfterPass();
    } catch (const std::exception& error) {
      ReportLog(L"*** Error caught exception in TaskManager::ThreadProc(): ", &error);
    }
    guard.lock();
    wake.wait_for(guard, timing.passInterval, [&] { return slot.stop; });
  }
  slot.running = false;
  ended.notify_all();
}

void TaskManager::Shared::AfterPass() const {
  std::function<void()> hook;
  {
    std::lock_guard guard(hookLock);
    hook = passHook;
  }
  if (hook) hook();
}

bool TaskManager::Shared::Stopping(const ThreadSlot* slot) const {
  if (!slot) return false;
  std::lock_guard guard(threadLock);
  return slot->stop;
}

void TaskManager::Shared::RaiseStopFlags() {
  std::lock_guard guard(threadLock);
  scheduler.stop = worker.stop = true;
  wake.notify_all();
}

void TaskManager::Shared::ClearStopFlags() {
  std::lock_guard guard(threadLock);
  scheduler.stop = worker.stop = false;
}

void TaskManager::Shared::WaitForThreads(bool final) {
  std::vector<std::thread> done;
  {
    std::unique_lock guard(threadLock);
    const auto self = std::this_thread::get_id();
    // A task that stops the manager from one of its threads does not wait
    // for that thread.
    auto over = [&](const ThreadSlot& slot) { return !slot.running || slot.thread.get_id() == self; };
    ended.wait_for(guard, timing.stopWait, [&] { return over(scheduler) && over(worker); });
    for (ThreadSlot* slot : {&scheduler, &worker}) {
      if (!slot->thread.joinable() || slot->thread.get_id() == self) continue;
      if (!slot->running) {
        done.push_back(std::move(slot->thread));
      } else if (final) {
        ReportLog(L"TaskManager: a task thread did not end in time and is left to end by itself");
        slot->thread.detach();
      }
    }
  }
  for (std::thread& thread : done) thread.join();
}

void TaskManager::Shared::FinishStopAllLater() {
  std::thread previous;
  {
    std::lock_guard guard(threadLock);
    if (shutdown) return;
    if (stopperBusy) {
      stopAgain = true;
      return;
    }
    stopperBusy = true;
    previous = std::move(stopper);
    stopper = std::thread([self = shared_from_this()] { self->FinishStopAll(); });
  }
  if (previous.joinable()) previous.join();  // it has taken its last step
}

void TaskManager::Shared::FinishStopAll() {
  for (bool again = true; again;) {
    WaitForThreads(false);
    StopListedTasks(false);
    std::lock_guard guard(threadLock);
    again = std::exchange(stopAgain, false);
    if (again) continue;
    stopperBusy = false;
    if (shutdown) return;
    scheduler.stop = worker.stop = false;
    StartThread(worker, false);
    StartThread(scheduler, true);
  }
}

void TaskManager::Shared::JoinStopper() {
  std::thread finishing;
  {
    std::lock_guard guard(threadLock);
    finishing = std::move(stopper);
  }
  if (finishing.joinable() && finishing.get_id() != std::this_thread::get_id()) finishing.join();
}

void TaskManager::Shared::StopListedTasks(bool final) {
  for (const TaskRef& ref : Listed()) {
    const TaskPtr task = ref->task();
    if (!task || isOwnUpdate(*task)) continue;
    if (final)
      if (auto* uninstall = dynamic_cast<WinUninstallTask*>(task.get())) uninstall->letGo();
    switch (task->getState()) {
      case TaskPending:
      case TaskInProgress:
      case TaskPendingPostProcess:
      case TaskInPostProcess: task->stop(); break;
      default: break;
    }
  }
}

void TaskManager::Shared::SchedulerPass(const ThreadSlot* slot) {
  bool started = false;
  for (const TaskPtr& task : Tasks(UninstallList)) {
    if (Stopping(slot)) return;
    if (task->getState() != TaskPending) continue;
    startTask(*task, L"TaskManager::SchedulerThreadProc");
    started = true;
  }
  for (List queue : {SilentInstallQueue, InstallQueue}) {
    while (TaskPtr head = Front(queue)) {
      if (Stopping(slot)) return;
      if (head->getState() == TaskPending) {
        startTask(*head, L"TaskManager::SchedulerThreadProc");
        started = true;
      }
      PopFront(queue, head);
    }
  }
  Reschedule(started);
}

void TaskManager::Shared::Reschedule(bool started) {
  const int64_t now = plat::CurrentClock().Now();
  if (started || HasUnfinishedDownload()) rescanDeadline = now + timing.rescanQuietSeconds;
  if (started) startedSinceRescan = true;
  if (!startedSinceRescan || now < rescanDeadline) return;
  if (TaskPtr scan = Scan()) {
    startTask(*scan, L"TaskManager::SchedulerThreadProc");
    startedSinceRescan = false;
  }
}

void TaskManager::Shared::WorkerPass(const ThreadSlot* slot) {
  bool startDownloads = false;
  {
    std::lock_guard guard(threadLock);
    startDownloads = std::exchange(run, false);
  }
  for (List list : {InstallAfterDownloadList, DownloadList}) {
    for (const TaskPtr& task : Tasks(list)) {
      if (Stopping(slot)) return;
      WorkOn(task, list == InstallAfterDownloadList || startDownloads);
    }
  }
}

void TaskManager::Shared::WorkOn(const TaskPtr& task, bool mayStart) {
  // A failed download asked to leave the lists.
  if (task->isRemovalRequested()) {
    TakeOut([&](const vexilTask& t) { return &t == task.get(); });
    return;
  }
  switch (task->getState()) {
    case TaskPending:
      if (mayStart) startTask(*task, L"TaskManager::WorkerThreadProc");
      break;
    case TaskPendingPostProcess: {
      // A downloaded file that cannot be installed (a .zip) ends the task here.
      const TaskPtr post = task->getPostTask();
      if (!post || !task->canProcessPostTask()) {
        task->setState(TaskComplete);
        break;
      }
      task->setState(TaskInPostProcess);
      Enqueue(post->getKind() == TaskKindSilentInstall ? SilentInstallQueue : InstallQueue, post);
      break;
    }
    default: break;
  }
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
    shared_->run = true;
  }
  EnsureThreads();
}

void TaskManager::EnsureThreads() { shared_->EnsureThreads(); }

void TaskManager::RestartThreads() {
  shared_->ClearStopFlags();
  EnsureThreads();
}

void TaskManager::ResumeAll() {
  for (const TaskRef& ref : ListedTasks()) {
    const TaskPtr task = ref->task();
    if (task && task->getState() == TaskStopped) RestartTask(task);
  }
  RestartThreads();
}

void TaskManager::RestartTask(const TaskPtr& task) {
  if (dynamic_cast<vexilDownloadTask*>(task.get()))
    startTask(*task, L"TaskManager::RestartTask");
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
    shared_->shutdown = true;
  }
  shared_->RaiseStopFlags();
  for (const TaskRef& ref : ListedTasks())
    if (auto uninstall = std::dynamic_pointer_cast<WinUninstallTask>(ref->task())) uninstall->letGo();
  shared_->JoinStopper();
}

void TaskManager::Shutdown() {
  BeginShutdown();
  shared_->StopListedTasks(true);
  shared_->WaitForThreads(true);
  shared_->StopListedTasks(true);
}

void TaskManager::StopThreadsAndWait() {
  shared_->RaiseStopFlags();
  bool final = false;
  {
    std::lock_guard guard(shared_->threadLock);
    final = shared_->shutdown;
  }
  shared_->WaitForThreads(final);
}

void TaskManager::RemoveAllTasks() {
  StopThreadsAndWait();
  RemoveTasks([](const vexilTask&) { return true; });
}

size_t TaskManager::RemoveCompletedTasks() {
  return RemoveTasks([](const vexilTask& task) { return task.getTaskStatus() == TaskComplete; });
}

size_t TaskManager::RemoveTasks(const std::function<bool(const vexilTask&)>& which) {
  return shared_->TakeOut(which).size();
}

bool TaskManager::UnlinkTask(const TaskPtr& task) {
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

bool TaskManager::HasDownloadFor(int32_t sequenceId, const std::string& checksum) const {
  for (const TaskRef& ref : ListedTasks()) {
    const auto download = std::dynamic_pointer_cast<WinDownloadTask>(ref->task());
    if (download && download->getSequenceId() == sequenceId && equalsNoCase(download->getChecksum(), checksum))
      return true;
  }
  return false;
}

TaskRef TaskManager::FindDownloadTask(int32_t sequenceId) const {
  if (sequenceId == 0) return nullptr;
  for (const TaskRef& ref : ListedTasks()) {
    const auto download = std::dynamic_pointer_cast<WinDownloadTask>(ref->task());
    if (download && download->getSequenceId() == sequenceId) return ref;
  }
  return nullptr;
}

std::vector<TaskRef> TaskManager::ListedTasks() const { return shared_->Listed(); }

std::vector<TaskPtr> TaskManager::QueuedTasks(List queue) const {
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

void TaskManager::RunSchedulerPass() { shared_->SchedulerPass(nullptr); }

void TaskManager::RunWorkerPass() { shared_->WorkerPass(nullptr); }

// ---- handle operations ----

TaskPtr TaskManager::getTask(const TaskRef& ref) const { return taskOf(ref, "getTask"); }

int32_t TaskManager::getTaskStatus(const TaskRef& ref) const {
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

void TaskManager::resumeTask(const TaskRef& ref) { taskOf(ref, "resumeTask")->start(); }

void TaskManager::stopTask(const TaskRef& ref) { taskOf(ref, "stopTask")->stop(); }

void TaskManager::removeTask(const TaskRef& ref) { UnlinkTask(taskOf(ref, "removeTask")); }

bool TaskManager::attachPostTask(const TaskRef& ref, const TaskPtr& post) {
  const TaskPtr task = taskOf(ref, "attachPostTask");
  if (task->getPostTask()) return false;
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

WinTaskManager::WinTaskManager(TaskCreators creators, const Timing& timing)
    : TaskManager(timing), creators_(std::move(creators)) {}

size_t WinTaskManager::QueueTasks(const TaskChain& chain) {
  AddTasks(chain);
  if (!chain.empty()) SetQueued();
  return chain.size();
}

bool WinTaskManager::QueueAutomaticDownload(const AutomaticDownload& wanted) {
  if (HasDownloadFor(wanted.sequenceId, wanted.checksum)) return false;
  const auto download = std::dynamic_pointer_cast<WinDownloadTask>(MakeTask(&creators_, TaskClass::Download));
  if (!download) return false;
  download->setSequenceId(wanted.sequenceId);
  download->setUrl(wanted.url);
  download->setDisplayName(wanted.displayName);
  download->setVersionId(wanted.versionId);
  download->setChecksum(wanted.checksum);
  download->setProductId(wanted.productId);
  download->setKind(TaskKindDownload);
  return QueueTasks({download}) > 0;
}
