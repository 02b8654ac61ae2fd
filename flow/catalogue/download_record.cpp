/*
 * Carries out one download: asks for the URL with libcurl, follows redirects itself, and appends
 * the body to a file it has reserved under a free name. Run repeats Perform for each hop; during a
 * hop libcurl calls Header, which reads the answer and may rename the file, and Write, which
 * stores the data, reports progress and keeps the pace. SettleLocked then turns what was gathered
 * into the final state. Methods ending in Locked expect lock_ to be held, while Perform and the
 * observer's calls must run without it, since the callbacks and the getters take it. The written_
 * identity tells the download's own file from another one under the same name.
 */
#include "catalogue/download_record.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "base/helpers.h"
#include "catalogue/download_file_name.h"
#include "catalogue/speed_pacer.h"

namespace {

constexpr char kUserAgent[] = "Harlo";
constexpr char kNoFileName[] = "Incomplete URL, no file name provided";
constexpr char kCannotOpen[] = "Failed to open file for writing";
constexpr char kNoUniqueName[] = "Could not create unique file name";
constexpr char kTooManyRedirects[] = "Too many redirects";
constexpr int kMaxCopies = 99;
// The longest single sleep while pacing, and so about the longest a stop request waits there.
constexpr auto kPaceSlice = std::chrono::milliseconds(50);

// The steady clock does not jump when the system time is set, so the elapsed time behind the rate
// cannot turn negative.
int64_t steadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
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
  if (UpperCase(kind) != "ATTACHMENT") return {};
  value.remove_prefix(kind.size());
  value = value.substr(std::min(value.size(), value.find_first_not_of(" \t;")));
  const std::string_view key = token(value, " \t=");
  if (UpperCase(key) != "FILENAME") return {};
  value.remove_prefix(key.size());
  value = value.substr(std::min(value.size(), value.find_first_not_of(" \t=")));
  // Skips the opening quote, so that the token below ends at the closing one: filename="a.zip"
  // gives a.zip.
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

size_t DownloadRecord::OnWrite(char* data, size_t size, size_t count, void* user) {
  return static_cast<DownloadRecord*>(user)->Write(data, size * count);
}

size_t DownloadRecord::OnHeader(char* line, size_t size, size_t count, void* user) {
  return static_cast<DownloadRecord*>(user)->Header(line, size * count);
}

// A nonzero result makes libcurl abort the transfer. It also calls this while no data arrives, so
// a stop gets through on a silent connection, where Write is not reached.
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

// Only raises the flag, without taking lock_. OnProgress, Write and Pace look at it, and
// SettleLocked turns it into DownloadStopped.
void DownloadRecord::RequestStop() { stop_ = true; }

void DownloadRecord::Discard() {
  std::lock_guard guard(lock_);
  stop_ = true;
  // While the transfer runs, the deletion is left to SettleLocked, which does it once the file is
  // closed.
  if (state_ == DownloadRunning)
    discard_ = true;  // the transfer writes to the file until it ends
  else
    DeleteOwnFileLocked();
}

std::optional<plat::FileIdentity> DownloadRecord::GetFileIdentity() const {
  std::lock_guard guard(lock_);
  return file_.IsOpen() ? file_.Identity() : written_;
}

void DownloadRecord::CloseFileLocked() {
  // The identity has to be read before the file is closed. It is what a later resume or deletion
  // compares with the file then found under the name.
  if (file_.IsOpen()) written_ = file_.Identity();
  file_.Close();
}

void DownloadRecord::DeleteOwnFileLocked() {
  CloseFileLocked();
  // Deletes by identity and not by name alone, so a file that someone else has put under this name
  // stays.
  if (!filePath_.empty() && written_) plat::DeleteFileIfSame(s2ws(filePath_), *written_);
  filePath_.clear();
  written_.reset();
  bytesDone_ = 0;
}

void DownloadRecord::Detach() {
  std::lock_guard guard(lock_);
  observer_.reset();
}

bool DownloadRecord::FailedAtStart() const {
  std::lock_guard guard(lock_);
  return failedAtStart_;
}

// Reserves the name by creating the file at once, so two downloads of the same name cannot both
// take it. An empty name counts as success and reserves nothing: a Content-Disposition header or a
// redirect may still bring one, and otherwise Write reports the missing name with the first data.
bool DownloadRecord::ChooseFileNameLocked(const std::string& rawName) {
  if (rawName.empty()) return true;
  const std::string name = SanitizeFileName(rawName);
  for (int copy = 0;; ++copy) {
    // For "a.zip" the names tried are "a.zip", "copy1-a.zip", "copy2-a.zip" and so on up to
    // "copy99-a.zip".
    const std::string candidate = copy == 0 ? name : "copy" + std::to_string(copy) + "-" + name;
    const std::string path = folder_ + candidate;
    // A name that cannot be created at all is kept: the first data then
    // reports that the file cannot be opened.
    if (file_.CreateNew(s2ws(path)) != plat::AppendFile::Result::Exists) {
      filePath_ = path;
      written_ = file_.Identity();
      return true;
    }
    if (name.size() > kLongestFileName || copy >= kMaxCopies) {
      filePath_.clear();
      errorText_ = kNoUniqueName;
      return false;
    }
  }
}

// Gives the reserved name back before another is chosen, so the empty file does not stay behind.
// Once data has been written the name is kept.
void DownloadRecord::ReleaseNameLocked() {
  if (bytesDone_ != 0) return;
  if (file_.IsOpen()) {
    DeleteOwnFileLocked();
  } else {
    filePath_.clear();
    written_.reset();
  }
}

// Finds the file to go on with, and sets resumeFrom_ only when the download's own file was opened
// again. In the other cases the download starts from zero.
bool DownloadRecord::ReopenLocked() {
  if (filePath_.empty()) return ChooseFileNameLocked(FileNameFromUrl(url_));
  const std::wstring path = s2ws(filePath_);
  using Reopen = plat::AppendFile::Reopen;
  // Without a recorded identity, an existing file cannot be shown to be ours and counts as Other,
  // while a free name counts as Missing.
  const Reopen reopened = written_ ? file_.OpenExisting(path, *written_)
                                   : (plat::GetFileIdentity(path) ? Reopen::Other : Reopen::Missing);
  if (reopened == Reopen::Opened) {
    bytesDone_ = static_cast<int64_t>(written_->size);
    resumeFrom_ = bytesDone_;
    return true;
  }
  // The partial file went away: start again under the same name, or under
  // a new one when someone else took it meanwhile. Another file under the
  // name is not ours: it is left as it is.
  bytesDone_ = 0;
  written_.reset();
  if (reopened == Reopen::Missing && file_.CreateNew(path) == plat::AppendFile::Result::Created) {
    written_ = file_.Identity();
    return true;
  }
  filePath_.clear();
  return ChooseFileNameLocked(FileNameFromUrl(url_));
}

// Forgets the previous answer. It runs before each request and at each status line, because one
// request can bring several answers, such as an interim 100 before the 200. The cookie is left
// out, since the next hop of a redirect needs it.
void DownloadRecord::ResetAnswerLocked() {
  httpStatus_ = 0;
  statusText_.clear();
  contentLength_ = -1;
  rangeTotal_ = -1;
  location_ = false;
  dataSeen_ = false;
}

// Returning anything other than the number of bytes received makes libcurl end the transfer with a
// write error, so each return of 0 below is a deliberate stop. Where errorText_ is set first,
// SettleLocked keeps that text instead of libcurl's.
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
      // A server that honours the range answers 206. With a 200 the body starts at byte 0, and
      // appending it to the old part would spoil the file.
      if (resumeFrom_ > 0 && httpStatus_ == 200) {
        // The server ignored the range and sends the whole file: start over.
        if (!file_.Truncate()) {
          errorText_ = kCannotOpen;
          return 0;
        }
        // totalSize_ is cleared as well, so that the step below works it out again from this
        // answer.
        bytesDone_ = resumeFrom_ = totalSize_ = 0;
      }
      // The total from Content-Range comes first. Without it, resuming at 1000 with a
      // Content-Length of 500 gives 1500, as that header counts only the part being sent. With
      // neither header the total stays 0.
      if (totalSize_ == 0)
        totalSize_ = rangeTotal_ >= 0 ? rangeTotal_ : (contentLength_ >= 0 ? resumeFrom_ + contentLength_ : 0);
    }
    if (!file_.Append(std::string_view(data, bytes))) return 0;
    bytesDone_ += static_cast<int64_t>(bytes);
  }
  // Both calls come after lock_ is released: ReportProgress takes it again, and sleeping in Pace
  // with it held would block the getters.
  ReportProgress();
  Pace(static_cast<int64_t>(bytes));
  return bytes;
}

