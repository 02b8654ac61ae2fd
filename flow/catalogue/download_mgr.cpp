#include "catalogue/download_mgr.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/helpers.h"
#include "catalogue/download_settings.h"

namespace {

constexpr char kUserAgent[] = "Harlo";
constexpr char kNoFileName[] = "Incomplete URL, no file name provided";
constexpr char kCannotOpen[] = "Failed to open file for writing";
constexpr char kNoUniqueName[] = "Could not create unique file name";
constexpr char kTooManyRedirects[] = "Too many redirects";
constexpr char kFallbackName[] = "download";
constexpr int kMaxCopies = 99;
constexpr auto kPaceSlice = std::chrono::milliseconds(50);

// Downloads may be long: a generous total time-out, and a stall (below one
// byte a second for five minutes) ends the transfer.
HttpLimits downloadLimits() {
  HttpLimits limits;
  limits.totalTimeout = std::chrono::hours(12);
  limits.lowSpeedLimit = 1;
  limits.lowSpeedTime = std::chrono::seconds(300);
  return limits;
}

int64_t steadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && upper(text.substr(0, prefix.size())) == upper(prefix);
}

bool isHttpUrl(std::string_view url) { return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://"); }

std::string trimmedEnd(std::string text, std::string_view characters) {
  while (!text.empty() && characters.find(text.back()) != std::string_view::npos) text.pop_back();
  return text;
}

// Windows takes the part before the first dot, without its trailing blanks
// and dots, as the device whatever extension follows.
bool isDeviceName(const std::string& name) {
  const std::string stem = trimmedEnd(upper(name.substr(0, name.find('.'))), " .");
  static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* d : devices)
    if (stem == d) return true;
  if (stem.rfind("COM", 0) != 0 && stem.rfind("LPT", 0) != 0) return false;
  // COM0 to COM9, and the superscript digits Windows also takes: ¹ ² ³.
  static const char* const numbers[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                                        "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  for (const char* n : numbers)
    if (stem.compare(3, std::string::npos, n) == 0) return true;
  return false;
}

// At most kLongestFileName bytes: the stem is cut (never inside a UTF-8
// character) and a short extension kept.
std::string shortened(const std::string& name) {
  if (name.size() <= kLongestFileName) return name;
  const size_t dot = name.rfind('.');
  const std::string extension =
      dot != std::string::npos && name.size() - dot <= kLongestFileName / 8 ? name.substr(dot) : std::string();
  size_t keep = kLongestFileName - extension.size();
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return trimmedEnd(name.substr(0, keep), " .") + extension;
}

std::string_view trimLineEnd(std::string_view text) {
  const size_t end = text.find_first_of("\r\n");
  return end == std::string_view::npos ? text : text.substr(0, end);
}

std::string_view skipBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// The token up to one of the stop characters.
std::string_view token(std::string_view text, const char* stops) {
  return text.substr(0, std::min(text.size(), text.find_first_of(stops)));
}

// The file name of `Content-Disposition: attachment; filename="x"`; empty
// for any other form.
std::string dispositionFileName(std::string_view value) {
  value = skipBlanks(value);
  const std::string_view kind = token(value, " \t;");
  if (upper(kind) != "ATTACHMENT") return {};
  value.remove_prefix(kind.size());
  value = value.substr(std::min(value.size(), value.find_first_not_of(" \t;")));
  const std::string_view key = token(value, " \t=");
  if (upper(key) != "FILENAME") return {};
  value.remove_prefix(key.size());
  value = value.substr(std::min(value.size(), value.find_first_not_of(" \t=")));
  value = value.substr(std::min(value.size(), value.find_first_not_of(" \t\"'")));
  return std::string(token(value, "\"'"));
}

// "bytes a-b/total" gives total; -1 when it is not there.
int64_t contentRangeTotal(std::string_view value) {
  const size_t slash = value.rfind('/');
  if (slash == std::string_view::npos) return -1;
  const std::string total(value.substr(slash + 1));
  char* end = nullptr;
  const long long n = std::strtoll(total.c_str(), &end, 10);
  return end != total.c_str() && n >= 0 ? n : -1;
}

struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

// ---- file names ----

std::string SanitizeFileName(const std::string& name) {
  const size_t cut = name.find_last_of("/\\");
  const std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  std::string clean;
  for (char c : base) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) continue;
    clean += c;
  }
  clean = trimmedEnd(clean, " .");
  clean.erase(0, clean.find_first_not_of(' '));
  clean = shortened(clean);
  if (clean.empty() || isDeviceName(clean)) return kFallbackName;
  return clean;
}

