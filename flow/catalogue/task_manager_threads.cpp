// The task manager's two threads: starting them, their loop, every way they
// stop (the bounded wait, the stopper thread that brings them back, the
// final stop) and the passes each makes over the lists and queues.
#include <exception>
#include <initializer_list>
#include <utility>

#include "base/log.h"
#include "catalogue/download_task.h"
#include "catalogue/task_manager_shared.h"
#include "catalogue/uninstall_task.h"
#include "platform/clock.h"

namespace {

// The program's own update runs on when everything else stops.
bool isOwnUpdate(const vexilTask& task) {
  const auto* download = dynamic_cast<const WinDownloadTask*>(&task);
  return download && download->isSelfUpdate();
}

}  // namespace

// A task's start never takes a thread down with it.
void TaskManager::Shared::StartTask(vexilTask& task, const wchar_t* where) {
  // An exception that left the thread function would end the program. Caught here, it costs one
  // task its start and the pass goes on to the next.
  try {
    task.start();
  } catch (const std::exception& error) {
    ReportLog(std::wstring(L"*** Error caught exception in ") + where + L"(): start: ", &error);
  } catch (...) {
    ReportLog(std::wstring(L"*** Error caught exception in ") + where + L"(): start in catch all block.");
  }
}

void TaskManager::Shared::Wake() {
  {
    std::lock_guard guard(threadLock);
    // The count moves under the lock the threads wait with, so a wake cannot slip in between a
    // thread's check and its sleep.
    ++workCount;
  }
  wake.notify_all();
}

void TaskManager::Shared::Listen(const TaskPtr& task) {
  // The task keeps this listener and the lists keep the task, so a strong pointer here would be a
  // cycle that frees neither.
  task->setStateListener([weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->Wake();
  });
}

void TaskManager::Shared::EnsureThreads() {
  std::lock_guard guard(threadLock);
  if (shutdown) return;
  StartWorkerThread(worker, false);
  StartWorkerThread(scheduler, true);
}

// The caller holds the thread lock.
void TaskManager::Shared::StartWorkerThread(ThreadSlot& slot, bool isScheduler) {
  // A slot whose stop flag is still up is refused, so FinishStopAll lowers the flags before it
  // calls this.
  if (slot.running || slot.stop) return;
  // An ended thread stays joinable, and assigning a new thread over a joinable one would terminate
  // the program.
  if (slot.thread.joinable()) slot.thread.join();  // it has taken its last step
  // Set before the thread exists, so that a wait begun right after the start does not take the
  // slot for an ended one.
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
    // Read before the pass, so that work arriving during it is noticed: with 7 seen here and 8
    // after the pass, the wait below returns at once. With no news the next pass comes after
    // passInterval.
    const uint64_t workSeen = workCount;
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
    wake.wait_for(guard, timing.passInterval, [&] { return slot.stop || workCount != workSeen; });
  }
  slot.running = false;
  ended.notify_all();
}

