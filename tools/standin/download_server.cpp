/*
 * Serves registered files over HTTP and acts out the faults asked for by name. Handle records the
 * request, settles the status, range, declared length and drop point under the lock, and copies
 * them with the body into a shared Answer. httplib then calls Stream repeatedly with a growing
 * offset; it works from that copy without the lock, so a slow transfer neither blocks other
 * requests nor changes when the file is replaced. The speed cap, byte count and shutdown flag are
 * atomics for the same reason.
 */
#include "download_server.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace standin {
namespace {

constexpr size_t kChunk = 16384;

// "bytes=a-" or "bytes=a-b" as [from, last]; false for anything else.
bool parseRange(const std::string& header, int64_t size, int64_t& from, int64_t& last) {
  const std::string prefix = "bytes=";
  if (header.rfind(prefix, 0) != 0) return false;
  const std::string spec = header.substr(prefix.size());
  const size_t dash = spec.find('-');
  // A dash in front is the suffix form, "bytes=-500"; it is not taken as a range, so the whole
  // file is sent.
  if (dash == std::string::npos || dash == 0) return false;
  from = std::atoll(spec.substr(0, dash).c_str());
  const std::string end = spec.substr(dash + 1);
  // With a size of 1000, both "bytes=200-" and "bytes=200-5000" end at 999. The start is not
  // checked here; Handle compares it with the size.
  last = end.empty() ? size - 1 : std::min<int64_t>(std::atoll(end.c_str()), size - 1);
  return true;
}

}  // namespace

DownloadServer::DownloadServer(httplib::Server& http, std::function<std::string()> baseUrl)
    : baseUrl_(std::move(baseUrl)) {
  // The name may contain slashes but not be empty. The handler captures this object, which must
  // outlive the server's use of the route.
  http.Get(std::string(kPrefix) + "/(.+)",
           [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
}

std::string DownloadServer::Url(const std::string& name) const { return baseUrl_() + kPrefix + "/" + name; }

void DownloadServer::AddFile(const std::string& name, DownloadFile file) {
  std::lock_guard guard(lock_);
  files_[name] = std::move(file);
}

void DownloadServer::AddRedirect(const std::string& name, const std::string& location, const std::string& setCookie) {
  std::lock_guard guard(lock_);
  redirects_[name] = {location, setCookie};
}

void DownloadServer::SetSpeedLimit(int64_t bytesPerSecond) { speedLimit_ = bytesPerSecond; }

void DownloadServer::DropAfter(const std::string& name, size_t bytes, int count) {
  std::lock_guard guard(lock_);
  // Replaces a demand still pending for the name; the counts do not add up.
  drops_[name] = Demand{static_cast<int64_t>(bytes), count};
}

void DownloadServer::DeclareLength(const std::string& name, int64_t length, int count) {
  std::lock_guard guard(lock_);
  lengths_[name] = Demand{length, count};
}

std::vector<DownloadRequest> DownloadServer::Requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

// The caller must hold lock_. With a count of 2, two answers take the value and the second erases
// the demand; without a demand, value is left as it was.
bool DownloadServer::TakeDemand(std::map<std::string, Demand>& demands, const std::string& name, int64_t& value) {
  const auto it = demands.find(name);
  if (it == demands.end()) return false;
  value = it->second.value;
  if (--it->second.count <= 0) demands.erase(it);
  return true;
}

void DownloadServer::Handle(const httplib::Request& req, httplib::Response& res) {
  const std::string name = req.matches[1];
  auto answer = std::make_shared<Answer>();
  std::string disposition;
  {
    std::lock_guard guard(lock_);
    // Recorded before any look-up, so redirects and unknown names are listed too.
    requests_.push_back({name, req.get_header_value("Range"), req.get_header_value("Cookie"),
                         req.get_header_value("User-Agent")});
    // A redirect wins over a file of the same name.
    if (const auto redirect = redirects_.find(name); redirect != redirects_.end()) {
      res.status = 302;
      res.set_header("Location", redirect->second.first);
      if (!redirect->second.second.empty()) res.set_header("Set-Cookie", redirect->second.second + "; Path=/");
      res.set_content("<html>moved</html>", "text/html");
      return;
    }
    const auto file = files_.find(name);
    if (file == files_.end()) {
      res.status = 404;
      res.set_content("not here", "text/plain");
      return;
    }
    answer->body = file->second.body;
    disposition = file->second.dispositionName;
    const auto size = static_cast<int64_t>(answer->body.size());
    int64_t from = 0, last = size - 1;
    if (!file->second.ignoreRange && req.has_header("Range") &&
        parseRange(req.get_header_value("Range"), size, from, last)) {
      if (from >= size) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
      }
      res.status = 206;
      res.set_header("Content-Range",
                     "bytes " + std::to_string(from) + "-" + std::to_string(last) + "/" + std::to_string(size));
    } else {
      res.status = 200;
      from = 0;
    }
    answer->from = from;
    // Both bounds are inclusive: 200 to 299 is 100 bytes, and an empty file (0 to -1) gives 0.
    answer->length = last - from + 1;
    // Demands are taken last, so a 302, 404 or 416 does not use one up.
    if (!TakeDemand(lengths_, name, answer->declared)) answer->declared = answer->length;
    if (!TakeDemand(drops_, name, answer->dropAfter)) answer->dropAfter = -1;
  }
  if (!disposition.empty()) res.set_header("Content-Disposition", "attachment; filename=\"" + disposition + "\"");
  // The provider below is given no length, so the client sees this number, whether or not it
  // matches the body.
  res.set_header("Content-Length", std::to_string(answer->declared));
  answer->start = std::chrono::steady_clock::now();
  res.set_content_provider("application/octet-stream", [this, answer](size_t offset, httplib::DataSink& sink) {
    return Stream(*answer, offset, sink);
  });
}

bool DownloadServer::Stream(const Answer& answer, size_t offset, httplib::DataSink& sink) {
  int64_t toSend = std::min(answer.length, answer.declared);
  if (answer.dropAfter >= 0) toSend = std::min(toSend, answer.dropAfter);
  const auto sent = static_cast<int64_t>(offset);
  if (sent >= toSend) {
    // For a body of 1000 bytes, a declared 1500 sends 1000 and then breaks off here, while a
    // declared 400 sends 400 and ends normally.
    if (toSend < answer.declared) return false;  // drops the connection
    sink.done();
    return true;
  }
  size_t chunk = static_cast<size_t>(std::min<int64_t>(kChunk, toSend - sent));
  if (const int64_t limit = speedLimit_; limit > 0) {
    // A twentieth of a second's allowance per write keeps the flow even; the minimum of 1 lets a
    // tiny cap still progress.
    chunk = std::min<size_t>(chunk, static_cast<size_t>(std::max<int64_t>(limit / 20, 1)));
    // The moment by which the bytes already sent were allowed: 5000 bytes at 20000 a second are
    // due 250 ms after the start. Counting from the start keeps small delays from adding up.
    const auto due = answer.start + std::chrono::microseconds(sent * 1000000 / limit);
    while (std::chrono::steady_clock::now() < due) {
      if (shutdown_) return false;
      // Short sleeps let a shutdown be noticed within about 20 ms.
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          std::chrono::milliseconds(20), due - std::chrono::steady_clock::now()));
    }
  }
  if (shutdown_ || !sink.write(answer.body.data() + answer.from + sent, chunk)) return false;
  bytesSent_ += static_cast<int64_t>(chunk);
  return true;
}

}  // namespace standin
