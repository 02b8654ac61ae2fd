/*
 * Drives the task manager with fake tasks that count their starts and stops. AddTasks puts a task
 * into one of three lists; the worker pass starts downloads and hands the installs of finished
 * ones to a queue, and the scheduler pass starts uninstalls and queued installs, then the scan
 * once things have been quiet. ManagerPasses holds the threads off and makes these passes by hand
 * on a fake clock, so order and times are exact. The other tests mostly run the real threads and
 * poll for results with a bound, since the moment of a pass is not fixed there.
 */
#include <gtest/gtest.h>

#include <future>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/download_task.h"
#include "catalogue/task_manager.h"
#include "platform/clock.h"

using namespace std::chrono_literals;

namespace {

// A task whose starts and stops are counted. Its start sets state 1, then
// (when held) waits until released or stopped, then sets `afterStart`.
class FakeTask : public vexilTask {
 public:
  // The kind must be set before the task is added, as it decides the list. By default a started
  // task stays in progress until the test moves it on.
  explicit FakeTask(TaskKind kind, TaskState afterStart = TaskInProgress) : afterStart_(afterStart) {
    setKind(kind);
  }
  void start() override {
    ++starts;
    setState(TaskInProgress);
    std::unique_lock guard(lock_);
    if (hold) {
      ++waiting_;
      changed_.notify_all();
      // The flags are checked before sleeping, so a stop or release that came earlier is not
      // missed. With ignoreStop set, a stop alone does not end the wait.
      changed_.wait(guard, [&] { return released_ || (stopped_ && !ignoreStop); });
      --waiting_;
    }
    // A stopped task keeps the state that stop gave it instead of turning, say, complete. The flag
    // is not cleared again, so a task started anew after a stop stays in progress whatever
    // afterStart_ says.
    if (!stopped_) setState(afterStart_);
    // Raised after the last state is set: a test that waits for this count can then set a state of
    // its own without start overwriting it.
    ++returns;
  }
  void stop() override {
    ++stops;
    {
      std::lock_guard guard(lock_);
      // Set before the state below, so a held start that wakes in between sees the flag and leaves
      // the state alone. It is set under the lock so that a start about to sleep cannot miss the
      // wake.
      stopped_ = true;
    }
    changed_.notify_all();
    setState(TaskStopped);
  }
  void Release() {
    {
      std::lock_guard guard(lock_);
      // Stays set, so a release that comes before the start reaches its wait still lets it
      // through.
      released_ = true;
    }
    changed_.notify_all();
  }
  // Waits (bounded) until a held start is waiting.
  bool WaitUntilRunning() {
    std::unique_lock guard(lock_);
    // Looks at the waiting count, not at starts, which is raised before the start has set its
    // state and reached the wait. The bound makes a broken test fail instead of hang.
    return changed_.wait_for(guard, 10s, [&] { return waiting_ > 0; });
  }
  // Lets a test make the request that a task makes about itself; the worker acts on it in a later
  // pass.
  void AskForRemoval() { requestRemoval(); }
  // The flag can take the permission away but not grant it: the base class still has its say.
  bool canProcessPostTask() const override { return installable && vexilTask::canProcessPostTask(); }

  std::atomic<int> starts{0};
  std::atomic<int> returns{0};  // starts that have set their last state
  std::atomic<int> stops{0};
  // These are plain fields that a manager thread may read, so they have to be settled before the
  // manager can start the task.
  bool hold = false;        // set before the task is queued
  bool ignoreStop = false;  // a held start waits for Release only
  bool installable = true;  // what a download says of its file

 private:
  const TaskState afterStart_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool released_ = false;
  bool stopped_ = false;
  int waiting_ = 0;
};

std::shared_ptr<FakeTask> fake(TaskKind kind, TaskState afterStart = TaskInProgress) {
  return std::make_shared<FakeTask>(kind, afterStart);
}

// A download with its install: kind 2, in `afterStart` once started.
std::shared_ptr<FakeTask> downloadWithInstall(const std::shared_ptr<FakeTask>& install,
                                              TaskState afterStart = TaskInProgress) {
  auto download = fake(TaskKindDownloadInstall, afterStart);
  download->setPostTask(install);
  return download;
}

// Polls up to 4000 times at 5 ms, about 20 seconds, and then asks once more, so a condition that
// comes true in the last pause still counts. The condition runs many times and must not change
// what it looks at.
template <class Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 4000 && !condition(); ++i) std::this_thread::sleep_for(5ms);
  return condition();
}

// Short passes keep the tests quick; stopWait bounds how long a stop waits for a busy thread.
// Tests that need other values change their own copy before building the manager.
TaskManager::Timing fastTiming() {
  TaskManager::Timing timing;
  timing.passInterval = 5ms;
  timing.stopWait = 2s;
  return timing;
}

