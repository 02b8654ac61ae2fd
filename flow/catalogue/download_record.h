// One download's transfer: the record of a download from AddDownload until
// the manager goes, and what its transfer thread does with it. The transfer
// speaks HTTP through libcurl, follows redirects by hand (with the cookie
// the server set), resumes a partly written file by byte range, draws its
// bytes from the manager's speed cap, and names its file in the download
// folder (download_file_name.h) from the URL, the Content-Disposition header
// or the redirect target. The name is reserved when it is chosen, by
// creating the file: two downloads of "setup.exe" never write one file, the
// second gets "copy1-setup.exe".
//
// Threads: the manager (download_mgr.h) sets a record up and starts its
// transfer thread; the record's mutex guards what its transfer writes, and
// where the manager's mutex is taken too, the manager's comes first. The
// observer is called on the transfer thread with no lock held; it is held
// weakly, so a record never calls into a task that has gone, and Detach
// stops the calls to one that is still there.
//
// Failures: a transfer that fails ends in DownloadError with its text (the
// server's status line, libcurl's error, or one of the record's own), and a
// failure before any data leaves no empty file behind (and lets go of its
// name); a stop ends in DownloadStopped and keeps the partial file.
//
// A record only ever resumes into or deletes the file it last wrote: it
// keeps that file's identity (plat::FileIdentity) as of its last write, and
// a file found under the name that is not that one (someone put another
// file there meanwhile) is left alone: a resume starts afresh under a new
// name.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "catalogue/http.h"
#include "platform/files.h"

class SpeedPacer;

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
  // Redirects followed before a transfer gives up.
  static constexpr int kMaxRedirects = 10;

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
  // A cancel: as RequestStop, and the record's file is deleted (by the
  // transfer as it ends, or now when none runs) while it is still the one
  // the record wrote; the record lets go of its name.
  void Discard();
  // The identity of the record's file as the record last wrote it (or
  // created it); nullopt without a file of its own.
  std::optional<plat::FileIdentity> GetFileIdentity() const;
  // No observer call starts after this returns.
  void Detach();
  // True when the last start failed before any transfer began (no unique
  // name, a refused address): no observer call comes for it.
  bool FailedAtStart() const;

 private:
  friend class downloadMgr;

  DownloadRecord() = default;

  // The transfer, on its thread: requests until no redirect is followed
  // (the file named again after the target while it holds nothing); the
  // CURLcode of the last.
  int Run(const HttpLimits& limits);
  // One request; the CURLcode. `redirect` gets the absolute target of a
  // redirect answer.
  int Perform(const std::string& url, const std::string& cookie, const HttpLimits& limits, std::string& redirect);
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
  // Closes the file, keeping its identity as the record's own.
  void CloseFileLocked();
  // Deletes the record's own file (when it is still that one) and forgets
  // its name.
  void DeleteOwnFileLocked();
  // Opens the file again to append to it (a resume) when it is still the
  // record's own, or starts afresh: under its name when it is gone, under
  // a new name when another file took it.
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
  bool discard_ = false;  // with stop_: the transfer deletes its file as it ends
  // Guarded by lock_.
  DownloadState state_ = DownloadStopped;
  bool failedAtStart_ = false;
  std::weak_ptr<DownloadObserver> observer_;
  std::string url_;
  std::string folder_;  // the manager's, when the transfer was set up
  std::string filePath_;
  std::string errorText_;
  plat::AppendFile file_;
  std::optional<plat::FileIdentity> written_;  // of file_ when it was last closed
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
