// tasks.xml: the task manager's queue across runs, in the data folder. The
// core loads it when it starts and keeps it current while it runs (see
// TaskListKeeper), so that a run that is killed loses at most one pass of the
// task threads; the scan saves it after an update answer while tasks are
// queued, and the core's stop saves it a last time.
//
//   <?xml version="1.0"?>
//   <tasks><task que="idwnld" status="inPostProcess"><sequenceNumber>12</sequenceNumber>
//     ...the task's own elements...<postproc que="silentInst" status="pending">
//     ...the install's own elements...</postproc></task>...</tasks>
//
// One "task" per task of lists 0 to 2, in list order; the pending rescan and
// the install queues are not written (a queued install is written inside its
// download). The file is replaced atomically, and never when it exists but
// could not be read in this run: a queue saved by the last run is not lost
// to a save. Texts survive any number of saves and loads unchanged.
//
// Loading puts tasks that were running at the exit back to work: a task in
// progress starts again right away (a download goes on into its own file;
// another task is started by its thread on the next pass, whatever holds
// the downloads back), an install that was
// running or waiting becomes pending behind its finished download, whose
// installer is handed to the install queue again; when that installer file
// is gone the task is dropped with an install error notice. A task already
// queued (same kind, sequence id and checksum) is not loaded twice.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "catalogue/task_manager.h"

// The kind words 0 to 6: "?", "uninstall", "idwnld", "silentInst",
// "install", "download", "scan"; any other kind is "?".
const char* TaskKindWord(int32_t kind);
// The state words 0 to 6: "pending", "inProgress", "stopped",
// "pendingPostProcess", "inPostProcess", "complete", "error"; any other
// state is "pending".
const char* TaskStateWord(int32_t state);

// The data folder's tasks.xml.
std::wstring DefaultTaskListPath();

// Writes the file (the default one for an empty path). False, with nothing
// written, while the file was not loaded in this run, or when it cannot be
// written (the old file then stays whole).
bool SaveTaskList(WinTaskManager& manager, const std::wstring& path = {});
// Reads the file and queues its tasks, then a fresh rescan. A missing,
// empty or malformed file loads nothing. Afterwards saves are allowed,
// except when the file exists but cannot be read.
void LoadTaskList(WinTaskManager& manager, const std::wstring& path = {});

// The document as text.
std::string BuildTasksDocument(const TaskManager& manager);
// What a restart must know of the queue: each listed task's kind and state
// and its install's, and a download's product, address, file and checksum;
// not a download's progress.
std::string TaskListState(const TaskManager& manager);

// Keeps tasks.xml current: asked after every pass of the task threads, it
// saves when what a restart must know (TaskListState) differs from its last
// save, so a task queued, a download complete, an install done, a failure or
// a task removed reaches the file within a pass, and a download's progress
// alone never writes it. Thread-safe; saves are serialised.
class TaskListKeeper {
 public:
  explicit TaskListKeeper(WinTaskManager& manager, std::wstring path = {});
  void SaveIfChanged();
  // Saves whatever changed (the scan's save after an update answer).
  bool Save();
  // The core's last save; nothing is saved after it.
  bool SaveLast();

 private:
  bool SaveLocked();

  WinTaskManager& manager_;
  const std::wstring path_;
  std::mutex lock_;
  std::string saved_;
  bool closed_ = false;
};
// Appends one "task" element per listed task to the root.
void WriteTaskElements(xmlNode* root, const TaskManager& manager);
// Queues the tasks of the root's "task" children (any root name), then a
// fresh rescan.
void LoadTasksFromRoot(xmlNode* root, WinTaskManager& manager);
// The task an element describes, with its post task from "postproc"; null
// for a kind that is no task ("?", "scan", an unknown word).
TaskPtr ParseTaskElement(xmlNode* element, const TaskCreators* creators);
// False, with nothing queued, for text that is not a well-formed document.
bool ParseTasksDocument(const std::string& text, WinTaskManager& manager);