// A manager whose threads are held off: the test makes the passes.
class ManagerPasses : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetClock(clock);
    // Also leaves the stop flags set, so adding tasks or StartProcessing does not bring the
    // threads back; ResumeAll does.
    manager.StopThreadsAndWait();
  }
  // The clock is set for the whole process, so the fake one is taken away before other tests run
  // on it.
  void TearDown() override { plat::SetClock(nullptr); }

  std::vector<int> listsOf() const {
    std::vector<int> lists;
    for (const TaskRef& ref : manager.ListedTasks()) lists.push_back(ref->list());
    return lists;
  }

  // Declared before the manager, so it is destroyed after it. Advance counts in seconds.
  std::shared_ptr<plat::FakeClock> clock = std::make_shared<plat::FakeClock>(1'000'000);
  TaskManager manager;
};

// A manager with its threads, passing every 5 ms.
class ManagerThreads : public ::testing::Test {
 protected:
  TaskManager manager{fastTiming()};
};

}  // namespace

TEST_F(ManagerPasses, RoutesEachKindToItsListAndStartsDownloadsOnlyWhenProcessing) {
  auto uninstall = fake(TaskKindUninstall);
  auto withInstall = downloadWithInstall(fake(TaskKindInstall));
  auto download = fake(TaskKindDownload);
  auto odd = fake(static_cast<TaskKind>(42));
  manager.AddTasks({download, withInstall, uninstall, odd});
  // The tasks come back list by list, not in the order added: the uninstall in 0, the download
  // with an install in 1, the plain download in 2, together with the unknown kind 42.
  EXPECT_EQ(listsOf(), (std::vector<int>{0, 1, 2, 2}));
  EXPECT_EQ(manager.CountTasks(), 4u);
  EXPECT_TRUE(manager.HasPendingTasks());

  // A download with an install starts without StartProcessing; the plain download has to wait for
  // it. The uninstall is left to the scheduler pass.
  manager.RunWorkerPass();
  EXPECT_EQ(withInstall->starts, 1);
  EXPECT_EQ(download->starts, 0);
  manager.RunSchedulerPass();
  EXPECT_EQ(uninstall->starts, 1);

  manager.StartProcessing();  // the threads stay off: their stop flags are set
  EXPECT_FALSE(manager.IsWorkerRunning());
  manager.RunWorkerPass();
  EXPECT_EQ(download->starts, 1);
  EXPECT_EQ(odd->starts, 1);
  EXPECT_FALSE(manager.HasPendingTasks());

  // Processing lasts one pass: a download queued later waits for the next.
  auto later = fake(TaskKindDownload);
  manager.AddTasks({later});
  manager.RunWorkerPass();
  EXPECT_EQ(later->starts, 0);
  // The fakes started above stay in progress, which keeps the manager busy.
  EXPECT_TRUE(manager.IsBusy());
}

TEST_F(ManagerPasses, KeepsOnlyTheLastScanAndNeverListsIt) {
  auto first = fake(TaskKindScan);
  auto second = fake(TaskKindScan);
  manager.AddTasks({first});
  manager.AddTasks({second});
  EXPECT_EQ(manager.PendingScan(), second);
  EXPECT_EQ(manager.CountTasks(), 0u);
  // The single reference left is the test's own, so the manager has dropped the first scan and not
  // merely hidden it.
  EXPECT_EQ(first.use_count(), 1);  // let go of
}

TEST_F(ManagerPasses, HandsAFinishedDownloadsInstallToItsQueue) {
  const struct {
    TaskKind installKind;
    TaskManager::List queue;
  } cases[] = {{TaskKindSilentInstall, TaskManager::SilentInstallQueue},
               {TaskKindInstall, TaskManager::InstallQueue}};
  // One manager serves both rounds, so each round must end with its lists empty, as its last check
  // makes sure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installKind);
    auto install = fake(c.installKind, TaskComplete);
    auto download = downloadWithInstall(install);
    manager.AddTasks({download});
    download->setState(TaskPendingPostProcess);  // the transfer ended

    manager.RunWorkerPass();
    EXPECT_EQ(download->getState(), TaskInPostProcess);
    EXPECT_EQ(manager.QueuedTasks(c.queue), std::vector<TaskPtr>{install});
    EXPECT_EQ(manager.getTaskStatus(manager.ListedTasks().at(0)), 0);  // the install's: pending
    // The download itself is through, but it counts as complete only when its install is. Removing
    // it now would lose the install.
    EXPECT_EQ(manager.RemoveCompletedTasks(), 0u);

    manager.RunSchedulerPass();
    EXPECT_EQ(install->starts, 1);
    EXPECT_TRUE(manager.QueuedTasks(c.queue).empty());
    // The download answers with the state of its install, which is why it can now be removed.
    EXPECT_EQ(download->getTaskStatus(), TaskComplete);
    EXPECT_EQ(manager.RemoveCompletedTasks(), 1u);
    EXPECT_EQ(manager.CountTasks(), 0u);
  }
}

