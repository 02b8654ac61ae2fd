#include "catalogue/install_task.h"

#include <algorithm>

#include "base/helpers.h"
#include "base/log.h"
#include "base/string_table.h"
#include "base/utilities.h"
#include "base/xml.h"
#include "catalogue/download_task.h"
#include "catalogue/installer_process.h"
#include "catalogue/product_list.h"
#include "catalogue/self_update_notices.h"
#include "catalogue/task_notices.h"
#include "inventory/digest.h"
#include "inventory/watch_list.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/registry.h"

namespace {

constexpr wchar_t kAppPathsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

std::string resourceText(int id) { return ws2s(LoadResourceString(id)); }

std::wstring unquoted(std::wstring text) {
  if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') text = text.substr(1, text.size() - 2);
  return text;
}

// The file the App Paths entry of the program names, when it exists.
std::wstring appPathsTarget(const std::wstring& exeName) {
  if (exeName.empty()) return {};
  const auto value = plat::Root().registry().QueryValue(plat::HiveId::LocalMachine, kAppPathsKey + exeName, L"");
  const auto path = value ? value->asString() : std::nullopt;
  if (!path || path->empty()) return {};
  const std::wstring target = unquoted(*path);
  return plat::FileExists(target) ? target : std::wstring();
}

// The file element that identifies the product of the sequence id.
std::shared_ptr<WatchListElement> identifyingFile(TaskHost* core, int32_t sequenceId) {
  if (!core) return nullptr;
  WatchList::ElementPtr element;
  {
    std::lock_guard guard(core->mutex());
    if (WatchList* watchList = core->GetWatchList()) element = watchList->FindBySequenceId(sequenceId);
  }
  if (!element || !element->IsParent()) return element;
  const auto& parent = static_cast<const WatchListParentElement&>(*element);
  const WatchListFileElement* signature = parent.GetSignatureChild();
  for (const auto& child : parent.GetChildren())
    if (child.get() == signature) return child;
  return nullptr;
}

// Starts the program's own update so that it outlives us; false (with the
// last error set) when it cannot start.
bool startDetached(const std::wstring& path, const std::wstring& switches) {
  plat::StartResult started = plat::StartDetached(path, switches);
  if (started.process) return true;
  SetLastErrorCode(started.error);
  ReportLog(L"WinSilentInstallTask::start(): " + started.message);
  return false;
}

struct InstallPlan {
  bool silent = false;
  std::string silentSwitch;
  bool upgrade = false;
};

// What a run reports once it is over.
struct InstallOutcome {
  bool installed = false;
  bool selfUpdateStarted = false;
};

// As it goes out of scope: the download of a completed install completes.
struct CompleteDownloadAfter {
  const vexilTask& install;
  vexilTask& download;
  ~CompleteDownloadAfter() {
    if (install.getState() == TaskComplete) download.setState(TaskComplete);
  }
};

// The part of a run that has its download task: the installer started,
// waited for and judged, the product marked when its file changed.
InstallOutcome runInstaller(vexilTask& task, TaskRun& taskRun, WinDownloadTask& pre, const InstallPlan& plan,
                            const TaskHostRef& host) {
  InstallOutcome outcome;
  std::wstring path = s2ws(pre.getFilePath());
  std::wstring switches = plan.silent ? s2ws(plan.silentSwitch) : std::wstring();
  if (path.empty()) {
    task.setError(resourceText(IDS_NO_INSTALLER_FILE));
    return outcome;
  }
  ConditionPathAndSwitches(path, switches);
  if (plan.upgrade) pre.setState(TaskComplete);
  if (pre.isSelfUpdate()) {
    // Not waited for: the program shuts down while its installer runs.
    outcome.selfUpdateStarted = startDetached(path, switches);
    if (!outcome.selfUpdateStarted) {
      task.setError(ws2s(GetLastErrorText()));
      return outcome;
    }
    task.setState(TaskComplete);
    pre.setState(TaskComplete);
    return outcome;
  }
  const InstalledFileCheck check(HostOf(host), pre.getSequenceId());
  const auto stopAsked = [&taskRun] { return taskRun.StopAsked(); };
  const ProcessRun run = RunProcess(path, switches, stopAsked);
  if (run.stopped) return outcome;
  // What the installer did is recorded (this task's state, the product
  // list) before the wait for Wine to save the registry, which a stop cuts
  // short; the download completes after that wait, so that a stop of the
  // download reaches the waiting run.
  const CompleteDownloadAfter downloadDone{task, pre};
  const WaitForWineAfter wineSaves(run.started, stopAsked);
  if (!run.started) {
    task.setError(run.launchError);
    return outcome;
  }
  if (!IsSuccessExitCode(run.exitCode)) {
    // The product stays as it was: out of date, its downloaded file kept
    // for another try.
    task.setError(InstallerFailureText(pre.getDisplayName(), run.exitCode));
    return outcome;
  }
  if (IsRestartExitCode(run.exitCode))
    ReportLog(L"WinInstallTask::start(): " + path + L" ended with code " + std::to_wstring(run.exitCode) +
              L": the installation is done, and a restart of Windows is wanted to finish it");
  task.setState(TaskComplete);
  outcome.installed = check.VerifyInstalledFile();
  if (outcome.installed) MarkProductUpdated(HostOf(host), pre.getSequenceId());
  return outcome;
}

// The whole run of an install task.
void runInstall(vexilTask& task, TaskRun& run, const InstallPlan& plan, const TaskHostRef& host) {
  run.Begin();
  if (!plan.silent) run.SetInProgress(task);
  const auto pre = std::dynamic_pointer_cast<WinDownloadTask>(task.getPreTask());
  // Without a download task there is no product to report on.
  const int32_t sequenceId = pre ? pre->getSequenceId() : -1;
  const bool selfUpdate = pre && pre->isSelfUpdate();
  TaskNotices& notices = TaskNoticeReceiver();
  InstallOutcome outcome;
  if (!pre) {
    ReportLog(L"*** Error in WinInstallTask::start(): the install has no download task");
    task.setError(resourceText(IDS_TASK_NOT_FOUND));
  } else {
    notices.StartInstallNotify(sequenceId);
    run.SetInProgress(task);
    if (plan.silent && !pre->isInstallableFile())
      task.setError(resourceText(IDS_NO_AUTO_INSTALL));
    else
      outcome = runInstaller(task, run, *pre, plan, host);
  }
  const TaskState status = task.getTaskStatus();
  const std::string description = task.getTaskStatusDescription();
  run.End(task);
  // A failed install fails its download, which then waits on nothing (nor
  // runs the install again by itself at the next start): Resume runs the
  // install again, a new update or a cancel replaces it.
  if (pre && status == TaskError) pre->setState(TaskError);

  if (outcome.selfUpdateStarted) NotifySelfUpdateInstallerStarting();
  if (selfUpdate) NotifySelfUpdateEnded(HostOf(host));
  if (status == TaskComplete)
    notices.CompleteInstallNotify(sequenceId, outcome.installed);
  else if (status == TaskError)
    notices.TaskErrorNotify(sequenceId, description, TaskTypeInstall);
}

}  // namespace

