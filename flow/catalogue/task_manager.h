// The task manager: queues the tasks (downloads, downloads with an install,
// installs, uninstalls, the rescan) and runs them on two threads of its own.
//
//   list 0  uninstalls (kind 1)                    started by the scheduler
//   list 1  downloads with an install (kind 2)     started by the worker
//   list 2  every other kind (5, 3, 4, ...)        started by the worker, only
//                                                  in a pass after StartProcessing
//   queue 3 silent installs of finished downloads  started by the scheduler
//   queue 4 other installs of finished downloads   started by the scheduler
//
// A scan task (kind 6) never enters a list: it is the one pending rescan,
// which the scheduler starts once the queues have been quiet for 120 seconds
// after work was started.
//
// Both threads make one pass every 2000 ms, and one at once when work comes:
// a task is queued, processing is let start, an install is handed to its
// queue, or a listed task (or its install) changes state (a download that
// ends on its transfer thread). The worker hands a finished
// download's install (its post task) to queue 3 or 4 and keeps the download
// in state 4 while the install runs; its status follows the install's.
//
// Threads and locks: the lists own their tasks (shared; a task owns its post
// task, which the queues only borrow). Each list has its own lock; the thread
// lock comes before any list lock. Every walk takes a snapshot of the list's
// tasks under its lock and works on that, so no list is walked while another
// thread changes it, and no task is started, stopped or destroyed while a
// list lock is held (an install's start lasts as long as its installer). A
// task leaves its list and the queues together, and is destroyed when the
// last thread using it lets go. Stopping the threads wakes them at once and
// waits for them with a bound; a thread still busy after the bound at the
// final stop is left to end by itself (it holds what it uses).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/product_list.h"
#include "catalogue/task.h"
#include "catalogue/task_host.h"

// The tasks built from one task list (or one file), in order. A download's
// install is not in the chain: it hangs on the download as its post task.
using TaskChain = std::vector<TaskPtr>;

// The classes the creator table makes.
enum class TaskClass { Scan, Uninstall, Download, SilentInstall, Install };

// The creator table: one maker per class of the execution family. An empty
// maker, or one that makes nothing, is replaced by the plain class.
struct TaskCreators {
  std::function<TaskPtr()> scan;
  std::function<TaskPtr()> uninstall;
  std::function<TaskPtr()> download;
  std::function<TaskPtr()> silentInstall;
  std::function<TaskPtr()> install;
};

// The task the table's maker for the class makes; null when the table (which
// may be null) has no maker for it or the maker makes none.
TaskPtr MakeTask(const TaskCreators* creators, TaskClass which);
// A new task of the class as `Plain` (the plain class of `which`): the
// table's, or a `Plain` when the table makes none or one of another class.
template <class Plain>
std::shared_ptr<Plain> CreateTask(const TaskCreators* creators, TaskClass which) {
  if (auto task = std::dynamic_pointer_cast<Plain>(MakeTask(creators, which))) return task;
  return std::make_shared<Plain>();
}
// The table of the classes that run (WinScanTask, WinUninstallTask,
// WinDownloadTask on the core's downloader, WinSilentInstallTask,
// WinInstallTask), each made to reach the core through `host` (none: no
// core).
TaskCreators ExecutionCreators(const TaskHostRef& host = {});

// A handle operation on a handle whose task has left its list.
class BadTaskRef : public std::runtime_error {
 public:
  explicit BadTaskRef(const char* operation) : std::runtime_error(std::string("Bad taskRef in ") + operation) {}
};

// What the manager hands out for a listed task: the task and its list (0 to
// 2). Both are cleared when the task leaves its list.
class TaskRefData {
 public:
  TaskPtr task() const;
  // -1 once the task has left its list.
  int list() const;
  // Rises with every task listed: the later listed, the higher.
  uint64_t order() const { return order_; }

 private:
  friend class TaskManager;
  TaskRefData(TaskPtr task, int list, uint64_t order) : task_(std::move(task)), list_(list), order_(order) {}
  void Clear();

  mutable std::mutex lock_;
  TaskPtr task_;
  int list_;
  const uint64_t order_;
};
using TaskRef = std::shared_ptr<TaskRefData>;

class TaskManager {
 public:
  enum List : int {
    UninstallList = 0,
    InstallAfterDownloadList = 1,
    DownloadList = 2,
    SilentInstallQueue = 3,
    InstallQueue = 4,
  };