TEST_F(ManagerPasses, CompletesAFinishedDownloadWhoseInstallCannotRun) {
  auto install = fake(TaskKindInstall, TaskComplete);
  const struct {
    const char* name;
    TaskPtr post;
    bool installable;
  } cases[] = {{"no install attached", nullptr, true}, {"a file that is not installable", install, false}};
  // In both cases there is nothing to hand over, so the download must end as complete by itself.
  // Left in the post-process state, it would wait for an install that does not come and could not
  // be cleared away.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto download = fake(TaskKindDownloadInstall);
    download->setPostTask(c.post);
    download->installable = c.installable;
    manager.AddTasks({download});
    download->setState(TaskPendingPostProcess);
    manager.RunWorkerPass();
    EXPECT_EQ(download->getState(), TaskComplete);
    EXPECT_TRUE(manager.QueuedTasks(TaskManager::InstallQueue).empty());
    manager.RunSchedulerPass();
    EXPECT_EQ(install->starts, 0);
    EXPECT_EQ(manager.RemoveCompletedTasks(), 1u);
  }
}

// The stopped install is queued ahead of the pending one. The pass must take it out without
// starting it and go on to the next, or it would block the queue.
TEST_F(ManagerPasses, TheSchedulerSkipsQueuedInstallsThatAreNotPending) {
  auto stopped = fake(TaskKindInstall);
  stopped->setState(TaskStopped);
  auto pending = fake(TaskKindInstall);
  auto first = downloadWithInstall(stopped), second = downloadWithInstall(pending);
  manager.AddTasks({first, second});
  first->setState(TaskPendingPostProcess);
  second->setState(TaskPendingPostProcess);
  manager.RunWorkerPass();
  manager.RunSchedulerPass();
  EXPECT_EQ(stopped->starts, 0);
  EXPECT_EQ(pending->starts, 1);
  EXPECT_TRUE(manager.QueuedTasks(TaskManager::InstallQueue).empty());
}

TEST_F(ManagerPasses, RescansOnceTheQueuesWereQuietFor120Seconds) {
  auto scan = fake(TaskKindScan);
  auto uninstall = fake(TaskKindUninstall, TaskComplete);
  manager.AddTasks({uninstall, scan});

  manager.RunSchedulerPass();  // starts the uninstall: the deadline is 120 s away
  ASSERT_EQ(uninstall->starts, 1);
  // At 119 seconds nothing happens, and at exactly 120 the scan starts: the deadline itself
  // already counts. The scan uses the deadline up, so another 1000 seconds bring no second one
  // until new work is started.
  clock->Advance(119);
  manager.RunSchedulerPass();
  EXPECT_EQ(scan->starts, 0);
  clock->Advance(1);
  manager.RunSchedulerPass();
  EXPECT_EQ(scan->starts, 1);
  clock->Advance(1000);
  manager.RunSchedulerPass();
  EXPECT_EQ(scan->starts, 1);  // nothing was started since
}

TEST_F(ManagerPasses, AnUnfinishedDownloadWithInstallPostponesTheRescan) {
  auto scan = fake(TaskKindScan);
  auto uninstall = fake(TaskKindUninstall, TaskComplete);
  auto download = downloadWithInstall(fake(TaskKindInstall));
  manager.AddTasks({uninstall, scan});
  manager.RunSchedulerPass();
  // The uninstall started at time 0 and set the deadline to 120. The pass at 500 finds the
  // download still running and moves the deadline to 620. The download then passes to its install,
  // so the pass at 619 is too early and the one at 620 starts the scan.
  manager.AddTasks({download});
  download->setState(TaskInProgress);
  clock->Advance(500);
  manager.RunSchedulerPass();
  EXPECT_EQ(scan->starts, 0);
  download->setState(TaskInPostProcess);
  clock->Advance(119);
  manager.RunSchedulerPass();
  EXPECT_EQ(scan->starts, 0);
  clock->Advance(1);
  manager.RunSchedulerPass();
  EXPECT_EQ(scan->starts, 1);
}

TEST_F(ManagerPasses, NeverRescansWhenNothingWasStarted) {
  auto scan = fake(TaskKindScan);
  manager.AddTasks({scan});
  // Five steps of 200 seconds go far beyond the 120, yet no deadline exists, because nothing was
  // started that could set one.
  for (int i = 0; i < 5; ++i) {
    clock->Advance(200);
    manager.RunSchedulerPass();
  }
  EXPECT_EQ(scan->starts, 0);
}

