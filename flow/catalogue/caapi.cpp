/*
 * Uploads the scanned software as XML and applies the server's answer. LoadProfile fills the
 * fields from the machine and the registry; SendWatchList builds the document from them, posts it
 * and puts the answer's settings back into the fields; SaveProfile then stores a chosen part in
 * the registry, so the three are called in that order. The fields, the limits and the exclusion
 * list pointer share lock_, which is held for copying and not during network or file work. Inner
 * steps report failure with ca_error, which SendWatchList turns into a log entry and a result
 * code.
 */
#include "catalogue/caapi.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <optional>
#include <utility>

#include "base/helpers.h"
#include "base/log.h"
#include "base/profile.h"
#include "base/settings.h"
#include "base/string_table.h"
#include "base/utilities.h"
#include "base/xml.h"
#include "inventory/digest.h"
#include "inventory/exclusion_list.h"
#include "inventory/parent_element.h"
#include "platform/files.h"
#include "platform/special_folders.h"

namespace {

// The charset has to agree with dumpDocument, which writes UTF-8 while its XML declaration names
// no encoding.
constexpr char kContentType[] = "Content-Type: text/xml; charset=\"utf-8\"";
constexpr char kFileSource[] = "exe";
constexpr wchar_t kUploadCopy[] = L"send2ca.xml";
constexpr wchar_t kAnswerCopy[] = L"respFromCa.xml";
constexpr wchar_t kEmptyUrl[] = L"EMPTY";

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// A new node belongs to the document as soon as it is linked to its parent, so a throw here leaks
// nothing: BuildUpload's XmlDocPtr frees the whole tree.
xmlNode* addElement(xmlNode* parent, const char* name) {
  xmlNode* node = xmlNewChild(parent, nullptr, X(name), nullptr);
  if (!node) throw ca_error(std::string("Couldn't add element ") + name);
  return node;
}

xmlNode* addText(xmlNode* parent, const char* name, const std::string& text) {
  // xmlNewTextChild takes the text literally and escapes it on output. xmlNewChild would read an
  // "&" in a product name as the start of an entity reference. Empty text still gives an element.
  xmlNode* node = xmlNewTextChild(parent, nullptr, X(name), X(XmlSafeText(text).c_str()));
  if (!node) throw ca_error(std::string("Couldn't add element ") + name);
  return node;
}

void setAttribute(xmlNode* node, const char* name, const std::string& value) {
  if (!xmlSetProp(node, X(name), X(XmlSafeText(value).c_str())))
    throw ca_error(std::string("Couldn't set attribute ") + name);
}

// Leaves the element out when the text is empty, where addText would write an empty one. `from`
// tells apart several elements of the same name.
void addTextIfSet(xmlNode* parent, const char* name, const std::wstring& text, const char* from = nullptr) {
  if (text.empty()) return;
  xmlNode* node = addText(parent, name, ws2s(text));
  if (from) setAttribute(node, "from", from);
}

const char* boolText(bool value) { return value ? "true" : "false"; }

// The answer's settings, by element name. "clientupdate" also carries the
// update's version in its "version" attribute.
constexpr std::pair<const char*, Caapi::Field> kAnswerFields[] = {
    {"set-machine-id", Caapi::machineId},  {"scanid", Caapi::newScanId},
    {"progresspage", Caapi::progressPage}, {"homepage", Caapi::homePage},
    {"helpage", Caapi::helpPage},          {"clientVexil", Caapi::vexilLinkURL},
    {"search", Caapi::search},             {"registerPromo", Caapi::registerPromo},
    {"plusPromo", Caapi::plusPromo},       {"uninstallpage", Caapi::uninstallPage},
    {"clientupdate", Caapi::clientUpdateURL}, {"uiUrl", Caapi::uiURL},
};

// The longest setting an answer may carry: the settings are addresses and
// short texts that go into the registry.
constexpr size_t kMaxSettingBytes = 64 * 1024;

bool hasLongAttribute(xmlNode* node) {
  for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next)
    if (GetAttributeText(node, reinterpret_cast<const char*>(attribute->name)).size() > kMaxSettingBytes) return true;
  return false;
}

