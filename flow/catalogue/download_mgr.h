// The downloader: fetches files over http and https into the download folder,
// each transfer on a thread of its own (download_record.h), with a limit on
// the transfers that run at once and an optional receive-speed cap shared by
// the running transfers (speed_pacer.h).
//
// Threads: every transfer thread is joined before the manager goes, and an
// ended one soon after it ends (by the next transfer to end, or the next
// download added), so threads do not pile up over a long run. The
// manager's mutex guards the list, the counters and the threads; each
// record's mutex guards what its transfer writes. Where both are taken, the
// manager's comes first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/download_record.h"
#include "catalogue/http.h"
#include "catalogue/speed_pacer.h"

struct DownloadSettings;

class downloadMgr {
 public:
  // Manager states.
  enum RunState : int32_t { Working = 0, Stopped = 2 };

  downloadMgr();
  // Stops every transfer, joins every thread, then deletes the files of the
  // records added with delete-on-exit.
  ~downloadMgr();
  downloadMgr(const downloadMgr&) = delete;
  downloadMgr& operator=(const downloadMgr&) = delete;

  // A new record for the URL (leading blanks, tabs, CR and LF removed),
  // started at once or queued. With a partial file (a download interrupted
  // in an earlier run) that lies in the download folder, the transfer goes
  // on into it by byte range while it is the file of `partialIdentity` (the
  // one the download last wrote); any other path is ignored, and another
  // file under the name is left alone.
  DownloadHandle AddDownload(const std::string& url, std::weak_ptr<DownloadObserver> observer,
                             bool deleteOnExit = false, const std::string& partialFile = {},
                             const std::optional<plat::FileIdentity>& partialIdentity = {});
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
  // The transfer thread: the record's transfer, then its end.
  void Transfer(const DownloadHandle& record);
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
