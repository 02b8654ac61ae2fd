// The stand-in catalogue service (Vexil) under "/vexil": the scan report of
// an upload and the out-of-date report of a machine, worked out from the
// inventory that the stand-in CA server received. A small catalogue names
// products by the file name of their program; an uploaded item whose program
// the catalogue knows is reported, out of date when its uploaded version is
// lower than the catalogue's.
//
//   GET /vexil/getScanReport?scanId=ID
//   GET /vexil/installed/outOfDateReport?machineId=ID
//
// Answers are written without indentation: the client compares status and
// boolean texts untrimmed. Failure on demand: a scripted run of scan states,
// an error document or a raw body, and requests held until released.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace standin {

class CaServer;

// One product of the catalogue.
struct CatalogueEntry {
  std::string executable;  // the program's file name, any case
  int32_t productId = 0;
  int32_t versionId = 0;  // the catalogue's id of its current version
  std::string name;
  std::string version;  // dotted numbers
  std::string releaseDate;
  std::string downloadUrl;  // "{base}" stands for the server's address
  int32_t downloadSize = 0;
  std::string checksum;
  std::string license = "free";
  bool installable = true;
  bool silentInstallable = false;
  // The task list's "SilentSwitches" of a silent install.
  std::string silentSwitches = "/S";
  bool autoUpdate = false;
};

// One product of an out-of-date report, as the service works it out.
struct ReportedProduct {
  int32_t seq = 0;
  bool outOfDate = false;
  bool uninstallable = false;
  std::string installedVersion;
  CatalogueEntry entry;
};

class VexilServer {
 public:
  static constexpr char kPrefix[] = "/vexil";

  VexilServer(httplib::Server& http, std::function<std::string()> baseUrl, const CaServer& ca);
  ~VexilServer();
  VexilServer(const VexilServer&) = delete;
  VexilServer& operator=(const VexilServer&) = delete;

  // A few well-known programs.
  static std::vector<CatalogueEntry> DefaultCatalogue();
  void SetCatalogue(std::vector<CatalogueEntry> catalogue);
  std::vector<CatalogueEntry> Catalogue() const;

  // The statuses the scan report answers, one a request; the last one
  // repeats. Default: "COMPLETE".
  void SetScanStates(std::vector<std::string> statuses);
  // The next `count` answers of the endpoint ("getScanReport" or
  // "installed/outOfDateReport") are an error document, or this body as it is.
  void AnswerError(const std::string& endpoint, int code, const std::string& message, int count = 1);
  void AnswerRaw(const std::string& endpoint, const std::string& body, int count = 1);

  // While held, requests wait until Release (or the server stops).
  void Hold();
  void Release();
  // Requests waiting now.
  int Waiting() const;

  // The products of the machine's last full upload that the catalogue knows,
  // in ascending sequence id; nullopt when the machine uploaded no inventory.
  std::optional<std::vector<ReportedProduct>> Report(const std::string& machineId) const;
  // Dotted versions compared number by number (missing numbers count as 0):
  // negative, 0 or positive.
  static int CompareVersions(const std::string& a, const std::string& b);

 private:
  struct Override {
    std::string endpoint;
    std::string body;
    int count = 0;
  };
  bool TakeOverride(const std::string& endpoint, std::string& body);
  void WaitWhileHeld();
  void ServeScanReport(const httplib::Request& req, httplib::Response& res);
  void ServeOutOfDateReport(const httplib::Request& req, httplib::Response& res);

  std::function<std::string()> baseUrl_;
  const CaServer& ca_;
  mutable std::mutex lock_;
  std::condition_variable released_;
  std::vector<CatalogueEntry> catalogue_;
  std::vector<std::string> scanStates_{"COMPLETE"};
  size_t nextState_ = 0;
  std::vector<Override> overrides_;
  bool held_ = false;
  int waiting_ = 0;
};

}  // namespace standin