// Refuses an answer with a setting (its text or an attribute, such as the
// update's version) longer than kMaxSettingBytes, before anything of it is
// applied.
void checkSettingSizes(xmlNode* root) {
  // Goes through all status elements before ApplySettings sees the first, so an oversized value in
  // a second one cannot leave the first one's settings applied. Sizes are counted in UTF-8 bytes:
  // 65536 passes, 65537 is refused.
  for (xmlNode* status = root->children; status; status = status->next) {
    if (!IsNamed(status, "status")) continue;
    for (xmlNode* node = status->children; node; node = node->next)
      for (const auto& [name, field] : kAnswerFields)
        if (IsNamed(node, name) && (GetNodeText(node).size() > kMaxSettingBytes || hasLongAttribute(node)))
          throw ca_error(std::string("The answer's ") + name + " is too long");
  }
}

// The registry values the profile save writes, in order. An empty field is
// left alone, except where the value is deleted instead.
struct SavedValue {
  // A reference, so the setting object must live as long as the table.
  const StringSetting& setting;
  Caapi::Field field;
  bool deleteWhenEmpty;
};
// ScanId is filled from newScanId, the id the answer brought, not from the scanId field that was
// sent. Rows with false keep what the registry holds when an exchange brought nothing for them.
const SavedValue kSavedValues[] = {
    {setting::VexilLinkUrl, Caapi::vexilLinkURL, false},
    {setting::MachineId, Caapi::machineId, false},
    // A new upload without a scan id must not leave the last scan's id for
    // the scan report to poll.
    {setting::ScanId, Caapi::newScanId, true},
    {setting::HomePageUrl, Caapi::homePage, false},
    {setting::HelpPageUrl, Caapi::helpPage, false},
    {setting::SearchUrl, Caapi::search, false},
    {setting::ClientUpdateUrl, Caapi::clientUpdateURL, true},
    {setting::ClientUpdateVersion, Caapi::clientUpdateVersion, true},
    {setting::UiUrl, Caapi::uiURL, false},
};

// The string value, or `fallback` when it is not stored as a string.
std::wstring stringSettingOr(const StringSetting& s, const std::wstring& fallback) {
  auto value = QueryProductValue(s.name);
  auto text = value ? value->asString() : std::nullopt;
  // The fallback is chosen by whether there is a string, not by its content, so an empty string
  // that is found is returned as it is.
  return text ? *text : fallback;
}

std::string caServerUrl() {
  const std::wstring url = stringSettingOr(setting::ClientLinkUrl, LoadResourceString(IDS_CA_SERVER_URL));
  // The word EMPTY sends the choice on to a server part and a path part. They are joined as they
  // stand, so a slash between them must come from one of the two. The comparison is
  // case-sensitive: "empty" would be used as the address itself.
  if (url != kEmptyUrl) return ws2s(url);
  return ws2s(stringSettingOr(setting::XmlServerName, LoadResourceString(IDS_CA_SERVER_BASE)) +
              stringSettingOr(setting::XmlUrlName, LoadResourceString(IDS_CA_SERVER_PATH)));
}

// The document as UTF-8 text (not character references), after an XML
// declaration without an encoding.
std::string dumpDocument(xmlDoc* doc) {
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), xmlBufferFree);
  xmlSaveCtxtPtr save = buffer ? xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL) : nullptr;
  if (!save) throw ca_error("Couldn't serialise the upload document");
  const long written = xmlSaveDoc(save, doc);
  // Closing flushes what the save context still holds and frees it, so the buffer's length can be
  // trusted only after this and the buffer must outlive the context.
  xmlSaveClose(save);
  if (written < 0 || xmlBufferLength(buffer.get()) <= 0) throw ca_error("Couldn't serialise the upload document");
  // The declaration is added by hand because XML_SAVE_NO_DECL left it out. XML without a stated
  // encoding is read as UTF-8, which matches the bytes that follow.
  return "<?xml version=\"1.0\"?>\n" +
         std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<size_t>(xmlBufferLength(buffer.get())));
}

}  // namespace

