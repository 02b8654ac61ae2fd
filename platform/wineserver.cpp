#include "platform/wineserver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/held_changes.h"
#include "platform/host_file.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/utility_process.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

// The name of the prefix's own server root, which its "wineserver" file
// holds; empty when it names none.
std::string ownRootName(const fs::path& prefix) {
  std::string named = ReadRegularFile(prefix / "wineserver", 256).value_or("");
  named = named.substr(0, named.find_first_of("\r\n"));
  return named.find('/') == std::string::npos && named != "." && named != ".." ? named : "";
}

// The server roots Wine may use for this user, in the order it tries them;
// the first are the prefix's own when its "wineserver" file names one.
std::vector<WineserverFolder> serverRoots(const fs::path& prefix) {
  std::vector<WineserverFolder> roots;
  if (const std::string named = ownRootName(prefix); !named.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path ours = tmp && *tmp ? tmp : "/tmp";
    roots.push_back({ours / named, ours});
    if (ours != "/tmp") roots.push_back({fs::path("/tmp") / named, "/tmp"});
  }
  const std::string uid = std::to_string(::getuid());
  roots.push_back({fs::path("/run/user") / uid / "wine", {}});
  roots.push_back({fs::path("/tmp") / (".wine-" + uid), {}});
  return roots;
}

// The target of a link under /proc; nullopt when it cannot be read.
std::optional<fs::path> procLink(const std::string& link) {
  char target[4096];
  const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
  if (size <= 0 || size == static_cast<ssize_t>(sizeof target)) return std::nullopt;
  return fs::path(std::string(target, static_cast<size_t>(size)));
}

