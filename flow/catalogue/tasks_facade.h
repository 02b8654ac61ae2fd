// The tasks facade: the exported singleton through which the main program
// asks for updates and uninstallations and controls running tasks, and
// through which the tasks report each step to the main program's eight
// callbacks.
//
// Each notice builds a TasksParam and hands a copy to its callback, on the
// thread that raised it (a task thread, a download's transfer thread for
// progress, the main thread for the start notices). A notice for sequence id
// -1 (a task that belongs to no product) calls nothing, nor does a negative
// percent; a callback not registered is skipped.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "core/export.h"
#include "core/facade_callbacks.h"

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

 private:
  enum Notice : size_t {
    TaskError,
    StartDownload,
    CompleteDownload,
    ProgressDownload,
    StartInstall,
    CompleteInstall,
    StartUninstall,
    CompleteUninstall,
    NoticeCount
  };

  TasksFacade() = default;
  void Send(Notice notice, const TasksParam& param) const;

  std::array<std::atomic<TaskNoticeProc>, NoticeCount> callbacks_{};
};
