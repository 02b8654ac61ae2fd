// A process table standing for the programs running from the machine root,
// installed while the fixture lives: processes are added by executable name,
// may refuse to be ended, and may take a few looks to be gone after they were.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/running_processes.h"

namespace testing_support {

class FakeProcessTable : public plat::ProcessTable {
 public:
  struct Entry {
    plat::RunningProcess process;
    bool canEnd = true;
    int looksUntilGone = 0;  // IsRunning answers true this often after the end
    bool ended = false;
  };

  // Adds a running process; its pid.
  uint32_t Add(const std::wstring& exeName, bool canEnd = true, int looksUntilGone = 0);
  // The executable names still listed, in order.
  std::vector<std::wstring> Running() const;
  // The pids ended, in order.
  std::vector<uint32_t> Ended() const;
  int isRunningCalls() const;
  void SetListFails(bool fails);

  std::optional<std::vector<plat::RunningProcess>> List() override;
  bool Terminate(uint32_t pid, uint32_t exitCode) override;
  bool IsRunning(uint32_t pid) override;

 private:
  mutable std::mutex lock_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> ended_;
  uint32_t nextPid_ = 100;
  int isRunningCalls_ = 0;
  bool listFails_ = false;
};

// Installs a fresh fake table for its lifetime.
class FakeProcessTableScope {
 public:
  FakeProcessTableScope() : table_(std::make_shared<FakeProcessTable>()) { plat::SetProcessTable(table_); }
  ~FakeProcessTableScope() { plat::SetProcessTable(nullptr); }
  FakeProcessTable& operator*() const { return *table_; }
  FakeProcessTable* operator->() const { return table_.get(); }

 private:
  std::shared_ptr<FakeProcessTable> table_;
};

}  // namespace testing_support