std::string Caapi::Get(Field field) const {
  std::lock_guard guard(lock_);
  // Returns a copy, so the caller's text stays valid while another thread sets the field. A value
  // outside the array makes at() throw std::out_of_range.
  return fields_.at(field);
}

void Caapi::Set(Field field, std::string_view text) {
  std::lock_guard guard(lock_);
  fields_.at(field) = text;
}

void Caapi::SetExclusionList(ExclusionList* list) {
  std::lock_guard guard(lock_);
  // The lock covers the pointer, not the list behind it. Sends use the list after releasing the
  // lock, so it must stay alive until they have returned.
  exclusionList_ = list;
}

ExclusionList* Caapi::GetExclusionList() const {
  std::lock_guard guard(lock_);
  return exclusionList_;
}

void Caapi::SetHttpLimits(const HttpLimits& limits) {
  std::lock_guard guard(lock_);
  // PostRequest takes its own copy when it starts, so a change made during a request counts from
  // the next one.
  limits_ = limits;
}

// Returns 0 only when the upload was accepted and its answer applied. kExchangeFailed can also
// come after the server took the upload, when the answer cannot be read or carries an error.
int Caapi::SendWatchList(const Elements* elements) {
  try {
    const std::string body = BuildUpload(elements);
    // The copy on disk is not needed for the exchange: failing to write it is logged and the
    // upload goes on.
    if (!SaveToTempFile(kUploadCopy, body)) ReportLog(L"Caapi::SendWatchList(): no copy of the upload kept");
    std::string answer;
    const int result = PostRequest(GetCAServerURL(), body, answer);
    if (result != 0) {
      ReportLog(L"Caapi::SendWatchList(): the upload to " + s2ws(GetCAServerURL()) + L" failed with result " +
                std::to_wstring(result));
      return result;
    }
    HandleAnswer(answer);
    return 0;
  } catch (const std::exception& error) {
    ReportLog(L"*** Error caught exception in Caapi::SendWatchList(): ", &error);
    return kExchangeFailed;
  }
}

std::string Caapi::BuildUpload(const Elements* elements) const {
  XmlDocPtr doc(xmlNewDoc(X("1.0")));
  if (!doc) throw ca_error("Couldn't create xmlDoc");
  xmlNode* root = xmlNewDocNode(doc.get(), nullptr, X("ornvel"), nullptr);
  if (!root) throw ca_error("Couldn't create document root node");
  // Until this call the root is not part of the document; from here the document owns it and frees
  // it.
  xmlDocSetRootElement(doc.get(), root);
  root = xmlDocGetRootElement(doc.get());
  if (!root) throw ca_error("Couldn't find document root node!");
  AddHeader(root);
  // A null list gives a document with the header alone, while an empty list still gives a
  // "software.scanned" element without items.
  if (elements) AddScannedSoftware(root, *elements);
  return dumpDocument(doc.get());
}

void Caapi::AddHeader(xmlNode* root) const {
  std::array<std::string, kFieldCount> f;
  ExclusionList* list = nullptr;
  {
    // One snapshot under the lock, so the header cannot mix values from before and after a
    // concurrent change, and the list is asked for its date without the lock held.
    std::lock_guard guard(lock_);
    f = fields_;
    list = exclusionList_;
  }
  // Written as a plain attribute. The nodes in this tree carry no namespace, but a reader of the
  // text finds the root and its children in it.
  setAttribute(root, "xmlns", kUploadNamespace);
  setAttribute(root, "revision", "0");
  setAttribute(root, "clientPlatform", f[platform]);
  setAttribute(root, "clientVersion", f[clientVersion]);
  // The scan id, the machine id and the client type are left out while empty; the other fields are
  // written even when they hold nothing.
  if (!f[scanId].empty()) addText(root, "scanid", f[scanId]);
  addText(root, "timestamp", f[sendTimestamp]);

  xmlNode* authentication = addElement(root, "authentication");
  addText(authentication, "machinename", f[machineName]);
  if (!f[machineId].empty()) addText(authentication, "machineid", f[machineId]);
  // Without an exclusion list the element is still sent, with the list class's own "no date"
  // value.
  addText(authentication, "exclusionListDate", ws2s(list ? list->GetRevDate() : ExclusionList::kNoDate));

  xmlNode* profile = addElement(root, "systemProfile");
  addText(profile, "platform", f[platform]);
  addText(profile, "manufacturer", f[manufacturer]);
  addText(profile, "model", f[model]);
  xmlNode* os = addElement(profile, "operatingSystem");
  addText(os, "name", f[osName]);
  addText(os, "version", f[osVersion]);
  addText(os, "location", f[osLocation]);
  xmlNode* architecture = addElement(profile, "architecture");
  addText(architecture, "type", f[cpuType]);
  addText(architecture, "info", f[cpuInfo]);
  addText(architecture, "processors", f[cpuCount]);
  addText(profile, "physicalRam", f[physicalRam]);
  xmlNode* client = addElement(profile, "clientinfo");
  xmlNode* version = addText(client, "version", f[clientVersion]);
  if (!f[clientType].empty()) setAttribute(version, "type", f[clientType]);
  // Computed afresh from the program file at each upload, not taken from the match data
  // LoadProfile stores.
  setAttribute(addText(client, "matchdata", GetClientMatchData()), "type", "MD5");
  xmlNode* display = addElement(profile, "display");
  addText(display, "resolution", f[resolution]);
  addText(profile, "timestamp", f[sendTimestamp]);
}