TEST_F(ManagerPasses, StopAllStopsQueuedWorkAndResumeAllRestartsOnlyStoppedTasks) {
  auto pending = fake(TaskKindUninstall);
  auto running = fake(TaskKindDownload);
  auto complete = fake(TaskKindDownload);
  auto failed = fake(TaskKindDownload);
  manager.AddTasks({pending, running, complete, failed});
  running->setState(TaskInProgress);
  complete->setState(TaskComplete);
  failed->setState(TaskError);
  auto scan = fake(TaskKindScan);
  manager.AddTasks({scan});

  manager.StopAll(true);
  EXPECT_EQ(pending->getState(), TaskStopped);
  EXPECT_EQ(running->getState(), TaskStopped);
  // Finished tasks and the held scan must not be stopped: a stop would overwrite their state, and
  // ResumeAll would then run them again.
  EXPECT_EQ(complete->stops + failed->stops + scan->stops, 0);

  // Clears the stop flags and starts the threads, although the fixture had held them off. From
  // here on the uninstall's state belongs to the scheduler, so its count of starts is checked and
  // not its state.
  manager.ResumeAll();
  EXPECT_EQ(running->getState(), TaskPending);  // a download waits for processing
  EXPECT_EQ(complete->getState(), TaskComplete);
  EXPECT_EQ(failed->getState(), TaskError);
  EXPECT_TRUE(Eventually([&] { return manager.IsSchedulerRunning() && manager.IsWorkerRunning(); }));
  EXPECT_TRUE(Eventually([&] { return pending->starts == 1; }));  // made pending, its thread started it
  // The threads run now; they are ended before TearDown takes the clock away from under them.
  manager.StopAll(true);
}

TEST_F(ManagerPasses, NeverStopsTheProgramsOwnUpdate) {
  auto update = std::make_shared<WinDownloadTask>(nullptr);
  update->setKind(TaskKindDownloadInstall);
  update->setSelfUpdate(true);
  auto install = fake(TaskKindSilentInstall);
  update->setPostTask(install);
  manager.AddTasks({update});
  // The states of an update whose installer is running: the download has handed over and the
  // install is in progress. Both StopAll and the exit must pass over it.
  update->setState(TaskInPostProcess);
  install->setState(TaskInProgress);

  manager.StopAll(true);
  manager.Shutdown();
  EXPECT_EQ(update->getState(), TaskInPostProcess);
  EXPECT_EQ(install->stops, 0);
}

TEST_F(ManagerPasses, HandleOperationsOnATaskThatLeftItsListThrow) {
  auto task = fake(TaskKindDownload);
  manager.AddTasks({task});
  const TaskRef ref = manager.ListedTasks().at(0);
  EXPECT_EQ(manager.getTask(ref), task);
  EXPECT_EQ(manager.getProgress(ref), kProgressNone);
  // The handle kept by the test survives the removal, but its list becomes -1, the mark of a
  // handle that no longer leads to a task.
  manager.removeTask(ref);
  EXPECT_EQ(ref->list(), -1);
  EXPECT_EQ(manager.CountTasks(), 0u);

  // The name is part of what is checked, as each error says which operation refused: "Bad taskRef
  // in getTask". A new operation that takes a handle belongs in this table.
  const std::vector<std::pair<const char*, std::function<void(const TaskRef&)>>> operations = {
      {"getTask", [&](const TaskRef& r) { manager.getTask(r); }},
      {"getTaskStatus", [&](const TaskRef& r) { manager.getTaskStatus(r); }},
      {"getTaskStatusDescription", [&](const TaskRef& r) { manager.getTaskStatusDescription(r); }},
      {"getTaskDescription", [&](const TaskRef& r) { manager.getTaskDescription(r); }},
      {"resumeTask", [&](const TaskRef& r) { manager.resumeTask(r); }},
      {"stopTask", [&](const TaskRef& r) { manager.stopTask(r); }},
      {"removeTask", [&](const TaskRef& r) { manager.removeTask(r); }},
      {"attachPostTask", [&](const TaskRef& r) { manager.attachPostTask(r, fake(TaskKindInstall)); }},
      {"canProcessPostTask", [&](const TaskRef& r) { manager.canProcessPostTask(r); }},
      {"gotoFile", [&](const TaskRef& r) { manager.gotoFile(r); }},
      {"canGotoFile", [&](const TaskRef& r) { manager.canGotoFile(r); }},
      {"getProgress", [&](const TaskRef& r) { manager.getProgress(r); }},
      {"getIcon", [&](const TaskRef& r) { manager.getIcon(r); }},
      {"shouldShowIcon", [&](const TaskRef& r) { manager.shouldShowIcon(r); }},
      {"getTaskType", [&](const TaskRef& r) { manager.getTaskType(r); }},
  };
  for (const auto& [name, operation] : operations) {
    // Two handles are tried, one whose task was removed and one that never had a task.
    for (const TaskRef& handle : {ref, TaskRef()}) {
      try {
        operation(handle);
        ADD_FAILURE() << name << " did not throw";
      } catch (const BadTaskRef& error) {
        EXPECT_EQ(std::string(error.what()), std::string("Bad taskRef in ") + name);
      }
    }
  }
  // Neither the removal nor the refused calls may have touched the task.
  EXPECT_EQ(task->starts + task->stops, 0);
}

