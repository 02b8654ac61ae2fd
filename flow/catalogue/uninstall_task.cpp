#include "catalogue/uninstall_task.h"

#include <algorithm>
#include <cwctype>

#include "base/helpers.h"
#include "base/log.h"
#include "base/string_table.h"
#include "base/xml.h"
#include "catalogue/installer_process.h"
#include "catalogue/product_list.h"
#include "catalogue/task_notices.h"
#include "inventory/registry_scan.h"
#include "inventory/watch_list.h"
#include "platform/machine_root.h"
#include "platform/registry.h"

namespace {

constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::wstring lowered(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
  return text;
}

std::wstring trimmed(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

}  // namespace

bool UninstallEntryIsGone(const std::wstring& command) {
  plat::Registry& registry = plat::Root().registry();
  const auto hive = plat::HiveId::LocalMachine;
  if (!registry.KeyExists(hive, kUninstallKey) && !registry.KeyExists(hive, kUninstallKey, plat::RegView::Wow32))
    return false;  // no Uninstall key to tell by
  const std::wstring wanted = lowered(trimmed(command));
  for (const RegistryEntry& entry : ReadRegistryEntries(kUninstallKey)) {
    for (const wchar_t* name : {L"UninstallString", L"QuietUninstallString"}) {
      // A command kept in the lists may have been cut: a beginning counts.
      const std::wstring held = lowered(trimmed(entry.Text(name)));
      if (!held.empty() && held.rfind(wanted, 0) == 0) return false;
    }
  }
  return true;
}

UninstallCommand SplitUninstallCommand(const std::wstring& command) {
  const std::wstring lower = lowered(command);
  if (!command.empty() && command.front() == L'"') {
    const size_t p = command.find(L"\" ", 1);
    if (p != std::wstring::npos) return {command.substr(0, p + 1), command.substr(p + 2)};
  } else if (lower.rfind(L"rundll", 0) == 0) {
    const size_t p = command.find_first_of(L" \t");
    if (p != std::wstring::npos && p > 0) return {command.substr(0, p), command.substr(p + 1)};
  } else if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, L".exe") != 0) {
    const size_t p = lower.find(L".exe ");
    if (p != std::wstring::npos && p > 0) return {L"\"" + command.substr(0, p + 4) + L"\"", command.substr(p + 5)};
  }
  return {command, {}};
}

void WinUninstallTask::start() {
  {
    std::lock_guard guard(runLock_);
    if (letGo_) return;
    setState(TaskInProgress);
    if (running_) return;
    running_ = true;
    settled_ = false;
  }
  bool found = false;
  bool report = true;
  const std::wstring command = getUninstallString();
  if (command.empty()) {
    settle(TaskError, ws2s(LoadResourceString(IDS_NO_UNINSTALL_INFO)));
  } else if (UninstallEntryIsGone(command)) {
    // Removed already (by an uninstaller whose end the last run missed):
    // there is nothing to run, and the product goes from the lists.
    ReportLog(L"WinUninstallTask::start(): no Uninstall entry holds " + command + L"; the product is gone already");
    settle(TaskComplete);
    found = dropProduct();
  } else {
    const UninstallCommand split = SplitUninstallCommand(command);
    const auto letGo = [this] { return letGo_.load(); };
    const ProcessRun run = RunProcess(split.file, split.parameters, letGo, OnStop::LetRun);
    // The outcome is recorded (the lists saved) before the wait for Wine.
    const WaitForWineAfter wineSaves(run.started && !run.stopped, letGo);
    if (run.stopped) {
      report = false;  // let go at the exit: the lists stay as they are
    } else if (!run.started) {
      settle(TaskError, run.launchError);
    } else if (!IsSuccessExitCode(run.exitCode) && run.exitCode != kUnknownProductExitCode) {
      settle(TaskError, "uninstaller exit code " + std::to_string(run.exitCode));
    } else {
      settle(TaskComplete);
      found = dropProduct();
    }
  }
  const TaskState status = getTaskStatus();
  const std::string description = getTaskStatusDescription();
  {
    std::lock_guard guard(runLock_);
    running_ = false;
  }
  if (!report) return;
  TaskNotices& notices = TaskNoticeReceiver();
  if (status == TaskComplete)
    notices.CompleteUninstallNotify(getSequenceId(), found);
  else if (status == TaskError)
    notices.TaskErrorNotify(getSequenceId(), description, TaskTypeUninstall);
}

