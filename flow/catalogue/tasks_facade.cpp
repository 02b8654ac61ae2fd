/*
 * Carries the tasks' notices to the main program's callbacks in the order they were raised. The
 * Notify methods fill a TasksParam and give it to Send, which puts it in held_ while notices are
 * held and in queued_ otherwise; DeliverHeld and DeliverQueued empty these two. Holding ends
 * through InitTasksFacade and PageReady, which may come in either order. heldLock_ guards both
 * containers and their flags and is let go before a callback runs, so a callback may itself raise
 * notices.
 */
#include "catalogue/tasks_facade.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/log.h"
#include "catalogue/task_notices.h"

namespace {

TasksParam withSequence(int32_t sequenceId) {
  TasksParam param;
  param.sequenceId = sequenceId;
  return param;
}

// The facade as the tasks' notices reach it.
class FacadeNotices final : public TaskNotices {
 public:
  explicit FacadeNotices(TasksFacade& facade) : facade_(facade) {}
  void TaskErrorNotify(int32_t sequenceId, const std::string& text, TaskType taskType) override {
    facade_.TaskErrorNotify(sequenceId, text, taskType);
  }
  void CompleteDownloadNotify(int32_t sequenceId, bool downloadOk) override {
    facade_.CompleteDownloadNotify(sequenceId, downloadOk);
  }
  void ProgressDownloadNotify(int32_t sequenceId, uint32_t percent) override {
    facade_.ProgressDownloadNotify(sequenceId, percent);
  }
  void StartInstallNotify(int32_t sequenceId) override { facade_.StartInstallNotify(sequenceId); }
  void CompleteInstallNotify(int32_t sequenceId, bool installOk) override {
    facade_.CompleteInstallNotify(sequenceId, installOk);
  }
  void CompleteUninstallNotify(int32_t sequenceId, bool uninstallOk) override {
    facade_.CompleteUninstallNotify(sequenceId, uninstallOk);
  }
  // Hands on what Send left in the queue while a NoticeBatch was open.
  void Flush() override { facade_.DeliverQueued(); }

 private:
  TasksFacade& facade_;
};

}  // namespace

TasksFacade* TasksFacade::GetInstance() {
  // Never destroyed: the end of the run (EndFlowLibrary) may come from
  // exit(), after static destruction has begun.
  // The tasks' notices reach it from its making on.
  static TasksFacade* const instance = [] {
    auto* facade = new TasksFacade();
    // The facade is passed in by reference because a call of GetInstance from here would re-enter
    // the static that is still being initialized.
    SetTaskNoticeReceiver(new FacadeNotices(*facade));
    return facade;
  }();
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
  // Comes after all eight slots are stored, so no held notice meets a slot not yet filled. Eight
  // nulls count as no registration: holding ends and what was held is dropped.
  TasksFacade& facade = *GetInstance();
  if (facade.AnyCallback())
    facade.DeliverHeld();
  else
    facade.DropHeldNotices();
}

bool TasksFacade::AnyCallback() const {
  return std::any_of(callbacks_.begin(), callbacks_.end(), [](const auto& callback) { return callback.load(); });
}

void TasksFacade::HoldNotices() {
  const bool registered = AnyCallback();
  std::lock_guard guard(heldLock_);
  holding_ = !registered;
  // Each start waits for its own PageReady; one from an earlier run does not count.
  pageReady_ = false;
}

void TasksFacade::PageReady() {
  {
    // The inner scope frees the lock before DeliverHeld takes it again; std::mutex is not
    // recursive.
    std::lock_guard guard(heldLock_);
    pageReady_ = true;
  }
  DeliverHeld();
}

// Touches only the held notices; those already in queued_ stay there.
void TasksFacade::DropHeldNotices() {
  std::lock_guard guard(heldLock_);
  if (!held_.empty())
    ReportLog(L"TasksFacade: " + std::to_wstring(held_.size()) + L" held notices are dropped: no page takes them");
  holding_ = false;
  held_.clear();
  mergedProgress_ = 0;
}