bool IsFileInFolder(const std::string& folder, const std::string& path) {
  if (folder.empty() || path.size() <= folder.size() || !startsWithNoCase(path, folder)) return false;
  const std::string name = path.substr(folder.size());
  return SanitizeFileName(name) == name;
}

std::string FileNameFromUrl(const std::string& url) {
  std::string_view path(url);
  path = path.substr(0, path.find_first_of("?#"));
  if (const size_t scheme = path.find("://"); scheme != std::string_view::npos) {
    const size_t start = path.find('/', scheme + 3);
    if (start == std::string_view::npos) return {};
    path.remove_prefix(start);
  }
  return std::string(path.substr(path.rfind('/') + 1));
}

std::string EffectiveUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t slash = url.find('/', scheme + 3);
  if (slash == std::string::npos) return url;
  return PercentDecode(std::string_view(url).substr(0, slash + 1)) + url.substr(slash + 1);
}

// ---- DownloadRecord ----

size_t DownloadRecord::OnWrite(char* data, size_t size, size_t count, void* user) {
  return static_cast<DownloadRecord*>(user)->Write(data, size * count);
}

size_t DownloadRecord::OnHeader(char* line, size_t size, size_t count, void* user) {
  return static_cast<DownloadRecord*>(user)->Header(line, size * count);
}

int DownloadRecord::OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<DownloadRecord*>(user)->stop_ ? 1 : 0;
}

std::string DownloadRecord::GetUrl() const {
  std::lock_guard guard(lock_);
  return url_;
}

std::string DownloadRecord::GetFilePath() const {
  std::lock_guard guard(lock_);
  return filePath_;
}

std::string DownloadRecord::GetErrorText() const {
  std::lock_guard guard(lock_);
  return errorText_;
}

DownloadState DownloadRecord::GetState() const {
  std::lock_guard guard(lock_);
  return state_;
}

int64_t DownloadRecord::GetTotalSize() const {
  std::lock_guard guard(lock_);
  return totalSize_;
}

int64_t DownloadRecord::GetBytesDone() const {
  std::lock_guard guard(lock_);
  return bytesDone_;
}

void DownloadRecord::RequestStop() { stop_ = true; }

void DownloadRecord::Detach() {
  std::lock_guard guard(lock_);
  observer_.reset();
}

bool DownloadRecord::FailedAtStart() const {
  std::lock_guard guard(lock_);
  return failedAtStart_;
}

bool DownloadRecord::ChooseFileNameLocked(const std::string& rawName) {
  if (rawName.empty()) return true;
  const std::string name = SanitizeFileName(rawName);
  for (int copy = 0;; ++copy) {
    const std::string candidate = copy == 0 ? name : "copy" + std::to_string(copy) + "-" + name;
    const std::string path = folder_ + candidate;
    // A name that cannot be created at all is kept: the first data then
    // reports that the file cannot be opened.
    if (file_.CreateNew(s2ws(path)) != plat::AppendFile::Result::Exists) {
      filePath_ = path;
      return true;
    }
    if (name.size() > kLongestFileName || copy >= kMaxCopies) {
      filePath_.clear();
      errorText_ = kNoUniqueName;
      return false;
    }
  }
}

void DownloadRecord::ReleaseNameLocked() {
  if (bytesDone_ != 0) return;
  const bool reserved = file_.IsOpen();
  file_.Close();
  if (reserved) plat::DeleteFileAt(s2ws(filePath_));
  filePath_.clear();
}

