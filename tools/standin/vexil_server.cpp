/*
 * Works out which catalogue products a machine has from the XML of its last full upload, and
 * serves the result as an out-of-date report, next to a scan report that steps through scripted
 * statuses. Both handlers first wait while requests are held, then look for an override, and only
 * then build their own answer. Report does the matching and is public, so other code can use the
 * same result without HTTP. lock_ guards the catalogue, statuses, overrides and hold state; Report
 * copies the catalogue and parses without the lock.
 */
#include "vexil_server.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "ca_server.h"
#include "xml_text.h"

namespace standin {
namespace {

constexpr char kScanReport[] = "getScanReport";
constexpr char kOutOfDateReport[] = "installed/outOfDateReport";

// The type check skips the whitespace text nodes between elements. A null node is simply not a
// match.
bool named(const xmlNode* node, const char* name) {
  return node && node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Searches direct children only. A null node gives null, so lookups can be chained without checks
// in between.
xmlNode* child(xmlNode* node, const char* name) {
  for (xmlNode* c = node ? node->children : nullptr; c; c = c->next)
    if (named(c, name)) return c;
  return nullptr;
}

// A missing node reads as empty text. libxml2 hands out an allocated string here, which is freed
// after the copy.
std::string text(xmlNode* node) {
  xmlChar* content = node ? xmlNodeGetContent(node) : nullptr;
  std::string copy = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return copy;
}

// The unsigned char parameter matters: passing a negative char to tolower is undefined.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}


std::string expand(std::string value, const std::string& base) {
  // Each pass replaces one 6-character placeholder, so the base must not contain "{base}" itself
  // or the loop would not end.
  for (size_t at; (at = value.find("{base}")) != std::string::npos;) value.replace(at, 6, base);
  return value;
}

const char* boolText(bool value) { return value ? "true" : "false"; }

// The inner text goes in as it is, so callers must escape any values in it beforehand.
std::string document(const std::string& inner) { return "<?xml version=\"1.0\"?>\n<vexil>" + inner + "</vexil>\n"; }

std::string errorDocument(int code, const std::string& message) {
  return document("<Error code=\"" + std::to_string(code) + "\"><ErrorMessage>" + XmlEscape(message) +
                  "</ErrorMessage></Error>");
}

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// The program rows of an uploaded item: the item itself, or the elements of
// a product folder.
std::vector<xmlNode*> fileRows(xmlNode* item) {
  std::vector<xmlNode*> rows;
  // An item without "element" children is its own single row; a folder contributes only its
  // elements, in document order.
  if (!child(item, "element")) rows.push_back(item);
  for (xmlNode* e = item->children; e; e = e->next)
    if (named(e, "element")) rows.push_back(e);
  return rows;
}

std::string uploadedVersion(xmlNode* row) {
  // The first of the three fields with text wins. With none, the "0" below ranks under any
  // catalogue version that has a non-zero number.
  for (const char* name : {"InstallVers", "InstallVers2", "InstallVers3"}) {
    const std::string v = text(child(row, name));
    if (!v.empty()) return v;
  }
  return "0";
}

// Free text goes through XmlEscape, the URL only after its placeholder is filled in. Numbers and
// booleans need no escaping.
std::string productXml(const ReportedProduct& p, const std::string& base) {
  const CatalogueEntry& e = p.entry;
  const std::string display = p.outOfDate ? "Version " + e.version + " is available" : "";
  return "<Product seq=\"" + std::to_string(p.seq) + "\" outOfDate=\"" + boolText(p.outOfDate) + "\" id=\"" +
         std::to_string(e.productId) + "\" uninstallable=\"" + boolText(p.uninstallable) + "\" autoUpdate=\"" +
         boolText(e.autoUpdate) + "\" outOfDateDisplay=\"" + XmlEscape(display) + "\"><Current id=\"" +
         std::to_string(e.versionId) + "\"><Name>" + XmlEscape(e.name) + "</Name><VersionString>" + XmlEscape(e.version) +
         "</VersionString><ReleaseDate>" + XmlEscape(e.releaseDate) + "</ReleaseDate><Download size=\"" +
         std::to_string(e.downloadSize) + "\">" + XmlEscape(expand(e.downloadUrl, base)) + "</Download><Checksum>" +
         XmlEscape(e.checksum) + "</Checksum><Installable>" + boolText(e.installable) +
         "</Installable><SilentInstallable>" + boolText(e.silentInstallable) + "</SilentInstallable><License>" +
         XmlEscape(e.license) + "</License></Current></Product>";
}

}  // namespace

VexilServer::VexilServer(httplib::Server& http, std::function<std::string()> baseUrl, const CaServer& ca)
    : baseUrl_(std::move(baseUrl)), ca_(ca), catalogue_(DefaultCatalogue()) {
  // libxml2 is initialised here, before request threads can start parsing at the same time.
  xmlInitParser();
  http.Get(std::string(kPrefix) + "/" + kScanReport,
           [this](const httplib::Request& req, httplib::Response& res) { ServeScanReport(req, res); });
  http.Get(std::string(kPrefix) + "/" + kOutOfDateReport,
           [this](const httplib::Request& req, httplib::Response& res) { ServeOutOfDateReport(req, res); });
}

// Wakes any request still waiting on the condition variable before that member is destroyed.
VexilServer::~VexilServer() { Release(); }

std::vector<CatalogueEntry> VexilServer::DefaultCatalogue() {
  auto entry = [](const char* exe, int32_t product, int32_t version, const char* name, const char* ver) {
    CatalogueEntry e;
    e.executable = exe;
    e.productId = product;
    e.versionId = version;
    e.name = name;
    e.version = ver;
    e.releaseDate = "2026-01-15";
    // The port is not known yet, so the address stays a placeholder until a report is written.
    e.downloadUrl = std::string("{base}/downloads/") + exe;
    e.downloadSize = 1048576;
    e.checksum = "0123456789abcdef0123456789abcdef";
    return e;
  };
  return {entry("notepad2.exe", 1001, 50001, "Notepad2", "4.2.25"),
          entry("7zfm.exe", 1002, 50002, "7-Zip", "9.20"),
          entry("vlc.exe", 1003, 50003, "VLC media player", "2.0.5"),
          entry("filezilla.exe", 1004, 50004, "FileZilla", "3.6.0")};
}

void VexilServer::SetCatalogue(std::vector<CatalogueEntry> catalogue) {
  std::lock_guard guard(lock_);
  catalogue_ = std::move(catalogue);
}

std::vector<CatalogueEntry> VexilServer::Catalogue() const {
  std::lock_guard guard(lock_);
  return catalogue_;
}

void VexilServer::SetScanStates(std::vector<std::string> statuses) {
  std::lock_guard guard(lock_);
  // The list must never be empty, because ServeScanReport takes size() - 1 as its last index.
  scanStates_ = statuses.empty() ? std::vector<std::string>{"COMPLETE"} : std::move(statuses);
  nextState_ = 0;
}

void VexilServer::AnswerError(const std::string& endpoint, int code, const std::string& message, int count) {
  AnswerRaw(endpoint, errorDocument(code, message), count);
}

void VexilServer::AnswerRaw(const std::string& endpoint, const std::string& body, int count) {
  std::lock_guard guard(lock_);
  overrides_.push_back(Override{endpoint, body, count});
}

bool VexilServer::TakeOverride(const std::string& endpoint, std::string& body) {
  std::lock_guard guard(lock_);
  // The oldest override of the endpoint answers first and is erased once its count runs out; those
  // of other endpoints stay untouched.
  for (auto it = overrides_.begin(); it != overrides_.end(); ++it) {
    if (it->endpoint != endpoint) continue;
    body = it->body;
    if (--it->count <= 0) overrides_.erase(it);
    return true;
  }
  return false;
}

void VexilServer::Hold() {
  std::lock_guard guard(lock_);
  held_ = true;
}

void VexilServer::Release() {
  {
    std::lock_guard guard(lock_);
    // The flag changes under the lock, so a request between testing it and going to sleep cannot
    // miss the notification.
    held_ = false;
  }
  released_.notify_all();
}

int VexilServer::Waiting() const {
  std::lock_guard guard(lock_);
  return waiting_;
}

void VexilServer::WaitWhileHeld() {
  std::unique_lock guard(lock_);
  ++waiting_;
  // The wait gives up the lock while it sleeps, so Waiting and Release can still get in. The
  // predicate also covers spurious wake-ups, and lets a request straight through when nothing is
  // held.
  released_.wait(guard, [this] { return !held_; });
  --waiting_;
}

int VexilServer::CompareVersions(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  // Each pass compares one number, as strtoul stops at the dot. For "9.20" and "9.3", 9 equals 9,
  // then 20 beats 3 and the result is 1, where a text comparison would say the opposite. "4.2" and
  // "4.2.0" come out equal.
  while (i < a.size() || j < b.size()) {
    const unsigned long x = i < a.size() ? std::strtoul(a.c_str() + i, nullptr, 10) : 0;
    const unsigned long y = j < b.size() ? std::strtoul(b.c_str() + j, nullptr, 10) : 0;
    if (x != y) return x < y ? -1 : 1;
    // The cap must come before the + 1: without a further dot, find returns npos, and npos + 1
    // would wrap to 0 and start the string over.
    i = std::min(a.find('.', i), a.size()) + 1;
    j = std::min(b.find('.', j), b.size()) + 1;
  }
  return 0;
}

std::optional<std::vector<ReportedProduct>> VexilServer::Report(const std::string& machineId) const {
  const std::vector<CaUpload> uploads = ca_.Uploads();
  // Searching from the back finds the machine's latest full upload; partial ones are passed over.
  const auto upload = std::find_if(uploads.rbegin(), uploads.rend(),
                                   [&](const CaUpload& u) { return u.full && u.machineId == machineId; });
  if (upload == uploads.rend()) return std::nullopt;
  std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(upload->body.data(), static_cast<int>(upload->body.size()),
                                                     nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR));
  // An upload that does not parse counts as no inventory at all.
  if (!doc) return std::nullopt;
  std::vector<CatalogueEntry> catalogue;
  {
    std::lock_guard guard(lock_);
    // The pointers kept in reported point into this local copy, so a SetCatalogue call in the
    // meantime cannot invalidate them.
    catalogue = catalogue_;
  }
  // A product is reported once, under the first item with a sequence id it
  // was found in (a folder's files have none; the folder comes first).
  std::map<int32_t, ReportedProduct> products;
  std::vector<const CatalogueEntry*> reported;
  xmlNode* scanned = child(xmlDocGetRootElement(doc.get()), "software.scanned");
  for (xmlNode* item = scanned ? scanned->children : nullptr; item; item = item->next) {
    if (!named(item, "item")) continue;
    // A missing or non-numeric sequence reads as 0, and the item is skipped.
    const int32_t seq = std::atoi(text(child(item, "Sequence")).c_str());
    if (seq <= 0) continue;
    for (xmlNode* row : fileRows(item)) {
      const std::string exe = lower(text(child(row, "ExecutableName")));
      // Both names are lowered, so "VLC.exe" matches "vlc.exe". The first matching entry wins.
      const auto known = std::find_if(catalogue.begin(), catalogue.end(),
                                      [&](const CatalogueEntry& e) { return lower(e.executable) == exe; });
      if (known == catalogue.end()) continue;
      if (std::find(reported.begin(), reported.end(), &*known) != reported.end()) break;
      reported.push_back(&*known);
      ReportedProduct p;
      p.seq = seq;
      p.installedVersion = uploadedVersion(row);
      // With "4.2.25" in the catalogue, an uploaded "4.2.24" is out of date, while an equal or
      // newer version is not.
      p.outOfDate = CompareVersions(p.installedVersion, known->version) < 0;
      // Sequence and CanUninstall come from the item, even when the matching program is one of a
      // folder's elements.
      p.uninstallable = text(child(item, "CanUninstall")) == "true";
      p.entry = *known;
      products.emplace(seq, std::move(p));
      // One item yields at most one product, so the rows after the first known program are not
      // looked at.
      break;
    }
  }
  std::vector<ReportedProduct> report;
  // The map iterates by key, which gives the ascending sequence order.
  for (auto& [seq, p] : products) report.push_back(std::move(p));
  return report;
}

void VexilServer::ServeScanReport(const httplib::Request& req, httplib::Response& res) {
  // Waiting comes before the override lookup, so an override added while the request is held still
  // applies to it.
  WaitWhileHeld();
  std::string body;
  if (!TakeOverride(kScanReport, body)) {
    if (req.get_param_value("scanId").empty()) {
      body = errorDocument(17, "bad id");
    } else {
      std::lock_guard guard(lock_);
      // The index stops at the last status: with two statuses, the third request gets the second
      // one again. The lock stays held while the reference into the list is in use.
      const std::string& status = scanStates_[std::min(nextState_, scanStates_.size() - 1)];
      ++nextState_;
      body = document("<ScanReport><Status>" + XmlEscape(status) + "</Status></ScanReport>");
    }
  }
  res.set_content(body, "text/xml");
}

void VexilServer::ServeOutOfDateReport(const httplib::Request& req, httplib::Response& res) {
  WaitWhileHeld();
  std::string body;
  if (!TakeOverride(kOutOfDateReport, body)) {
    const auto report = Report(req.get_param_value("machineId"));
    // No full upload, or one that cannot be parsed, is an error; an upload without known products
    // gives a report with zero counts.
    if (!report) {
      body = errorDocument(17, "bad id");
    } else {
      const auto outOfDate = std::count_if(report->begin(), report->end(), [](auto& p) { return p.outOfDate; });
      std::string software = "<Software installed=\"" + std::to_string(report->size()) + "\" outOfDate=\"" +
                             std::to_string(outOfDate) + "\">";
      const std::string base = baseUrl_();
      for (const ReportedProduct& p : *report) software += productXml(p, base);
      body = document("<InstalledProductReport>" + software + "</Software></InstalledProductReport>");
    }
  }
  res.set_content(body, "text/xml");
}

}  // namespace standin
