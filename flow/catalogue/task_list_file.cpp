/*
 * Saves the task queue as an XML document and rebuilds it from that document at a later start. On
 * saving, the manager's listed tasks become "task" elements, each with its post task nested as
 * "postproc"; a text snapshot of the queue tells whether it differs from the last one saved. On
 * loading, the elements become tasks through the manager's creators, duplicates are skipped, and
 * work cut off by the exit is put back into a state from which it can go on. Loading must come
 * first: no save is made until the manager is marked as loaded, so a file that could not be read
 * is not overwritten.
 */
#include "catalogue/task_list_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <set>
#include <vector>

#include "base/helpers.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/string_table.h"
#include "base/xml.h"
#include "catalogue/download_task.h"
#include "catalogue/tasks_facade.h"
#include "catalogue/uninstall_task.h"
#include "platform/files.h"

namespace {

// The position is the TaskKind value, so "install" at index 4 is TaskKindInstall. The words are
// what the file stores; changing or reordering them alters how saved queues are read.
constexpr std::array<const char*, 7> kKindWords{"?", "uninstall", "idwnld", "silentInst", "install", "download",
                                                "scan"};
// Indexed by TaskState from 0 to 6. TaskStopRequested is 8 and has no word here, so TaskStateWord
// writes it as "pending" and the task comes back pending after a load.
constexpr std::array<const char*, 7> kStateWords{"pending", "inProgress", "stopped", "pendingPostProcess",
                                                 "inPostProcess", "complete", "error"};

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

template <size_t N>
int32_t indexOf(const std::array<const char*, N>& words, const std::string& word) {
  for (size_t i = 0; i < N; ++i)
    if (word == words[i]) return static_cast<int32_t>(i);
  // An unknown or missing word gives 0: as a kind that is "?", which ParseTaskElement turns into
  // no task, and as a state it is "pending".
  return 0;
}

// The new node belongs to the parent's document and is freed with it; callers use the returned
// pointer only to nest further elements.
xmlNode* writeTask(xmlNode* parent, const char* name, const vexilTask& task) {
  xmlNode* node = xmlNewChild(parent, nullptr, X(name), nullptr);
  xmlSetProp(node, X("que"), X(TaskKindWord(task.getKind())));
  xmlSetProp(node, X("status"), X(TaskStateWord(task.getState())));
  task.writeXml(node);
  return node;
}

// The work a task stands for: two tasks with the same key do the same.
struct WorkKey {
  int32_t kind;
  // Taken together with the kind, so a download and an uninstall of the same product are different
  // work.
  int32_t sequenceId;
  std::string checksum;  // lower case
  auto operator<=>(const WorkKey&) const = default;
};

// Install and silent install tasks have no key and are therefore never treated as duplicates.
std::optional<WorkKey> workKey(const vexilTask& task) {
  if (const auto* download = dynamic_cast<const WinDownloadTask*>(&task)) {
    std::string checksum = download->getChecksum();
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF.
    std::transform(checksum.begin(), checksum.end(), checksum.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return WorkKey{task.getKind(), download->getSequenceId(), checksum};
  }
  if (const auto* uninstall = dynamic_cast<const WinUninstallTask*>(&task))
    return WorkKey{task.getKind(), uninstall->getSequenceId(), {}};
  return std::nullopt;
}

// The downloaded installer is still there for the install to run.
bool installerPresent(const vexilTask& task) {
  const auto* download = dynamic_cast<const vexilDownloadTask*>(&task);
  // Only a download has a file to look for; another task passes without a check.
  return !download || plat::FileExists(s2ws(download->getFilePath()));
}

// A task whose install can no longer run; told to the main program once
// the loading is done.
struct DroppedInstall {
  int32_t sequenceId;
  std::string description;
};

// Puts a task that was running at the exit back where the threads start it
// again (a task that was in progress is restarted once it is queued). False
// when it cannot run any more.
bool resumeInterrupted(vexilTask& task) {
  // The post task is reset first, because the switch below decides by its state. A task saved in
  // inPostProcess with its install inProgress ends as pendingPostProcess with a pending install,
  // provided the installer file exists.
  const TaskPtr post = task.getPostTask();
  if (post && (post->getState() == TaskInProgress || post->getState() == TaskStopRequested))
    post->setState(TaskPending);
  switch (task.getState()) {
    case TaskPendingPostProcess:
    case TaskInPostProcess:
      // Tested before the file, so a finished install is kept even when its installer has since
      // been deleted.
      if (post && post->getState() == TaskComplete) return true;  // its status is complete
      if (post && post->getState() == TaskError) {
        task.setState(TaskError);  // its install failed: it waits for a resume
        return true;
      }
      if (!installerPresent(task)) return false;
      task.setState(TaskPendingPostProcess);  // the worker queues the install again
      return true;
    default: return true;
  }
}

DroppedInstall dropInstall(vexilTask& task) {
  const auto* download = dynamic_cast<const WinDownloadTask*>(&task);
  const TaskPtr post = task.getPostTask();
  // The error is set before the status description is taken in the return below, so that the text
  // is asked of a post task that already has its error.
  if (post) post->setError(ws2s(LoadResourceString(IDS_NO_INSTALLER_FILE)));
  ReportLog(L"LoadTaskList: the installer of " + s2ws(task.getTaskDescription()) + L" is gone; the task is dropped");
  // A sequence id of -1 stands for a task that is not a WinDownloadTask.
  return {download ? download->getSequenceId() : -1, post ? post->getTaskStatusDescription() : std::string()};
}

}  // namespace

const char* TaskKindWord(int32_t kind) {
  return kind >= 0 && kind < static_cast<int32_t>(kKindWords.size()) ? kKindWords[kind] : kKindWords[0];
}

const char* TaskStateWord(int32_t state) {
  return state >= 0 && state < static_cast<int32_t>(kStateWords.size()) ? kStateWords[state] : kStateWords[0];
}

std::wstring DefaultTaskListPath() { return GetDataFolder() + L"\\tasks.xml"; }

std::string BuildTasksDocument(const TaskManager& manager) {
  InitXmlLibrary();
  XmlDocPtr doc(xmlNewDoc(X("1.0")));
  xmlNode* root = xmlNewDocNode(doc.get(), nullptr, X("tasks"), nullptr);
  xmlDocSetRootElement(doc.get(), root);
  WriteTaskElements(root, manager);
  xmlChar* text = nullptr;
  int size = 0;
  // libxml2 allocates the buffer and the caller must release it with xmlFree, after the bytes have
  // been copied out. If the dump fails, text stays null and the result is an empty string.
  xmlDocDumpMemory(doc.get(), &text, &size);
  std::string out = text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size)) : "";
  xmlFree(text);
  return out;
}