bool DownloadRecord::ReopenLocked() {
  if (filePath_.empty()) return ChooseFileNameLocked(FileNameFromUrl(url_));
  if (!file_.OpenExisting(s2ws(filePath_))) {
    // The partial file went away: start again under the same name, or
    // under a new one when someone else took it meanwhile.
    bytesDone_ = 0;
    if (file_.CreateNew(s2ws(filePath_)) == plat::AppendFile::Result::Exists) {
      filePath_.clear();
      return ChooseFileNameLocked(FileNameFromUrl(url_));
    }
    return true;
  }
  const auto info = plat::GetFileInfo(s2ws(filePath_));
  bytesDone_ = info ? static_cast<int64_t>(info->size) : 0;
  resumeFrom_ = bytesDone_;
  return true;
}

void DownloadRecord::ResetAnswerLocked() {
  httpStatus_ = 0;
  statusText_.clear();
  contentLength_ = -1;
  rangeTotal_ = -1;
  location_ = false;
  dataSeen_ = false;
}

size_t DownloadRecord::Write(const char* data, size_t bytes) {
  {
    std::lock_guard guard(lock_);
    if (stop_) return 0;
    // The body of a redirect is not kept: the file is for the target's.
    if (httpStatus_ >= 300 && httpStatus_ < 400 && location_) return bytes;
    if (filePath_.empty()) {
      errorText_ = kNoFileName;
      return 0;
    }
    if (!file_.IsOpen()) {
      errorText_ = kCannotOpen;
      return 0;
    }
    if (!dataSeen_) {
      dataSeen_ = true;
      if (resumeFrom_ > 0 && httpStatus_ == 200) {
        // The server ignored the range and sends the whole file: start over.
        if (!file_.Truncate()) {
          errorText_ = kCannotOpen;
          return 0;
        }
        bytesDone_ = resumeFrom_ = totalSize_ = 0;
      }
      if (totalSize_ == 0)
        totalSize_ = rangeTotal_ >= 0 ? rangeTotal_ : (contentLength_ >= 0 ? resumeFrom_ + contentLength_ : 0);
    }
    if (!file_.Append(std::string_view(data, bytes))) return 0;
    bytesDone_ += static_cast<int64_t>(bytes);
  }
  ReportProgress();
  Pace(static_cast<int64_t>(bytes));
  return bytes;
}

void DownloadRecord::Pace(int64_t bytes) {
  if (!pacer_) return;
  const auto due = pacer_->Take(bytes, std::chrono::steady_clock::now());
  for (auto now = std::chrono::steady_clock::now(); now < due && !stop_; now = std::chrono::steady_clock::now())
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPaceSlice, due - now));
}

// ---- SpeedPacer ----

void SpeedPacer::SetCap(int64_t bytesPerSecond) {
  std::lock_guard guard(lock_);
  if (bytesPerSecond == cap_) return;
  cap_ = std::max<int64_t>(bytesPerSecond, 0);
  bytes_ = 0;
}

int64_t SpeedPacer::Cap() const {
  std::lock_guard guard(lock_);
  return cap_;
}

SpeedPacer::Clock::time_point SpeedPacer::Take(int64_t bytes, Clock::time_point now) {
  std::lock_guard guard(lock_);
  if (cap_ <= 0) return now;
  auto due = [this] { return start_ + std::chrono::microseconds(bytes_ * 1000000 / cap_); };
  if (bytes_ == 0 || due() + std::chrono::seconds(1) < now) {
    start_ = now;
    bytes_ = 0;
  }
  bytes_ += bytes;
  return due();
}

void DownloadRecord::ReportProgress() {
  std::shared_ptr<DownloadObserver> observer;
  int64_t rate = 0, done = 0, total = 0;
  {
    std::lock_guard guard(lock_);
    observer = observer_.lock();
    if (!observer) return;
    const int64_t seconds = steadySeconds() - startTime_;
    done = bytesDone_;
    total = totalSize_;
    rate = seconds >= 1 ? done / seconds : done;
  }
  observer->OnDownloadProgress(rate, done, total);
}