void WinUninstallTask::settle(TaskState state, const std::string& error) {
  std::lock_guard guard(runLock_);
  settled_ = true;
  if (state == TaskError)
    setError(error);
  else
    setState(state);
}

void WinUninstallTask::stop() {
  std::lock_guard guard(runLock_);
  if (!settled_ || !running_) setState(TaskStopped);
}

bool WinUninstallTask::isRunning() const {
  std::lock_guard guard(runLock_);
  return running_;
}

void WinUninstallTask::letGo() {
  std::lock_guard guard(runLock_);
  letGo_ = true;
  if (running_ && !settled_) setState(TaskStopped);
}

bool WinUninstallTask::dropProduct() const {
  TaskHost* core = host();
  if (!core) return false;
  const int32_t sequenceId = getSequenceId();
  // The product list and the watch list change together, under the lock
  // that guards both; the watch list's save is its own, serialised one.
  std::lock_guard guard(core->mutex());
  WatchList* watchList = core->GetWatchList();
  const WatchList::ElementPtr element = watchList ? watchList->FindBySequenceId(sequenceId) : nullptr;
  if (!element) return false;
  if (ProductList* products = core->GetProductList()) {
    if (const ProductRecord* record = products->Find(sequenceId)) {
      if (record->outOfDate) products->SetOutOfDateCount(std::max(products->GetOutOfDateCount() - 1, 0));
      products->Remove(sequenceId);
      products->SetInstalledCount(std::max(products->GetInstalledCount() - 1, 0));
    }
    if (!SaveProductListWithCheckSum(*products))
      ReportLog(L"*** Error in WinUninstallTask::start(): productlist.db not saved");
  }
  watchList->RemoveElement(*element);
  if (!watchList->GetFilePath().empty() && !watchList->SaveWatchListWithCheckSum())
    ReportLog(L"*** Error in WinUninstallTask::start(): watchlist.db not saved");
  return true;
}

void WinUninstallTask::writeXml(xmlNode* parent) const {
  if (!parent) return;
  AddXmlText(parent, "productName", ws2s(getProductName()));
  AddXmlText(parent, "uninstallString", ws2s(getUninstallString()));
  vexilUninstTask::writeXml(parent);
}

void WinUninstallTask::readXml(xmlNode* first) {
  vexilUninstTask::readXml(first);
  ForEachXmlField(first, [this](const std::string& name, xmlNode* node) {
    if (name == "productName") store(productName_, s2ws(GetNodeText(node)));
    else if (name == "uninstallString") store(uninstallString_, s2ws(GetNodeText(node)));
  });
}

std::string WinUninstallTask::getTaskDescription() const { return ws2s(getProductName()); }

void WinUninstallTask::setSequence(const std::string& sequence) {
  vexilUninstTask::setSequence(sequence);
  const auto sequenceId = static_cast<int32_t>(ParseDecimal(sequence));
  sequenceId_ = sequenceId;
  TaskHost* core = host();
  if (!core) return;
  std::wstring name, command;
  {
    std::lock_guard guard(core->mutex());
    const ProductList* products = core->GetProductList();
    const ProductRecord* record = products ? products->Find(sequenceId) : nullptr;
    const WatchList* watchList = core->GetWatchList();
    const WatchList::ElementPtr element = watchList ? watchList->FindBySequenceId(sequenceId) : nullptr;
    if (record) {
      name = s2ws(record->alternate.info.name);
      command = s2ws(record->alternate.detailText2);
    }
    // What the record lacks, the element gives.
    if (element && (record == nullptr || name.empty())) name = element->GetProductNameString();
    if (element && command.empty()) command = element->GetUninstallString();
    if (!record && !element) return;
  }
  store(productName_, name);
  store(uninstallString_, command);
}
