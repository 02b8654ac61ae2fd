#include "platform/wineserver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/held_changes.h"
#include "platform/host_file.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/utility_process.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

// The server roots Wine may use for this user, in the order it tries them;
// the first is the prefix's own when its "wineserver" file names one.
std::vector<WineserverFolder> serverRoots(const fs::path& prefix) {
  std::vector<WineserverFolder> roots;
  std::string named = ReadRegularFile(prefix / "wineserver", 256).value_or("");
  named = named.substr(0, named.find_first_of("\r\n"));
  if (!named.empty() && named.find('/') == std::string::npos && named != "." && named != "..") {
    const char* tmp = std::getenv("TMPDIR");
    roots.push_back({fs::path(tmp && *tmp ? tmp : "/tmp") / named, true});
  }
  const std::string uid = std::to_string(::getuid());
  roots.push_back({fs::path("/run/user") / uid / "wine"});
  roots.push_back({fs::path("/tmp") / (".wine-" + uid)});
  return roots;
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

// Runs one of Wine's programs for the prefix within the time; its exit
// code, nullopt when it did not end by itself in time.
std::optional<int> runWine(const fs::path& prefix, std::vector<std::string> args, const HandOverTime& time) {
  args.insert(args.begin(), "wine");
  HelperLimits limits;
  limits.time = time.Left();
  limits.outputBytes = size_t{1} << 20;
  if (limits.time <= std::chrono::milliseconds(0)) return std::nullopt;
  const HelperResult run = RunProgram(args, WineEnvironmentWith({"WINEPREFIX=" + prefix.string(), "WINEDEBUG=-all"}), {},
                                      limits, [&time] { return time.Stopped(); });
  if (run.outcome != HelperOutcome::kFinished) return std::nullopt;
  return run.exitCode;
}

// The arguments of `reg query` that look for what the change made: the
// value, or the key (its default value is listed whether set or not).
std::vector<std::string> queryOf(std::wstring_view root, const HeldChange& change) {
  std::vector<std::string> args{"reg", "query", toUtf8(std::wstring(root) + L"\\" + change.key)};
  const bool ofValue = change.kind == HeldChange::Kind::SetValue || change.kind == HeldChange::Kind::DeleteValue;
  if (ofValue && !change.name.empty()) {
    args.insert(args.end(), {"/v", toUtf8(change.name)});
  } else {
    args.push_back("/ve");
  }
  return args;
}

// The host path as Wine's programs take it whatever drives the prefix has.
std::string winePath(const fs::path& host) {
  std::string path = fs::absolute(host).lexically_normal().string();
  for (char& c : path)
    if (c == '/') c = '\\';
  return "\\\\?\\unix" + path;
}

}  // namespace

std::chrono::milliseconds HandOverTime::Left() const {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

HandOverResult HandOverThroughWine(const fs::path& prefix, HiveId hive, const HeldChanges& burst,
                                   const HandOverTime& time) {
  const HeldChange* last = burst.Last();
  if (!last) return HandOverResult::kTaken;
  const std::wstring_view root = hive == HiveId::CurrentUser ? L"HKEY_CURRENT_USER" : L"HKEY_LOCAL_MACHINE";
  const auto text = burst.RegFileText(root);
  if (!text) return HandOverResult::kRefused;
  const auto file = WriteTempFile(prefix / (hive == HiveId::CurrentUser ? "user.reg" : "system.reg"), *text);
  if (!file) return HandOverResult::kRefused;
  const auto imported = runWine(prefix, {"reg", "import", winePath(*file)}, time);
  ::unlink(file->c_str());
  if (!imported) return HandOverResult::kCutShort;
  if (*imported != 0) return HandOverResult::kRefused;
  // `reg query` ends with 0 when it finds what it is asked for, 1 when not.
  const auto found = runWine(prefix, queryOf(root, *last), time);
  if (!found) return HandOverResult::kCutShort;
  const bool makes = last->kind == HeldChange::Kind::SetValue || last->kind == HeldChange::Kind::CreateKey;
  return *found == (makes ? 0 : 1) ? HandOverResult::kTaken : HandOverResult::kRefused;
}

WineserverHandOver* SetWineserverHandOver(WineserverHandOver* handOver) { return standIn.exchange(handOver); }

HandOverResult HandToWineserver(const fs::path& prefix, HiveId hive, const HeldChanges& burst,
                                const HandOverTime& time) {
  WineserverHandOver* handOver = standIn.load();
  return handOver ? handOver->HandOver(prefix, hive, burst, time) : HandOverThroughWine(prefix, hive, burst, time);
}

std::vector<WineserverFolder> WineserverFolders(const fs::path& prefix) {
  struct stat st {};
  if (::stat(prefix.c_str(), &st) != 0) return {};
  char name[64];
  std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::vector<WineserverFolder> folders = serverRoots(prefix);
  for (WineserverFolder& folder : folders) folder.path /= name;
  return folders;
}

bool WineserverServes(const fs::path& prefix) {
  const auto folders = WineserverFolders(prefix);
  return std::any_of(folders.begin(), folders.end(), [](const WineserverFolder& folder) { return lockedByOther(folder.path / "lock"); });
}

}  // namespace plat