size_t DownloadRecord::Header(const char* line, size_t bytes) {
  const std::string_view text = trimLineEnd(std::string_view(line, bytes));
  std::lock_guard guard(lock_);
  if (text.rfind("HTTP/", 0) == 0) {
    ResetAnswerLocked();
    const size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return bytes;
    statusText_ = std::string(skipBlanks(text.substr(blank)));
    httpStatus_ = std::atoi(statusText_.substr(0, 3).c_str());
    if (httpStatus_ >= 400) {
      errorText_ = statusText_;
      return 0;
    }
    return bytes;
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return bytes;
  const std::string name = upper(text.substr(0, colon));
  const std::string_view value = skipBlanks(text.substr(colon + 1));
  if (name == "CONTENT-LENGTH") {
    const long long n = std::atoll(std::string(value).c_str());
    contentLength_ = n >= 0 ? n : -1;
  } else if (name == "CONTENT-RANGE") {
    rangeTotal_ = contentRangeTotal(value);
  } else if (name == "LOCATION") {
    location_ = true;
  } else if (name == "SET-COOKIE") {
    cookie_ = std::string(token(value, ";"));
  } else if (name == "CONTENT-DISPOSITION" && httpStatus_ >= 200 && httpStatus_ < 300 && bytesDone_ == 0) {
    // Renamed only while the file holds nothing: a resumed file keeps its name.
    const std::string fileName = dispositionFileName(value);
    if (fileName.empty()) return bytes;
    ReleaseNameLocked();
    if (!ChooseFileNameLocked(fileName)) return 0;
  }
  return bytes;
}

// ---- downloadMgr ----

downloadMgr::downloadMgr() : limits_(downloadLimits()) { InitHttpLibrary(); }

downloadMgr::~downloadMgr() {
  std::vector<std::thread> threads;
  std::vector<DownloadHandle> records;
  {
    std::unique_lock guard(mutex_);
    runState_ = Stopped;
    for (const auto& r : records_)
      if (r->threadActive_) r->RequestStop();
    idle_.wait(guard, [this] { return running_ == 0; });
    threads.swap(finished_);
    for (const auto& r : records_)
      if (r->thread_.joinable()) threads.push_back(std::move(r->thread_));
    records.swap(records_);
  }
  for (auto& t : threads) t.join();
  for (const auto& r : records) {
    std::lock_guard guard(r->lock_);
    r->file_.Close();
    if (r->deleteOnExit_ && !r->filePath_.empty()) plat::DeleteFileAt(s2ws(r->filePath_));
  }
}

DownloadHandle downloadMgr::AddDownload(const std::string& url, std::weak_ptr<DownloadObserver> observer,
                                        bool deleteOnExit, const std::string& partialFile) {
  JoinFinished();
  DownloadHandle record(new DownloadRecord());
  record->url_ = url.substr(std::min(url.size(), url.find_first_not_of(" \t\r\n")));
  record->observer_ = std::move(observer);
  record->deleteOnExit_ = deleteOnExit;
  bool resume = false;
  {
    std::lock_guard guard(mutex_);
    records_.insert(records_.begin(), record);
    if (IsFileInFolder(folder_, partialFile)) {
      record->filePath_ = partialFile;
      resume = true;
    }
  }
  StartTransfer(record, resume);
  return record;
}

void downloadMgr::ResumeDownload(const DownloadHandle& record) {
  JoinFinished();
  if (record && Owns(record.get())) StartTransfer(record, true);
}

void downloadMgr::StartTransfer(const DownloadHandle& r, bool resume) {
  std::lock_guard guard(mutex_);
  if (runState_ != Working) return;
  {
    std::lock_guard recordGuard(r->lock_);
    // A transfer that is queued or under way goes on as it is.
    if (r->state_ == DownloadQueued || r->state_ == DownloadRunning) return;
    r->errorText_.clear();
    r->failedAtStart_ = false;
    r->folder_ = folder_;
    r->resumeFrom_ = 0;
    bool named = true;
    if (!isHttpUrl(r->url_)) {
      r->errorText_ = curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL);
      named = false;
    } else if (resume) {
      named = r->ReopenLocked();
    } else {
      r->totalSize_ = r->bytesDone_ = 0;
      named = r->ChooseFileNameLocked(FileNameFromUrl(r->url_));
    }
    if (!named) {
      r->file_.Close();
      r->state_ = DownloadError;
      r->failedAtStart_ = true;
      return;
    }
    r->stop_ = false;
    r->pacer_ = pacer_;
    r->state_ = DownloadQueued;
  }
  ++queued_;
  StartQueuedLocked();
}

