// What a running task tells the main program of its steps: a download's
// progress and end, an install's start and end, an uninstall's end, and a
// task's failure. The tasks facade receives them and hands them on to the
// main program's callbacks (tasks_facade.h says how, and when they are
// held); the tasks know only this interface, so they need nothing of the
// facade, which queues them.
//
// Threads: notices come from task threads and from a download's transfer
// thread, with no task lock held. The receiver is set once, when the tasks
// facade is made, and lives until the process ends; until it is set, a
// notice goes nowhere (no callback can have been registered yet).
#pragma once

#include <cstdint>
#include <string>

#include "base/facade_callbacks.h"

// The receiver of the tasks' notices. This base takes no notice of any.
class TaskNotices {
 public:
  virtual ~TaskNotices() = default;
  virtual void TaskErrorNotify(int32_t /*sequenceId*/, const std::string& /*text*/, TaskType /*taskType*/) {}
  virtual void CompleteDownloadNotify(int32_t /*sequenceId*/, bool /*downloadOk*/) {}
  virtual void ProgressDownloadNotify(int32_t /*sequenceId*/, uint32_t /*percent*/) {}
  virtual void StartInstallNotify(int32_t /*sequenceId*/) {}
  virtual void CompleteInstallNotify(int32_t /*sequenceId*/, bool /*installOk*/) {}
  virtual void CompleteUninstallNotify(int32_t /*sequenceId*/, bool /*uninstallOk*/) {}
  // Hands on what was queued while a NoticeBatch was open.
  virtual void Flush() {}
};

// While one is open on a thread, the notices the thread raises are queued,
// in order, and handed on when the outermost one closes: a task raises its
// notices under a lock of its own, so that they keep the order of its
// states, and they are delivered once it has let go of that lock (a
// callback may wait on the main thread, which may need the task).
class NoticeBatch {
 public:
  NoticeBatch();
  ~NoticeBatch();
  NoticeBatch(const NoticeBatch&) = delete;
  NoticeBatch& operator=(const NoticeBatch&) = delete;
  // A batch is open on the calling thread.
  static bool IsOpen();
};

// Sets the receiver; it must outlive every task thread.
void SetTaskNoticeReceiver(TaskNotices* receiver);
// The receiver, or one that takes no notice while none is set.
TaskNotices& TaskNoticeReceiver();