void Caapi::AddScannedSoftware(xmlNode* root, const Elements& elements) const {
  xmlNode* scanned = addElement(root, "software.scanned");
  setAttribute(scanned, "revision", "0");
  for (const auto& element : elements) {
    // A null entry ends the list; elements after it are not sent.
    if (!element) break;
    if (element->IsExcluded()) continue;
    auto* parent = dynamic_cast<WatchListParentElement*>(element.get());
    // A parent without children has no file to report, so no item is opened for it. This and the
    // other skips come before addElement, as an item once added would stay in the document.
    if (parent && parent->GetChildCount() == 0) continue;
    auto* file = dynamic_cast<WatchListFileElement*>(element.get());
    if (!parent && !file) continue;

    xmlNode* item = addElement(scanned, "item");
    // The number is asked of the element, not counted here, so skipped elements do not renumber
    // those that follow.
    addText(item, "Sequence", std::to_string(element->GetSequenceNumber()));
    if (file) {
      AddFileInfo(item, *file);
      continue;
    }
    setAttribute(item, "holistic", "true");
    const std::string folder = ws2s(parent->GetTargetName());
    // "C:\App" becomes "C:\App\*" and "C:\" becomes "C:\*", without a doubled backslash. The empty
    // test comes first because back() on an empty string is undefined.
    addText(item, "PathName", folder + (!folder.empty() && folder.back() == '\\' ? "*" : "\\*"));
    addText(item, "CanUninstall", boolText(parent->HasUninstallString()));
    for (const auto& child : parent->GetChildren()) {
      // As in the outer list, a null child ends the children.
      if (!child) break;
      AddFileInfo(addElement(item, "element"), *child);
    }
  }
}

void Caapi::AddFileInfo(xmlNode* node, WatchListFileElement& file) const {
  // The details are filled in on demand, and this has to happen before the getters below read
  // them. It makes building an upload change the elements it is given.
  if (file.NeedsInfo()) file.FillInfo();
  addText(node, "Md5Id", file.GetMd5Id());
  setAttribute(addText(node, "SHA256Id", file.GetSha256Id()), "src", kFileSource);

  xmlNode* identity = addElement(node, "ProcessIdentity");
  addText(identity, "BaseName", ws2s(file.GetExeName()));
  addText(identity, "PathName", ws2s(file.GetTargetName()));
  // Up to four Version and two Name elements follow, told apart by "from". A file with only a
  // fixed file version gives a single Version element.
  addTextIfSet(identity, "Version", file.GetFixedFileVersion(), "FileVersion_FIXEDFILEINFO");
  addTextIfSet(identity, "Version", file.GetFixedProductVersion(), "ProductVersion_FIXEDFILEINFO");
  addTextIfSet(identity, "Version", file.GetFileVersionString(), "FileVersion_String");
  addTextIfSet(identity, "Version", file.GetProductVersionString(), "ProductVersion_String");
  addTextIfSet(identity, "Name", file.GetProductNameString(), "ProductName_String");
  addTextIfSet(identity, "Name", file.GetFileDescriptionString(), "FileDescription_String");

  addText(node, "ProgName", ws2s(file.GetProgName()));
  addText(node, "PackageName", ws2s(file.GetPackageName()));
  addTextIfSet(node, "InstallVers", file.GetInstallVers());
  addTextIfSet(node, "InstallVers2", file.GetInstallVers2());
  addTextIfSet(node, "InstallVers3", file.GetInstallVers3());
  addText(node, "Source", kFileSource);
  // The executable name and, below, the target path repeat BaseName and PathName of
  // ProcessIdentity, from the same getters.
  addText(node, "ExecutableName", ws2s(file.GetExeName()));
  addText(node, "CanUninstall", boolText(file.HasUninstallString()));
  addText(node, "ShortcutName", ws2s(file.GetShortcutName()));
  addText(node, "TargetName", ws2s(file.GetTargetName()));
}