void WriteTaskElements(xmlNode* root, const TaskManager& manager) {
  for (const TaskRef& ref : manager.ListedTasks()) {
    const TaskPtr task = ref->task();
    // A listed reference may no longer lead to a task; such entries are left out here, as they are
    // in TaskListState.
    if (!task) continue;
    xmlNode* node = writeTask(root, "task", *task);
    if (const TaskPtr post = task->getPostTask()) writeTask(node, "postproc", *post);
  }
}

// Builds the snapshot that SaveIfChanged compares, one line per task with its post task on an
// indented line below. Bytes received and speed are not in it, so the progress of a transfer alone
// causes no write. A field added to the file has to be added here too if a change of it should
// trigger a save.
std::string TaskListState(const TaskManager& manager) {
  std::string state;
  auto add = [&state](const vexilTask& task) {
    state += TaskKindWord(task.getKind());
    state += ' ';
    state += TaskStateWord(task.getState());
    if (const auto* download = dynamic_cast<const vexilDownloadTask*>(&task)) {
      state += '\t' + download->getUrl() + '\t' + download->getFilePath() + '\t' + download->getChecksum();
      if (const auto* win = dynamic_cast<const WinDownloadTask*>(&task)) state += '\t' + std::to_string(win->getSequenceId());
    }
    state += '\t' + task.getErrorDesc() + '\n';
  };
  for (const TaskRef& ref : manager.ListedTasks()) {
    const TaskPtr task = ref->task();
    if (!task) continue;
    add(*task);
    if (const TaskPtr post = task->getPostTask()) {
      state += "  ";
      add(*post);
    }
  }
  return state;
}

TaskListKeeper::TaskListKeeper(WinTaskManager& manager, std::wstring path)
    : manager_(manager), path_(std::move(path)) {}

void TaskListKeeper::SaveIfChanged() {
  // The lock is held across the comparison and the write, so two threads cannot save at once or
  // leave saved_ describing an older document.
  std::lock_guard guard(lock_);
  if (closed_ || !manager_.IsTaskListLoaded() || TaskListState(manager_) == saved_) return;
  SaveLocked();
}

bool TaskListKeeper::Save() {
  std::lock_guard guard(lock_);
  return !closed_ && SaveLocked();
}

bool TaskListKeeper::SaveLast() {
  std::lock_guard guard(lock_);
  if (closed_) return false;
  // Set before the write, so later calls to all three save methods do nothing even when this last
  // write fails.
  closed_ = true;
  return SaveLocked();
}

// The state is taken before the document: a change between the two is
// saved by the next ask.
bool TaskListKeeper::SaveLocked() {
  std::string state = TaskListState(manager_);
  // On failure saved_ keeps its old value, so the next SaveIfChanged still sees a difference and
  // tries again.
  if (!SaveTaskList(manager_, path_)) return false;
  saved_ = std::move(state);
  return true;
}

bool SaveTaskList(WinTaskManager& manager, const std::wstring& path) {
  if (!manager.IsTaskListLoaded()) {
    ReportLog(L"SaveTaskList: tasks.xml was not loaded in this run; it is not saved");
    return false;
  }
  const std::wstring file = path.empty() ? DefaultTaskListPath() : path;
  if (plat::WriteFileAtomic(file, BuildTasksDocument(manager))) return true;
  ReportLog(L"*** Error in SaveTaskList: " + file + L" could not be written");
  return false;
}