void DownloadRecord::Pace(int64_t bytes) {
  if (!pacer_) return;
  // The pacer is shared by the running transfers, so the time it gives back depends on what the
  // others have taken too.
  const auto due = pacer_->Take(bytes, std::chrono::steady_clock::now());
  for (auto now = std::chrono::steady_clock::now(); now < due && !stop_; now = std::chrono::steady_clock::now())
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPaceSlice, due - now));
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
    // The average since this request began, not the current speed: 5000 bytes after 2 seconds give
    // 2500. Within the first second the byte count itself is reported, which also avoids a
    // division by zero. Bytes already in a resumed file are counted in.
    rate = seconds >= 1 ? done / seconds : done;
  }
  observer->OnDownloadProgress(rate, done, total);
}

// libcurl calls this once for each header line. A status line starts a new answer, and the headers
// after it fill the fields that Write, Run and SettleLocked read.
size_t DownloadRecord::Header(const char* line, size_t bytes) {
  const std::string_view text = trimLineEnd(std::string_view(line, bytes));
  std::lock_guard guard(lock_);
  if (text.rfind("HTTP/", 0) == 0) {
    ResetAnswerLocked();
    const size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return bytes;
    statusText_ = std::string(skipBlanks(text.substr(blank)));
    // "HTTP/1.1 404 Not Found" leaves "404 Not Found" as the status text and 404 as the status.
    httpStatus_ = std::atoi(statusText_.substr(0, 3).c_str());
    if (httpStatus_ >= 400) {
      // The transfer is ended here, before the error page's body could be written into the file.
      // The status text is stored first, so that it becomes the reported error.
      errorText_ = statusText_;
      return 0;
    }
    return bytes;
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return bytes;
  const std::string name = UpperCase(text.substr(0, colon));
  const std::string_view value = skipBlanks(text.substr(colon + 1));
  if (name == "CONTENT-LENGTH") {
    const long long n = std::atoll(std::string(value).c_str());
    contentLength_ = n >= 0 ? n : -1;
  } else if (name == "CONTENT-RANGE") {
    rangeTotal_ = contentRangeTotal(value);
  } else if (name == "LOCATION") {
    location_ = true;
  } else if (name == "SET-COOKIE") {
    // Keeps the name and value without the attributes: "id=5; Path=/" gives "id=5". With several
    // such headers the last one wins.
    cookie_ = std::string(token(value, ";"));
  } else if (name == "CONTENT-DISPOSITION" && httpStatus_ >= 200 && httpStatus_ < 300 && bytesDone_ == 0) {
    // Renamed only while the file holds nothing: a resumed file keeps its name.
    const std::string fileName = dispositionFileName(value);
    if (fileName.empty()) return bytes;
    // The name taken from the URL is released before the new one is reserved. Otherwise its empty
    // file would stay in the folder, and the same name sent again by the server would end up as a
    // "copy1-" file.
    ReleaseNameLocked();
    if (!ChooseFileNameLocked(fileName)) return 0;
  }
  return bytes;
}

// Follows redirects by hand, one Perform per hop, so that the file can be renamed and the cookie
// passed on in between. A failure found here leaves its reason in errorText_ while the code may
// still be CURLE_OK, so the code alone does not show success.
int DownloadRecord::Run(const HttpLimits& limits) {
  std::string url, cookie;
  {
    std::lock_guard guard(lock_);
    errorText_.clear();
    url = EffectiveUrl(url_);
  }
  int code = CURLE_OK;
  for (int hops = 0;; ++hops) {
    std::string redirect;
    code = Perform(url, cookie, limits, redirect);
    // Taken only after Perform, whose callbacks lock the same mutex, and released at the end of
    // each round before the next request.
    std::lock_guard guard(lock_);
    const bool redirected = httpStatus_ >= 300 && httpStatus_ < 400 && location_ && !redirect.empty();
    if (code != CURLE_OK || stop_ || !redirected) break;
    // The first redirect is met with hops at 0, so exactly kMaxRedirects of them are followed
    // before the next one is an error.
    if (hops + 1 > kMaxRedirects) {
      errorText_ = kTooManyRedirects;
      break;
    }
    // The target replaces the record's own URL, so a later resume asks there directly.
    url = url_ = redirect;
    cookie = cookie_;
    if (bytesDone_ == 0) {
      // Named again after the target, unless a resumed file is being filled.
      // A target without a file name of its own gets the default one.
      ReleaseNameLocked();
      const std::string name = FileNameFromUrl(url);
      if (!ChooseFileNameLocked(name.empty() ? kFallbackFileName : name)) break;
    }
  }
  return code;
}

// Makes one request on a handle of its own, so nothing carries over between hops except what is
// passed in. With a speed cap the receive buffer holds a tenth of a second's data, within 1024 to
// 16384 bytes: a cap of 102400 gives 10240.
int DownloadRecord::Perform(const std::string& url, const std::string& cookie, const HttpLimits& limits,
                            std::string& redirect) {
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return CURLE_FAILED_INIT;
  CURL* h = curl.get();
  ApplyHttpDefaults(h, limits);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  if (!cookie.empty()) curl_easy_setopt(h, CURLOPT_COOKIE, cookie.c_str());
  std::string range;
  {
    std::lock_guard guard(lock_);
    // If the connection fails no status line arrives, and without this Run and SettleLocked would
    // judge the attempt by the status of the previous one.
    ResetAnswerLocked();
    startTime_ = steadySeconds();
    // Small reads, so that the pace holds closely to the cap.
    if (const int64_t cap = pacer_ ? pacer_->Cap() : 0; cap > 0)
      curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(std::clamp<int64_t>(cap / 10, 1024, 16384)));
    // An open-ended range: "1000-" asks for everything from byte 1000 on.
    if (resumeFrom_ > 0) range = std::to_string(resumeFrom_) + "-";
  }
  if (!range.empty()) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  const CURLcode code = curl_easy_perform(h);
  char* target = nullptr;
  // The text belongs to the curl handle and goes with it when this method returns, so it is
  // copied.
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) redirect = target;
  return code;
}