// The numbers given out are not those of the states: complete gives 3 and error 4, while a state
// without a number of its own, such as a requested stop, gives 0 like pending. The task has no
// install attached, which would otherwise answer in its place.
TEST_F(ManagerPasses, MapsTheStatusOfAHandle) {
  const struct {
    TaskState state;
    int32_t mapped;
  } cases[] = {{TaskPending, 0}, {TaskInProgress, 1}, {TaskStopped, 2}, {TaskComplete, 3},
               {TaskError, 4},   {TaskStopRequested, 0}};
  auto task = fake(TaskKindDownload);
  manager.AddTasks({task});
  for (const auto& c : cases) {
    task->setState(c.state);
    EXPECT_EQ(manager.getTaskStatus(manager.ListedTasks().at(0)), c.mapped) << c.state;
  }
}

TEST_F(ManagerPasses, AttachesOnePostTask) {
  auto task = fake(TaskKindDownload);
  manager.AddTasks({task});
  const TaskRef ref = manager.ListedTasks().at(0);
  auto install = fake(TaskKindInstall);
  EXPECT_TRUE(manager.attachPostTask(ref, install));
  // Attaching sets the state from which the next worker pass hands the install over.
  EXPECT_EQ(task->getState(), TaskPendingPostProcess);
  EXPECT_EQ(install->getPreTask(), task);
  // A second attachment is refused with false, not with an exception, and the first install stays
  // in place.
  EXPECT_FALSE(manager.attachPostTask(ref, fake(TaskKindInstall)));
  EXPECT_EQ(task->getPostTask(), install);
}

TEST_F(ManagerPasses, FindsDownloadsBySequenceAndChecksum) {
  auto download = std::make_shared<WinDownloadTask>(nullptr);
  download->setSequenceId(12);
  download->setChecksum("ABCdef");
  auto unresolved = std::make_shared<WinDownloadTask>(nullptr);
  // The fake is a download by its kind but not by its class, so it carries no sequence to compare;
  // the search has to pass over it.
  manager.AddTasks({unresolved, download, fake(TaskKindDownload)});

  EXPECT_TRUE(manager.HasDownloadFor(12, "abcdef"));
  EXPECT_TRUE(manager.HasDownloadFor(12, "ABCDEF"));
  EXPECT_FALSE(manager.HasDownloadFor(12, "abcde0"));
  EXPECT_FALSE(manager.HasDownloadFor(13, "abcdef"));
  EXPECT_EQ(manager.getTask(manager.FindDownloadTask(12)), download);
  EXPECT_FALSE(manager.FindDownloadTask(0));  // unresolved downloads share 0
  EXPECT_FALSE(manager.FindDownloadTask(99));
}

// A failed download stays listed for a resume, but never passes for the
// package queued; a request about the product names the download that
// runs, else the one listed last, whatever list each lies in.
TEST_F(ManagerPasses, FailedDownloadsGiveWayAndRequestsNameTheRunningOrNewest) {
  auto make = [](TaskKind kind, const char* checksum, TaskState state) {
    auto download = std::make_shared<WinDownloadTask>(nullptr);
    download->setKind(kind);
    download->setSequenceId(12);
    download->setChecksum(checksum);
    download->setState(state);
    return download;
  };
  auto failedA = make(TaskKindDownloadInstall, "aaaa", TaskError);
  // The failed download does not count as having the package, so it can be queued again, but a
  // request by sequence still finds it while there is nothing better.
  manager.AddTasks({failedA});
  EXPECT_FALSE(manager.HasDownloadFor(12, "aaaa"));
  EXPECT_EQ(manager.getTask(manager.FindDownloadTask(12)), failedA);

  auto pendingB = make(TaskKindDownload, "bbbb", TaskPending);  // listed after, in an earlier list
  manager.AddTasks({pendingB});
  EXPECT_TRUE(manager.HasDownloadFor(12, "bbbb"));
  EXPECT_EQ(manager.getTask(manager.FindDownloadTask(12)), pendingB);

  // Three downloads now share sequence 12. The stopped C wins as the newest; as soon as B runs, B
  // wins although it was listed earlier.
  auto stoppedC = make(TaskKindDownloadInstall, "cccc", TaskStopped);
  manager.AddTasks({stoppedC});
  EXPECT_EQ(manager.getTask(manager.FindDownloadTask(12)), stoppedC);
  pendingB->setState(TaskInProgress);
  EXPECT_EQ(manager.getTask(manager.FindDownloadTask(12)), pendingB);

  EXPECT_EQ(manager.RemoveFailedDownloads(12, "bbbb"), 0u);  // running, not failed
  // The checksum matches without regard to case. One of the three goes, which leaves B and C.
  EXPECT_EQ(manager.RemoveFailedDownloads(12, "AAAA"), 1u);
  EXPECT_EQ(manager.CountTasks(), 2u);
}

