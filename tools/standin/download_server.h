// The stand-in download server under "/downloads": files served whole or by
// byte range, at a speed it can cap, with redirects that set a cookie, a
// Content-Disposition name, and on demand a connection dropped part way, a
// wrong Content-Length or a Range request answered with the whole file.
//
//   GET /downloads/<name>   200 with the file, or 206 for "Range: bytes=a-"
//                           or "bytes=a-b"; 416 past the end; 404 unknown
//
// Every request is recorded with its Range, Cookie and User-Agent headers.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace standin {

struct DownloadFile {
  std::string body;
  // Sent as `Content-Disposition: attachment; filename="<name>"` when set.
  std::string dispositionName;
  // Answers a Range request with 200 and the whole file.
  bool ignoreRange = false;
};

struct DownloadRequest {
  std::string name;  // the path after "/downloads/"
  std::string range;
  std::string cookie;
  std::string userAgent;
};

class DownloadServer {
 public:
  static constexpr char kPrefix[] = "/downloads";

  DownloadServer(httplib::Server& http, std::function<std::string()> baseUrl);
  DownloadServer(const DownloadServer&) = delete;
  DownloadServer& operator=(const DownloadServer&) = delete;

  // "<base>/downloads/<name>"
  std::string Url(const std::string& name) const;

  void AddFile(const std::string& name, DownloadFile file);
  // "/downloads/<name>" answers 302 with this Location (absolute or
  // relative) and, when given, this Set-Cookie value.
  void AddRedirect(const std::string& name, const std::string& location, const std::string& setCookie = "");
  // Caps every answer's body at this many bytes a second; 0 lifts the cap.
  void SetSpeedLimit(int64_t bytesPerSecond);
  // The next `count` answers for the name stop after `bytes` bytes of body
  // and drop the connection.
  void DropAfter(const std::string& name, size_t bytes, int count = 1);
  // The next `count` answers for the name declare this Content-Length while
  // sending the true body (a longer one ends early, a shorter one is cut).
  void DeclareLength(const std::string& name, int64_t length, int count = 1);

  std::vector<DownloadRequest> Requests() const;
  // Bytes of body sent so far, over every answer.
  int64_t BytesSent() const { return bytesSent_; }
  // Ends every answer in progress (the server is stopping).
  void Shutdown() { shutdown_ = true; }

 private:
  struct Demand {
    int64_t value;
    int count;
  };
  struct Answer {
    std::chrono::steady_clock::time_point start;
    std::string body;
    int64_t from = 0;
    int64_t length = 0;  // bytes of body to send
    int64_t declared = 0;
    int64_t dropAfter = -1;
  };

  void Handle(const httplib::Request& req, httplib::Response& res);
  // The value of a pending demand for the name, used once.
  static bool TakeDemand(std::map<std::string, Demand>& demands, const std::string& name, int64_t& value);
  bool Stream(const Answer& answer, size_t offset, httplib::DataSink& sink);

  std::function<std::string()> baseUrl_;
  mutable std::mutex lock_;
  std::map<std::string, DownloadFile> files_;
  std::map<std::string, std::pair<std::string, std::string>> redirects_;
  std::map<std::string, Demand> drops_;
  std::map<std::string, Demand> lengths_;
  std::vector<DownloadRequest> requests_;
  std::atomic<int64_t> speedLimit_{0};
  std::atomic<int64_t> bytesSent_{0};
  std::atomic<bool> shutdown_{false};
};

}  // namespace standin