int Caapi::PostRequest(const std::string& url, const std::string& body, std::string& answer) const {
  HttpLimits limits;
  {
    std::lock_guard guard(lock_);
    limits = limits_;
  }
  HttpAnswer reply;
  const int code = HttpRequest(url, body, {kContentType}, limits, reply);
  // A nonzero code means the request itself failed; it is passed on and `answer` stays untouched.
  if (code != 0) return code;
  answer = std::move(reply.body);
  if (reply.status == 200) return 0;
  // Another HTTP status becomes the result, so 404 returns 404. Status 0 must not be returned as
  // it is, since 0 means success to the caller.
  return reply.status ? static_cast<int>(reply.status) : kExchangeFailed;
}

void Caapi::HandleAnswer(std::string_view answer) {
  // Saved before parsing, so an answer that turns out to be unreadable is kept too.
  if (!SaveToTempFile(kAnswerCopy, answer)) ReportLog(L"Caapi::HandleAnswer(): no copy of the answer kept");
  std::string error;
  XmlDocPtr doc = ParseXml(answer, error);
  if (!doc) throw ca_error("Unreadable answer from the CA server: " + error);
  xmlNode* root = xmlDocGetRootElement(doc.get());
  // The checks that can refuse the answer as a whole run before the loop changes anything, so a
  // refused answer leaves fields and exclusion list as they were.
  CheckAnswerError(root);
  checkSettingSizes(root);
  ExclusionList* list = GetExclusionList();
  for (xmlNode* child = root->children; child; child = child->next) {
    if (!IsNamed(child, "status")) continue;
    // With several status elements, each is applied in document order and a later value replaces
    // an earlier one.
    ApplySettings(child->children);
    xmlNode* exclusion = FindChildElement(child, "exclusion");
    if (!exclusion) continue;
    // The list is not filled from this tree: the element is written to the list's file and
    // LoadFile reads it back, so the write has to come first.
    SaveExclusionList(exclusion, doc.get());
    if (list) list->LoadFile();
  }
}

void Caapi::CheckAnswerError(xmlNode* root) {
  xmlNode* error = FindChildElement(root, "Error");
  // FindChildElement gives null for a null node, so an answer without an Error element passes
  // through both lookups and returns below.
  xmlNode* message = FindChildElement(error, "ErrorMessage");
  if (!message) return;
  // Code "7" with the message "Busy" gives "CA server error 7: Busy".
  throw ca_error("CA server error " + GetAttributeText(error, "code") + ": " + GetNodeText(message));
}

void Caapi::ApplySettings(xmlNode* first) {
  // The values are collected first and assigned under one lock, so AddHeader's snapshot sees
  // either none or all of them. A setting the answer leaves out keeps its field; one that is
  // present but empty clears it.
  std::vector<std::pair<Field, std::string>> values;
  for (xmlNode* node = first; node; node = node->next) {
    for (const auto& [name, field] : kAnswerFields) {
      if (!IsNamed(node, name)) continue;
      values.emplace_back(field, GetNodeText(node));
      // The version always goes with the address: an element without the attribute clears the
      // version of an earlier answer.
      if (field == clientUpdateURL) values.emplace_back(clientUpdateVersion, GetAttributeText(node, "version"));
    }
  }
  std::lock_guard guard(lock_);
  for (auto& [field, text] : values) fields_[field] = std::move(text);
}