// Makes the task by its kind word, then lets it read its own fields from the child elements.
// Returns null for an unknown kind and for "scan", since loading adds a scan task of its own.
TaskPtr ParseTaskElement(xmlNode* element, const TaskCreators* creators) {
  const int32_t kind = indexOf(kKindWords, GetAttributeText(element, "que"));
  const int32_t state = indexOf(kStateWords, GetAttributeText(element, "status"));
  TaskPtr task;
  switch (kind) {
    case TaskKindUninstall: task = CreateTask<vexilUninstTask>(creators, TaskClass::Uninstall); break;
    case TaskKindDownloadInstall:
    case TaskKindDownload: task = CreateTask<vexilDownloadTask>(creators, TaskClass::Download); break;
    case TaskKindSilentInstall: task = CreateTask<vexilSilentInstallTask>(creators, TaskClass::SilentInstall); break;
    case TaskKindInstall: task = CreateTask<vexilInstallTask>(creators, TaskClass::Install); break;
    default: return nullptr;
  }
  // One class serves both download kinds, so the kind read from the file replaces the one set by
  // the constructor.
  task->setKind(static_cast<TaskKind>(kind));
  task->setState(static_cast<TaskState>(state));
  task->readXml(element->children);
  for (xmlNode* child = element->children; child; child = child->next) {
    if (!IsNamed(child, "postproc") || child->type != XML_ELEMENT_NODE) continue;
    // The post task is parsed by the same function, so it may carry a "postproc" of its own. Only
    // the first such element counts, even when it yields no task.
    if (TaskPtr post = ParseTaskElement(child, creators)) task->setPostTask(post);
    break;
  }
  return task;
}

void LoadTasksFromRoot(xmlNode* root, WinTaskManager& manager) {
  // Starts with the work already queued in the manager, so loading does not add a second copy of
  // it.
  std::set<WorkKey> known;
  for (const TaskRef& ref : manager.ListedTasks())
    if (const TaskPtr task = ref->task())
      if (auto key = workKey(*task)) known.insert(*key);

  TaskChain chain;
  TaskChain interrupted;  // in progress at the exit
  std::vector<DroppedInstall> dropped;
  for (xmlNode* element = root ? root->children : nullptr; element; element = element->next) {
    if (element->type != XML_ELEMENT_NODE || !IsNamed(element, "task")) continue;
    const TaskPtr task = ParseTaskElement(element, &manager.creators());
    if (!task) continue;
    if (const auto key = workKey(*task))
      if (!known.insert(*key).second) continue;
    if (!resumeInterrupted(*task)) {
      dropped.push_back(dropInstall(*task));
      continue;
    }
    chain.push_back(task);
    if (task->getState() == TaskInProgress) interrupted.push_back(task);
  }
  // Each load appends one scan task behind the tasks read, also when the document has none or the
  // root is null.
  auto scan = CreateTask<vexilScanTask>(&manager.creators(), TaskClass::Scan);
  scan->setKind(TaskKindScan);
  scan->resolve();
  chain.push_back(scan);
  manager.AddTasks(chain);
  for (const TaskPtr& task : interrupted) {
    // Shown as downloading again, as a new download is.
    if (const auto* download = dynamic_cast<const WinDownloadTask*>(task.get()))
      TasksFacade::GetInstance()->StartDownloadNotify(download->getSequenceId());
    manager.RestartTask(task);
  }
  // Dropped tasks never reach the manager, so the notices work from the id and text copied by
  // dropInstall.
  for (const DroppedInstall& d : dropped)
    TasksFacade::GetInstance()->TaskErrorNotify(d.sequenceId, d.description, TaskTypeInstall);
}

bool ParseTasksDocument(const std::string& text, WinTaskManager& manager) {
  std::string error;
  XmlDocPtr doc = ParseXml(text, error);
  if (!doc) {
    ReportLog(L"LoadTaskList: tasks.xml is not read: " + s2ws(error));
    return false;
  }
  // The document stays alive until the load returns, as the tasks are read directly from its
  // nodes.
  LoadTasksFromRoot(xmlDocGetRootElement(doc.get()), manager);
  return true;
}

void LoadTaskList(WinTaskManager& manager, const std::wstring& path) {
  const std::wstring file = path.empty() ? DefaultTaskListPath() : path;
  // A folder that cannot be listed says nothing of the file: only a file
  // known to be absent is an empty queue (the read below refuses the rest).
  if (plat::PathPresence(file) == plat::Presence::Absent) {
    manager.SetTaskListLoaded();
    return;
  }
  const std::optional<std::string> text = plat::ReadWholeFile(file);
  if (!text) {
    // Saving now would replace a queue that was never read.
    ReportLog(L"*** Error in LoadTaskList: " + file + L" cannot be read; it is kept and not saved in this run");
    return;
  }
  // Reached only once the file's content is in memory; the early return above leaves the flag
  // unset, which is what makes SaveTaskList refuse.
  manager.SetTaskListLoaded();
  if (!text->empty()) ParseTasksDocument(*text, manager);
}
