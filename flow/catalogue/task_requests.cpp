/*
 * Sends the catalogue's task-list requests and builds task objects from the list that comes back.
 * Each call goes through request(), which sorts out a missing URL, a failed GET, an empty body,
 * unreadable XML and error documents, so its callers look only at a document or a result code. The
 * key that newTaskList gets names the list in the later add and list calls. ParseTaskList walks
 * the fetched elements in document order and turns them into a chain through appendUninstall and
 * appendDownload.
 */
#include "catalogue/task_requests.h"

#include <cstdlib>
#include <utility>

#include "base/log.h"
#include "base/xml.h"
#include "catalogue/vexil.h"

namespace vexil {
namespace {

// An answer that counts: its document, or none with the request's result.
struct Answer {
  XmlDocPtr doc;
  // The default makes a plain `return {}` mean refused with no document; only a failed GET and
  // success name another result.
  int32_t result = kTaskRequestRefused;
};

// One GET of a task-list request and the tolerant read of its answer.
Answer request(const std::string& path, const Params& params) {
  const std::string url = MakeUrl(path, params);
  if (url.empty()) {
    SetLastError("No vexil URL");
    return {};
  }
  std::string body;
  // The one path that gives 0 instead of 3, so a caller can tell a failed transfer from an answer
  // that was refused.
  if (HttpGet(url, body) != 0) return {nullptr, kTaskRequestFailed};
  if (body.empty()) {
    SetLastError("No response data");
    return {};
  }
  std::string parseError;
  XmlDocPtr doc = ParseXml(body, parseError, XmlParseMode::Recover);
  if (!doc) {
    SetLastError("Malformed XML");
    return {};
  }
  // An error document is well-formed XML, but it is dropped here: a non-null doc therefore means
  // success to the callers.
  if (CheckErrorDocument(xmlDocGetRootElement(doc.get()))) return {};
  return {std::move(doc), kTaskRequestOk};
}

// Only the result matters here; the answer's document is freed on return. With ids 42,
// addDownloadTask sends op=DL, ids=42 and vref=true, while addUninstallTask sends op=UNINST,
// ids=42 and no vref.
int32_t addTask(const char* op, const std::string& machineId, int32_t ids, const std::string& taskListId,
                bool versionReference) {
  Params params{{"op", op}, {"machineId", machineId}, {"ids", std::to_string(ids)}};
  if (versionReference) params.emplace_back("vref", "true");
  params.emplace_back("taskListId", taskListId);
  return request("tasks/add", params).result;
}

// What a download element of tasks/list describes; a repeated child
// overwrites the one before.
struct DownloadFields {
  std::string versionId;
  std::string productId;
  std::string url;
  std::string dataWarehouseUrl;
  int64_t fileSize = 0;
  std::string checksum;
  std::string productName;
  std::string silentSwitches;
};

// A child that is missing leaves its field empty, or 0 for the size, and one with an unknown name
// is ignored.
DownloadFields readDownload(xmlNode* element) {
  DownloadFields fields;
  fields.versionId = GetAttributeText(element, "versionId");
  fields.productId = GetAttributeText(element, "productId");
  for (xmlNode* child = element->children; child; child = child->next) {
    // Whitespace between the elements arrives as text nodes, which are passed over.
    if (child->type != XML_ELEMENT_NODE) continue;
    const std::string text = GetNodeText(child);
    // The names are compared one by one. A DataWarehouseUrl of exactly "tbd" is stored as empty,
    // and FileSize takes the leading decimal digits: "1024" gives 1024, "abc" gives 0.
    if (IsNamed(child, "Url")) fields.url = text;
    else if (IsNamed(child, "DataWarehouseUrl")) fields.dataWarehouseUrl = text == "tbd" ? std::string() : text;
    else if (IsNamed(child, "FileSize")) fields.fileSize = std::strtol(text.c_str(), nullptr, 10);
    else if (IsNamed(child, "Checksum")) fields.checksum = text;
    else if (IsNamed(child, "ProductName")) fields.productName = text;
    else if (IsNamed(child, "SilentSwitches")) fields.silentSwitches = text;
  }
  return fields;
}

void appendUninstall(TaskChain& chain, xmlNode* element, const TaskCreators* creators) {
  const std::string sequence = GetAttributeText(element, "sequenceId");
  // An element without a sequenceId adds nothing to the chain and does not count towards
  // kMaxTasksPerList.
  if (sequence.empty()) return;
  auto task = CreateTask<vexilUninstTask>(creators, TaskClass::Uninstall);
  // The chain shares the object, so the setters below still act on the task just added.
  chain.push_back(task);
  task->setSequence(sequence);
  task->setKind(TaskKindUninstall);
  task->resolve();
}

// The install that follows a download: silent with the switches, else
// interactive.
TaskPtr makeInstall(const std::string& silentSwitches, const TaskCreators* creators) {
  if (silentSwitches.empty()) {
    auto install = CreateTask<vexilInstallTask>(creators, TaskClass::Install);
    install->setKind(TaskKindInstall);
    return install;
  }
  auto silent = CreateTask<vexilSilentInstallTask>(creators, TaskClass::SilentInstall);
  silent->setKind(TaskKindSilentInstall);
  silent->setSilentSwitch(silentSwitches);
  return silent;
}

// Adds one entry to the chain, with or without an install: the install hangs on the download as
// its post task and is not an entry of its own.
void appendDownload(TaskChain& chain, xmlNode* element, bool withInstall, const TaskCreators* creators) {
  const DownloadFields fields = readDownload(element);
  auto download = CreateTask<vexilDownloadTask>(creators, TaskClass::Download);
  chain.push_back(download);
  download->setKind(TaskKindDownload);
  download->setUrl(fields.url);
  download->setDataWarehouseUrl(fields.dataWarehouseUrl);
  download->setFileSize(fields.fileSize);
  download->setChecksum(fields.checksum);
  download->setDisplayName(fields.productName);
  download->setVersionId(fields.versionId);
  download->setProductId(fields.productId);
  // Replaces the plain download kind set above. Without an install, any SilentSwitches in the
  // element are read but not used.
  if (withInstall) {
    download->setPostTask(makeInstall(fields.silentSwitches, creators));
    download->setKind(TaskKindDownloadInstall);
  }
  download->resolve();
  // The chain does not hold the post task, so it has to be resolved here, after its download.
  if (TaskPtr post = download->getPostTask()) post->resolve();
}

}  // namespace

int32_t newTaskList(std::string& key, const std::string& machineId) {
  // Cleared first, so no failure below can leave the caller with an old key.
  key.clear();
  Params params{{"machineId", machineId}};
  if (IsForClient()) params.emplace_back("forKivClient", "true");
  const Answer answer = request("tasks/new", params);
  // A failed GET is reported as 3 here too; answer.result is not passed on.
  if (!answer.doc) return kTaskRequestRefused;
  key = GetAttributeText(FindChildElement(xmlDocGetRootElement(answer.doc.get()), "TaskList"), "key");
  if (key.empty()) {
    // Every later request would name no list.
    SetLastError("No task list key");
    return kTaskRequestRefused;
  }
  return kTaskRequestOk;
}

int32_t addDownloadTask(const std::string& machineId, int32_t ids, const std::string& taskListId) {
  return addTask("DL", machineId, ids, taskListId, true);
}

int32_t addDownloadAndInstallTask(const std::string& machineId, int32_t ids, const std::string& taskListId) {
  return addTask("DLNINST", machineId, ids, taskListId, true);
}

int32_t addDownloadAndOpenTask(const std::string& machineId, int32_t ids, const std::string& taskListId) {
  return addTask("DLNOPEN", machineId, ids, taskListId, true);
}

// False leaves vref out, since `ids` is a catalogue id here and not a version id.
int32_t addUninstallTask(const std::string& machineId, int32_t ids, const std::string& taskListId) {
  return addTask("UNINST", machineId, ids, taskListId, false);
}

// A successful answer gives at least the scan task, so an empty chain can only mean failure.
// ScheduleTaskList relies on this to keep its list open.
TaskChain getTaskList(const TaskCreators* creators, const std::string& taskListId) {
  const Answer answer = request("tasks/list", {{"taskListId", taskListId}});
  if (!answer.doc) return {};
  // The nodes belong to answer.doc, which must outlive the parse.
  return ParseTaskList(xmlDocGetRootElement(answer.doc.get()), creators);
}

TaskChain ParseTaskList(xmlNode* root, const TaskCreators* creators) {
  TaskChain chain;
  // A null root, or one without a TaskList, gives a chain of the scan alone. Several TaskList
  // elements are joined into one chain.
  for (xmlNode* list = root ? root->children : nullptr; list; list = list->next) {
    if (!IsNamed(list, "TaskList")) continue;
    for (xmlNode* element = list->children; element; element = element->next) {
      if (element->type != XML_ELEMENT_NODE) continue;
      // Counts the tasks made so far, not the elements seen. With 1003 valid downloads in one
      // list, 1000 are taken and three are left out.
      if (chain.size() >= kMaxTasksPerList) {
        ReportLog(L"*** Error in getTaskList: the list holds more than " + std::to_wstring(kMaxTasksPerList) +
                  L" tasks; the rest are not taken");
        break;
      }
      if (IsNamed(element, "UninstallTask"))
        appendUninstall(chain, element, creators);
      else if (IsNamed(element, "DownloadTask"))
        appendDownload(chain, element, false, creators);
      else if (IsNamed(element, "DownloadAndInstallTask"))
        appendDownload(chain, element, true, creators);
    }
  }
  // Made outside the limit, so a full chain has 1001 entries.
  auto scan = CreateTask<vexilScanTask>(creators, TaskClass::Scan);
  scan->setKind(TaskKindScan);
  scan->resolve();
  chain.push_back(scan);
  return chain;
}

}  // namespace vexil
