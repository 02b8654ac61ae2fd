/*
 * Keeps task lists in memory and serves them as XML through three GET handlers: one opens a list
 * under a new key, one checks an operation and appends it, and one turns the stored operations
 * into task elements. Each handler first calls Begin, which logs the request and may answer it
 * from a scripted override. Only the raw operations are stored; products and sequence ids are
 * looked up in the VexilServer again whenever a list is fetched. lock_ guards the lists, keys, log
 * and overrides, and is not held during those lookups.
 */
#include "task_server.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "vexil_server.h"

namespace standin {
namespace {

constexpr char kNew[] = "new";
constexpr char kAdd[] = "add";
constexpr char kList[] = "list";

// libxml2 takes its strings as unsigned char, so each literal or c_str() needs this cast.
const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// A document whose root is "vexil"; written without indentation.
Doc newDocument() {
  Doc doc(xmlNewDoc(X("1.0")));
  xmlDocSetRootElement(doc.get(), xmlNewDocNode(doc.get(), nullptr, X("vexil"), nullptr));
  return doc;
}

// libxml2 allocates the dump buffer, so it is copied by its reported size and then released with
// xmlFree.
std::string text(xmlDoc* doc) {
  xmlChar* out = nullptr;
  int size = 0;
  xmlDocDumpMemory(doc, &out, &size);
  std::string copy(reinterpret_cast<const char*>(out), static_cast<size_t>(size));
  xmlFree(out);
  return copy;
}

// xmlNewTextChild escapes the content, while xmlNewChild would read an "&" as the start of an
// entity. A URL ending in "?a=1&b=2" therefore survives intact.
xmlNode* add(xmlNode* parent, const char* name, const std::string& content) {
  return xmlNewTextChild(parent, nullptr, X(name), X(content.c_str()));
}

std::string errorDocument(int code, const std::string& message) {
  Doc doc = newDocument();
  xmlNode* error = xmlNewChild(xmlDocGetRootElement(doc.get()), nullptr, X("Error"), nullptr);
  xmlSetProp(error, X("code"), X(std::to_string(code).c_str()));
  add(error, "ErrorMessage", message);
  return text(doc.get());
}

bool isDownload(const std::string& op) { return op == "DL" || op == "DLNINST" || op == "DLNOPEN"; }

// Replaces every "{base}", whose length is the 6 below. The base itself must not contain that
// text, or the loop would never end.
std::string expand(std::string value, const std::string& base) {
  for (size_t at; (at = value.find("{base}")) != std::string::npos;) value.replace(at, 6, base);
  return value;
}

// Returns a copy of the entry, because the catalogue searched here is a local copy that is gone
// after the return.
std::optional<CatalogueEntry> downloadOf(const VexilServer& vexil, int32_t versionId) {
  const auto catalogue = vexil.Catalogue();
  const auto entry = std::find_if(catalogue.begin(), catalogue.end(),
                                  [&](const CatalogueEntry& e) { return e.versionId == versionId; });
  if (entry == catalogue.end()) return std::nullopt;
  return *entry;
}

// The result is empty both when the machine has no usable report and when its report lacks the
// product, so callers cannot tell the two apart.
std::optional<int32_t> sequenceOf(const VexilServer& vexil, const std::string& machineId, int32_t productId) {
  const auto report = vexil.Report(machineId);
  if (!report) return std::nullopt;
  for (const ReportedProduct& p : *report)
    if (p.entry.productId == productId) return p.seq;
  return std::nullopt;
}

}  // namespace

TaskServer::TaskServer(httplib::Server& http, std::function<std::string()> baseUrl, const VexilServer& vexil)
    : baseUrl_(std::move(baseUrl)), vexil_(vexil) {
  // The handlers capture this, so the object must stay in place for as long as the HTTP server can
  // call them.
  const std::string prefix = std::string(kPrefix) + "/";
  http.Get(prefix + kNew, [this](const httplib::Request& req, httplib::Response& res) { ServeNew(req, res); });
  http.Get(prefix + kAdd, [this](const httplib::Request& req, httplib::Response& res) { ServeAdd(req, res); });
  http.Get(prefix + kList, [this](const httplib::Request& req, httplib::Response& res) { ServeList(req, res); });
}

void TaskServer::AnswerError(const std::string& endpoint, int code, const std::string& message, int count) {
  AnswerRaw(endpoint, errorDocument(code, message), count);
}

void TaskServer::AnswerRaw(const std::string& endpoint, const std::string& body, int count) {
  std::lock_guard guard(lock_);
  // Overrides for one endpoint are used up in the order they were added, each for its own count.
  overrides_.push_back(Override{endpoint, body, count});
}

std::vector<std::string> TaskServer::Requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

std::vector<TaskServer::Operation> TaskServer::Operations(const std::string& key) const {
  std::lock_guard guard(lock_);
  const auto list = lists_.find(key);
  // An unknown key gives the same empty result as a list without operations.
  return list == lists_.end() ? std::vector<Operation>{} : list->second;
}

std::vector<std::string> TaskServer::Keys() const {
  std::lock_guard guard(lock_);
  return keys_;
}

bool TaskServer::Begin(const std::string& endpoint, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard guard(lock_);
  // Logged before the override check, so Requests also shows the requests that got a scripted
  // answer.
  requests_.push_back(req.target);
  for (auto it = overrides_.begin(); it != overrides_.end(); ++it) {
    if (it->endpoint != endpoint) continue;
    res.set_content(it->body, "text/xml");
    // An override with count 2 answers two requests: the count falls to 1, then to 0, and the
    // entry is erased. A count of 0 or less still answers once.
    if (--it->count <= 0) overrides_.erase(it);
    return true;
  }
  return false;
}

void TaskServer::ServeNew(const httplib::Request& req, httplib::Response& res) {
  if (Begin(kNew, req, res)) return;
  if (req.get_param_value("machineId").empty()) {
    res.set_content(errorDocument(17, "bad id"), "text/xml");
    return;
  }
  std::string key;
  {
    std::lock_guard guard(lock_);
    // Numbering and storing happen under one lock, so two requests at once cannot get the same
    // key. The first key is "TL-1", the second "TL-2".
    key = "TL-" + std::to_string(keys_.size() + 1);
    keys_.push_back(key);
    // Indexing the map creates the empty list, which is what makes the key known to add and list.
    lists_[key];
  }
  Doc doc = newDocument();
  xmlNode* list = xmlNewChild(xmlDocGetRootElement(doc.get()), nullptr, X("TaskList"), nullptr);
  xmlSetProp(list, X("key"), X(key.c_str()));
  res.set_content(text(doc.get()), "text/xml");
}

void TaskServer::ServeAdd(const httplib::Request& req, httplib::Response& res) {
  if (Begin(kAdd, req, res)) return;
  // atoi turns a missing or non-numeric id into 0, which then goes through the same lookups as any
  // other id.
  Operation operation{req.get_param_value("op"), std::atoi(req.get_param_value("ids").c_str()),
                      req.get_param_value("machineId")};
  const std::string key = req.get_param_value("taskListId");
  std::string problem;
  // The operation is checked before the list key, so a request with both wrong reports the
  // operation. These lookups go through the VexilServer, outside this class's lock.
  if (operation.op != "UNINST" && !isDownload(operation.op))
    problem = "unknown operation " + operation.op;
  else if (isDownload(operation.op) && !downloadOf(vexil_, operation.ids))
    problem = "unknown version " + std::to_string(operation.ids);
  else if (operation.op == "UNINST" && !sequenceOf(vexil_, operation.machineId, operation.ids))
    problem = "unknown product " + std::to_string(operation.ids);
  if (problem.empty()) {
    std::lock_guard guard(lock_);
    const auto list = lists_.find(key);
    if (list == lists_.end())
      problem = "unknown task list " + key;
    else
      list->second.push_back(operation);
  }
  if (!problem.empty()) {
    res.set_content(errorDocument(22, problem), "text/xml");
    return;
  }
  Doc doc = newDocument();
  xmlNewChild(xmlDocGetRootElement(doc.get()), nullptr, X("Added"), nullptr);
  res.set_content(text(doc.get()), "text/xml");
}

void TaskServer::ServeList(const httplib::Request& req, httplib::Response& res) {
  if (Begin(kList, req, res)) return;
  const std::string key = req.get_param_value("taskListId");
  std::vector<Operation> operations;
  {
    std::lock_guard guard(lock_);
    const auto list = lists_.find(key);
    if (list == lists_.end()) {
      res.set_content(errorDocument(17, "bad id"), "text/xml");
      return;
    }
    // Copying the operations lets the lookups and the XML building below run without the lock.
    operations = list->second;
  }
  Doc doc = newDocument();
  xmlNode* list = xmlNewChild(xmlDocGetRootElement(doc.get()), nullptr, X("TaskList"), nullptr);
  const std::string base = baseUrl_();
  for (const Operation& operation : operations) {
    if (operation.op == "UNINST") {
      const auto seq = sequenceOf(vexil_, operation.machineId, operation.ids);
      // The machine may have sent a new upload since the operation was added; a product no longer
      // in its report is left out of the list without an error.
      if (!seq) continue;
      xmlSetProp(xmlNewChild(list, nullptr, X("UninstallTask"), nullptr), X("sequenceId"),
                 X(std::to_string(*seq).c_str()));
      continue;
    }
    const auto entry = downloadOf(vexil_, operation.ids);
    // The same holds for a version that a replaced catalogue no longer has.
    if (!entry) continue;
    const bool install = operation.op != "DL";
    xmlNode* task = xmlNewChild(list, nullptr, X(install ? "DownloadAndInstallTask" : "DownloadTask"), nullptr);
    xmlSetProp(task, X("versionId"), X(std::to_string(entry->versionId).c_str()));
    xmlSetProp(task, X("productId"), X(std::to_string(entry->productId).c_str()));
    add(task, "Url", expand(entry->downloadUrl, base));
    add(task, "DataWarehouseUrl", "tbd");
    add(task, "FileSize", std::to_string(entry->downloadSize));
    add(task, "Checksum", entry->checksum);
    add(task, "ProductName", entry->name);
    // Both install operations get the element. Its text is empty for DLNOPEN, and for DLNINST when
    // the product does not install silently.
    if (install)
      add(task, "SilentSwitches", operation.op == "DLNINST" && entry->silentInstallable ? entry->silentSwitches : "");
  }
  res.set_content(text(doc.get()), "text/xml");
}

}  // namespace standin