void TasksFacade::DeliverHeld() {
  if (!AnyCallback()) return;
  for (;;) {
    std::vector<std::pair<Notice, TasksParam>> batch;
    {
      std::lock_guard guard(heldLock_);
      // Leaves holding_ as it is when the page is not ready, so the notices wait for PageReady.
      if (!holding_ || !pageReady_) return;
      // Holding ends only when held_ is found empty under the lock. A notice raised during a batch
      // still goes to held_ and is handed on in the next pass: with three held and one raised
      // meanwhile, the passes carry three, then one, then end the holding.
      if (held_.empty()) {
        holding_ = false;
        return;
      }
      // The swap empties held_ in one step, so the callbacks below run without the lock.
      batch.swap(held_);
      if (mergedProgress_ > 0)
        ReportLog(L"TasksFacade: " + std::to_wstring(std::exchange(mergedProgress_, 0)) +
                  L" held progress notices were merged into later ones");
    }
    for (const auto& [notice, param] : batch)
      if (TaskNoticeProc callback = callbacks_[notice]) callback(param);
  }
}

void TasksFacade::Send(Notice notice, const TasksParam& param) {
  if (param.sequenceId == -1) return;
  {
    // The test of holding_ and the queueing share one lock, so holding cannot end between them.
    std::lock_guard guard(heldLock_);
    if (holding_) {
      Hold(notice, param);
      return;
    }
    queued_.emplace_back(notice, param);
  }
  // Outside the lock, because DeliverQueued takes it itself.
  if (!NoticeBatch::IsOpen()) DeliverQueued();
}

void TasksFacade::DeliverQueued() {
  {
    std::lock_guard guard(heldLock_);
    // Also covers a callback that raises a notice on the delivering thread: the nested call
    // returns at once, and the loop below delivers that notice after the current one.
    if (delivering_) return;
    delivering_ = true;
  }
  for (;;) {
    std::pair<Notice, TasksParam> next;
    {
      std::lock_guard guard(heldLock_);
      // The flag is cleared under the same lock that saw the queue empty. Otherwise a notice
      // queued in between could be left by its own thread to a deliverer that is already leaving.
      if (queued_.empty()) {
        delivering_ = false;
        return;
      }
      next = std::move(queued_.front());
      queued_.pop_front();
    }
    if (TaskNoticeProc callback = callbacks_[next.first]) callback(next.second);
  }
}

// The caller holds heldLock_. A product's progress replaces its held
// progress. Every other notice is kept: it changes what the page shows of
// a task. Past kMostHeldNotices a notice replaces the held notices of its
// product, so the last state of every product stays, and the merge is
// logged.
void TasksFacade::Hold(Notice notice, const TasksParam& param) {
  const int32_t product = param.sequenceId;
  // Removes the matching notices, keeps the order of the rest and returns how many went.
  auto erase = [&](auto which) {
    const auto from = std::remove_if(held_.begin(), held_.end(), which);
    const size_t count = static_cast<size_t>(held_.end() - from);
    held_.erase(from, held_.end());
    return count;
  };
  // The new progress goes to the end, not to the old one's place: 10% of A, start of B, 40% of A
  // becomes start of B, 40% of A.
  if (notice == kProgressDownload)
    mergedProgress_ +=
        erase([&](const auto& h) { return h.first == kProgressDownload && h.second.sequenceId == product; });
  // The limit is soft. With 1000 held, three of them this product's, 997 stay and the new one
  // makes 998; a product with none held makes it 1001.
  if (held_.size() >= kMostHeldNotices) {
    if (const size_t merged = erase([&](const auto& h) { return h.second.sequenceId == product; }))
      ReportLog(L"TasksFacade: " + std::to_wstring(held_.size() + merged) + L" notices held; " +
                std::to_wstring(merged) + L" earlier ones of product " + std::to_wstring(product) +
                L" give way to its latest");
  }
  held_.emplace_back(notice, param);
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
  // The value is 100 for a failed download too; downloadOk tells the two apart.
  param.value = 100;
  param.downloadOk = downloadOk;
  Send(kCompleteDownload, param);
}

void TasksFacade::ProgressDownloadNotify(int32_t sequenceId, uint32_t percent) {
  // Values from 2^31 up read as negative, such as 0xFFFFFFFF as -1. Values above 100 are passed on
  // unchanged.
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