TEST_F(ManagerPasses, TheWorkerTakesOutADownloadThatAskedToLeave) {
  auto failed = fake(TaskKindDownload);
  auto other = fake(TaskKindDownload);
  manager.AddTasks({failed, other});
  failed->setState(TaskError);
  failed->AskForRemoval();
  // The request alone changes no list: the task leaves in this pass. The other one stays, also
  // unstarted, as processing was not asked for.
  manager.RunWorkerPass();
  ASSERT_EQ(manager.CountTasks(), 1u);
  EXPECT_EQ(manager.getTask(manager.ListedTasks().at(0)), other);
}

TEST_F(ManagerPasses, RemovingADownloadTakesItsWaitingInstallOutOfTheQueue) {
  auto install = fake(TaskKindInstall);
  auto download = downloadWithInstall(install);
  manager.AddTasks({download});
  download->setState(TaskPendingPostProcess);
  // Moves the install into the queue, so it is now held in two places: by its download and by the
  // queue. The removal has to clear both.
  manager.RunWorkerPass();
  ASSERT_EQ(manager.QueuedTasks(TaskManager::InstallQueue).size(), 1u);

  EXPECT_TRUE(manager.UnlinkTask(download));
  EXPECT_TRUE(manager.QueuedTasks(TaskManager::InstallQueue).empty());
  manager.RunSchedulerPass();
  EXPECT_EQ(install->starts, 0);
  // Unlinking a task that is already out gives false, whereas removeTask on an old handle throws.
  EXPECT_FALSE(manager.UnlinkTask(download));
}

TEST_F(ManagerThreads, RemovingADownloadWhoseInstallWaitsBehindALongInstall) {
  auto longInstall = fake(TaskKindInstall, TaskComplete);
  // Holds the scheduler inside this install, so the second install stays in the queue behind it.
  longInstall->hold = true;
  // Each download is finished by its own start, which the worker makes at
  // a moment of its own: a state set from here could be overwritten by it.
  auto first = downloadWithInstall(longInstall, TaskPendingPostProcess);
  auto waitingInstall = fake(TaskKindInstall, TaskComplete);
  auto second = downloadWithInstall(waitingInstall, TaskPendingPostProcess);
  manager.AddTasks({first, second});
  ASSERT_TRUE(longInstall->WaitUntilRunning());
  ASSERT_TRUE(Eventually([&] { return second->getState() == TaskInPostProcess; }));

  // Both downloads lie in the same list in the order added, so index 1 is the second one.
  manager.removeTask(manager.ListedTasks().at(1));
  std::weak_ptr<vexilTask> gone = waitingInstall;
  waitingInstall.reset();
  // The test gives up its own references, the download's link to the install included. The weak
  // pointer can then expire only if the manager has let go too, and it must do so while the long
  // install is still running.
  second.reset();
  EXPECT_TRUE(Eventually([&] { return gone.expired(); }));  // the queue let go of it
  longInstall->Release();
  ASSERT_TRUE(Eventually([&] { return first->getTaskStatus() == TaskComplete; }));
  manager.StopAll(true);
  EXPECT_TRUE(manager.QueuedTasks(TaskManager::InstallQueue).empty());
}

TEST_F(ManagerThreads, ThreadsComeBackAfterStopAllWithoutKeepingThemStopped) {
  auto download = fake(TaskKindDownloadInstall);
  manager.AddTasks({download});
  ASSERT_TRUE(Eventually([&] { return download->starts == 1; }));
  ASSERT_TRUE(Eventually([&] { return manager.IsSchedulerRunning() && manager.IsWorkerRunning(); }));

  manager.StopAll(false);
  // The threads come back by themselves, but the stopped download is not resumed.
  EXPECT_EQ(download->getState(), TaskStopped);
  EXPECT_TRUE(Eventually([&] { return manager.IsSchedulerRunning() && manager.IsWorkerRunning(); }));

  // This form waits for the threads to end, so the two checks that follow need no polling.
  manager.StopAll(true);
  EXPECT_FALSE(manager.IsSchedulerRunning());
  EXPECT_FALSE(manager.IsWorkerRunning());
  manager.AddTasks({fake(TaskKindUninstall)});  // the stop flags keep them stopped
  EXPECT_FALSE(manager.IsWorkerRunning());
  // Clears the flags and starts the threads within the call; the stopped download becomes pending
  // and starts a second time.
  manager.ResumeAll();
  EXPECT_TRUE(manager.IsWorkerRunning());
  EXPECT_TRUE(Eventually([&] { return download->starts == 2; }));

  // Final, unlike StopAll(true): neither ResumeAll nor StartProcessing brings a thread back after
  // it.
  manager.Shutdown();
  manager.ResumeAll();
  manager.StartProcessing();
  EXPECT_FALSE(manager.IsSchedulerRunning());
  EXPECT_FALSE(manager.IsWorkerRunning());
}

