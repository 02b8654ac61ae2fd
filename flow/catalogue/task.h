// The task classes: every unit of queued work (a download, an installation,
// a silent installation, an uninstallation, a scan) is a task with a kind, a
// state, an error text and the fields it keeps in tasks.xml.
//
// `vexilTask` is the base; `vexilUninstTask`, `vexilSilentInstallTask`,
// `vexilScanTask`, `vexilInstallTask` and `vexilDownloadTask` are the plain
// classes, which do no real work except the download. The execution classes
// that run derive from them: `WinDownloadTask` (download_task.h),
// `WinInstallTask`, `WinSilentInstallTask`, `WinScanTask` (install_task.h)
// and `WinUninstallTask` (uninstall_task.h).
//
// Tasks are shared-owned: make them with std::make_shared and hold them as
// TaskPtr. A task owns its post task (the install that follows a download);
// the links to its pre task and to the next task of its list are weak.
// States and texts may be read from any thread; the transfer thread reports
// a download's progress while the task threads read it.
#pragma once

#include <libxml/tree.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "catalogue/download_mgr.h"
#include "catalogue/task_host.h"
#include "platform/file_icon.h"

// The kind of a task (tasks.xml attribute "que").
enum TaskKind : int32_t {
  TaskKindNone = 0,
  TaskKindUninstall = 1,
  TaskKindDownloadInstall = 2,  // a download with an install post task
  TaskKindSilentInstall = 3,
  TaskKindInstall = 4,
  TaskKindDownload = 5,
  TaskKindScan = 6,
};

// The state of a task (tasks.xml attribute "status").
enum TaskState : int32_t {
  TaskPending = 0,
  TaskInProgress = 1,
  TaskStopped = 2,
  TaskPendingPostProcess = 3,
  TaskInPostProcess = 4,
  TaskComplete = 5,
  TaskError = 6,
  TaskStopRequested = 8,  // an install or uninstall waits for its process to end
};

// Progress markers; 0 to 100 is a percent.
inline constexpr int32_t kProgressNone = -2;
inline constexpr int32_t kProgressUnknown = -1;

// A task's icon: the small image a downloaded program carries; null for none.
using IconHandle = std::shared_ptr<const plat::Icon>;

// The status texts of one task class for states 0, 1, 2 and 5, and its
// error prefix (": " and the error text follow when there is one).
struct TaskStatusTexts {
  const char* pending;
  const char* inProgress;
  const char* stopped;
  const char* completed;
  const char* error;
};

class vexilTask;
using TaskPtr = std::shared_ptr<vexilTask>;

class vexilTask : public std::enable_shared_from_this<vexilTask> {
 public:
  vexilTask() = default;
  virtual ~vexilTask() = default;
  vexilTask(const vexilTask&) = delete;
  vexilTask& operator=(const vexilTask&) = delete;

  virtual void start();
  virtual void stop();
  // Appends the class's fields to the node as text elements; nothing for null.
  virtual void writeXml(xmlNode* parent) const;
  // Reads the class's fields from the node and its following siblings.
  virtual void readXml(xmlNode* first);
  virtual std::string getTaskDescription() const;
  virtual TaskState getTaskStatus() const;
  virtual std::string getTaskStatusDescription() const;
  virtual bool shouldShowIcon() const;
  virtual IconHandle getIcon() const;
  virtual int32_t getProgress() const;
  virtual bool canProcessPostTask() const;
  virtual bool canGotoFile() const;
  virtual void gotoFile();
  virtual void setError(const std::string& text);
  virtual TaskKind getTaskType() const;
  // Run once after a task list has been built.
  virtual void resolve();

  // The post task runs after this one; attaching it makes this task its
  // pre task.
  void setPostTask(const TaskPtr& post);
  TaskPtr getPostTask() const;
  TaskPtr getPreTask() const;
  void setNextTask(const TaskPtr& next);
  TaskPtr getNextTask() const;

  TaskKind getKind() const { return static_cast<TaskKind>(kind_.load()); }
  void setKind(TaskKind kind) { kind_ = kind; }
  TaskState getState() const { return static_cast<TaskState>(state_.load()); }
  // A change of state is told to the listener, on the changing thread.
  void setState(TaskState state);
  // Sets the state only while it is `from` (one atomic step); true when set.
  bool changeState(TaskState from, TaskState to);
  // Called after every change of state (the task manager wakes its threads
  // with it); no lock of the task is held while it runs.
  void setStateListener(std::function<void()> listener);
  std::string getErrorDesc() const;
  // True while the task still tells the main program how it ended (a
  // download's completion notice): its post task is not started before
  // that is told.
  bool isTellingItsEnd() const { return tellingEnd_ > 0; }

  // The task asked to be taken out of the task lists (a failed download
  // does); the task manager unlinks it on its next pass.
  bool isRemovalRequested() const { return removalRequested_; }

