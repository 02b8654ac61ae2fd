// The download task that runs: a download on the service core's downloader
// that tells the main program of its progress (at most once a second, and
// always a last 100), its completion and its failure, under the product's
// sequence id. A failed download stays listed, failed (and is saved so in
// tasks.xml), so that a resume can go on into its own file; a new update of
// the same package, the user's or the automatic one of the next out-of-date
// report, replaces it (TaskManager::RemoveFailedDownloads), and a cancel
// removes it. Only the program's own update asks to leave the lists when it
// fails; the task manager takes it out on its next pass. A file that failed
// its checksum is deleted at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "catalogue/task.h"

class WinDownloadTask : public vexilDownloadTask {
 public:
  // A millisecond count that wraps at 32 bits (the system's tick count).
  using TickSource = std::function<uint32_t()>;
  static constexpr uint32_t kNoticeIntervalMs = 1000;

  // On the downloader given; `host` is the core whose product list resolve()
  // reads and whose self-update flag a failed self-update clears.
  explicit WinDownloadTask(downloadMgr* downloader = nullptr, TaskHostRef host = {});

  // "sequenceNumber" first, then the download's fields.
  void writeXml(xmlNode* parent) const override;
  void readXml(xmlNode* first) override;
  // The small icon at index 0 of the downloaded file while getTaskStatus()
  // is 3, 4 or 5 (once the file is whole that status is the install's, so
  // an icon shows when the install has completed); null otherwise.
  IconHandle getIcon() const override;
  int32_t getProgress() const override;
  bool canProcessPostTask() const override { return isInstallableFile(); }
  // The sequence id of the first product whose current version has this
  // task's version id; an id already set stays when no product has it.
  void resolve() override;
  // A start begins a new road: its notices are told again.
  void start() override;
  // Its notices keep the order of its states: a report of the transfer
  // that comes after the end was told (from another thread) tells nothing.
  void onProgress(int64_t speed, int64_t bytesReceived, int64_t fileSize) override;
  // Judges the transfer, then tells the main program how it ended; the
  // install that follows waits for that (isTellingItsEnd).
  void onStateChange() override;

  // The file's extension is .exe, .msi or .msp (any case).
  virtual bool isInstallableFile() const;
  virtual void setSequenceId(int32_t sequenceId) { sequenceId_ = sequenceId; }
  virtual int32_t getSequenceId() const { return sequenceId_; }
  // The downloader's state as a task state: 0, 1 → 0; 2 → 1; 3 to 6 → 5;
  // any other → 6.
  virtual TaskState getTransferState() const;

  // The program's own update (not kept in tasks.xml).
  void setSelfUpdate(bool selfUpdate) { selfUpdate_ = selfUpdate; }
  bool isSelfUpdate() const { return selfUpdate_; }
  int32_t getPercent() const { return percent_; }
  // Replaces the tick count the notices are throttled by (tests).
  void setTickSource(TickSource ticks);

 private:
  uint32_t now() const;
  // The notices of the download's end: its last 100, then its completion
  // or its failure; the caller holds noticeLock_. True when the program's
  // own update failed (the caller tells the self-update's end after it).
  bool tellEnd();

  // A notice is decided and queued under it, so a task's notices keep the
  // order of its states whatever thread raises them; never held while one
  // is delivered.
  std::mutex noticeLock_;
  bool ended_ = false;  // its end was told, and no start came since
  std::atomic<int32_t> percent_{0};
  // Its final 100 was told: a download completed after its install says
  // nothing more of its progress.
  std::atomic<bool> wholeTold_{false};
  std::atomic<uint32_t> lastNotice_{0};
  std::atomic<int32_t> sequenceId_{0};
  std::atomic<bool> selfUpdate_{false};
  TickSource ticks_;  // set before the task starts
};

// The system's millisecond tick count, wrapping at 32 bits.
uint32_t SystemTickCount();