void downloadMgr::StartQueuedLocked() {
  if (runState_ != Working) return;
  for (const auto& r : records_) {
    if (running_ >= std::max(maxRunning_, 1)) return;
    if (r->threadActive_) continue;  // its last transfer is still ending
    {
      std::lock_guard recordGuard(r->lock_);
      if (r->state_ != DownloadQueued) continue;
      r->state_ = DownloadRunning;
    }
    --queued_;
    ++running_;
    if (r->thread_.joinable()) finished_.push_back(std::move(r->thread_));
    r->threadActive_ = true;
    r->thread_ = std::thread([this, r] { Transfer(r); });
  }
}

void downloadMgr::Transfer(const DownloadHandle& r) {
  HttpLimits limits;
  std::string url, cookie;
  {
    std::lock_guard guard(mutex_);
    limits = limits_;
  }
  {
    std::lock_guard guard(r->lock_);
    r->errorText_.clear();
    url = EffectiveUrl(r->url_);
  }
  int code = CURLE_OK;
  for (int hops = 0;; ++hops) {
    std::string redirect;
    code = Perform(*r, url, cookie, limits, redirect);
    std::lock_guard guard(r->lock_);
    const bool redirected = r->httpStatus_ >= 300 && r->httpStatus_ < 400 && r->location_ && !redirect.empty();
    if (code != CURLE_OK || r->stop_ || !redirected) break;
    if (hops + 1 > kMaxRedirects) {
      r->errorText_ = kTooManyRedirects;
      break;
    }
    url = r->url_ = redirect;
    cookie = r->cookie_;
    if (r->bytesDone_ == 0) {
      // Named again after the target, unless a resumed file is being filled.
      // A target without a file name of its own gets the default one.
      r->ReleaseNameLocked();
      const std::string name = FileNameFromUrl(url);
      if (!r->ChooseFileNameLocked(name.empty() ? kFallbackName : name)) break;
    }
  }
  Finish(r, code);
}

int downloadMgr::Perform(DownloadRecord& r, const std::string& url, const std::string& cookie,
                         const HttpLimits& limits, std::string& redirect) {
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return CURLE_FAILED_INIT;
  CURL* h = curl.get();
  ApplyHttpDefaults(h, limits);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, DownloadRecord::OnWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, DownloadRecord::OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, DownloadRecord::OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &r);
  if (!cookie.empty()) curl_easy_setopt(h, CURLOPT_COOKIE, cookie.c_str());
  std::string range;
  {
    std::lock_guard guard(r.lock_);
    r.ResetAnswerLocked();
    r.startTime_ = steadySeconds();
    // Small reads, so that the pace holds closely to the cap.
    if (const int64_t cap = r.pacer_ ? r.pacer_->Cap() : 0; cap > 0)
      curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(std::clamp<int64_t>(cap / 10, 1024, 16384)));
    if (r.resumeFrom_ > 0) range = std::to_string(r.resumeFrom_) + "-";
  }
  if (!range.empty()) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  const CURLcode code = curl_easy_perform(h);
  char* target = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) redirect = target;
  return code;
}

std::shared_ptr<DownloadObserver> DownloadRecord::SettleLocked(int code) {
  const bool reserved = file_.IsOpen();
  file_.Close();
  if (stop_) {
    state_ = DownloadStopped;
    return nullptr;  // a stop reports no end
  }
  if (code != CURLE_OK && errorText_.empty()) errorText_ = curl_easy_strerror(static_cast<CURLcode>(code));
  if (errorText_.empty() && (httpStatus_ < 200 || httpStatus_ >= 300))
    errorText_ = statusText_.empty() ? "No answer from the server" : statusText_;
  state_ = errorText_.empty() ? DownloadComplete : DownloadError;
  // A failure before any data leaves no empty file behind.
  if (state_ == DownloadError && bytesDone_ == 0 && reserved) plat::DeleteFileAt(s2ws(filePath_));
  return observer_.lock();
}

