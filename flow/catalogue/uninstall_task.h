// The uninstall task: runs the product's uninstall command and, when the
// uninstaller succeeded, drops the product from the product list and the
// watch list and saves both. A failed or unstartable uninstaller leaves both
// lists as they were and is reported as an error.
//
// A running uninstaller is never ended: half a removal is worse than none.
// A stop only marks the task stopped; the run waits on and sets the outcome
// when the uninstaller ends. At the program's exit the run lets go of the
// uninstaller instead, which runs on to its end by itself, and the task
// stays stopped without a notice; a failure already recorded (the
// uninstaller has ended, and the run waits for Wine to save) stays, and a
// success not yet judged is judged by the next start.
//
// An uninstaller that ends with success is judged once what it handed over
// to has ended and Wine has saved (each wait bounded): an Uninstall entry
// that still holds the command then makes an error naming the product, and
// the lists stay. A Windows Installer product's maintenance run
// ("MsiExec.exe /I{...}", which removes nothing) is run as its removal.
//
// A product that is gone already ends as done, without an error, and
// leaves the lists: when no Uninstall entry holds its command before the
// run (nothing is run then), or when the uninstaller answers 1605 (the
// Windows Installer knows no such product).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "catalogue/task.h"

// An uninstall command split into the program to start and its parameters.
struct UninstallCommand {
  std::wstring file;
  std::wstring parameters;
};
// The split of a Windows uninstall command line:
//   "<quoted path>" params    -> the quoted path (quotes kept), params
//   rundll... params          -> up to the first blank or tab, the rest
//   ...\prog.exe (ends .exe)  -> the whole command
//   ...\prog.exe params       -> "...\prog.exe" (quoted), params
//   anything else             -> the whole command
UninstallCommand SplitUninstallCommand(const std::wstring& command);

// A Windows Installer product's maintenance run ("MsiExec.exe /I{code}")
// turned into its removal ("/X{code}"), as Windows' Programs list removes
// such a product; the other switches stay. Any other command is unchanged.
std::wstring RemovalCommand(const std::wstring& command);

// The Windows Installer's answer for a product it does not know.
inline constexpr uint32_t kUnknownProductExitCode = 1605;
// No entry of the machine's Uninstall key (either view) holds the command
// as its uninstall or quiet uninstall command (any case, or the command
// the beginning of one). False when there is no Uninstall key at all.
bool UninstallEntryIsGone(const std::wstring& command);
// An entry of the machine's Uninstall key holds the command (as above).
bool UninstallEntryHolds(const std::wstring& command);

// Reaches the service core (its lock, product list and watch list) through
// `host`.
class WinUninstallTask : public vexilUninstTask {
 public:
  explicit WinUninstallTask(TaskHostRef host = {}) { setHost(std::move(host)); }
  // A start while a run is under way only shows the task in progress again.
  void start() override;
  // State 2; a running uninstaller goes on. Never waits. An outcome the
  // run has recorded stays.
  void stop() override;
  // The exit: the task stops, a run under way stops waiting (within one
  // wait round) and leaves its uninstaller running, and no later start
  // runs anything.
  void letGo();
  // A run is under way (its uninstaller has not ended, or was let go).
  bool isRunning() const;
  // "productName", "uninstallString" (UTF-8), then "sequence" and
  // "errorDesc". Stored texts win over the lookup that reading the
  // sequence makes.
  void writeXml(xmlNode* parent) const override;
  void readXml(xmlNode* first) override;
  std::string getTaskDescription() const override;
  // Takes the product's name and uninstall command from its product record,
  // else from its watch-list element; both stay when neither is found.
  void setSequence(const std::string& sequence) override;

  int32_t getSequenceId() const { return sequenceId_; }
  std::wstring getProductName() const { return locked(productName_); }
  std::wstring getUninstallString() const { return locked(uninstallString_); }

 private:
  // Drops the product from both lists and saves them; false when the watch
  // list has no element for it (then nothing changes).
  bool dropProduct() const;
  // Runs the uninstaller and records its outcome (found: the product left
  // the lists); false when it was let go at the exit (nothing to report).
  bool runUninstaller(const std::wstring& command, bool& found);
  // The run's outcome (5, or 6 with the error text), which letGo keeps.
  void settle(TaskState state, const std::string& error = {});

  std::wstring productName_;
  std::wstring uninstallString_;
  std::atomic<int32_t> sequenceId_{0};
  mutable std::mutex runLock_;  // running_ with the state changes of stop and letGo
  bool running_ = false;
  bool settled_ = false;  // the run has recorded its outcome
  std::atomic<bool> letGo_{false};
};
