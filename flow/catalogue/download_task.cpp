#include "catalogue/download_task.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "base/helpers.h"
#include "base/string_table.h"
#include "base/utilities.h"
#include "base/xml.h"
#include "catalogue/product_list.h"
#include "catalogue/self_update_notices.h"
#include "catalogue/task_notices.h"
#include "platform/text.h"

uint32_t SystemTickCount() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

WinDownloadTask::WinDownloadTask(downloadMgr* downloader, TaskHostRef host) : vexilDownloadTask(downloader) {
  setHost(std::move(host));
}

void WinDownloadTask::setTickSource(TickSource ticks) { ticks_ = std::move(ticks); }

uint32_t WinDownloadTask::now() const { return ticks_ ? ticks_() : SystemTickCount(); }

void WinDownloadTask::writeXml(xmlNode* parent) const {
  if (!parent) return;
  AddXmlText(parent, "sequenceNumber", FormatUint32(getSequenceId()));
  vexilDownloadTask::writeXml(parent);
}

void WinDownloadTask::readXml(xmlNode* first) {
  vexilDownloadTask::readXml(first);
  ForEachXmlField(first, [this](const std::string& name, xmlNode* node) {
    if (name == "sequenceNumber") setSequenceId(ParseUint32(GetNodeText(node)));
  });
}

IconHandle WinDownloadTask::getIcon() const {
  switch (getTaskStatus()) {
    case TaskPendingPostProcess:
    case TaskInPostProcess:
    case TaskComplete: return plat::ExtractSmallIcon(s2ws(getFilePath()));
    default: return nullptr;
  }
}

int32_t WinDownloadTask::getProgress() const {
  const TaskState state = getState();
  if (state == TaskStopped || (state == TaskInProgress && recordState() == DownloadQueued)) return percent_;
  return vexilDownloadTask::getProgress();
}

bool WinDownloadTask::isInstallableFile() const {
  const std::wstring extension = GetExtensionText(s2ws(getFilePath()));
  for (const wchar_t* installable : {L"exe", L"msi", L"msp"})
    if (plat::equalsNoCase(extension, installable)) return true;
  return false;
}

TaskState WinDownloadTask::getTransferState() const {
  switch (const int32_t state = recordState()) {
    case 0:
    case 1: return TaskPending;
    case 2: return TaskInProgress;
    default: return state >= 3 && state <= 6 ? TaskComplete : TaskError;
  }
}

void WinDownloadTask::resolve() {
  TaskHost* core = host();
  if (!core) return;
  const auto versionId = static_cast<int32_t>(ParseDecimal(getVersionId()));
  std::lock_guard guard(core->mutex());
  const ProductList* products = core->GetProductList();
  if (!products) return;
  for (const auto& [seq, record] : products->records()) {
    if (record.current.id == versionId) {
      setSequenceId(seq);
      return;
    }
  }
}

void WinDownloadTask::start() {
  {
    std::lock_guard guard(noticeLock_);
    ended_ = false;
  }
  vexilDownloadTask::start();
}

void WinDownloadTask::onProgress(int64_t speed, int64_t bytesReceived, int64_t fileSize) {
  const NoticeBatch batch;  // handed on once the lock below is let go
  std::lock_guard guard(noticeLock_);
  if (ended_) return;  // a late report of a transfer whose end was told
  vexilDownloadTask::onProgress(speed, bytesReceived, fileSize);
  percent_ = percentDone();
  const uint32_t tick = now();
  const uint32_t last = lastNotice_;
  if (tick >= last && tick - last <= kNoticeIntervalMs) return;
  lastNotice_ = tick;
  TaskNoticeReceiver().ProgressDownloadNotify(getSequenceId(), static_cast<uint32_t>(percent_.load()));
}

void WinDownloadTask::onStateChange() {
  // From before the state can become 3 until the notices are out, so that
  // no pass of the task manager starts the install in between.
  const TellingItsEnd telling(*this);
  vexilDownloadTask::onStateChange();
  bool selfUpdateEnded = false;
  {
    const NoticeBatch batch;  // handed on once the lock below is let go
    std::lock_guard guard(noticeLock_);
    selfUpdateEnded = tellEnd();
  }
  if (selfUpdateEnded) NotifySelfUpdateEnded(host());
}

bool WinDownloadTask::tellEnd() {
  // Whole, with or without an install to follow (a file found whole in the
  // download folder had no transfer to count it).
  const TaskState ended = getState();
  if (ended == TaskComplete || ended == TaskPendingPostProcess) percent_ = 100;
  TaskNotices& notices = TaskNoticeReceiver();
  if (percent_ == 100 && !wholeTold_.exchange(true)) notices.ProgressDownloadNotify(getSequenceId(), 100);
  // By the task's own state: in state 3 its status would be the install's
  // (pending), and the completion notice would never go out.
  const TaskState state = getState();
  ended_ = state == TaskComplete || state == TaskPendingPostProcess || state == TaskInPostProcess ||
           state == TaskError;
  switch (state) {
    case TaskComplete: notices.CompleteDownloadNotify(getSequenceId(), true); break;
    case TaskPendingPostProcess:
    case TaskInPostProcess: notices.CompleteDownloadNotify(getSequenceId(), false); break;
    case TaskError: {
      const std::string message =
          FormatResourceString(IDS_DOWNLOAD_ERROR, getDisplayName().c_str(), getTaskStatusDescription().c_str());
      // It hears nothing more from this transfer. It stays listed, failed,
      // until it is resumed into its own file, replaced by a new update or
      // cancelled; the program's own update leaves the lists (this task and
      // no other of the same sequence id), marked before the notice, so
      // whoever the notice wakes sees the task on its way out.
      if (DownloadHandle record = getRecord()) record->Detach();
      if (isSelfUpdate()) requestRemoval();
      notices.TaskErrorNotify(getSequenceId(), message, TaskTypeDownload);
      return isSelfUpdate();
    }
    default: break;
  }
  return false;
}
