/*
 * Asks the catalogue service for a report by GET, parses the XML answer and turns it into a result
 * code or into records of a product list. Each request runs in two halves: the get function
 * fetches the body, and its Read function works on that body alone, so it can be run on any text
 * without the network. Both begin with a helper that returns an empty optional for "go on" and a
 * value for "end with this result".
 */
#include "catalogue/reports.h"

#include <optional>

#include "base/xml.h"
#include "catalogue/caapi.h"
#include "catalogue/vexil.h"

namespace vexil {
namespace {

constexpr char kInProgress[] = "IN_PROGRESS";
constexpr char kComplete[] = "COMPLETE";
constexpr char kFailedPrefix[] = "FAILED:";

// Fetches a report's body. nullopt when there is an answer to read;
// otherwise the result the request ends with.
std::optional<int32_t> fetchReport(const std::string& path, const Params& params, std::string& body) {
  const std::string url = MakeUrl(path, params);
  if (url.empty()) {
    SetLastError("No vexil URL");
    return kReportFailed;
  }
  // Any nonzero return counts as a failed request, and no error text is set at this point.
  if (HttpGet(url, body) != 0) return kRequestFailed;
  return std::nullopt;
}

// Parses a report's body. nullopt with `doc` set when there is a document
// to read; otherwise the result the report ends with.
std::optional<int32_t> parseReport(std::string_view body, XmlDocPtr& doc) {
  // Caught ahead of the parser, so that an empty answer gets a reason of its own instead of
  // "Malformed XML".
  if (body.empty()) {
    SetLastError("No response data");
    return kReportFailed;
  }
  std::string parseError;
  doc = ParseXml(body, parseError);
  if (!doc) {
    SetLastError("Malformed XML");
    return kReportFailed;
  }
  // A body that parses can still be refused here, before any payload is looked for.
  if (CheckErrorDocument(xmlDocGetRootElement(doc.get()))) return kReportFailed;
  return std::nullopt;
}

// The text of the first Status inside the root's ScanReport children.
std::optional<std::string> findStatus(xmlNode* root) {
  // A ScanReport without a Status does not end the search, so a later one can still answer. A
  // Status with no text does end it, and is then read as an unknown status.
  for (xmlNode* report = root->children; report; report = report->next) {
    if (!IsNamed(report, "ScanReport")) continue;
    if (xmlNode* status = FindChildElement(report, "Status")) return GetNodeText(status);
  }
  return std::nullopt;
}

// The two installable flags sit inside Current in the XML but on the record itself, which is why
// the whole record is passed in.
void readCurrent(xmlNode* current, ProductRecord& record) {
  VersionInfo& v = record.current;
  v.id = GetAttributeInt(current, "id");
  v.name = GetNodeText(FindChildElement(current, "Name"));
  v.versionString = GetNodeText(FindChildElement(current, "VersionString"));
  v.releaseDate = GetNodeText(FindChildElement(current, "ReleaseDate"));
  xmlNode* download = FindChildElement(current, "Download");
  v.downloadSize = GetAttributeInt(download, "size");
  v.downloadUrl = GetNodeText(download);
  v.checksum = GetNodeText(FindChildElement(current, "Checksum"));
  v.license = GetNodeText(FindChildElement(current, "License"));
  record.installable = GetNodeBool(FindChildElement(current, "Installable"));
  record.silentInstallable = GetNodeBool(FindChildElement(current, "SilentInstallable"));
}

// Fields that the report does not carry, such as the alternate version, keep their defaults.
// Should there be several Current children, each overwrites the one before.
ProductRecord readProduct(xmlNode* product) {
  ProductRecord record;
  record.seq = GetAttributeInt(product, "seq");
  record.outOfDate = GetAttributeBool(product, "outOfDate");
  record.id = GetAttributeInt(product, "id");
  record.uninstallable = GetAttributeBool(product, "uninstallable");
  record.autoUpdate = GetAttributeBool(product, "autoUpdate");
  record.outOfDateDisplay = GetAttributeText(product, "outOfDateDisplay");
  for (xmlNode* child = product->children; child; child = child->next)
    if (IsNamed(child, "Current")) readCurrent(child, record);
  return record;
}

// Asks for presence only, so that a count or a sequence id of 0 still counts as given.
bool hasAttribute(xmlNode* node, const char* name) {
  return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

void readSoftware(xmlNode* software, ProductList& list, const ReportedProductContext& context) {
  // An absent count leaves the earlier value in place, and with several Software elements the last
  // one given stays.
  if (hasAttribute(software, "installed")) SetInstalledCount(GetAttributeInt(software, "installed"));
  if (hasAttribute(software, "outOfDate")) SetOutOfDateCount(GetAttributeInt(software, "outOfDate"));
  // Products are added as they are met, so those ahead of one without a seq stay in the list.
  for (xmlNode* product = software->children; product; product = product->next) {
    if (!IsNamed(product, "Product")) continue;
    // A product without its sequence id ends this Software element.
    if (!hasAttribute(product, "seq")) return;
    list.AddReportedProduct(readProduct(product), context);
  }
}

}  // namespace

int32_t getScanReport(const std::string& scanId) {
  std::string body;
  // The fetch result is returned as it is, and its numbers fit ScanState: kRequestFailed is 0 like
  // kScanInProgress, so a failed GET reads as "poll again", and kReportFailed is 3 like
  // kScanUnknown.
  if (auto failed = fetchReport("getScanReport", {{"scanId", scanId}}, body)) return *failed;
  return ReadScanReport(body);
}

int32_t ReadScanReport(std::string_view body) {
  XmlDocPtr doc;
  if (auto failed = parseReport(body, doc)) return *failed;
  const auto status = findStatus(xmlDocGetRootElement(doc.get()));
  if (!status) return kScanUnknown;
  if (*status == kInProgress) return kScanInProgress;
  if (*status == kComplete) return kScanComplete;
  // With a start of 0, rfind tests the beginning only: "FAILED:disk" matches, "Scan FAILED:" does
  // not. The text behind the colon is not kept.
  if (status->rfind(kFailedPrefix, 0) == 0) {
    SetLastError("Scan failed");
    return kScanFailed;
  }
  SetLastError("Unknown vexil status: " + *status);
  return kScanUnknown;
}

int32_t getOutOfDateReport(ProductList& list, const std::string& machineId, const ReportedProductContext& context) {
  std::string body;
  if (auto failed = fetchReport("installed/outOfDateReport", {{"machineId", machineId}}, body)) return *failed;
  // Saved before it is parsed, so that a malformed answer leaves its copy too.
  if (!body.empty()) SaveToTempFile(L"InstalledProductReport.xml", body);
  return ReadOutOfDateReport(body, list, context);
}

// Adds to the list without clearing it, and a failure leaves it untouched, since the failing
// returns all come before the first product. A report with no Software element is still kReportOk.
int32_t ReadOutOfDateReport(std::string_view body, ProductList& list, const ReportedProductContext& context) {
  XmlDocPtr doc;
  if (auto failed = parseReport(body, doc)) return *failed;
  xmlNode* report = FindChildElement(xmlDocGetRootElement(doc.get()), "InstalledProductReport");
  if (!report) {
    SetLastError("No InstalledProductReport");
    return kReportFailed;
  }
  for (xmlNode* software = report->children; software; software = software->next)
    if (IsNamed(software, "Software")) readSoftware(software, list, context);
  return kReportOk;
}

}  // namespace vexil
