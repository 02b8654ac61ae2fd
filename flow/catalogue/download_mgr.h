// The downloader: fetches files over http and https into the download folder,
// each transfer on a thread of its own, with a limit on the transfers that
// run at once, an optional receive-speed cap shared by the running transfers,
// resumption of a partly written file by byte range, redirects followed by
// hand (with the cookie the server set), and a file name taken from the
// server's answer or the URL.
//
// File names: a name from the URL, the Content-Disposition header or a
// redirect target is cut to its last path segment and cleaned of characters
// Windows refuses, so a file never lands outside the download folder. The
// name is reserved when it is chosen, by creating the file: two downloads of
// "setup.exe" never write one file, the second gets "copy1-setup.exe".
//
// Threads: every transfer thread is joined before the manager goes, and an
// ended one soon after it ends (by the next transfer to end, or the next
// download added), so threads do not pile up over a long run. The
// manager's mutex guards the list, the counters and the threads; each
// record's mutex guards what its transfer writes. Where both are taken, the
// manager's comes first. Observers are called on the transfer thread with no
// lock held; they are held weakly, so a record never calls into a task that
// has gone, and Detach stops the calls to one that is still there.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/http.h"
#include "platform/files.h"

struct DownloadSettings;

// What a download tells its owner, on the transfer thread.
class DownloadObserver {
 public:
  virtual ~DownloadObserver() = default;
  // After each piece written: bytes per second since the request began,
  // bytes in the file, the whole file's size (0 while unknown).
  virtual void OnDownloadProgress(int64_t bytesPerSecond, int64_t bytesDone, int64_t totalSize) = 0;
  // The transfer ended complete or failed (never after a stop).
  virtual void OnDownloadFinished() = 0;
};

// The speed cap of all transfers together: one bucket that every running
// transfer draws its bytes from, so their sum holds at the cap whatever
// their number. A bucket left behind by more than a second (no transfer, or
// slower ones) starts afresh, so no credit is saved up for a burst.
class SpeedPacer {
 public:
  using Clock = std::chrono::steady_clock;
  // Bytes per second; 0 = no cap. A new cap starts the bucket afresh.
  void SetCap(int64_t bytesPerSecond);
  int64_t Cap() const;
  // Counts bytes a transfer passed on at `now`; returns when it may go on,
  // so that every byte counted fits in the cap.
  Clock::time_point Take(int64_t bytes, Clock::time_point now);

 private:
  mutable std::mutex lock_;
  int64_t cap_ = 0;
  Clock::time_point start_{};
  int64_t bytes_ = 0;
};

// A record's state.
enum DownloadState : int32_t {
  DownloadStopped = 0,  // new, or stopped
  DownloadQueued = 1,
  DownloadRunning = 2,
  DownloadComplete = 6,
  DownloadError = 7,
};

class downloadMgr;

// One download, from AddDownload until the manager goes.
class DownloadRecord {
 public:
  std::string GetUrl() const;
  // Download folder plus file name; empty until a name was chosen.
  std::string GetFilePath() const;
  std::string GetErrorText() const;
  DownloadState GetState() const;
  int64_t GetTotalSize() const;
  int64_t GetBytesDone() const;
  // Sets the stop flag: a running transfer ends in state 0, keeping its
  // partial file.
  void RequestStop();
  // No observer call starts after this returns.
  void Detach();
  // True when the last start failed before any transfer began (no unique
  // name, a refused address): no observer call comes for it.
  bool FailedAtStart() const;

 private:
  friend class downloadMgr;

  DownloadRecord() = default;

  // libcurl's callbacks, with the record as their data.
  static size_t OnWrite(char* data, size_t size, size_t count, void* user);
  static size_t OnHeader(char* line, size_t size, size_t count, void* user);
  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  // What they do; each takes lock_.
  size_t Write(const char* data, size_t bytes);
  size_t Header(const char* line, size_t bytes);
  void ReportProgress();
  // Holds the transfer back to the shared speed cap. libcurl's own cap
  // overshoots: with data waiting it reads many buffers at once before it
  // next looks at the rate, so a cap of 100 KB/s passes a megabyte at full
  // speed.
  void Pace(int64_t bytes);
  // The caller holds lock_. Chooses a name in the folder for the raw name
  // and reserves it by creating the file; an empty name changes nothing.
  // False, with the error text set, when no unique name can be had.
  bool ChooseFileNameLocked(const std::string& rawName);
  // Gives back a reserved name whose file holds nothing yet.
  void ReleaseNameLocked();
  // Opens the file again to append to it (a resume), or starts it afresh.
  bool ReopenLocked();
  void ResetAnswerLocked();
  // The transfer's end state; the observer to tell, null after a stop.
  std::shared_ptr<DownloadObserver> SettleLocked(int code);