  struct Timing {
    // The pause between two passes of each thread.
    std::chrono::milliseconds passInterval{2000};
    // How long a stop waits for each thread to end its pass.
    std::chrono::milliseconds stopWait{5000};
    // Quiet time (wall-clock seconds) before the pending rescan starts.
    int64_t rescanQuietSeconds = 120;
  };
  // The timing of managers made afterwards (tests shorten it).
  static void SetDefaultTiming(const Timing& timing);
  static Timing DefaultTiming();

  explicit TaskManager(const Timing& timing = DefaultTiming());
  // Stops the threads and lets go of every task.
  virtual ~TaskManager();
  TaskManager(const TaskManager&) = delete;
  TaskManager& operator=(const TaskManager&) = delete;

  // The list a task of this kind goes to: 1 → 0, 2 → 1, any other → 2.
  static List ListForKind(int32_t kind);

  // Queues the chain: a scan task becomes the pending rescan (replacing the
  // one before), every other task is appended to its list. A task already
  // listed is not added again. Then the threads are started as
  // EnsureThreads does.
  void AddTasks(const TaskChain& chain);
  // The tasks of lists 0 to 2.
  size_t CountTasks() const;

  // Lets the worker's next pass start the pending tasks of the download
  // list, and starts missing threads as EnsureThreads does.
  void StartProcessing();
  // Starts each thread that is not running and whose stop flag is clear
  // (the worker first); never after Shutdown.
  void EnsureThreads();
  // Clears both stop flags, then EnsureThreads.
  void RestartThreads();
  // Restarts every stopped task of lists 0 to 2 (RestartTask), then brings
  // back stopped threads.
  void ResumeAll();
  // A download starts again at once (its start only sets up the transfer);
  // another task becomes pending and its thread starts it on the next pass
  // (its start may run an uninstaller for minutes).
  void RestartTask(const TaskPtr& task);
  // Stops every task of lists 0 to 2 in state 0, 1, 3 or 4 (a running
  // installer ends; an uninstaller runs on) except the program's own update, and the
  // threads. Without keepStopped the threads come back; the tasks stay
  // stopped, and the call returns once the tasks were told to stop: the
  // wait for the threads and their return happen on a thread of the
  // manager's. The pending rescan and the queues are not touched.
  void StopAll(bool keepStopped);
  // The first step of the core's last stop, before tasks.xml is saved: no
  // thread starts a task or comes back any more, and a running uninstall
  // lets go of its uninstaller (which runs on to its end by itself), so it
  // is saved as stopped and not run a second time.
  void BeginShutdown();
  // The core's last stop: BeginShutdown, then StopAll(true), waiting for the
  // threads with the bound. Then every task that this stop stopped gets
  // back the state it had before it (a stop at the exit is no user's: the
  // next run takes the task up where it was), while a task that ended
  // meanwhile keeps its end; so a save of tasks.xml after it records both.
  // The threads are waited for at most `bound` (the timing's stop wait by
  // default); one still busy then is left to end by itself, and no later
  // wait (the manager's destruction) waits for it again.
  void Shutdown();
  void Shutdown(std::chrono::milliseconds bound);
  // The final stop left a thread that still runs: what its task ends after
  // the last save of tasks.xml is not recorded (the next run takes the task
  // up as saved), and what the thread uses must not go while it runs.
  bool IsLeftRunning() const;
  // Sets both stop flags and waits for the threads (bounded).
  void StopThreadsAndWait();
  // Stops the threads and lets go of every listed task.
  void RemoveAllTasks();

  // Takes out of the lists (and their installs out of the queues) every task
  // whose status (getTaskStatus) is complete. Returns how many.
  size_t RemoveCompletedTasks();
  // The same for the tasks the test picks.
  size_t RemoveTasks(const std::function<bool(const vexilTask&)>& which);
  // Takes the task (and its install) out of the lists and queues; false when
  // it was not listed.
  bool UnlinkTask(const TaskPtr& task);

  // The download list holds a pending task.
  bool HasPendingTasks() const;
  // Some task of lists 0 to 2 is in progress (by getTaskStatus).
  bool IsBusy() const;
  // A WinDownloadTask of lists 0 to 2 has the sequence id and the checksum
  // (compared without regard to case) and has not failed: a failed one
  // (getTaskStatus 6, its install's when it has one) stays listed so that
  // it can be resumed, but never keeps a new download of the same package
  // from being queued.
  bool HasDownloadFor(int32_t sequenceId, const std::string& checksum) const;
  // Makes way for a new download of the package: takes every failed
  // download of the product with the checksum (and its install) out of the
  // lists, stops it, and deletes its file from the download folder unless
  // the file is the whole package (the new download then takes it as it
  // is). Returns how many were taken out.
  size_t RemoveFailedDownloads(int32_t sequenceId, const std::string& checksum);
  // Takes out of the lists every failed download (getTaskStatus 6) of a
  // product whose offered version (by its checksum, keyed by sequence id)
  // is another one, and discards its file (discardFile). Returns how many.
  size_t RemoveStaleDownloads(const std::map<int32_t, std::string>& offeredChecksums);
  // The WinDownloadTask of lists 0 to 2 a request about the product acts
  // on: the newest that runs (getTaskStatus 1), else the newest listed;
  // null for none and for sequence id 0, which every unresolved download
  // has. With a checksum, only a download of that package counts (the
  // version offered now; compared without regard to case).
  TaskRef FindDownloadTask(int32_t sequenceId, const std::string& checksum = {}) const;

