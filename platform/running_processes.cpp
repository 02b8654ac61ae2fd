/*
 * Finds, ends and waits for the Windows programs that run from the machine root, using the host's
 * /proc. List walks the numeric entries and passes each pid to programOfRoot, which matches the
 * process's Wine prefix with the root and then takes the program path from its first argument.
 * Terminate repeats that test before it sends a signal, while IsRunning looks only at the state
 * letter. WaitForProcessesToEnd works through the ProcessTable interface, so it serves an
 * installed table as well. The lock covers only the installed table pointer.
 */
#include "platform/running_processes.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/host_file.h"
#include "platform/machine_root.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

std::mutex tableLock;
std::shared_ptr<ProcessTable> installed;

constexpr size_t kProcFileLimit = size_t{1} << 20;

// The NUL-separated strings of a /proc file.
std::vector<std::string> procStrings(uint32_t pid, const char* file) {
  std::vector<std::string> out;
  const auto bytes = ReadRegularFile(fs::path("/proc") / std::to_string(pid) / file, kProcFileLimit);
  if (!bytes) return out;
  // "a\0b\0" gives "a" and "b": the closing null adds no empty string, but two nulls in a row
  // inside the data do.
  size_t start = 0;
  while (start < bytes->size()) {
    size_t end = bytes->find('\0', start);
    if (end == std::string::npos) end = bytes->size();
    out.push_back(bytes->substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The prefix the process runs in: its WINEPREFIX, else ~/.wine of its HOME.
std::optional<fs::path> prefixOf(uint32_t pid) {
  // HOME is only remembered, because a WINEPREFIX further on in the environment still wins over
  // it.
  std::optional<fs::path> home;
  for (const std::string& entry : procStrings(pid, "environ")) {
    if (entry.rfind("WINEPREFIX=", 0) == 0) return fs::path(entry.substr(11));
    if (entry.rfind("HOME=", 0) == 0) home = fs::path(entry.substr(5)) / ".wine";
  }
  return home;
}

bool isDriveAbsolute(std::wstring_view path) {
  return path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/') &&
         ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

// The Windows program the process runs when it is one of the root's.
std::optional<RunningProcess> programOfRoot(uint32_t pid) {
  const auto prefix = prefixOf(pid);
  std::error_code ec;
  // equivalent compares the files themselves, so a prefix spelled differently or reached through a
  // link still matches. An error counts as no match.
  if (!prefix || !fs::equivalent(*prefix, Root().path(), ec)) return std::nullopt;
  const auto args = procStrings(pid, "cmdline");
  if (args.empty()) return std::nullopt;
  const std::wstring image = fromUtf8(args.front());
  if (!isDriveAbsolute(image)) return std::nullopt;  // wineserver, the preloader, ...
  // isDriveAbsolute has made sure of a separator, so the search succeeds: "C:\Tools\a.exe" gives
  // "a.exe".
  const size_t slash = image.find_last_of(L"\\/");
  return RunningProcess{pid, image.substr(slash + 1), image};
}

// The state letter of /proc/<pid>/stat: 'Z' for a zombie, 0 when gone.
char stateOf(uint32_t pid) {
  const auto stat = ReadRegularFile(fs::path("/proc") / std::to_string(pid) / "stat", 4096);
  if (!stat) return 0;
  // The command name stands in parentheses and may hold ")" itself, so the last one counts: in "12
  // (a) b) S 1" the letter two places on is "S".
  const size_t close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() ? (*stat)[close + 2] : 0;
}

}  // namespace

std::optional<std::vector<RunningProcess>> HostProcessTable::List() {
  std::error_code ec;
  fs::directory_iterator it("/proc", ec);
  if (ec) return std::nullopt;
  std::vector<RunningProcess> out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // A failure midway keeps the programs found so far; nullopt is for a /proc that cannot be
    // opened.
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto program = programOfRoot(static_cast<uint32_t>(std::strtoul(name.c_str(), nullptr, 10))))
      out.push_back(std::move(*program));
  }
  return out;
}

// True means the signal was sent, not that the process is gone. Pid 0 is refused because kill
// would take it as the caller's whole process group.
bool HostProcessTable::Terminate(uint32_t pid, uint32_t /*exitCode*/) {
  // Checked again right before the signal: only a program of the root is ended.
  if (pid == 0 || !programOfRoot(pid)) return false;
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

bool HostProcessTable::IsRunning(uint32_t pid) {
  const char state = stateOf(pid);
  // A zombie has ended but stays in /proc until its parent collects it; counting it as running
  // could hold up a wait until its limit.
  return state != 0 && state != 'Z' && state != 'X';
}

ProcessTable& CurrentProcessTable() {
  std::lock_guard guard(tableLock);
  if (!installed) installed = std::make_shared<HostProcessTable>();
  return *installed;
}

void SetProcessTable(std::shared_ptr<ProcessTable> table) {
  std::lock_guard guard(tableLock);
  installed = std::move(table);
}

bool WaitForProcessesToEnd(ProcessTable& table, const std::vector<uint32_t>& pids, std::chrono::milliseconds limit,
                           std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool anyRunning = false;
    for (uint32_t pid : pids) anyRunning = anyRunning || table.IsRunning(pid);
    if (!anyRunning) return true;
    // Tested after the check, so a zero limit still checks once. With a limit of 120 ms and a poll
    // of 50 ms the checks come at about 0, 50, 100 and 150 ms.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace plat