  mutable std::mutex lock_;
  // Guarded by the manager's mutex.
  std::thread thread_;
  bool threadActive_ = false;
  bool deleteOnExit_ = false;
  std::atomic<bool> stop_{false};
  // Guarded by lock_.
  DownloadState state_ = DownloadStopped;
  bool failedAtStart_ = false;
  std::weak_ptr<DownloadObserver> observer_;
  std::string url_;
  std::string folder_;  // the manager's, when the transfer was set up
  std::string filePath_;
  std::string errorText_;
  plat::AppendFile file_;
  int64_t totalSize_ = 0;
  int64_t bytesDone_ = 0;
  int64_t resumeFrom_ = 0;  // bytes on disk when a ranged request was sent
  std::shared_ptr<SpeedPacer> pacer_;  // the manager's
  int64_t startTime_ = 0;   // steady seconds when the last request began
  bool dataSeen_ = false;   // data of this request reached the write callback
  // The last answer's headers.
  int httpStatus_ = 0;
  std::string statusText_;  // from the status code on
  int64_t contentLength_ = -1;
  int64_t rangeTotal_ = -1;  // the whole size a Content-Range gave
  bool location_ = false;
  std::string cookie_;
};

using DownloadHandle = std::shared_ptr<DownloadRecord>;

class downloadMgr {
 public:
  // Manager states.
  enum RunState : int32_t { Working = 0, Stopped = 2 };
  static constexpr int kMaxRedirects = 10;

  downloadMgr();
  // Stops every transfer, joins every thread, then deletes the files of the
  // records added with delete-on-exit.
  ~downloadMgr();
  downloadMgr(const downloadMgr&) = delete;
  downloadMgr& operator=(const downloadMgr&) = delete;

  // A new record for the URL (leading blanks, tabs, CR and LF removed),
  // started at once or queued. With a partial file (a download interrupted
  // in an earlier run) that lies in the download folder, the transfer goes
  // on into it by byte range; any other path is ignored.
  DownloadHandle AddDownload(const std::string& url, std::weak_ptr<DownloadObserver> observer,
                             bool deleteOnExit = false, const std::string& partialFile = {});
  // Restarts a record's transfer, appending to its file by byte range.
  void ResumeDownload(const DownloadHandle& record);
  // Stops every running transfer; queued ones never start. There is no way
  // back.
  void StopAll();

  std::string GetDownloadFolder() const;
  // A Windows folder; a backslash is appended when missing.
  void SetDownloadFolder(const std::string& folder);
  // The record's state; 0 for null.
  DownloadState GetState(const DownloadRecord* record) const;
  bool Owns(const DownloadRecord* record) const;
  RunState GetRunState() const;
  int GetRunningCount() const;
  int GetQueuedCount() const;

  // The settings apply to transfers set up afterwards. Fewer than one
  // transfer at once counts as one.
  void ApplySettings(const DownloadSettings& settings);
  void SetMaxRunning(int count);
  void SetBandwidth(bool limited, int kilobytesPerSecond);
  // The cap of all transfers together, in bytes per second (0 = none); a
  // change applies at once to the transfers under way.
  int64_t SpeedCap() const;
  // Time-outs and the stall floor of every request (tests shorten them).
  void SetHttpLimits(const HttpLimits& limits);

 private:
  friend class DownloadRecord;

  // Both take mutex_.
  void StartTransfer(const DownloadHandle& record, bool resume);
  // The caller holds mutex_.
  void StartQueuedLocked();
  // The cap the settings give; the caller holds mutex_.
  int64_t SpeedCapLocked() const;
  // The transfer thread: requests until no redirect is followed.
  void Transfer(const DownloadHandle& record);
  // One request; the CURLcode. `redirect` gets the absolute target of a
  // redirect answer.
  int Perform(DownloadRecord& record, const std::string& url, const std::string& cookie,
              const HttpLimits& limits, std::string& redirect);
  void Finish(const DownloadHandle& record, int code);
  // Joins the threads of ended transfers (never the calling thread).
  void JoinFinished();

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<DownloadHandle> records_;  // newest first
  // Threads whose transfer has ended; joined outside the mutex.
  std::vector<std::thread> finished_;
  std::string folder_;
  int maxRunning_ = 5;
  int limit_ = 0;
  bool limited_ = false;
  const std::shared_ptr<SpeedPacer> pacer_ = std::make_shared<SpeedPacer>();
  int running_ = 0;
  int queued_ = 0;
  RunState runState_ = Working;
  HttpLimits limits_;
};

// ---- file names (exposed for tests) ----

// The last path segment of the name ('/' or '\'), without control
// characters and the characters <>:"|?*, and without leading blanks and
// trailing dots and blanks; "download" when nothing usable is left or the
// name is a Windows device name (CON, CONIN$, NUL, COM0 to COM9, COM¹,
// LPT³..., with any extension and blanks before it). A name of more than
// kLongestFileName bytes is shortened, keeping its extension, so that it and
// its "copyN-" variants fit in a folder.
inline constexpr size_t kLongestFileName = 248;
std::string SanitizeFileName(const std::string& name);
// The path names a file right inside the folder (which ends with a
// backslash) by a name SanitizeFileName keeps as it is.
bool IsFileInFolder(const std::string& folder, const std::string& path);
// The last segment of the URL's path (the query and fragment are not part of
// it); empty when the path ends in '/' or the URL has no path.
std::string FileNameFromUrl(const std::string& url);
// Scheme and host percent-decoded, the rest as given.
std::string EffectiveUrl(const std::string& url);
