/*
 * Carries out one product's removal, from the stored command to the updated lists. start() claims
 * the run, decides whether anything has to be run, and sends its notice once the outcome is
 * recorded. The free functions work on the command text: UninstallEntryHolds looks for it in the
 * registry, and RemovalCommand and then SplitUninstallCommand shape it for RunProcess. runLock_
 * guards running_, settled_ and the state changes made here; it is released before dropProduct
 * takes the host's mutex for the two lists.
 */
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
  // Either registry view is enough to judge by. Without this test a machine with no Uninstall key
  // would look as if the product were gone, and start() would drop it without running anything.
  if (!registry.KeyExists(hive, kUninstallKey) && !registry.KeyExists(hive, kUninstallKey, plat::RegView::Wow32))
    return false;  // no Uninstall key to tell by
  return !UninstallEntryHolds(command);
}

bool UninstallEntryHolds(const std::wstring& command) {
  // Both sides are lowered and trimmed alike, so case and outer blanks don't matter. An empty
  // command would be the beginning of every held one; start() turns an empty command away before
  // it asks.
  const std::wstring wanted = lowered(trimmed(command));
  for (const RegistryEntry& entry : ReadRegistryEntries(kUninstallKey)) {
    for (const wchar_t* name : {L"UninstallString", L"QuietUninstallString"}) {
      // A command kept in the lists may have been cut: a beginning counts.
      const std::wstring held = lowered(trimmed(entry.Text(name)));
      if (!held.empty() && held.rfind(wanted, 0) == 0) return true;
    }
  }
  return false;
}

std::wstring RemovalCommand(const std::wstring& command) {
  // Lowering works character by character and keeps the length, so positions found in lower also
  // hold in command.
  const std::wstring lower = lowered(command);
  const bool quoted = !lower.empty() && lower.front() == L'"';
  const size_t programEnd = quoted ? lower.find(L'"', 1) : lower.find_first_of(L" \t");
  if (programEnd == std::wstring::npos) return command;
  const std::wstring program = lower.substr(quoted ? 1 : 0, programEnd - (quoted ? 1 : 0));
  const std::wstring name = program.substr(program.find_last_of(L"\\/") + 1);
  if (name != L"msiexec" && name != L"msiexec.exe") return command;
  // The first switch /I or -I (after a blank) followed by a product code.
  for (size_t i = lower.find_first_of(L"/-", programEnd); i != std::wstring::npos;
       i = lower.find_first_of(L"/-", i + 1)) {
    if (i + 1 >= lower.size() || lower[i + 1] != L'i' || (lower[i - 1] != L' ' && lower[i - 1] != L'\t')) continue;
    const size_t code = lower.find_first_not_of(L" \t", i + 2);
    if (code == std::wstring::npos || lower[code] != L'{') continue;
    std::wstring removal = command;
    removal[i + 1] = L'X';
    return removal;
  }
  return command;
}

UninstallCommand SplitUninstallCommand(const std::wstring& command) {
  const std::wstring lower = lowered(command);
  if (!command.empty() && command.front() == L'"') {
    // The search needs a quote followed by a blank, so a quoted path without parameters falls
    // through to the last return and stays whole.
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
    // Testing and setting running_ under one lock lets only one start claim the run, and a letGo()
    // falls either before the claim, which then fails, or after it, when it finds running_ set.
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
    report = runUninstaller(command, found);
  }
  // The outcome is read while running_ is still true: until then stop() leaves a settled outcome
  // alone, but afterwards it would overwrite it with TaskStopped.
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

bool WinUninstallTask::runUninstaller(const std::wstring& command, bool& found) {
  const UninstallCommand split = SplitUninstallCommand(RemovalCommand(command));
  const auto letGo = [this] { return letGo_.load(); };
  const ProcessRun run = RunProcess(split.file, split.parameters, letGo, OnStop::LetRun);
  if (run.stopped) return false;  // let go at the exit: the lists stay as they are
  if (!run.started) {
    settle(TaskError, run.launchError);
    return true;
  }
  const bool productUnknown = run.exitCode == kUnknownProductExitCode;
  // A failure is recorded at once, and stays whatever the waits below.
  if (!IsSuccessExitCode(run.exitCode) && !productUnknown)
    settle(TaskError, "uninstaller exit code " + std::to_string(run.exitCode));
  // A success is judged once what the uninstaller handed over to has ended
  // and Wine has saved what they wrote.
  WaitForProgramsItStarted(run, letGo);
  WaitForWineToSave(letGo);
  // The failure is tested before letGo_, so one recorded above is still reported when the program
  // is exiting.
  if (getTaskStatus() == TaskError) return true;
  if (letGo_) return false;  // let go at the exit: the next start judges
  if (!productUnknown && UninstallEntryHolds(command)) {
    ReportLog(L"WinUninstallTask::start(): an Uninstall entry still holds " + command);
    settle(TaskError, ws2s(getProductName()) + " is still installed: its uninstaller ended without removing it");
    return true;
  }
  // Settled before the lists are changed, so a stop() or letGo() arriving during the saves can't
  // replace the outcome.
  settle(TaskComplete);
  found = dropProduct();
  return true;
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
  // The state is protected only between settle() and the clearing of running_. Before that a stop
  // shows until the run settles; after it, a stop replaces the outcome.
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
    // The record's outOfDate flag is read before Remove, after which the record is not used again.
    // Both counts stop at 0: a count of 0 gives max(-1, 0) = 0.
    if (const ProductRecord* record = products->Find(sequenceId)) {
      if (record->outOfDate) products->SetOutOfDateCount(std::max(products->GetOutOfDateCount() - 1, 0));
      products->Remove(sequenceId);
      products->SetInstalledCount(std::max(products->GetInstalledCount() - 1, 0));
    }
    if (!SaveProductListWithCheckSum(*products))
      ReportLog(L"*** Error in WinUninstallTask::start(): productlist.db not saved");
  }
  watchList->RemoveElement(*element);
  // A failed save is only logged: the lists in memory have changed already, so the result is still
  // true.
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
  // Collected in locals so that the host's lock is released before the fields are stored. Name and
  // command fall back separately: a record with a name but no command keeps its name and takes the
  // element's command. A record with neither, and no element, stores empty texts.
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