// Closes the file and fixes the final state, in that order, so the recorded identity covers all
// that was written. Returns the observer to be told, or null, and leaves the call to Finish, which
// makes it without lock_.
std::shared_ptr<DownloadObserver> DownloadRecord::SettleLocked(int code) {
  // Has to be read before the close below, after which the file would no longer count as open.
  const bool reserved = file_.IsOpen();
  CloseFileLocked();
  // Checked before the code, since a stop makes libcurl return an error that is no failure of the
  // download. Unless it was discarded, the partial file stays and can be resumed.
  if (stop_) {
    state_ = DownloadStopped;
    if (std::exchange(discard_, false)) DeleteOwnFileLocked();
    return nullptr;  // a stop reports no end
  }
  // A reason stored by a callback or by Run says more than libcurl's general text and is kept.
  if (code != CURLE_OK && errorText_.empty()) errorText_ = curl_easy_strerror(static_cast<CURLcode>(code));
  // An exchange that libcurl calls successful still fails here without a 2xx status, for example a
  // 3xx answer that named no target.
  if (errorText_.empty() && (httpStatus_ < 200 || httpStatus_ >= 300))
    errorText_ = statusText_.empty() ? "No answer from the server" : statusText_;
  state_ = errorText_.empty() ? DownloadComplete : DownloadError;
  // A failure before any data leaves no empty file behind, nor its name.
  if (state_ == DownloadError && bytesDone_ == 0 && reserved) DeleteOwnFileLocked();
  return observer_.lock();
}