  // Handles of the tasks of lists 0 to 2, in list order and within a list
  // from head to tail, taken at one moment: every walk over the tasks uses
  // it.
  std::vector<TaskRef> ListedTasks() const;
  // The tasks waiting in queue 3 or 4.
  std::vector<TaskPtr> QueuedTasks(List queue) const;
  TaskPtr PendingScan() const;
  // Whether the thread exists.
  bool IsSchedulerRunning() const;
  bool IsWorkerRunning() const;

  // Called after every pass of either thread, on that thread, with no lock
  // of the manager held (the core keeps tasks.xml current with it). Empty
  // by default.
  void SetPassHook(std::function<void()> hook);

  // One pass of each thread, as the threads make them, whatever the stop
  // flags (tests run them with the threads held off by StopThreadsAndWait).
  void RunSchedulerPass();
  void RunWorkerPass();

  // ---- handle operations: each throws BadTaskRef("Bad taskRef in <name>")
  // for a handle whose task has left its list ----
  TaskPtr getTask(const TaskRef& ref) const;
  // The task's status as 0 pending, 1 in progress, 2 stopped, 3 complete,
  // 4 error (everything else 0).
  int32_t getTaskStatus(const TaskRef& ref) const;
  std::string getTaskStatusDescription(const TaskRef& ref) const;
  std::string getTaskDescription(const TaskRef& ref) const;
  void resumeTask(const TaskRef& ref);
  void stopTask(const TaskRef& ref);
  // Takes the task and its install out of the lists and queues.
  void removeTask(const TaskRef& ref);
  // False when the task already has a post task; otherwise attaches it and
  // puts the task in state 3.
  bool attachPostTask(const TaskRef& ref, const TaskPtr& post);
  bool canProcessPostTask(const TaskRef& ref) const;
  bool canGotoFile(const TaskRef& ref) const;
  void gotoFile(const TaskRef& ref);
  int32_t getProgress(const TaskRef& ref) const;
  IconHandle getIcon(const TaskRef& ref) const;
  bool shouldShowIcon(const TaskRef& ref) const;
  TaskKind getTaskType(const TaskRef& ref) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The service core's manager: adds the queued flag, the creator table and
// whether tasks.xml was loaded in this run.
class WinTaskManager : public TaskManager {
 public:
  // The core's manager: the tasks its table makes reach the core through
  // `host`, the link the core hands it when it creates it.
  explicit WinTaskManager(TaskHostRef host, const Timing& timing = DefaultTiming());
  // A manager with the table given and no core.
  explicit WinTaskManager(TaskCreators creators = ExecutionCreators(), const Timing& timing = DefaultTiming());

  // AddTasks, and the queued flag is set when the chain held a task.
  size_t QueueTasks(const TaskChain& chain);
  // Queues a plain download of a product marked for automatic update,
  // unless the same download (sequence id and checksum) is already queued
  // and has not failed, or the package already lies whole in the download
  // folder (FindWholePackage). A failed download of it is replaced
  // (RemoveFailedDownloads). The sequence id is taken as given. False when
  // nothing was queued.
  bool QueueAutomaticDownload(const AutomaticDownload& download);

  // Set once tasks were queued by QueueTasks or by the self-update; while it
  // is set every scan saves tasks.xml and resumes the tasks.
  bool IsQueued() const { return queued_; }
  void SetQueued() { queued_ = true; }
  // tasks.xml is saved only once it was loaded in this run.
  bool IsTaskListLoaded() const { return taskListLoaded_; }
  void SetTaskListLoaded() { taskListLoaded_ = true; }

  const TaskCreators& creators() const { return creators_; }
  const TaskHostRef& host() const { return host_; }

 private:
  const TaskHostRef host_;
  const TaskCreators creators_;
  std::atomic<bool> queued_{false};
  std::atomic<bool> taskListLoaded_{false};
};
