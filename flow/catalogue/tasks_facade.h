// The tasks facade: the exported singleton through which the main program
// asks for updates and uninstallations and controls running tasks, and
// through which the tasks report each step to the main program's eight
// callbacks. The tasks send their notices through TaskNotices
// (task_notices.h), which the facade receives from its making on.
//
// Each notice builds a TasksParam and hands a copy to its callback, on the
// thread that raised it (a task thread, a download's transfer thread for
// progress, the main thread for the start notices). Notices reach the
// callbacks in the order they were raised: while one thread is in a
// callback, a notice raised on another is queued behind it and handed on
// by the first thread. A notice for sequence id
// -1 (a task that belongs to no product) calls nothing, nor does a negative
// percent; a callback not registered is skipped. From the core's start until
// the main program has registered its callbacks and its page is ready
// (AutoUpdateFacade::FlagUIReady), though, notices are held (a download
// resumed at load, an install dropped at load) and then delivered in order,
// on the thread that made the last of the two happen, before any later
// notice. None that tells of a task's state is lost while held: only a
// product's progress is merged into its latest, and past kMostHeldNotices
// a product's earlier notices give way to its latest.
//
// Requests (main thread): an update or uninstall is added to a server-side
// task list, opened by the first request after the last list was scheduled;
// ScheduleTaskList fetches the list's tasks and queues them. The results:
// 0, -1 (the same download is already queued), -2 (no product has the
// sequence id), -15 (no task list, a refused request, or an unknown
// JobsType). A refused request tells the main program with a task error
// notice, so that the page shows no work that will never come.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/export.h"
#include "base/facade_callbacks.h"

class TaskHost;
class WinTaskManager;

class VISTAL_FLOW_API TasksFacade {
 public:
  static TasksFacade* GetInstance();
  // Registers the callbacks, in this order; any may be null.
  static void InitTasksFacade(TaskNoticeProc taskError, TaskNoticeProc startDownload,
                              TaskNoticeProc completeDownload, TaskNoticeProc progressDownload,
                              TaskNoticeProc startInstall, TaskNoticeProc completeInstall,
                              TaskNoticeProc startUninstall, TaskNoticeProc completeUninstall);

  void TaskErrorNotify(int32_t sequenceId, const std::string& text, TaskType taskType);
  void StartDownloadNotify(int32_t sequenceId);
  void CompleteDownloadNotify(int32_t sequenceId, bool downloadOk);
  // `percent` is skipped when it reads as negative.
  void ProgressDownloadNotify(int32_t sequenceId, uint32_t percent);
  void StartInstallNotify(int32_t sequenceId);
  void CompleteInstallNotify(int32_t sequenceId, bool installOk);
  void StartUninstallNotify(int32_t sequenceId);
  void CompleteUninstallNotify(int32_t sequenceId, bool uninstallOk);

  static constexpr int kOk = 0;
  static constexpr int kAlreadyQueued = -1;
  static constexpr int kUnknownProduct = -2;
  static constexpr int kNoTaskList = -15;

  // Adds the product's current version to the task list: downloaded and
  // opened (0) or downloaded and installed (1). An errored download of the
  // same version is replaced.
  int StartUpdate(int32_t sequenceId, JobsType jobs);
  // Adds the uninstall of the product (its catalogue id).
  int StartUninstall(int32_t catalogueId, int32_t sequenceId);
  // Fetches the open list's tasks, queues them and closes the list; true
  // when no list is open. A fetch that gives nothing keeps the list open.
  bool ScheduleTaskList();
  // Schedules the list of that id; false (and nothing changes) while a list
  // is open.
  bool ScheduleThisTaskList(const std::string& taskListId);
  // The download of the product: stopped, resumed (when stopped or failed),
  // or stopped and taken out of the queue.
  void StopTask(int32_t sequenceId);
  void ResumeTask(int32_t sequenceId);
  void RemoveTask(int32_t sequenceId);
  void StopAllTasks();
  void ResumeAllTasks();
  // The sequence id of the first product whose current version has the id;
  // 0 when none.
  int FindSequenceIDForDownload(int32_t versionId);
  // The core's stop: every stopped task leaves the queue, except an
  // uninstall whose uninstaller still runs.
  void RemoveStoppedTasks();
  // The core's stop: an open task list is forgotten with the run.
  void CloseTaskList();
  // Called by the core as it starts, before the main program registers its
  // callbacks: notices are held from now on until they are registered and
  // the page is ready. Nothing is held when callbacks are registered already.
  void HoldNotices();
  // The page is ready for notices.
  void PageReady();
  // The core's stop: held notices are dropped and no more are held.
  void DropHeldNotices();
  // Hands the queued notices on, in the order they were queued, on one
  // thread at a time and with no lock held during a callback; a thread that
  // finds another one delivering leaves its notices to it (the tasks'
  // notices reach it through their receiver's Flush).
  void DeliverQueued();
  // The service core as the requests reach it: set by the core when it is
  // created, cleared when it goes (null: every request finds no core).
  void SetTaskHost(TaskHost* host) { host_ = host; }

 private:
  enum Notice : size_t {
    kTaskError,
    kStartDownload,
    kCompleteDownload,
    kProgressDownload,
    kStartInstall,
    kCompleteInstall,
    kStartUninstall,
    kCompleteUninstall,
    NoticeCount
  };

  // Held notices: a progress notice replaces the held progress of its
  // product, and every other is kept; past this many, a notice replaces
  // the held notices of its product, so the last of each stays.
  static constexpr size_t kMostHeldNotices = 1000;

  TasksFacade() = default;
  // Queues the notice (or holds it); unless a NoticeBatch is open on the
  // thread, delivers what is queued.
  void Send(Notice notice, const TasksParam& param);

  void Hold(Notice notice, const TasksParam& param);
  bool AnyCallback() const;
  // Once callbacks are registered and the page is ready, hands the held
  // notices to them, with those raised meanwhile, until none is left.
  void DeliverHeld();
  // Opens a task list for the machine.
  bool StartTaskList();
  // The core's task manager; null without a core or before it runs.
  WinTaskManager* taskManager() const;

  std::array<std::atomic<TaskNoticeProc>, NoticeCount> callbacks_{};
  std::atomic<TaskHost*> host_{nullptr};
  std::mutex heldLock_;
  bool holding_ = false;
  bool pageReady_ = false;
  std::vector<std::pair<Notice, TasksParam>> held_;
  std::deque<std::pair<Notice, TasksParam>> queued_;  // to deliver, in order
  bool delivering_ = false;  // a thread delivers the queued notices
  size_t mergedProgress_ = 0;  // held progress notices replaced by later ones
  // The open task list; used on the main thread only.
  bool listOpen_ = false;
  std::string taskListId_;
  std::string machineId_;
};
