// The CA server client and the client settings it keeps (Caapi): the machine
// profile and software inventory upload, the settings answer, and the client
// profile that keeps those settings in the registry between runs.
//
// One Caapi is created by the service core at start-up: LoadProfile fills it
// from the registry and the machine, SendWatchList uploads (header only at
// start, the whole inventory after a scan) and applies the answer, and
// SaveProfile writes the answer's settings back after a successful exchange.
//
// Every field is a UTF-8 text behind the object's lock: the scan thread
// writes while the main thread reads, and each getter returns a copy.
#pragma once

#include <libxml/tree.h>

#include <array>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/http.h"

class ExclusionList;
class WatchListElement;
class WatchListFileElement;

// An upload that could not be built or an answer that reports an error or
// cannot be read. Thrown and caught inside the client.
class ca_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The fields of the client settings: (accessor stem, field).
#define CAAPI_FIELDS(X)                        \
  X(CAServerURL, caServerURL)                  \
  X(MachineId, machineId)                      \
  X(MachineName, machineName)                  \
  X(NewScanId, newScanId)                      \
  X(ProgressPage, progressPage)                \
  X(HomePage, homePage)                        \
  X(HelpPage, helpPage)                        \
  X(VexilLinkURL, vexilLinkURL)                \
  X(Search, search)                            \
  X(RegisterPromo, registerPromo)              \
  X(PlusPromo, plusPromo)                      \
  X(UninstallPage, uninstallPage)              \
  X(ClientUpdateURL, clientUpdateURL)          \
  X(ClientUpdateVersion, clientUpdateVersion)  \
  X(UiURL, uiURL)                              \
  X(Platform, platform)                        \
  X(Manufacturer, manufacturer)                \
  X(Model, model)                              \
  X(OsName, osName)                            \
  X(OsVersion, osVersion)                      \
  X(OsLocation, osLocation)                    \
  X(CpuType, cpuType)                          \
  X(CpuInfo, cpuInfo)                          \
  X(CpuCount, cpuCount)                        \
  X(PhysicalRam, physicalRam)                  \
  X(Resolution, resolution)                    \
  X(ClientType, clientType)                    \
  X(ClientVersion, clientVersion)              \
  X(MatchData, matchData)                      \
  X(Timestamp, timestamp)                      \
  X(SendTimestamp, sendTimestamp)              \
  X(ScanId, scanId)

class Caapi {
 public:
  // The result of an exchange that failed on our side or was refused by the
  // server's answer (the transport gives 0, an HTTP status or libcurl's code).
  static constexpr int kExchangeFailed = -1;
  // The namespace of the upload document.
  static constexpr char kUploadNamespace[] = "urn:kestrane:quenlo:ornvel";

  enum Field : size_t {
#define CAAPI_ENUM(stem, field) field,
    CAAPI_FIELDS(CAAPI_ENUM)
#undef CAAPI_ENUM
        kFieldCount
  };

  Caapi() = default;
  Caapi(const Caapi&) = delete;
  Caapi& operator=(const Caapi&) = delete;

  std::string Get(Field field) const;
  void Set(Field field, std::string_view text);
#define CAAPI_ACCESSORS(stem, field)                          \
  std::string Get##stem() const { return Get(field); }        \
  void Set##stem(std::string_view text) { Set(field, text); }
  CAAPI_FIELDS(CAAPI_ACCESSORS)
#undef CAAPI_ACCESSORS

  // The service core's exclusion list (not owned): its date goes with every
  // upload, and the answer's list replaces its file.
  void SetExclusionList(ExclusionList* list);
  ExclusionList* GetExclusionList() const;

  // The time-outs of the upload (tests shorten them).
  void SetHttpLimits(const HttpLimits& limits);

  // ---- the upload ----

  // The inventory: the watch list's elements in the order of its path-keyed
  // map (WatchList::GetElements). Every file goes up as an item with its
  // sequence id (0 for a file of a product folder, which also goes up inside
  // its folder's item).
  using Elements = std::vector<std::shared_ptr<WatchListElement>>;

  // Uploads the profile, and the inventory when `elements` is given, and
  // applies the answer. 0 when the server answered 200 with settings that
  // were applied; kExchangeFailed when the document could not be built or the
  // answer reports an error or cannot be read (nothing is then applied);
  // otherwise the HTTP status or libcurl's code, and nothing changes.
  int SendWatchList(const Elements* elements);

  // The upload document (serialised XML 1.0, UTF-8) as SendWatchList sends it.
  std::string BuildUpload(const Elements* elements) const;
  void AddHeader(xmlNode* root) const;
  void AddScannedSoftware(xmlNode* root, const Elements& elements) const;
  void AddFileInfo(xmlNode* parent, WatchListFileElement& file) const;
  // One POST of the document: 0 for status 200 (the answer in `answer`), else
  // the status or libcurl's code.
  int PostRequest(const std::string& url, const std::string& body, std::string& answer) const;

  // ---- the answer ----

  // Keeps a copy of the raw answer, then applies it; throws ca_error for an
  // answer that cannot be read or reports an error, with nothing applied.
  void HandleAnswer(std::string_view answer);
  // Throws ca_error with the text of the root's first Error/ErrorMessage.
  static void CheckAnswerError(xmlNode* root);
  // Applies the settings among `first` and its following siblings.
  void ApplySettings(xmlNode* first);
  // Writes the exclusion element over the exclusion list's file.
  void SaveExclusionList(xmlNode* exclusion, xmlDoc* doc);

  // ---- the client profile ----

  // Fills the fields from the registry and the machine.
  void LoadProfile();
  // Writes the answer's settings under the product key.
  void SaveProfile() const;

 private:
  mutable std::mutex lock_;
  std::array<std::string, kFieldCount> fields_;
  ExclusionList* exclusionList_ = nullptr;
  HttpLimits limits_;
};

// Writes the bytes to the file of that name in the user's temporary folder
// (inside the machine root), replacing it. False when it cannot be written.
bool SaveToTempFile(const std::wstring& name, std::string_view data);

// The MD5 text of the main program's file, or the fixed fallback text when
// the file cannot be read.
std::string GetClientMatchData();
inline constexpr char kClientMatchFallback[] = "98765432101FEDCBAm9n8b7v6c5x4z3l2";