void TaskManager::Shared::AfterPass() const {
  std::function<void()> hook;
  {
    std::lock_guard guard(hookLock);
    // The hook is copied so that it runs without the lock held.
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

void TaskManager::Shared::WaitForThreads(bool final, std::chrono::milliseconds bound) {
  std::vector<std::thread> done;
  {
    std::unique_lock guard(threadLock);
    const auto self = std::this_thread::get_id();
    // A task that stops the manager from one of its threads does not wait
    // for that thread, nor does anyone wait twice for a thread given up on.
    auto over = [&](const ThreadSlot& slot) {
      return !slot.running || slot.givenUp || slot.thread.get_id() == self;
    };
    // The wait may run out with a thread still running. Unless this is the final stop, that thread
    // keeps its slot: StartWorkerThread then starts no second one, and once its flag is lowered it
    // simply goes on looping.
    ended.wait_for(guard, bound, [&] { return over(scheduler) && over(worker); });
    for (ThreadSlot* slot : {&scheduler, &worker}) {
      if (!slot->thread.joinable() || slot->thread.get_id() == self) continue;
      if (!slot->running) {
        done.push_back(std::move(slot->thread));
      } else if (final) {
        ReportLog(L"TaskManager: a task thread did not end in time and is left to end by itself");
        slot->givenUp = true;
        // A detached thread still holds its own shared reference to this state, so it can finish
        // its pass after the manager has gone.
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
      // The running stopper reads this at the end of its round, so several requests during one
      // round cost a single extra one.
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
    // Held from reading stopAgain to the restart, so no request is lost: it either sets stopAgain
    // before this point or finds stopperBusy false and starts a new stopper.
    std::lock_guard guard(threadLock);
    again = std::exchange(stopAgain, false);
    if (again) continue;
    stopperBusy = false;
    // The stop flags stay raised at shutdown, so nothing is started again.
    if (shutdown) return;
    scheduler.stop = worker.stop = false;
    StartWorkerThread(worker, false);
    StartWorkerThread(scheduler, true);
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
    // Only tasks waiting or under way are stopped; one in any other state keeps it.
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
    StartTask(*task, L"TaskManager::SchedulerThreadProc");
    started = true;
  }
  for (List queue : {SilentInstallQueue, InstallQueue}) {
    // The silent queue is emptied before the other is looked at. A head that is no longer pending
    // is dropped without a start, and the stop check comes before each start, so a stop leaves the
    // rest queued.
    while (TaskPtr head = Front(queue)) {
      if (Stopping(slot)) return;
      if (head->getState() == TaskPending) {
        StartTask(*head, L"TaskManager::SchedulerThreadProc");
        started = true;
      }
      PopFront(queue, head);
    }
  }
  Reschedule(started);
}

void TaskManager::Shared::Reschedule(bool started) {
  const int64_t now = plat::CurrentClock().Now();
  // Each start or unfinished download pushes the rescan back. With a quiet time of 30, a start at
  // 100 sets 130; a download still unfinished at 120 moves it to 150, and the first pass from then
  // on with neither starts the scan.
  if (started || HasUnfinishedDownload()) rescanDeadline = now + timing.rescanQuietSeconds;
  if (started) startedSinceRescan = true;
  if (!startedSinceRescan || now < rescanDeadline) return;
  if (TaskPtr scan = Scan()) {
    StartTask(*scan, L"TaskManager::SchedulerThreadProc");
    // Cleared only when a scan was there to start; otherwise later passes look for one again.
    startedSinceRescan = false;
  }
}

void TaskManager::Shared::WorkerPass(const ThreadSlot* slot) {
  bool startDownloads = false;
  {
    std::lock_guard guard(threadLock);
    // Taking the flag and clearing it in one step makes each request to run good for one pass.
    startDownloads = std::exchange(run, false);
  }
  for (List list : {InstallAfterDownloadList, DownloadList}) {
    for (const TaskPtr& task : Tasks(list)) {
      if (Stopping(slot)) return;
      // Tasks of InstallAfterDownloadList may start in any pass, those of DownloadList only in a
      // pass that took the run flag.
      WorkOn(task, list == InstallAfterDownloadList || startDownloads);
    }
  }
}

void TaskManager::Shared::WorkOn(const TaskPtr& task, bool mayStart) {
  // A failed download asked to leave the lists.
  if (task->isRemovalRequested()) {
    // The caller's pointer keeps the task alive here, and TakeOut also removes its post task from
    // the queues.
    TakeOut([&](const vexilTask& t) { return &t == task.get(); });
    return;
  }
  switch (task->getState()) {
    case TaskPending:
      if (mayStart) StartTask(*task, L"TaskManager::WorkerThreadProc");
      break;
    case TaskPendingPostProcess: {
      // The main program hears that the download ended before its install
      // starts; the task wakes the threads once it has told it.
      if (task->isTellingItsEnd()) break;
      // A downloaded file that cannot be installed (a .zip) ends the task here.
      const TaskPtr post = task->getPostTask();
      if (!post || !task->canProcessPostTask()) {
        task->setState(TaskComplete);
        break;
      }
      // The state changes before the post task is queued, so a later pass finds TaskInPostProcess,
      // does nothing, and the install is not queued twice. Enqueue then wakes the scheduler, which
      // starts it.
      task->setState(TaskInPostProcess);
      Enqueue(post->getKind() == TaskKindSilentInstall ? SilentInstallQueue : InstallQueue, post);
      break;
    }
    default: break;
  }
}
