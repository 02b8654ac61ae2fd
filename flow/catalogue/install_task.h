// The install tasks and the scan task. An install task is the post task of
// a WinDownloadTask: it runs the downloaded installer (an .msi through
// msiexec), interactively or with the catalogue's silent switches, waits for
// it, and judges it by its exit code. When a successful installer changed the
// product's identifying file, the product is marked up to date in the
// product list. The program's own update is started detached and not
// waited for: the main program is told, and shuts down.
//
// Stopping: `stop` never waits. During a run it asks the run to end its
// installer (with every process the installer started) at the next wait
// round (or never starts it, when the stop came first); the run then ends in
// state 2 without a notice.
//
// Notices go out after the run has let go of everything a receiver might
// need.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "catalogue/task.h"

// The error text of an installer that failed with the code: the product's
// name (when it has one) and the whole code, "Notepad2: installer exit code
// 1603". A failed install leaves the product out of date and keeps its
// download.
std::string InstallerFailureText(const std::string& productName, uint32_t code);

// Whether a task's run is under way, for `stop`.
class TaskRun {
 public:
  void Begin();
  // State 1, unless a stop came since Begin.
  void SetInProgress(vexilTask& task);
  // A stop came since Begin: the run ends its process, or its wait.
  bool StopAsked() const;
  // A stop that came during the run leaves the task stopped (2), unless
  // the run recorded its outcome first.
  void End(vexilTask& task);
  // During a run: a stop is asked for, and the state becomes 8 unless the
  // run has recorded its outcome (5 or 6), which stays; otherwise state 2.
  void Stop(vexilTask& task);

 private:
  std::mutex lock_;
  bool running_ = false;
  std::atomic<bool> stopAsked_{false};
};

// Whether an installer changed the product's identifying file. The file is
// the element of the sequence id in the core's watch list (a folder's
// signature file), or the file its App Paths entry names; its digest is
// taken when the check is made, before the installer runs, and compared
// afterwards. Without a core there is no file, and no change.
class InstalledFileCheck {
 public:
  InstalledFileCheck(TaskHost* core, int32_t sequenceId);
  // The file exists and differs from what it was.
  bool VerifyInstalledFile() const;

 private:
  std::wstring path_;
  std::string before_;
};

// Marks the product of the sequence id up to date (its out-of-date flag
// cleared, its current version kept as the installed one) and saves
// productlist.db, under the service core's lock; nothing without a core.
void MarkProductUpdated(TaskHost* core, int32_t sequenceId);

// The install tasks and the scan task reach the service core through `host`.
class WinInstallTask : public vexilInstallTask {
 public:
  explicit WinInstallTask(TaskHostRef host = {}) { setHost(std::move(host)); }
  void start() override;
  void stop() override;

 private:
  TaskRun run_;
};

class WinSilentInstallTask : public vexilSilentInstallTask {
 public:
  explicit WinSilentInstallTask(TaskHostRef host = {}) { setHost(std::move(host)); }
  void start() override;
  void stop() override;
  // "wickUpgrade" ("true") before the silent switch; a task read back in
  // state 1 with it is complete.
  void writeXml(xmlNode* parent) const override;
  void readXml(xmlNode* first) override;
  // Installs the program's own update.
  void setUpgrade(bool upgrade) { upgrade_ = upgrade; }
  bool isUpgrade() const { return upgrade_; }

 private:
  TaskRun run_;
  std::atomic<bool> upgrade_{false};
};

// A queued scan: its start brings the next scheduled scan to five seconds
// from now (in the background); its state does not change.
class WinScanTask : public vexilScanTask {
 public:
  explicit WinScanTask(TaskHostRef host = {}) { setHost(std::move(host)); }
  void start() override;
  // Waits for a running scan to end.
  void stop() override;
};
