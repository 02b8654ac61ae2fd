// The task manager's state shared with its threads, for the files that
// implement it: task_manager.cpp (the public calls and the handles),
// task_manager_lists.cpp (lists 0 to 2, queues 3 and 4 and the pending
// rescan) and task_manager_threads.cpp (the scheduler and the worker, their
// passes and every way they stop). The locks and their order are described
// in task_manager.h. Nothing outside the task manager includes this file.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "catalogue/task_manager.h"

// Everything the threads use. They hold it shared, so a thread that must be
// left running at the final stop never uses freed memory.
struct TaskManager::Shared : std::enable_shared_from_this<Shared> {
  struct Entry {
    TaskPtr task;
    TaskRef ref;
  };

  struct ThreadSlot {
    std::thread thread;
    bool running = false;  // from the start until the thread's last step
    bool stop = false;
    bool givenUp = false;  // left to end by itself at the final stop: never waited for again
  };

  explicit Shared(const Timing& t) : timing(t) {}

  const Timing timing;

  mutable std::array<std::mutex, 5> listLocks;
  std::array<std::deque<Entry>, 3> lists;     // lists 0 to 2
  std::array<std::unordered_set<const vexilTask*>, 3> members;  // the tasks of each list
  std::array<std::deque<TaskPtr>, 2> queues;  // queues 3 and 4
  std::atomic<uint64_t> addCount{0};          // the order tasks were listed in

  mutable std::mutex scanLock;
  TaskPtr pendingScan;

  mutable std::mutex threadLock;  // the slots, run, shutdown and the work count
  std::condition_variable wake;   // a stop flag was raised, or work came
  std::condition_variable ended;  // a thread ended
  ThreadSlot scheduler;
  ThreadSlot worker;
  bool run = false;
  bool shutdown = false;
  std::thread stopper;
  bool stopperBusy = false;
  bool stopAgain = false;
  // Counts what gave the threads work (a task queued, a state changed): a
  // thread whose count moved during its pass makes the next one at once.
  uint64_t workCount = 0;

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
  // Each listed task and its post task with its state, at one moment.
  std::vector<std::pair<TaskPtr, TaskState>> ListedStates() const;
  TaskPtr Scan() const;

  // ---- threads ----
  // New work: both threads make their next pass now.
  void Wake();
  // Tells Wake of every change of the task's state.
  void Listen(const TaskPtr& task);
  void EnsureThreads();
  void StartWorkerThread(ThreadSlot& slot, bool isScheduler);
  void ThreadProc(bool isScheduler);
  bool Stopping(const ThreadSlot* slot) const;
  void RaiseStopFlags();
  void ClearStopFlags();
  // Waits (at most `bound`) for both threads to end and joins them; at the
  // final stop a thread still running is left to end by itself, and no
  // later wait waits for it again.
  void WaitForThreads(bool final, std::chrono::milliseconds bound);
  void WaitForThreads(bool final) { WaitForThreads(final, timing.stopWait); }
  // At the final stop a running uninstall lets go of its uninstaller.
  void StopListedTasks(bool final);
  // The rest of a StopAll that brings the threads back (waiting for them,
  // the second round of stops, the restart) runs on the stopper thread, so
  // that the caller, the main thread, never waits on a task thread. A stop
  // asked for while one is finishing makes it go round once more.
  void FinishStopAllLater();
  void FinishStopAll();
  void JoinStopper();

  // A task's start never takes a thread down with it.
  static void StartTask(vexilTask& task, const wchar_t* where);

  // ---- passes; `slot` is null when a test runs the pass ----
  void SchedulerPass(const ThreadSlot* slot);
  void WorkerPass(const ThreadSlot* slot);
  void WorkOn(const TaskPtr& task, bool mayStart);
  void Reschedule(bool started);
};
