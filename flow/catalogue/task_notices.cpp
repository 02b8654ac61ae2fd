#include "catalogue/task_notices.h"

#include <atomic>

namespace {

std::atomic<TaskNotices*> receiver{nullptr};
thread_local int openBatches = 0;

}  // namespace

void SetTaskNoticeReceiver(TaskNotices* notices) { receiver = notices; }

TaskNotices& TaskNoticeReceiver() {
  // Never destroyed, as the facade: a task thread may notify while exit()
  // runs the static destructors.
  static TaskNotices* const none = new TaskNotices();
  TaskNotices* notices = receiver.load();
  return notices ? *notices : *none;
}

NoticeBatch::NoticeBatch() { ++openBatches; }

NoticeBatch::~NoticeBatch() {
  if (--openBatches == 0) TaskNoticeReceiver().Flush();
}

bool NoticeBatch::IsOpen() { return openBatches > 0; }
