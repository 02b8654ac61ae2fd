#include "catalogue/tasks_facade.h"

namespace {

TasksParam withSequence(int32_t sequenceId) {
  TasksParam param;
  param.sequenceId = sequenceId;
  return param;
}

}  // namespace

TasksFacade* TasksFacade::GetInstance() {
  static TasksFacade facade;
  return &facade;
}

void TasksFacade::InitTasksFacade(TaskNoticeProc taskError, TaskNoticeProc startDownload,
                                  TaskNoticeProc completeDownload, TaskNoticeProc progressDownload,
                                  TaskNoticeProc startInstall, TaskNoticeProc completeInstall,
                                  TaskNoticeProc startUninstall, TaskNoticeProc completeUninstall) {
  auto& callbacks = GetInstance()->callbacks_;
  callbacks[TaskError] = taskError;
  callbacks[StartDownload] = startDownload;
  callbacks[CompleteDownload] = completeDownload;
  callbacks[ProgressDownload] = progressDownload;
  callbacks[StartInstall] = startInstall;
  callbacks[CompleteInstall] = completeInstall;
  callbacks[StartUninstall] = startUninstall;
  callbacks[CompleteUninstall] = completeUninstall;
}

void TasksFacade::Send(Notice notice, const TasksParam& param) const {
  if (param.sequenceId == -1) return;
  if (TaskNoticeProc callback = callbacks_[notice]) callback(param);
}

void TasksFacade::TaskErrorNotify(int32_t sequenceId, const std::string& text, TaskType taskType) {
  TasksParam param = withSequence(sequenceId);
  param.errorText = text;
  param.taskType = taskType;
  Send(TaskError, param);
}

void TasksFacade::StartDownloadNotify(int32_t sequenceId) { Send(StartDownload, withSequence(sequenceId)); }

void TasksFacade::CompleteDownloadNotify(int32_t sequenceId, bool downloadOk) {
  TasksParam param = withSequence(sequenceId);
  param.value = 100;
  param.downloadOk = downloadOk;
  Send(CompleteDownload, param);
}

void TasksFacade::ProgressDownloadNotify(int32_t sequenceId, uint32_t percent) {
  if (static_cast<int32_t>(percent) < 0) return;
  TasksParam param = withSequence(sequenceId);
  param.value = static_cast<int32_t>(percent);
  Send(ProgressDownload, param);
}

void TasksFacade::StartInstallNotify(int32_t sequenceId) { Send(StartInstall, withSequence(sequenceId)); }

void TasksFacade::CompleteInstallNotify(int32_t sequenceId, bool installOk) {
  TasksParam param = withSequence(sequenceId);
  param.installOk = installOk;
  Send(CompleteInstall, param);
}

void TasksFacade::StartUninstallNotify(int32_t sequenceId) { Send(StartUninstall, withSequence(sequenceId)); }

void TasksFacade::CompleteUninstallNotify(int32_t sequenceId, bool uninstallOk) {
  TasksParam param = withSequence(sequenceId);
  param.uninstallOk = uninstallOk;
  Send(CompleteUninstall, param);
}
