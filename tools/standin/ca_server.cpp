/*
 * Answers XML uploads posted to one HTTP path and keeps a record of them for tests. Serve has
 * Inspect parse the body, and the Inspector walks the tree and collects problems as text instead
 * of stopping at the first. The answer is then a preset override while its count lasts, else an
 * error document listing the problems, else one built from the settings. Handlers and tests share
 * the settings, override, uploads, counters and delay, all under lock_.
 */
#include "ca_server.h"
#include "xml_text.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>

namespace standin {
namespace {

constexpr char kContentType[] = "text/xml; charset=\"utf-8\"";

// One place in an element's list of children: the name, and how often it
// may come (1..1, 0..1, 0..n or 1..n).
struct Slot {
  const char* name;
  int min = 1;
  int max = 1;
};
constexpr int kMany = 1 << 30;

bool named(const xmlNode* node, const char* name) {
  return node && node->name && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// libxml2 allocates the content, so it is copied and freed here. A null node gives "", which makes
// a missing element read like an empty one.
std::string text(xmlNode* node) {
  xmlChar* content = node ? xmlNodeGetContent(node) : nullptr;
  std::string copy = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return copy;
}

std::string attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string copy = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return copy;
}

// Needed because attribute gives "" both for a missing attribute and for an empty one.
bool hasAttribute(xmlNode* node, const char* name) {
  return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

// Looks at direct children and returns the first match. A null node gives null, so lookups can be
// chained through elements that may be missing.
xmlNode* child(xmlNode* node, const char* name) {
  for (xmlNode* c = node ? node->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && named(c, name)) return c;
  return nullptr;
}


std::string ErrorDocument(int code, const std::string& message) {
  return "<?xml version=\"1.0\"?>\n<wickcheck><Error code=\"" + std::to_string(code) + "\"><ErrorMessage>" +
         XmlEscape(message) + "</ErrorMessage></Error></wickcheck>\n";
}

// Searches again from the start after each replacement, so the base must not contain "{base}"
// itself or the loop would not end. The 6 is the length of "{base}".
std::string expand(std::string value, const std::string& base) {
  for (size_t at; (at = value.find("{base}")) != std::string::npos;) value.replace(at, 6, base);
  return value;
}

// Checks an upload document and notes every breach of the protocol.
class Inspector {
 public:
  explicit Inspector(CaUpload& upload) : upload_(upload) {}

  // Goes on after a breach, so that one answer can list several. Children, Expect and Timestamp
  // pass over null nodes: a missing element is noted by its parent's list, and its own contents
  // are not complained about as well.
  void Root(xmlNode* root) {
    if (!named(root, "ornvel")) Note("the root is not ornvel");
    // Asks for a default namespace: one without a prefix and with a non-empty name.
    if (!root->ns || root->ns->prefix || !root->ns->href || !*root->ns->href) Note("the root has no xmlns");
    Expect(root, "revision", "0");
    Expect(root, "clientPlatform", "Windows");
    if (!std::regex_match(attribute(root, "clientVersion"), std::regex(R"(\d+\.\d+\.\d+\.\d+)")))
      Note("clientVersion is not a.b.c.d");
    Children(root, {{"scanid", 0}, {"timestamp"}, {"authentication"}, {"systemProfile"}, {"software.scanned", 0}});
    Timestamp(child(root, "timestamp"));

    xmlNode* authentication = child(root, "authentication");
    Children(authentication, {{"machinename"}, {"machineid", 0}, {"exclusionListDate"}});
    upload_.machineId = text(child(authentication, "machineid"));

    xmlNode* profile = child(root, "systemProfile");
    Children(profile, {{"platform"}, {"manufacturer"}, {"model"}, {"operatingSystem"}, {"architecture"},
                       {"physicalRam"}, {"clientinfo"}, {"display"}, {"timestamp"}});
    Children(child(profile, "operatingSystem"), {{"name"}, {"version"}, {"location"}});
    Children(child(profile, "architecture"), {{"type"}, {"info"}, {"processors"}});
    Children(child(profile, "display"), {{"resolution"}});
    xmlNode* client = child(profile, "clientinfo");
    Children(client, {{"version"}, {"matchdata"}});
    xmlNode* match = child(client, "matchdata");
    Expect(match, "type", "MD5");
    const std::string matchText = text(match);
    // The fallback is recognized by its length of 33 bytes alone; its content is not checked.
    if (!std::regex_match(matchText, std::regex("[0-9a-f]{32}")) && matchText.size() != 33)
      Note("matchdata is neither an MD5 text nor the fallback");
    Timestamp(child(profile, "timestamp"));
    if (text(child(profile, "timestamp")) != text(child(root, "timestamp"))) Note("the two timestamps differ");

    if (xmlNode* scanned = child(root, "software.scanned")) Scanned(scanned);
  }

 private:
  void Note(const std::string& problem) { upload_.problems.push_back(problem); }

  // A missing attribute reads as "", so it is noted as a wrong value whenever the expected one is
  // not empty.
  void Expect(xmlNode* node, const char* name, const char* value) {
    if (node && attribute(node, name) != value)
      Note(std::string(reinterpret_cast<const char*>(node->name)) + "/@" + name + " is not \"" + value + "\"");
  }

  void Timestamp(xmlNode* node) {
    if (node && !std::regex_match(text(node), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4})")))
      Note("timestamp \"" + text(node) + "\" is not ISO 8601 with zone");
  }

  // The element children of `node` follow the slots in order.
  void Children(xmlNode* node, const std::vector<Slot>& slots) {
    if (!node) return;
    const std::string where = reinterpret_cast<const char*>(node->name);
    xmlNode* c = node->children;
    // Steps over the white space and comments between elements, which are nodes of their own.
    auto nextElement = [&] {
      while (c && c->type != XML_ELEMENT_NODE) c = c->next;
    };
    nextElement();
    for (const Slot& slot : slots) {
      int seen = 0;
      // Each slot takes as many matching elements as it may, and the cursor never goes back. With
      // slots A, B and children B, A, slot A finds none and is noted as lacking, slot B takes B,
      // and the A left over is noted as unexpected.
      while (c && named(c, slot.name) && seen < slot.max) {
        ++seen;
        c = c->next;
        nextElement();
      }
      if (seen < slot.min) Note(where + " lacks " + slot.name + " in its place");
    }
    // Names just the first element left over, even when more follow it.
    if (c) Note(where + " has an unexpected " + reinterpret_cast<const char*>(c->name));
  }

  // Where an item lies in the client's path-keyed inventory: its file, or
  // its folder without the trailing "\*", lower-cased. Empty when the path is
  // not plain ASCII (whose lower case the client decides).
  static std::string PathKey(xmlNode* item, bool folder) {
    std::string path = text(child(item, folder ? "PathName" : "TargetName"));
    // "C:\Games\*" becomes "C:\Games", and so does "C:\Games\", since a path without "\*" loses
    // one character. The min keeps an empty path from going below zero.
    if (folder) path = path.substr(0, path.size() - std::min<size_t>(path.size(), path.ends_with("\\*") ? 2 : 1));
    for (char& c : path) {
      if (static_cast<unsigned char>(c) >= 0x80) return {};
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return path;
  }

  // Every file and folder of the inventory is an item, in the order of its
  // path; the sequence ids (the catalogue's reports name them) are unique,
  // but for the 0 of every file that belongs to a folder.
  void Scanned(xmlNode* scanned) {
    upload_.full = true;  // a full upload, even of a machine with nothing installed
    Expect(scanned, "revision", "0");
    Children(scanned, {{"item", 0, kMany}});
    // Compared as text, so "7" and "07" count as different. "0" is never put in, which lets it
    // repeat.
    std::set<std::string> sequences;
    std::string lastKey;
    for (xmlNode* item = scanned->children; item; item = item->next) {
      if (item->type != XML_ELEMENT_NODE) continue;
      const std::string sequence = text(child(item, "Sequence"));
      if (!std::regex_match(sequence, std::regex(R"(\d+)"))) Note("an item has no Sequence");
      else if (sequence != "0" && !sequences.insert(sequence).second) Note("two items have Sequence " + sequence);
      // The attribute's presence decides how the item is read; its value is checked further down,
      // so a folder with a wrong value is still checked as a folder.
      const bool folder = hasAttribute(item, "holistic");
      const std::string key = PathKey(item, folder);
      // Equal keys pass. An item without a key is skipped and lastKey stays, so its neighbours are
      // still compared with each other.
      if (!key.empty() && !lastKey.empty() && key < lastKey) Note("the items are not in the order of their paths");
      if (!key.empty()) lastKey = key;
      if (!folder) {
        FileRows(item, true);
        continue;
      }
      Expect(item, "holistic", "true");
      Children(item, {{"Sequence"}, {"PathName"}, {"CanUninstall"}, {"element", 1, kMany}});
      const std::string path = text(child(item, "PathName"));
      if (path.size() < 2 || path.compare(path.size() - 2, 2, "\\*") != 0) Note("a folder PathName does not end in \\*");
      for (xmlNode* element = item->children; element; element = element->next)
        if (named(element, "element")) FileRows(element, false);
    }
  }

  // A file standing alone carries its Sequence as its first row. A file inside a folder has none,
  // because the folder's item carries it.
  void FileRows(xmlNode* node, bool withSequence) {
    std::vector<Slot> rows = {{"Md5Id"},        {"SHA256Id"},     {"ProcessIdentity"},  {"ProgName"},
                              {"PackageName"},  {"InstallVers", 0}, {"InstallVers2", 0}, {"InstallVers3", 0},
                              {"Source"},       {"ExecutableName"}, {"CanUninstall"},   {"ShortcutName"},
                              {"TargetName"}};
    if (withSequence) rows.insert(rows.begin(), Slot{"Sequence"});
    Children(node, rows);
    Expect(child(node, "SHA256Id"), "src", "exe");
    if (text(child(node, "Source")) != "exe") Note("Source is not exe");
    const std::string canUninstall = text(child(node, "CanUninstall"));
    if (canUninstall != "true" && canUninstall != "false") Note("CanUninstall is not true or false");
    Children(child(node, "ProcessIdentity"), {{"BaseName"}, {"PathName"}, {"Version", 0, 4}, {"Name", 0, 2}});
  }

  CaUpload& upload_;
};

}  // namespace

// The XML library is set up here, before handlers can parse on the server's threads. The base
// address is a function asked at each settings answer, so it need not be known yet.
CaServer::CaServer(httplib::Server& http, std::function<std::string()> baseUrl) : baseUrl_(std::move(baseUrl)) {
  xmlInitParser();
  settings_.uiUrl = "{base}/ui/";
  settings_.clientVexil = "{base}/vexil/";
  settings_.homePage = "{base}/home/";
  settings_.helpPage = "{base}/help/";
  // The handler keeps a pointer to this object, which therefore has to outlive the server's
  // handling of requests.
  http.Post(kPath, [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
}

CaServer::~CaServer() { CancelWaits(); }

void CaServer::SetSettings(const CaSettings& settings) {
  std::lock_guard guard(lock_);
  settings_ = settings;
}

CaSettings CaServer::Settings() const {
  std::lock_guard guard(lock_);
  return settings_;
}

void CaServer::AnswerError(int code, const std::string& message, int count) {
  AnswerRaw(ErrorDocument(code, message), count);
}

// Replaces an earlier override together with whatever was left of its count; a count of 0 turns
// overriding off.
void CaServer::AnswerRaw(const std::string& body, int count) {
  std::lock_guard guard(lock_);
  override_ = Override{body, count};
}

// Also makes waiting possible again after CancelWaits. A wait already under way keeps the deadline
// it started with.
void CaServer::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard guard(lock_);
  delay_ = delay;
  cancelled_ = false;
}

void CaServer::CancelWaits() {
  {
    // Set under the lock, so a handler between testing the flag and going to sleep cannot miss the
    // notification. The flag stays set, and later waits return at once until SetDelay clears it.
    std::lock_guard guard(lock_);
    cancelled_ = true;
  }
  released_.notify_all();
}

std::vector<CaUpload> CaServer::Uploads() const {
  std::lock_guard guard(lock_);
  return uploads_;
}

CaUpload CaServer::Inspect(const std::string& body, const std::string& contentType) {
  CaUpload upload;
  upload.body = body;
  upload.contentType = contentType;
  if (contentType != kContentType) upload.problems.push_back("Content-Type is \"" + contentType + "\"");
  // Network access is off and the parser's messages are silenced; a failure shows as a null
  // document.
  xmlDoc* doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) {
    upload.problems.push_back("the body is not well-formed XML");
    return upload;
  }
  if (doc->intSubset) upload.problems.push_back("the body has a document type declaration");
  // Compared with the raw bytes, because the tree does not keep how the declaration was written:
  // single quotes or a "\r\n" after it are noted.
  if (body.rfind("<?xml version=\"1.0\"?>\n", 0) != 0) upload.problems.push_back("the XML declaration differs");
  Inspector(upload).Root(xmlDocGetRootElement(doc));
  xmlFreeDoc(doc);
  return upload;
}

void CaServer::Wait() {
  std::unique_lock guard(lock_);
  // The lock is released while waiting, so other requests and the setters go on. The predicate
  // sends a wake-up without a cancel back to waiting.
  if (delay_.count() > 0) released_.wait_for(guard, delay_, [this] { return cancelled_; });
}

void CaServer::Serve(const httplib::Request& req, httplib::Response& res) {
  CaUpload upload = Inspect(req.body, req.get_header_value("Content-Type"));
  std::optional<std::string> answer;
  {
    std::lock_guard guard(lock_);
    // Recorded before the answer is chosen and delayed, so a test can see an upload whose answer
    // is still held back.
    uploads_.push_back(upload);
    // Comes before the problems are looked at, so even a faulty upload gets the override. With a
    // count of 2, the next two uploads use it up.
    if (override_.count > 0) {
      answer = override_.body;
      --override_.count;
    }
  }
  if (!answer && !upload.problems.empty()) {
    std::ostringstream message;
    for (const std::string& problem : upload.problems) message << problem << "; ";
    answer = ErrorDocument(400, message.str());
  }
  if (!answer) answer = SettingsAnswer(upload);
  Wait();
  // Errors travel in the XML body; the HTTP status is 200 for them too.
  res.status = 200;
  res.set_content(*answer, "text/xml");
}

std::string CaServer::SettingsAnswer(const CaUpload& upload) {
  CaSettings s;
  std::string machineId;
  std::string scanId;
  {
    std::lock_guard guard(lock_);
    s = settings_;
    // An id from the settings wins, then the one the upload brought; an upload without one gets
    // "SI-" and the next number. The counter is shared by requests, hence the lock.
    machineId = s.machineId ? *s.machineId
                : upload.machineId.empty() ? "SI-" + std::to_string(nextMachine_++)
                                           : upload.machineId;
    if (s.scanId)
      scanId = *s.scanId;
    else if (upload.full)
      scanId = "scan-" + std::to_string(nextScan_++);
  }
  // Called after the lock is released, so the function may use this object without a deadlock.
  const std::string base = baseUrl_();
  std::string out = "<?xml version=\"1.0\"?>\n<wickcheck><status>";
  // An unset value leaves the element out, while an empty one writes an empty element. The base is
  // put in before escaping, so its own special characters are escaped too.
  auto add = [&](const char* name, const std::optional<std::string>& value) {
    if (value) out += std::string("<") + name + ">" + XmlEscape(expand(*value, base)) + "</" + name + ">";
  };
  add("set-machine-id", machineId);
  add("scanid", s.scanId || upload.full ? std::optional(scanId) : std::nullopt);
  add("progresspage", s.progressPage);
  add("homepage", s.homePage);
  add("helpage", s.helpPage);
  add("clientVexil", s.clientVexil);
  add("search", s.search);
  add("registerPromo", s.registerPromo);
  add("plusPromo", s.plusPromo);
  add("uninstallpage", s.uninstallPage);
  if (s.clientUpdateUrl) {
    out += "<clientupdate";
    if (s.clientUpdateVersion) out += " version=\"" + XmlEscape(*s.clientUpdateVersion) + "\"";
    out += ">" + XmlEscape(expand(*s.clientUpdateUrl, base)) + "</clientupdate>";
  }
  add("uiUrl", s.uiUrl);
  // Goes in as markup, neither escaped nor expanded, so the setting has to be well-formed XML by
  // itself.
  if (s.exclusion) out += *s.exclusion;
  out += "</status></wickcheck>\n";
  return out;
}

}  // namespace standin
