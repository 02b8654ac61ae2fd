#include "catalogue/tasks_facade.h"

namespace {

TasksParam withSequence(int32_t sequenceId) {
  TasksParam param;
  param.sequenceId = sequenceId;
  return param;
}

}  // namespace

TasksFacade* TasksFacade::GetInstance() {
  // Never destroyed: the end of the run (EndFlowLibrary) may come from
  // exit(), after static destruction has begun.
  static TasksFacade* const instance = new TasksFacade();
  return instance;
}

void TasksFacade::InitTasksFacade(TaskNoticeProc taskError, TaskNoticeProc startDownload,
                                  TaskNoticeProc completeDownload, TaskNoticeProc progressDownload,
                                  TaskNoticeProc startInstall, TaskNoticeProc completeInstall,
                                  TaskNoticeProc startUninstall, TaskNoticeProc completeUninstall) {
  auto& callbacks = GetInstance()->callbacks_;
  callbacks[kTaskError] = taskError;
  callbacks[kStartDownload] = startDownload;
  callbacks[kCompleteDownload] = completeDownload;
  callbacks[kProgressDownload] = progressDownload;
  callbacks[kStartInstall] = startInstall;
  callbacks[kCompleteInstall] = completeInstall;
  callbacks[kStartUninstall] = startUninstall;
  callbacks[kCompleteUninstall] = completeUninstall;
}

void TasksFacade::Send(Notice notice, const TasksParam& param) const {
  if (param.sequenceId == -1) return;
  if (TaskNoticeProc callback = callbacks_[notice]) callback(param);
}

void TasksFacade::TaskErrorNotify(int32_t sequenceId, const std::string& text, TaskType taskType) {
  TasksParam param = withSequence(sequenceId);
  param.errorText = text;
  param.taskType = taskType;
  Send(kTaskError, param);
}

void TasksFacade::StartDownloadNotify(int32_t sequenceId) { Send(kStartDownload, withSequence(sequenceId)); }

void TasksFacade::CompleteDownloadNotify(int32_t sequenceId, bool downloadOk) {
  TasksParam param = withSequence(sequenceId);
  param.value = 100;
  param.downloadOk = downloadOk;
  Send(kCompleteDownload, param);
}

void TasksFacade::ProgressDownloadNotify(int32_t sequenceId, uint32_t percent) {
  if (static_cast<int32_t>(percent) < 0) return;
  TasksParam param = withSequence(sequenceId);
  param.value = static_cast<int32_t>(percent);
  Send(kProgressDownload, param);
}

void TasksFacade::StartInstallNotify(int32_t sequenceId) { Send(kStartInstall, withSequence(sequenceId)); }

void TasksFacade::CompleteInstallNotify(int32_t sequenceId, bool installOk) {
  TasksParam param = withSequence(sequenceId);
  param.installOk = installOk;
  Send(kCompleteInstall, param);
}

void TasksFacade::StartUninstallNotify(int32_t sequenceId) { Send(kStartUninstall, withSequence(sequenceId)); }

void TasksFacade::CompleteUninstallNotify(int32_t sequenceId, bool uninstallOk) {
  TasksParam param = withSequence(sequenceId);
  param.uninstallOk = uninstallOk;
  Send(kCompleteUninstall, param);
}
