// The stand-in CA server: takes the inventory upload (POST of the ornvel
// document to /cgi-bin/wickcheck.fcgi), checks it against the protocol,
// keeps it for tests, and answers with the client's settings. A machine that
// sends no machine id gets a new one; a full upload (with software.scanned)
// gets a new scan id. Failure on demand: an error document, a raw body
// (malformed or hostile XML), a delay before the answer.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// The settings the answer carries; an unset one is left out of the answer.
// "{base}" in a value stands for the server's base address.
struct CaSettings {
  std::optional<std::string> machineId;  // unset: the machine's own, or a new one
  std::optional<std::string> scanId;     // unset: a new one for a full upload
  std::optional<std::string> uiUrl;
  std::optional<std::string> clientVexil;
  std::optional<std::string> homePage;
  std::optional<std::string> helpPage;
  std::optional<std::string> search;
  std::optional<std::string> progressPage;
  std::optional<std::string> uninstallPage;
  std::optional<std::string> registerPromo;
  std::optional<std::string> plusPromo;
  std::optional<std::string> clientUpdateUrl;
  std::optional<std::string> clientUpdateVersion;  // the version attribute
  std::optional<std::string> exclusion;            // the <exclusion> element's XML
};

// One upload as received.
struct CaUpload {
  std::string body;
  std::string contentType;
  bool full = false;                  // carried software.scanned
  std::string machineId;              // sent in authentication/machineid
  std::vector<std::string> problems;  // where it breaks the protocol; empty when sound
};

class CaServer {
 public:
  static constexpr char kPath[] = "/cgi-bin/wickcheck.fcgi";

  // Serves kPath on `http`; page addresses are given under `baseUrl()`.
  CaServer(httplib::Server& http, std::function<std::string()> baseUrl);
  ~CaServer();
  CaServer(const CaServer&) = delete;
  CaServer& operator=(const CaServer&) = delete;

  // What the next answers carry. The defaults: the UI, help and home pages
  // and the catalogue service under the base address ("{base}/ui/" ...).
  void SetSettings(const CaSettings& settings);
  CaSettings Settings() const;

  // The next `count` answers are an error document with this code and text.
  void AnswerError(int code, const std::string& message, int count = 1);
  // The next `count` answers are this body as it is (status 200).
  void AnswerRaw(const std::string& body, int count = 1);
  // Every answer waits this long first (released when the server stops).
  void SetDelay(std::chrono::milliseconds delay);
  // Releases every waiting answer at once and makes later ones wait no more.
  void CancelWaits();

  std::vector<CaUpload> Uploads() const;

  // The protocol check of an upload body, also for tests.
  static CaUpload Inspect(const std::string& body, const std::string& contentType);

 private:
  struct Override {
    std::string body;
    int count = 0;
  };
  void Serve(const httplib::Request& req, httplib::Response& res);
  std::string SettingsAnswer(const CaUpload& upload);
  void Wait();

  std::function<std::string()> baseUrl_;
  mutable std::mutex lock_;
  std::condition_variable released_;
  bool cancelled_ = false;
  CaSettings settings_;
  Override override_;
  std::chrono::milliseconds delay_{0};
  std::vector<CaUpload> uploads_;
  int nextMachine_ = 1;
  int nextScan_ = 1;
};

}  // namespace standin
