#include "platform/wineserver.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/held_changes.h"
#include "platform/host_file.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

// The server roots Wine may use for this user, in the order it tries them.
std::vector<fs::path> serverRoots(const fs::path& prefix) {
  std::vector<fs::path> roots;
  std::string named = ReadRegularFile(prefix / "wineserver", 256).value_or("");
  named = named.substr(0, named.find_first_of("\r\n"));
  if (!named.empty() && named.find('/') == std::string::npos && named != "." && named != "..") {
    const char* tmp = std::getenv("TMPDIR");
    roots.push_back(fs::path(tmp && *tmp ? tmp : "/tmp") / named);
  }
  const std::string uid = std::to_string(::getuid());
  roots.push_back(fs::path("/run/user") / uid / "wine");
  roots.push_back(fs::path("/tmp") / (".wine-" + uid));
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

// Runs the command with the variables set over this process's environment
// ("NAME=value"), in its own process group, and waits for it at most `wait`;
// its exit code, -1 when it could not start, was killed or took too long
// (then its process group is ended).
int runWaiting(std::vector<std::string> argv, const std::vector<std::string>& variables,
               std::chrono::milliseconds wait) {
  std::vector<std::string> env(variables);
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto sameName = [&](const std::string& v) { return entry.substr(0, entry.find('=') + 1) == v.substr(0, v.find('=') + 1); };
    if (std::none_of(variables.begin(), variables.end(), sameName)) env.emplace_back(entry);
  }
  std::vector<char*> args, envp;
  for (std::string& a : argv) args.push_back(a.data());
  for (std::string& e : env) envp.push_back(e.data());
  args.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  const auto until = std::chrono::steady_clock::now() + wait;
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (done == 0) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The host path as Wine's programs take it whatever drives the prefix has.
std::string winePath(const fs::path& host) {
  std::string path = fs::absolute(host).lexically_normal().string();
  for (char& c : path)
    if (c == '/') c = '\\';
  return "\\\\?\\unix" + path;
}

}  // namespace

bool HandOverThroughWine(const fs::path& prefix, HiveId hive, const HeldChanges& burst) {
  const auto text = burst.RegFileText(hive == HiveId::CurrentUser ? L"HKEY_CURRENT_USER" : L"HKEY_LOCAL_MACHINE");
  if (!text) return false;
  const auto file = WriteTempFile(prefix / (hive == HiveId::CurrentUser ? "user.reg" : "system.reg"), *text);
  if (!file) return false;
  const int code = runWaiting({"wine", "reg", "import", winePath(*file)},
                              {"WINEPREFIX=" + prefix.string(), "WINEDEBUG=-all"}, kWineImportWait);
  ::unlink(file->c_str());
  return code == 0;
}

WineserverHandOver* SetWineserverHandOver(WineserverHandOver* handOver) { return standIn.exchange(handOver); }

bool HandToWineserver(const fs::path& prefix, HiveId hive, const HeldChanges& burst) {
  WineserverHandOver* handOver = standIn.load();
  return handOver ? handOver->HandOver(prefix, hive, burst) : HandOverThroughWine(prefix, hive, burst);
}

bool WineserverServes(const fs::path& prefix) {
  struct stat st {};
  if (::stat(prefix.c_str(), &st) != 0) return false;
  char name[64];
  std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  for (const fs::path& root : serverRoots(prefix))
    if (lockedByOther(root / name / "lock")) return true;
  return false;
}

}  // namespace plat