std::string InstallerFailureText(const std::string& productName, uint32_t code) {
  const std::string failed = "installer exit code " + std::to_string(code);
  return productName.empty() ? failed : productName + ": " + failed;
}

void TaskRun::Begin() {
  std::lock_guard guard(lock_);
  running_ = true;
  stopAsked_ = false;
}

bool TaskRun::StopAsked() const { return stopAsked_; }

void TaskRun::SetInProgress(vexilTask& task) {
  std::lock_guard guard(lock_);
  if (task.getState() != TaskStopRequested) task.setState(TaskInProgress);
}

void TaskRun::End(vexilTask& task) {
  std::lock_guard guard(lock_);
  running_ = false;
  if (task.getState() == TaskStopRequested) task.setState(TaskStopped);
}

void TaskRun::Stop(vexilTask& task) {
  std::lock_guard guard(lock_);
  if (!running_) {
    task.setState(TaskStopped);
    return;
  }
  stopAsked_ = true;
  // An outcome the run has recorded stays: it only waits for Wine to save.
  for (TaskState now = task.getState(); now != TaskComplete && now != TaskError; now = task.getState())
    if (task.changeState(now, TaskStopRequested)) break;
}

InstalledFileCheck::InstalledFileCheck(TaskHost* core, int32_t sequenceId) {
  const auto file = identifyingFile(core, sequenceId);
  if (!file) return;
  path_ = appPathsTarget(file->GetExeName());
  if (path_.empty()) path_ = file->GetTargetName();
  before_ = FileMd5Text(path_);
}

bool InstalledFileCheck::VerifyInstalledFile() const {
  if (path_.empty() || !plat::FileExists(path_)) return false;
  const std::string after = FileMd5Text(path_);
  return !after.empty() && after != before_;
}

void MarkProductUpdated(TaskHost* core, int32_t sequenceId) {
  if (!core) return;
  std::lock_guard guard(core->mutex());
  ProductList* products = core->GetProductList();
  if (!products) return;
  if (ProductRecord* record = products->Find(sequenceId)) {
    if (record->outOfDate) products->SetOutOfDateCount(std::max(products->GetOutOfDateCount() - 1, 0));
    record->outOfDate = false;
    record->alternate.info = record->current;
    record->alternate.detailText1 = record->current.versionString;
  }
  if (!SaveProductListWithCheckSum(*products))
    ReportLog(L"*** Error in MarkProductUpdated(): productlist.db not saved");
}

// ---- the tasks ----

void WinInstallTask::start() { runInstall(*this, run_, InstallPlan{}, hostLink()); }

void WinInstallTask::stop() { run_.Stop(*this); }

void WinSilentInstallTask::start() {
  runInstall(*this, run_, InstallPlan{true, getSilentSwitch(), isUpgrade()}, hostLink());
}

void WinSilentInstallTask::stop() { run_.Stop(*this); }

void WinSilentInstallTask::writeXml(xmlNode* parent) const {
  if (!parent) return;
  if (isUpgrade()) AddXmlText(parent, "wickUpgrade", "true");
  vexilSilentInstallTask::writeXml(parent);
}

void WinSilentInstallTask::readXml(xmlNode* first) {
  vexilSilentInstallTask::readXml(first);
  ForEachXmlField(first, [this](const std::string& name, xmlNode* node) {
    if (name != "wickUpgrade" || GetNodeText(node) != "true") return;
    setUpgrade(true);
    // An update that was installing when the program closed is done.
    if (getState() == TaskInProgress) setState(TaskComplete);
  });
}

void WinScanTask::start() {
  if (TaskHost* core = host()) core->ScheduleScanSoon();
}

void WinScanTask::stop() {
  if (TaskHost* core = host()) core->WaitForScanThread();
}