void Caapi::SaveExclusionList(xmlNode* exclusion, xmlDoc* doc) {
  ExclusionList* list = GetExclusionList();
  // Without a list there is no file path to write to, so the element is ignored.
  if (!list) return;
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), xmlBufferFree);
  if (!buffer) throw ca_error("Couldn't keep the exclusion list");
  xmlNodeDump(buffer.get(), doc, exclusion, 0, 0);
  const std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                         static_cast<size_t>(xmlBufferLength(buffer.get())));
  // With no text dumped, the file on disk is left alone instead of being emptied.
  if (text.empty()) return;
  // A failed write is only logged, so the rest of the answer still takes effect.
  if (!SaveStringToFile(list->GetFilePath(), text.data(), static_cast<int>(text.size())))
    ReportLog(L"Caapi::SaveExclusionList(): cannot write " + list->GetFilePath());
}

void Caapi::LoadProfile() {
  SetMachineName(ws2s(GetComputerDnsName()));
  // An answer's "set-machine-id" lands in this same field, so later uploads of this object carry
  // it without another load.
  SetMachineId(ws2s(GetStringSetting(setting::MachineId)));
  SetPlatform("Windows");
  SetManufacturer(ws2s(GetComputerManufacturer()));
  SetModel(ws2s(GetComputerModel()));
  SetOsName(ws2s(TrimOsCaption()));

  Wick_Profile profile;
  // Only a stored 1 turns this on; 0, 2 or other numbers leave it off. It is set before the
  // profile is asked for its values.
  profile.SetIncludeSysInfo(GetDwordSetting(setting::IncludeSysInfo) == 1);
  SetOsVersion(ws2s(profile.GetOsVersionString()));
  SetOsLocation(ws2s(profile.GetWindowsFolder()));
  SetCpuType(ws2s(profile.GetProcessorInfo()));
  SetCpuInfo(ws2s(profile.GetProcessorIdentifier()));
  SetCpuCount(ws2s(profile.GetProcessorCount()));
  SetPhysicalRam(ws2s(profile.GetPhysicalMemory()));
  SetResolution(ws2s(profile.GetScreenResolution()));

  SetClientType("Kiv");
  SetClientVersion(GetModuleVersion());
  SetMatchData(GetClientMatchData());
  // The send time is fixed here, not when the upload is posted, so a second send without a new
  // load or set repeats it.
  SetSendTimestamp(ws2s(FormatIsoTime(0)));
  // This is the id SaveProfile stored from an earlier answer's newScanId. An id received now is
  // therefore sent only after a save and another load.
  SetScanId(ws2s(GetStringSetting(setting::ScanId)));
  SetTimestamp(ws2s(profile.GetTimeStamp()));
  SetCAServerURL(caServerUrl());
}

void Caapi::SaveProfile() const {
  // Each field is fetched with its own short lock, and the registry is written without it. An
  // empty home page leaves the stored one; an empty new scan id deletes ScanId.
  for (const SavedValue& value : kSavedValues) {
    const std::string text = Get(value.field);
    if (!text.empty())
      SetStringSetting(value.setting.name, s2ws(text));
    else if (value.deleteWhenEmpty)
      DeleteProductValue(value.setting.name);
  }
}

bool SaveToTempFile(const std::wstring& name, std::string_view data) {
  const std::wstring folder = plat::TempFolder();
  // The names are fixed, so each exchange replaces the copies of the one before. Without a
  // temporary folder this returns false and writes nothing.
  return !folder.empty() && plat::WriteFileAtomic(plat::JoinPath(folder, name), data);
}

std::string GetClientMatchData() {
  const std::string digest = FileMd5Text(GetModulePath());
  // An empty digest means the program file gave no hash; the constant takes its place so that the
  // upload still has match data.
  return digest.empty() ? kClientMatchFallback : digest;
}