 protected:
  std::string describeStatus(const TaskStatusTexts& texts) const;
  // The post task's answer in states 3 and 4; empty when not asked.
  TaskPtr postTaskWhilePostProcessing() const;
  // The execution classes reach the service core through the link their
  // constructor was given; host() is null without one, or once the core has
  // gone.
  void setHost(TaskHostRef host) { host_ = std::move(host); }
  TaskHost* host() const { return HostOf(host_); }
  const TaskHostRef& hostLink() const { return host_; }
  void requestRemoval() { removalRequested_ = true; }
  // Held from before the task's end can show in its state until its notices
  // are out (isTellingItsEnd). As it is let go, the state listener hears of
  // a task in state 3 again, so that a pass that left its post task alone
  // comes back for it.
  class TellingItsEnd {
   public:
    explicit TellingItsEnd(vexilTask& task);
    ~TellingItsEnd();
    TellingItsEnd(const TellingItsEnd&) = delete;
    TellingItsEnd& operator=(const TellingItsEnd&) = delete;

   private:
    vexilTask& task_;
  };
  // A restart keeps the task in its list after all.
  void cancelRemoval() { removalRequested_ = false; }
  template <class T>
  T locked(const T& field) const {
    std::lock_guard guard(fieldsLock_);
    return field;
  }
  template <class T>
  void store(T& field, T value) {
    std::lock_guard guard(fieldsLock_);
    field = std::move(value);
  }

  // Guards the texts of the task and its subclasses, and the links.
  mutable std::mutex fieldsLock_;

 private:
  TaskHostRef host_;
  TaskPtr post_;
  std::weak_ptr<vexilTask> pre_;
  std::weak_ptr<vexilTask> next_;
  std::atomic<int32_t> kind_{TaskKindNone};
  std::atomic<int32_t> state_{TaskPending};
  std::atomic<bool> removalRequested_{false};
  std::atomic<int32_t> tellingEnd_{0};  // the TellingItsEnd held
  std::string errorDesc_;
  void stateChanged();

  mutable std::mutex listenerLock_;
  std::shared_ptr<const std::function<void()>> stateListener_;
};

class vexilUninstTask : public vexilTask {
 public:
  vexilUninstTask() { setKind(TaskKindUninstall); }
  void start() override;
  void stop() override;
  void writeXml(xmlNode* parent) const override;
  void readXml(xmlNode* first) override;
  std::string getTaskDescription() const override;
  std::string getTaskStatusDescription() const override;
  // The product's sequence id as decimal text.
  virtual void setSequence(const std::string& sequence);
  std::string getSequence() const;

 private:
  std::string sequence_;
};

class vexilSilentInstallTask : public vexilTask {
 public:
  vexilSilentInstallTask() { setKind(TaskKindSilentInstall); }
  void start() override;
  void stop() override;
  // "silentSwitch" is written escaped after its first '?' and read back
  // unescaped, so it survives any number of saves.
  void writeXml(xmlNode* parent) const override;
  void readXml(xmlNode* first) override;
  std::string getTaskDescription() const override;
  std::string getTaskStatusDescription() const override;
  void setSilentSwitch(const std::string& switches);
  std::string getSilentSwitch() const;

 private:
  std::string silentSwitch_;
};

class vexilInstallTask : public vexilTask {
 public:
  vexilInstallTask() { setKind(TaskKindInstall); }
  void start() override;
  void stop() override;
  std::string getTaskDescription() const override;
  std::string getTaskStatusDescription() const override;
};

class vexilScanTask : public vexilTask {
 public:
  vexilScanTask() { setKind(TaskKindScan); }
  void start() override;
  void stop() override;
};

// A download on the downloader. Its progress and end come from the
// transfer thread.
class vexilDownloadTask : public vexilTask, public DownloadObserver {
 public:
  static constexpr size_t kSpeedSamples = 50;

  explicit vexilDownloadTask(downloadMgr* downloader = nullptr);
  // Stops the transfer and hears nothing more from it.
  ~vexilDownloadTask() override;

  void start() override;
  void stop() override;
  void writeXml(xmlNode* parent) const override;
  void readXml(xmlNode* first) override;
  std::string getTaskDescription() const override;
  std::string getTaskStatusDescription() const override;
  bool shouldShowIcon() const override { return true; }
  int32_t getProgress() const override;

  // Bytes per second, bytes received, the file's size. The bytes received
  // are stored last, so a reader that sees them sees the rest of the report.
  virtual void onProgress(int64_t speed, int64_t bytesReceived, int64_t fileSize);
  // The downloader ended the transfer: the checksum test.
  virtual void onStateChange();