// The threads pass again at once when work comes, not only after their
// pause (an hour here): a task queued, a download ending on another thread.
TEST(TaskManagerWake, NewWorkAndChangesOfStateWakeTheThreads) {
  TaskManager::Timing timing = fastTiming();
  // Far longer than Eventually polls, so a start seen in time can come only from a wake and not
  // from the end of a pause.
  timing.passInterval = std::chrono::hours(1);
  TaskManager manager(timing);
  auto first = fake(TaskKindUninstall);
  manager.AddTasks({first});
  ASSERT_TRUE(Eventually([&] { return first->starts == 1; }));

  auto second = fake(TaskKindUninstall);
  manager.AddTasks({second});
  EXPECT_TRUE(Eventually([&] { return second->starts == 1; }));
  auto waiting = fake(TaskKindDownload);
  manager.AddTasks({waiting});
  manager.StartProcessing();
  EXPECT_TRUE(Eventually([&] { return waiting->starts == 1; }));

  auto install = fake(TaskKindInstall, TaskComplete);
  auto download = downloadWithInstall(install);
  manager.AddTasks({download});
  // Waits for the start to have set its last state. Otherwise its TaskInProgress could overwrite
  // the state set in the next step, and the install would not be handed over.
  ASSERT_TRUE(Eventually([&] { return download->returns == 1; }));
  // Needs both threads: the worker must wake to queue the install and the scheduler to start it.
  download->setState(TaskPendingPostProcess);  // as its transfer thread does
  EXPECT_TRUE(Eventually([&] { return install->starts == 1; }));
  manager.Shutdown();
}

// A task that the exit stops is put back as it was, for the last save; one
// that ends meanwhile (its program had ended) keeps its end.
TEST(TaskManagerStop, TheExitPutsBackWhatItStoppedAndKeepsWhatEnded) {
  // Stands for an uninstall whose program ends just as it is asked to stop: stop merely records
  // the request, and start then finishes with TaskComplete.
  class EndsAtTheStop : public vexilTask {
   public:
    EndsAtTheStop() { setKind(TaskKindUninstall); }
    void start() override {
      setState(TaskInProgress);
      std::unique_lock guard(lock_);
      running_ = true;
      changed_.notify_all();
      changed_.wait(guard, [&] { return stopAsked_; });
      setState(TaskComplete);
    }
    void stop() override {
      std::lock_guard guard(lock_);
      // With no start under way nobody would answer the request, so the task is stopped on the
      // spot.
      if (!running_) {
        setState(TaskStopped);
        return;
      }
      stopAsked_ = true;
      // Done while the lock is held: start cannot set TaskComplete before the lock is free, so the
      // request does not overwrite the end.
      changeState(TaskInProgress, TaskStopRequested);
      changed_.notify_all();
    }
    bool WaitUntilRunning() {
      std::unique_lock guard(lock_);
      return changed_.wait_for(guard, 10s, [&] { return running_; });
    }

   private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool running_ = false;
    bool stopAsked_ = false;
  };
  TaskManager manager(fastTiming());
  auto ending = std::make_shared<EndsAtTheStop>();
  auto waiting = fake(TaskKindDownload);
  auto install = fake(TaskKindInstall);
  auto installing = fake(TaskKindDownloadInstall, TaskInPostProcess);  // its install runs
  installing->setPostTask(install);
  manager.AddTasks({ending, waiting, installing});
  ASSERT_TRUE(ending->WaitUntilRunning());
  ASSERT_TRUE(Eventually([&] { return installing->getState() == TaskInPostProcess; }));
  // Set by hand, since the fake download does not pass its install to the queue. It is done after
  // the download's own start has settled.
  install->setState(TaskInProgress);

  manager.Shutdown();
  EXPECT_EQ(ending->getState(), TaskComplete);
  EXPECT_EQ(waiting->getState(), TaskPending);
  EXPECT_EQ(installing->getState(), TaskInPostProcess);
  EXPECT_EQ(install->getState(), TaskInProgress);
  // The states look untouched, so the counts prove that both tasks were really stopped and put
  // back, not passed over.
  EXPECT_GE(waiting->stops, 1);
  EXPECT_GE(installing->stops, 1);
}