// Whether the process's name (its "comm") begins with "wineserver".
bool isWineserver(const std::string& process) {
  const int fd = ::open((process + "/comm").c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char comm[64];
  const ssize_t size = ::read(fd, comm, sizeof comm);
  ::close(fd);
  return size > 0 && std::string_view(comm, static_cast<size_t>(size)).starts_with("wineserver");
}

// The processes that hold a POSIX lock ("/proc/<pid>" each), read from the
// kernel's table of locks, whose lines read "1: POSIX ADVISORY WRITE <pid>
// <device>:<inode> <start> <end>" (a waiter's has "->" after the number);
// nullopt when the table cannot be read.
std::optional<std::vector<std::string>> lockHolders() {
  constexpr size_t kMaxLockTable = size_t{16} << 20;
  const auto table = ReadRegularFile("/proc/locks", kMaxLockTable);
  if (!table) return std::nullopt;
  std::vector<std::string> holders;
  std::string_view rest = *table;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    std::string_view fields[5];
    for (std::string_view& field : fields) {
      line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
      field = line.substr(0, line.find(' '));
      line.remove_prefix(field.size());
    }
    const std::string_view pid = fields[4];
    if (fields[1] != "POSIX" || pid.empty() || pid[0] < '1' || pid[0] > '9' ||
        !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::string process = "/proc/" + std::string(pid);
    if (std::find(holders.begin(), holders.end(), process) == holders.end()) holders.push_back(std::move(process));
  }
  return holders;
}

// Every process ("/proc/<pid>" each).
std::vector<std::string> allProcesses() {
  std::vector<std::string> all;
  DIR* proc = ::opendir("/proc");
  if (!proc) return all;
  while (const dirent* entry = ::readdir(proc))
    if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') all.push_back(std::string("/proc/") + entry->d_name);
  ::closedir(proc);
  return all;
}

// The folders named `name` that a wineserver process of ours holds its lock
// file in or works in (it works there but while it reads or saves the
// hives), wherever they lie: a server started with another TMPDIR than
// ours. A process we may not look at is passed over. This runs at each save
// of the registry, and each look costs system calls, so: a running server
// holds its lock file's lock, and only the processes that hold a lock are
// looked at (every process when the table of locks cannot be read); and a
// server at work in a server folder of another name serves another prefix,
// so its open files are not looked through.
std::vector<fs::path> serverProcessFolders(const std::string& name) {
  std::vector<fs::path> found;
  const auto holders = lockHolders();
  for (const std::string& base : holders ? *holders : allProcesses()) {
    if (!isWineserver(base)) continue;
    if (const auto cwd = procLink(base + "/cwd")) {
      if (cwd->filename() == name) {
        found.push_back(*cwd);
        continue;
      }
      if (cwd->filename().string().starts_with("server-")) continue;  // at work in another prefix's server folder
    }
    DIR* fds = ::opendir((base + "/fd").c_str());
    if (!fds) continue;
    while (const dirent* fd = ::readdir(fds)) {
      const auto file = fd->d_name[0] == '.' ? std::nullopt : procLink(base + "/fd/" + fd->d_name);
      if (file && file->filename() == "lock" && file->parent_path().filename() == name) found.push_back(file->parent_path());
    }
    ::closedir(fds);
  }
  return found;
}

// The server folders above as WineserverFolders gives them.
std::vector<WineserverFolder> workingFolders(const fs::path& prefix, const std::string& name) {
  const std::string ownRoot = ownRootName(prefix);
  std::vector<WineserverFolder> found;
  for (const fs::path& folder : serverProcessFolders(name)) {
    const fs::path root = folder.parent_path();
    const bool ofItsOwn = !ownRoot.empty() && root.filename() == ownRoot;
    found.push_back({folder, ofItsOwn ? root.parent_path() : fs::path()});
  }
  return found;
}

// The name of the prefix's server folder; nullopt when the prefix folder
// cannot be read.
std::optional<std::string> serverFolderName(const fs::path& prefix) {
  struct stat st {};
  if (::stat(prefix.c_str(), &st) != 0) return std::nullopt;
  char name[64];
  std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return name;
}

// True when another process holds a lock on the file.
bool lockedByOther(const fs::path& lockFile) {
  const int fd = ::open(lockFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  const bool locked = ::fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

std::atomic<WineserverHandOver*> standIn{nullptr};

constexpr char kHandOverProgram[] = "reg_hand_over.exe";

// What the hand-over program answers for a change (reg_hand_over.c).
std::optional<ChangeFate> fateOf(uint32_t answer) {
  switch (answer) {
    case 1: return ChangeFate::kMade;
    case 2: return ChangeFate::kHeldAlready;
    case 3: return ChangeFate::kLaterStands;
    case 4: return ChangeFate::kFailed;
    default: return std::nullopt;
  }
}

uint32_t numberAt(std::string_view bytes, size_t at) {
  uint32_t n = 0;
  for (size_t i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return n;
}

// Reads the program's answers into `answer`; the first failure's error code
// is named.
void readAnswers(std::string_view output, HandOverAnswer& answer) {
  for (size_t i = 0; i < answer.fates.size() && 8 * i + 8 <= output.size(); ++i) {
    const auto fate = fateOf(numberAt(output, 8 * i));
    if (!fate) return;
    answer.fates[i] = *fate;
    if (*fate == ChangeFate::kFailed && answer.why.empty())
      answer.why = L"Wine refused a change with error " + std::to_wstring(numberAt(output, 8 * i + 4));
  }
}

}  // namespace

std::chrono::milliseconds HandOverTime::Left() const {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

HandOverAnswer HandOverThroughWine(const fs::path& prefix, HiveId hive, const HeldChanges& burst,
                                   const HandOverTime& time) {
  HandOverAnswer answer{std::vector<ChangeFate>(burst.size(), ChangeFate::kUnanswered), {}};
  if (burst.empty()) return answer;
  const auto program = FindHelper(kHandOverProgram);
  if (!program) {
    answer.fates.assign(burst.size(), ChangeFate::kFailed);
    answer.why = L"the registry hand-over program is missing";
    return answer;
  }
  HelperLimits limits;
  limits.time = time.Left();
  limits.outputBytes = 8 * burst.size();
  if (limits.time <= std::chrono::milliseconds(0)) {
    answer.why = L"its time was over";
    return answer;
  }
  const HelperResult run = RunProgram({"wine", program->string()}, WineEnvironment(prefix, {"WINEDEBUG=-all"}),
                                      burst.Encode(hive), limits, [&time] { return time.Stopped(); });
  if (run.outcome != HelperOutcome::kFinished) {
    answer.why = L"Wine did not answer in time";
    return answer;
  }
  readAnswers(run.output, answer);
  if (std::find(answer.fates.begin(), answer.fates.end(), ChangeFate::kUnanswered) == answer.fates.end()) return answer;
  // It ended without answering for every change: Wine could not run it (a
  // 32-bit prefix) or it failed, which a try again would not mend.
  std::replace(answer.fates.begin(), answer.fates.end(), ChangeFate::kUnanswered, ChangeFate::kFailed);
  if (answer.why.empty())
    answer.why = L"the registry hand-over program ended with code " + std::to_wstring(run.exitCode) + L" under Wine";
  return answer;
}

WineserverHandOver* SetWineserverHandOver(WineserverHandOver* handOver) { return standIn.exchange(handOver); }

HandOverAnswer HandToWineserver(const fs::path& prefix, HiveId hive, const HeldChanges& burst,
                                const HandOverTime& time) {
  WineserverHandOver* handOver = standIn.load();
  return handOver ? handOver->HandOver(prefix, hive, burst, time) : HandOverThroughWine(prefix, hive, burst, time);
}

std::vector<WineserverFolder> WineserverFolders(const fs::path& prefix) {
  const auto name = serverFolderName(prefix);
  if (!name) return {};
  std::vector<WineserverFolder> folders = serverRoots(prefix);
  for (WineserverFolder& folder : folders) folder.path /= *name;
  return folders;
}

std::optional<WineserverFolder> ServingWineserver(const fs::path& prefix) {
  const auto serves = [](const WineserverFolder& folder) { return lockedByOther(folder.path / "lock"); };
  const auto name = serverFolderName(prefix);
  if (!name) return std::nullopt;
  for (std::vector<WineserverFolder> folders : {WineserverFolders(prefix), workingFolders(prefix, *name)}) {
    const auto found = std::find_if(folders.begin(), folders.end(), serves);
    if (found != folders.end()) return *found;
  }
  return std::nullopt;
}

bool WineserverServes(const fs::path& prefix) { return ServingWineserver(prefix).has_value(); }

std::vector<std::string> WineEnvironment(const fs::path& prefix, std::vector<std::string> more) {
  more.insert(more.begin(), "WINEPREFIX=" + prefix.string());
  const auto serving = ServingWineserver(prefix);
  if (serving && !serving->tmpDir.empty()) more.push_back("TMPDIR=" + serving->tmpDir.string());
  return WineEnvironmentWith(std::move(more));
}

}  // namespace plat
