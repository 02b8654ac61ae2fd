// The uninstall task: runs the product's uninstall command and, when the
// uninstaller succeeded, drops the product from the product list and the
// watch list and saves both. A failed or unstartable uninstaller leaves both
// lists as they were and is reported as an error.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "catalogue/install_task.h"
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

class WinUninstallTask : public vexilUninstTask {
 public:
  void start() override;
  // Asks a running uninstaller to end (with the processes it started);
  // never waits.
  void stop() override;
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

  std::wstring productName_;
  std::wstring uninstallString_;
  std::atomic<int32_t> sequenceId_{0};
  TaskRun run_;
};