void downloadMgr::Finish(const DownloadHandle& r, int code) {
  {
    std::shared_ptr<DownloadObserver> observer;
    {
      std::lock_guard guard(r->lock_);
      observer = r->SettleLocked(code);
    }
    // Called with no lock held, and let go before the manager's mutex is taken.
    if (observer) observer->OnDownloadFinished();
  }
  // The thread's last step: it joins the transfer threads that ended
  // before it, and leaves its own for the next one (or the manager) to join.
  std::vector<std::thread> ended;
  {
    std::lock_guard guard(mutex_);
    --running_;
    r->threadActive_ = false;
    ended.swap(finished_);
    if (r->thread_.joinable()) finished_.push_back(std::move(r->thread_));
    StartQueuedLocked();
    idle_.notify_all();
  }
  for (std::thread& thread : ended) thread.join();
}

void downloadMgr::JoinFinished() {
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(mutex_);
    threads.swap(finished_);
    const auto self = std::find_if(threads.begin(), threads.end(),
                                   [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
    if (self != threads.end()) {
      finished_.push_back(std::move(*self));
      threads.erase(self);
    }
  }
  for (auto& t : threads) t.join();
}

void downloadMgr::StopAll() {
  std::lock_guard guard(mutex_);
  if (runState_ != Working) return;
  runState_ = Stopped;
  for (const auto& r : records_)
    if (r->threadActive_) r->RequestStop();
}

std::string downloadMgr::GetDownloadFolder() const {
  std::lock_guard guard(mutex_);
  return folder_;
}

void downloadMgr::SetDownloadFolder(const std::string& folder) {
  std::lock_guard guard(mutex_);
  folder_ = folder;
  if (folder_.empty() || folder_.back() != '\\') folder_ += '\\';
}

DownloadState downloadMgr::GetState(const DownloadRecord* record) const {
  return record ? record->GetState() : DownloadStopped;
}

bool downloadMgr::Owns(const DownloadRecord* record) const {
  std::lock_guard guard(mutex_);
  return std::any_of(records_.begin(), records_.end(), [record](const DownloadHandle& r) { return r.get() == record; });
}

downloadMgr::RunState downloadMgr::GetRunState() const {
  std::lock_guard guard(mutex_);
  return runState_;
}

int downloadMgr::GetRunningCount() const {
  std::lock_guard guard(mutex_);
  return running_;
}

int downloadMgr::GetQueuedCount() const {
  std::lock_guard guard(mutex_);
  return queued_;
}

void downloadMgr::ApplySettings(const DownloadSettings& settings) {
  std::lock_guard guard(mutex_);
  maxRunning_ = std::max(settings.maxRunning, 1);
  limited_ = settings.limited;
  limit_ = settings.limit;
  pacer_->SetCap(SpeedCapLocked());
}

void downloadMgr::SetMaxRunning(int count) {
  std::lock_guard guard(mutex_);
  maxRunning_ = std::max(count, 1);
}

void downloadMgr::SetBandwidth(bool limited, int kilobytesPerSecond) {
  std::lock_guard guard(mutex_);
  limited_ = limited;
  limit_ = kilobytesPerSecond;
  pacer_->SetCap(SpeedCapLocked());
}

int64_t downloadMgr::SpeedCap() const {
  std::lock_guard guard(mutex_);
  return SpeedCapLocked();
}

int64_t downloadMgr::SpeedCapLocked() const {
  if (!limited_ || limit_ <= 0) return 0;
  return static_cast<int64_t>(limit_) * 1024;
}

void downloadMgr::SetHttpLimits(const HttpLimits& limits) {
  std::lock_guard guard(mutex_);
  limits_ = limits;
}
