/*
 * Queues downloads and runs a limited number of them at once, each on its own thread.
 * StartTransfer prepares a record and queues it, StartQueuedLocked turns queued records into
 * running threads, and Transfer runs the record and hands its result to Finish, which frees the
 * slot and starts the next one. The counters running_ and queued_ change only under mutex_,
 * together with the record's state or its thread. Threads are joined with mutex_ released, because
 * an ending thread needs it for its last step.
 */
#include "catalogue/download_mgr.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "base/helpers.h"
#include "catalogue/download_file_name.h"
#include "catalogue/download_settings.h"

namespace {

// Downloads may be long: a generous total time-out, and a stall (below one
// byte a second for five minutes) ends the transfer.
HttpLimits downloadLimits() {
  HttpLimits limits;
  limits.totalTimeout = std::chrono::hours(12);
  limits.lowSpeedLimit = 1;
  limits.lowSpeedTime = std::chrono::seconds(300);
  return limits;
}

bool isHttpUrl(std::string_view url) { return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://"); }

}  // namespace

downloadMgr::downloadMgr() : limits_(downloadLimits()) { InitHttpLibrary(); }

// Works in a fixed order: forbid new starts, ask the running transfers to stop, wait until none is
// counted as running, join, and only then touch the files. A transfer thread uses the manager
// until its Finish is over, so no member may go before the joins.
downloadMgr::~downloadMgr() {
  std::vector<std::thread> threads;
  std::vector<DownloadHandle> records;
  {
    std::unique_lock guard(mutex_);
    runState_ = Stopped;
    for (const auto& r : records_)
      if (r->threadActive_) r->RequestStop();
    // The wait releases mutex_, which Finish needs to lower running_ and signal. Finish cannot
    // start another transfer here, since runState_ is already Stopped.
    idle_.wait(guard, [this] { return running_ == 0; });
    threads.swap(finished_);
    for (const auto& r : records_)
      if (r->thread_.joinable()) threads.push_back(std::move(r->thread_));
    records.swap(records_);
  }
  for (auto& t : threads) t.join();
  for (const auto& r : records) {
    std::lock_guard guard(r->lock_);
    if (r->deleteOnExit_)
      r->DeleteOwnFileLocked();
    else
      r->CloseFileLocked();
  }
}

DownloadHandle downloadMgr::AddDownload(const std::string& url, std::weak_ptr<DownloadObserver> observer,
                                        bool deleteOnExit, const std::string& partialFile,
                                        const std::optional<plat::FileIdentity>& partialIdentity) {
  JoinFinished();
  DownloadHandle record(new DownloadRecord());
  // For a URL of blanks alone find_first_not_of gives npos, which min turns into the length, so
  // the result is empty instead of an out_of_range exception.
  record->url_ = url.substr(std::min(url.size(), url.find_first_not_of(" \t\r\n")));
  record->observer_ = std::move(observer);
  record->deleteOnExit_ = deleteOnExit;
  bool resume = false;
  {
    std::lock_guard guard(mutex_);
    records_.insert(records_.begin(), record);
    // The partial file is taken over only here, under mutex_, because folder_ may change.
    // StartTransfer then reopens it through ReopenLocked, which checks the identity.
    if (IsFileInFolder(folder_, partialFile)) {
      record->filePath_ = partialFile;
      record->written_ = partialIdentity;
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

// Prepares the record and queues it. When the URL or the file name is no good, the record goes
// straight to DownloadError with failedAtStart_ set: no thread starts and the observer is not
// called, so the caller has to look at the record.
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
      // Only a fresh start clears the sizes. A resumed record keeps its total, and ReopenLocked
      // sets the bytes done from the file.
      r->totalSize_ = r->bytesDone_ = 0;
      named = r->ChooseFileNameLocked(FileNameFromUrl(r->url_));
    }
    if (!named) {
      r->CloseFileLocked();
      r->state_ = DownloadError;
      r->failedAtStart_ = true;
      return;
    }
    // A flag left from an earlier stop would end the new transfer at its first callback.
    r->stop_ = false;
    r->pacer_ = pacer_;
    r->state_ = DownloadQueued;
  }
  ++queued_;
  StartQueuedLocked();
}

// Fills the free slots from the front of records_, so among several queued downloads the one added
// last starts first. Called after queuing a record and after a transfer ends.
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
    // Assigning to a std::thread that is still joinable terminates the program, so the handle of
    // the record's previous transfer is moved away first.
    if (r->thread_.joinable()) finished_.push_back(std::move(r->thread_));
    r->threadActive_ = true;
    // The lambda holds its own handle, which keeps the record alive for as long as its thread
    // runs.
    r->thread_ = std::thread([this, r] { Transfer(r); });
  }
}

void downloadMgr::Transfer(const DownloadHandle& r) {
  HttpLimits limits;
  {
    std::lock_guard guard(mutex_);
    limits = limits_;
  }
  Finish(r, r->Run(limits));
}

// Settles the record first and frees the slot second, so while the observer is being told, the
// transfer still counts as running and the record cannot be started on a second thread.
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
    // A thread cannot join itself, so it leaves its handle in finished_. The swap just before has
    // emptied that list, so its own handle is not among those it joins below.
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
    // The calling thread's handle, if it is in the list, goes back into finished_ for someone else
    // to join.
    const auto self = std::find_if(threads.begin(), threads.end(),
                                   [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
    if (self != threads.end()) {
      finished_.push_back(std::move(*self));
      threads.erase(self);
    }
  }
  for (auto& t : threads) t.join();
}

// Only asks for the stop and returns at once; the running transfers end later through Finish.
// Queued records keep their state and stay counted in queued_.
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
  // IsFileInFolder and the building of file paths both put the name directly after this text, so
  // it must end in a backslash.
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
  // The pacer is shared with the records by pointer, which is how a new cap reaches transfers
  // already under way.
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
  // A limit of 100 gives 102400 bytes a second.
  return static_cast<int64_t>(limit_) * 1024;
}

void downloadMgr::SetHttpLimits(const HttpLimits& limits) {
  std::lock_guard guard(mutex_);
  limits_ = limits;
}