  void setUrl(const std::string& url);
  void setDataWarehouseUrl(const std::string& url);
  void setDisplayName(const std::string& name);
  void setVersionId(const std::string& id);
  void setProductId(const std::string& id);
  // Stored lower-cased.
  void setChecksum(const std::string& checksum);
  void setBytesDown(int64_t bytes);
  void setFileSize(int64_t bytes);
  std::string getUrl() const;
  std::string getDataWarehouseUrl() const;
  std::string getDisplayName() const;
  std::string getVersionId() const;
  std::string getProductId() const;
  std::string getChecksum() const;
  std::string getFilePath() const;
  int64_t getBytesDown() const;
  int64_t getFileSize() const;
  // The integer mean of the last 50 speed samples, never below 0.
  int32_t getAverageSpeed() const;
  downloadMgr* getDownloader() const { return downloader_; }
  DownloadHandle getRecord() const;
  // The identity of the task's file as the task last wrote it; nullopt when
  // it has none it can tell (a file found under the name that is not this
  // one is not the task's, and is never resumed into or deleted).
  std::optional<plat::FileIdentity> getFileIdentity() const;
  // A cancel, or a failed download making way: the transfer stops, and the
  // task's file is deleted from the download folder while it is still the
  // task's own and not the whole package (which the next download takes as
  // it is). The task lets go of its file's name.
  void discardFile();

 protected:
  // DownloadObserver
  void OnDownloadProgress(int64_t bytesPerSecond, int64_t bytesDone, int64_t totalSize) override;
  void OnDownloadFinished() override;

  // The percent of bytes received, 0 while the size is unknown, at most 100.
  int32_t percentDone() const;
  // The downloader's state of the record; 0 without one.
  DownloadState recordState() const;

 private:
  void addSpeedSample(int64_t speed);
  // Takes the record's file path and address as the downloader holds them.
  void takeRecordPaths();
  void complete();
  // What a start without a running transfer does with the task's own file
  // (a download interrupted in an earlier run, or one that failed).
  enum class StoredFile { None, Partial, Whole };
  StoredFile examineStoredFile();
  // A fresh start finds the package whole in the download folder
  // (FindWholePackage) and takes it as its file: Whole, else None.
  StoredFile adoptWholePackage();
  // A file that failed its checksum is deleted from the download folder,
  // and the transfer let go of.
  void discardFailedFile();
  // The task's file when it lies in the download folder and is still the
  // one the task last wrote; empty otherwise.
  std::string ownFile() const;
  // Forgets the file's name (and identity).
  void forgetFile();

  std::string url_;
  std::string dataWarehouseUrl_;
  std::atomic<int64_t> filesize_{0};
  std::atomic<int64_t> bytesdown_{0};
  size_t speedIndex_ = 0;  // with the samples, under fieldsLock_
  std::array<int32_t, kSpeedSamples> speedSamples_{};
  std::atomic<int32_t> averageSpeed_{0};
  std::string checksum_;
  std::string displayName_;
  std::string versionId_;
  std::string productId_;
  std::string filePath_;
  std::optional<plat::FileIdentity> fileIdentity_;  // of filePath_, as the task last wrote it
  downloadMgr* const downloader_;
  DownloadHandle record_;
  // The start found the file whole: it is judged without a transfer.
  std::atomic<bool> storedWhole_{false};
};

// ---- helpers shared by the task files ----

// The file's MD5 is the checksum (compared without regard to case); false
// for an empty checksum and a file that cannot be read.
bool IsWholePackage(const std::string& path, const std::string& checksum);
// The file of the download folder that already holds the package: named as
// a download of the URL is named from the URL (or one of its "copyN-"
// twins), with the checksum as its MD5. Empty when there is none, or no
// checksum to tell it by.
std::string FindWholePackage(const std::string& folder, const std::string& url, const std::string& checksum);

// Sizes and speeds as the status texts show them: "%.1f%c" over "BKMG",
// dividing by 1024 while the value is greater than 1024.
std::string FormatTransferSize(double value);
// The escaping of silentSwitch in tasks.xml, and its inverse.
std::string EscapeSilentSwitch(const std::string& switches);
std::string UnescapeSilentSwitch(const std::string& text);
// Appends a text element; the text is made valid UTF-8 and freed of what
// XML cannot carry. Nothing for a null parent.
void AddXmlText(xmlNode* parent, const char* name, const std::string& text);
// Calls `read` with the name and text of the node and each following sibling.
template <class Read>
void ForEachXmlField(xmlNode* first, Read read);
// Decimal text as a number: leading digits (after an optional sign), 0 when
// there are none.
int64_t ParseDecimal(const std::string& text);

// The "%lu" numbers of tasks.xml: 32-bit patterns, so -1 survives a round trip.
std::string FormatUint32(int32_t value);
int32_t ParseUint32(const std::string& text);

template <class Read>
void ForEachXmlField(xmlNode* first, Read read) {
  for (xmlNode* node = first; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE || !node->name) continue;
    read(std::string(reinterpret_cast<const char*>(node->name)), node);
  }
}
