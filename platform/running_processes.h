// The programs running from the machine root (the process list of
// CreateToolhelp32Snapshot and TerminateProcess, as the cleaner needs them).
//
// Only Windows programs of this machine root are ever seen: on the host they
// are Wine processes whose prefix is the root (their WINEPREFIX, or ~/.wine
// without one, names it). No other host process is listed, and none can be
// ended through this table, whatever its name. Tests install a table of
// their own.
//
// Threads: the host table keeps no state; any thread may use it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {

struct RunningProcess {
  uint32_t pid = 0;
  std::wstring exeName;    // "firefox.exe", as the snapshot gives it
  std::wstring imagePath;  // "C:\Program Files\Mozilla Firefox\firefox.exe", when known
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // The processes in the order the system gives them; nullopt when they
  // cannot be enumerated at all.
  virtual std::optional<std::vector<RunningProcess>> List() = 0;
  // Ends the process with the exit code; false when it cannot be opened for
  // that (gone, access denied, not a program of the root).
  virtual bool Terminate(uint32_t pid, uint32_t exitCode) = 0;
  // True while the process still runs.
  virtual bool IsRunning(uint32_t pid) = 0;
};

// The Wine processes of the current machine root.
class HostProcessTable final : public ProcessTable {
 public:
  std::optional<std::vector<RunningProcess>> List() override;
  bool Terminate(uint32_t pid, uint32_t exitCode) override;
  bool IsRunning(uint32_t pid) override;
};

ProcessTable& CurrentProcessTable();
// Installs a table (tests); nullptr restores the host's.
void SetProcessTable(std::shared_ptr<ProcessTable> table);

// Waits until none of the processes runs, checking every `poll`, for at
// most `limit`; true when all have gone.
bool WaitForProcessesToEnd(ProcessTable& table, const std::vector<uint32_t>& pids, std::chrono::milliseconds limit,
                           std::chrono::milliseconds poll = std::chrono::milliseconds(50));

}  // namespace plat
