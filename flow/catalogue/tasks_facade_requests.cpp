// The request half of the tasks facade: updates, uninstalls and the control
// of queued tasks, on the main thread.
#include "base/helpers.h"
#include "base/log.h"
#include "catalogue/caapi.h"
#include "catalogue/download_task.h"
#include "catalogue/product_list.h"
#include "catalogue/task_host.h"
#include "catalogue/task_manager.h"
#include "catalogue/task_requests.h"
#include "catalogue/tasks_facade.h"
#include "catalogue/uninstall_task.h"
#include "catalogue/vexil.h"

namespace {

// A handle's task may leave its list at any moment (a failed download
// leaves by itself): an operation on it then does nothing.
template <class Operation>
void onHandle(const TaskRef& ref, Operation operation) {
  if (!ref) return;
  try {
    operation(ref);
  } catch (const BadTaskRef& error) {
    ReportLog(L"TasksFacade: ", &error);
  }
}

// A cancel: a download's partial file goes with it.
void stopAndRemove(TaskManager& manager, const TaskRef& ref) {
  onHandle(ref, [&](const TaskRef& r) {
    manager.stopTask(r);
    if (auto download = std::dynamic_pointer_cast<vexilDownloadTask>(manager.getTask(r))) download->discardFile();
    manager.removeTask(r);
  });
}

}  // namespace

WinTaskManager* TasksFacade::taskManager() const {
  TaskHost* core = host_;
  return core ? core->GetTaskManager() : nullptr;
}

namespace {

// The download of the product that Pause, Resume and Cancel act on: one of
// the version the product list offers now (any when it offers none).
TaskRef offeredDownload(TaskHost* core, const WinTaskManager& manager, int32_t sequenceId) {
  std::string checksum;
  if (core) {
    std::lock_guard guard(core->mutex());
    const ProductList* products = core->GetProductList();
    if (const ProductRecord* record = products ? products->Find(sequenceId) : nullptr)
      checksum = record->current.checksum;
  }
  return manager.FindDownloadTask(sequenceId, checksum);
}

}  // namespace

bool TasksFacade::StartTaskList() {
  TaskHost* core = host_;
  Caapi* caClient = core ? core->GetCaapi() : nullptr;
  machineId_ = caClient ? caClient->GetMachineId() : std::string();
  std::string key;
  listOpen_ = vexil::newTaskList(key, machineId_) == vexil::kTaskRequestOk;
  taskListId_ = listOpen_ ? key : std::string();
  if (!listOpen_) ReportLog(L"TasksFacade: no task list: " + s2ws(vexil::GetLastError()));
  return listOpen_;
}

int TasksFacade::StartUpdate(int32_t sequenceId, JobsType jobs) {
  TaskHost* core = host_;
  WinTaskManager* manager = taskManager();
  if (!manager || (!listOpen_ && !StartTaskList())) return kNoTaskList;
  manager->RemoveCompletedTasks();

  ProductRecord record;
  {
    std::lock_guard guard(core->mutex());
    const ProductList* products = core->GetProductList();
    const ProductRecord* found = products ? products->Find(sequenceId) : nullptr;
    if (!found) return kUnknownProduct;
    record = *found;
  }
  // The same download queued before: a failed one is replaced (after the
  // core's lock is let go: destroying a task may wait for its run).
  if (manager->HasDownloadFor(sequenceId, record.current.checksum)) return kAlreadyQueued;
  manager->RemoveFailedDownloads(sequenceId, record.current.checksum);

  int32_t result = vexil::kTaskRequestRefused;
  switch (jobs) {
    case JobsDownloadAndOpen:
      result = vexil::addDownloadAndOpenTask(machineId_, record.current.id, taskListId_);
      break;
    case JobsDownloadAndInstall:
      result = vexil::addDownloadAndInstallTask(machineId_, record.current.id, taskListId_);
      break;
    default: return kNoTaskList;
  }
  if (result != vexil::kTaskRequestOk) {
    TaskErrorNotify(sequenceId, vexil::GetLastError(), TaskTypeDownload);
    return kNoTaskList;
  }
  StartDownloadNotify(sequenceId);
  return kOk;
}

int TasksFacade::StartUninstall(int32_t catalogueId, int32_t sequenceId) {
  if (!listOpen_ && !StartTaskList()) return kNoTaskList;
  if (vexil::addUninstallTask(machineId_, catalogueId, taskListId_) != vexil::kTaskRequestOk) {
    TaskErrorNotify(sequenceId, vexil::GetLastError(), TaskTypeUninstall);
    return kNoTaskList;
  }
  StartUninstallNotify(sequenceId);
  return kOk;
}

bool TasksFacade::ScheduleTaskList() {
  if (!listOpen_) return true;
  WinTaskManager* manager = taskManager();
  if (!manager) return false;
  const TaskChain chain = vexil::getTaskList(&manager->creators(), taskListId_);
  if (chain.empty()) {
    ReportLog(L"TasksFacade::ScheduleTaskList: no tasks: " + s2ws(vexil::GetLastError()));
    return false;
  }
  manager->AddTasks(chain);
  manager->StartProcessing();
  listOpen_ = false;
  taskListId_.clear();
  return true;
}

bool TasksFacade::ScheduleThisTaskList(const std::string& taskListId) {
  if (listOpen_) return false;
  listOpen_ = true;
  taskListId_ = taskListId;
  ScheduleTaskList();
  return true;
}

void TasksFacade::StopTask(int32_t sequenceId) {
  if (WinTaskManager* manager = taskManager())
    onHandle(offeredDownload(host_, *manager, sequenceId), [&](const TaskRef& ref) { manager->stopTask(ref); });
}

void TasksFacade::ResumeTask(int32_t sequenceId) {
  WinTaskManager* manager = taskManager();
  if (!manager) return;
  onHandle(offeredDownload(host_, *manager, sequenceId), [&](const TaskRef& ref) {
    // A download whose install runs is not started again. A failed one
    // starts again into its own file, shown as a new download.
    const TaskState state = manager->getTask(ref)->getState();
    if (state == TaskError) StartDownloadNotify(sequenceId);
    if (state == TaskStopped || state == TaskError) manager->resumeTask(ref);
  });
}

void TasksFacade::RemoveTask(int32_t sequenceId) {
  if (WinTaskManager* manager = taskManager()) stopAndRemove(*manager, offeredDownload(host_, *manager, sequenceId));
}

void TasksFacade::StopAllTasks() {
  if (WinTaskManager* manager = taskManager()) manager->StopAll(false);
}

void TasksFacade::ResumeAllTasks() {
  if (WinTaskManager* manager = taskManager()) manager->ResumeAll();
}

int TasksFacade::FindSequenceIDForDownload(int32_t versionId) {
  TaskHost* core = host_;
  if (!core) return 0;
  std::lock_guard guard(core->mutex());
  const ProductList* products = core->GetProductList();
  if (!products) return 0;
  for (const auto& [seq, record] : products->records())
    if (record.current.id == versionId) return seq;
  return 0;
}

void TasksFacade::RemoveStoppedTasks() {
  WinTaskManager* manager = taskManager();
  if (!manager) return;
  manager->RemoveTasks([](const vexilTask& task) {
    // An uninstall stopped while its uninstaller runs stays: the exit lets
    // go of it and keeps it as stopped.
    const auto* uninstall = dynamic_cast<const WinUninstallTask*>(&task);
    return task.getTaskStatus() == TaskStopped && !(uninstall && uninstall->isRunning());
  });
}

void TasksFacade::CloseTaskList() {
  listOpen_ = false;
  taskListId_.clear();
  machineId_.clear();
}
