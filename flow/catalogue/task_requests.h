// The task-list requests of the catalogue service. Updates and uninstalls
// that the user asks for are not started directly: the client opens a
// server-side task list, adds the wanted operations to it, then fetches the
// list back as task descriptions and turns them into tasks.
//
//   GET <base>/tasks/new?machineId=M[&forKivClient=true]
//     <any><TaskList key="K"/></any>
//   GET <base>/tasks/add?op=DLNINST|DLNOPEN|DL&machineId=M&ids=V&vref=true&taskListId=K
//   GET <base>/tasks/add?op=UNINST&machineId=M&ids=P&taskListId=K
//   GET <base>/tasks/list?taskListId=K
//     <any><TaskList>
//       <UninstallTask sequenceId="S"/>
//       <DownloadTask versionId="V" productId="P">
//         <Url/><DataWarehouseUrl/><FileSize/><Checksum/><ProductName/>
//       </DownloadTask>
//       <DownloadAndInstallTask ...>(the same, and <SilentSwitches/>)</...>
//     </TaskList>...</any>
//
// Every value is percent-encoded in the URL. Each request empties the last
// error first; an error document sets it to "code - message". The answers
// are read with the tolerant parse: what a damaged answer still holds counts.
#pragma once

#include <cstdint>
#include <string>

#include "catalogue/task_manager.h"

namespace vexil {

// Results of the requests (as the reports': 1 success, 3 failure, 0 the GET
// itself failed).
enum TaskListResult : int32_t {
  kTaskRequestFailed = 0,
  kTaskRequestOk = 1,
  kTaskRequestRefused = 3,
};

// Opens a task list for the machine; `key` gets its key. 1, or 3 on any
// failure, a missing or empty key included (with `key` empty).
int32_t newTaskList(std::string& key, const std::string& machineId);

// Add an operation on `ids` to the list `taskListId`: 1 when the answer is
// not an error document, 3 for no base URL, an empty or unreadable answer or
// an error document, 0 when the GET failed. For a download `ids` is the
// product's current version id; for an uninstall its catalogue id.
int32_t addDownloadTask(const std::string& machineId, int32_t ids, const std::string& taskListId);
int32_t addDownloadAndInstallTask(const std::string& machineId, int32_t ids, const std::string& taskListId);
int32_t addDownloadAndOpenTask(const std::string& machineId, int32_t ids, const std::string& taskListId);
int32_t addUninstallTask(const std::string& machineId, int32_t ids, const std::string& taskListId);

// The tasks of the list, made through the creator table (which may be null),
// resolved, and always ended by one scan task; empty on any failure.
TaskChain getTaskList(const TaskCreators* creators, const std::string& taskListId);

// The most tasks taken from one answer; a user's list holds a handful.
inline constexpr size_t kMaxTasksPerList = 1000;
// The chain an answer of tasks/list describes (its document's root): its
// first kMaxTasksPerList tasks, then the scan.
TaskChain ParseTaskList(xmlNode* root, const TaskCreators* creators);

}  // namespace vexil