TEST_F(ManagerThreads, StopAllEndsARunningInstallAndJoinsTheScheduler) {
  auto uninstall = fake(TaskKindUninstall, TaskComplete);
  uninstall->hold = true;
  manager.AddTasks({uninstall});
  ASSERT_TRUE(uninstall->WaitUntilRunning());
  manager.StopAll(true);
  // The stop ends the held start, which would otherwise have set TaskComplete. StopAll(true) waits
  // for the scheduler, so it has ended by the next check.
  EXPECT_EQ(uninstall->getState(), TaskStopped);
  EXPECT_FALSE(manager.IsSchedulerRunning());
}

// The page's "stop all" comes from the main thread, which never waits on a
// task thread: it returns while a task's start is still busy, and the
// threads come back once that start has ended.
TEST(TaskManagerStop, StopAllThatKeepsTheThreadsNeverWaitsForThem) {
  TaskManager::Timing timing = fastTiming();
  // If StopAll(false) did wait for the threads, it would take up to an hour and miss the 10
  // seconds allowed below.
  timing.stopWait = std::chrono::hours(1);
  auto busy = fake(TaskKindUninstall, TaskComplete);
  busy->hold = true;
  busy->ignoreStop = true;
  auto waiting = fake(TaskKindDownload);
  TaskManager manager(timing);
  manager.AddTasks({busy, waiting});
  ASSERT_TRUE(busy->WaitUntilRunning());
  auto stop = std::async(std::launch::async, [&] { manager.StopAll(false); });
  const bool returned = stop.wait_for(10s) == std::future_status::ready;
  // Read while the busy start is still held, so it shows what StopAll did without the thread's
  // help.
  const TaskState waitingState = waiting->getState();
  // Released before the results are checked: should StopAll wait after all, the test then reports
  // a failure instead of hanging.
  busy->Release();
  stop.wait();
  EXPECT_TRUE(returned);
  EXPECT_EQ(waitingState, TaskStopped);
  EXPECT_TRUE(Eventually([&] { return manager.IsSchedulerRunning() && manager.IsWorkerRunning(); }));
  // The threads are back, but the task remains stopped until it is resumed.
  EXPECT_EQ(waiting->getState(), TaskStopped);
}

TEST(TaskManagerStop, AThreadThatDoesNotEndIsLeftToEndByItself) {
  TaskManager::Timing timing = fastTiming();
  // A short bound, so that giving up on the thread takes little time here.
  timing.stopWait = 50ms;
  auto stubborn = fake(TaskKindUninstall, TaskComplete);
  stubborn->hold = true;
  stubborn->ignoreStop = true;
  {
    TaskManager manager(timing);
    manager.AddTasks({stubborn});
    ASSERT_TRUE(stubborn->WaitUntilRunning());
    manager.StopAll(true);  // returns after the bound
    EXPECT_TRUE(manager.IsSchedulerRunning());
  }  // the scheduler is left running; what it uses stays alive
  // One reference is the test's; at least one more is held for the scheduler that still runs,
  // although its manager is gone.
  EXPECT_GE(stubborn.use_count(), 2);
  stubborn->Release();
  // Once released, the thread ends and drops what it held, leaving the test's reference alone.
  EXPECT_TRUE(Eventually([&] { return stubborn.use_count() == 1; }));
}

// The core's last stop gives up on a task thread still busy after its bound;
// the manager's destruction that follows does not wait for it again (that
// wait would eat the registry's last save's time).
TEST(TaskManagerStop, AThreadGivenUpOnAtTheFinalStopIsNotWaitedForAgain) {
  TaskManager::Timing timing = fastTiming();
  timing.stopWait = std::chrono::hours(1);
  auto stubborn = fake(TaskKindUninstall, TaskComplete);
  stubborn->hold = true;
  stubborn->ignoreStop = true;
  auto manager = std::make_unique<TaskManager>(timing);
  manager->AddTasks({stubborn});
  ASSERT_TRUE(stubborn->WaitUntilRunning());
  // The bound given here replaces stopWait, so the manager gives up on the busy thread at once.
  manager->Shutdown(0ms);
  EXPECT_TRUE(manager->IsLeftRunning());
  // Run aside so that its time can be measured: a second wait would use the hour of stopWait and
  // not be over within 10 seconds.
  auto destroyed = std::async(std::launch::async, [&] { manager.reset(); });
  const bool returned = destroyed.wait_for(10s) == std::future_status::ready;
  // Frees the thread before the wait below, so a destruction that does wait can still end and be
  // reported.
  stubborn->Release();
  destroyed.wait();
  EXPECT_TRUE(returned) << "the destruction waited again for the thread given up on";
}
