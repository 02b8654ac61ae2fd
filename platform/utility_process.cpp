#include "platform/utility_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/descriptor.h"
#include "platform/host_file.h"
#include "platform/shared_library.h"
#include "platform/text.h"

extern char** environ;

namespace plat {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How often a waiting call looks at the cancel request.
constexpr std::chrono::milliseconds kPollStep{20};

bool isProgram(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
}

// An in-memory file holding the bytes, at its start; -1 on failure.
int memoryFile(std::string_view bytes) {
  const int fd = memfd_create("helper-input", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (!WriteAll(fd, bytes) || ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

HelperResult failed(HelperOutcome outcome, std::wstring detail) {
  HelperResult result;
  result.outcome = outcome;
  result.detail = std::move(detail);
  return result;
}

// What a child is started with.
struct Start {
  std::vector<std::string> argv;
  std::vector<std::string> environment;  // "NAME=value" each
  bool ownGroup = false;                  // in a process group of its own, killed whole
};

// Starts the child with `input` as its standard input and `output` as its
// standard output, its standard error going nowhere and no other
// descriptor of ours; 0 and its pid, or the error number.
int spawnChild(const Start& start, int input, int output, pid_t& pid) {
  std::vector<std::string> args(start.argv), env(start.environment);
  std::vector<char*> argv, envp;
  for (std::string& arg : args) argv.push_back(arg.data());
  for (std::string& entry : env) envp.push_back(entry.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (start.ownGroup) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
  const int rc = args[0].find('/') == std::string::npos
                     ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data())
                     : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// The helper's arguments: its path, then its bounds and our process id.
Start helperStart(const fs::path& program, const HelperLimits& limits) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits.time).count() + 1;
  return {{program.string(), std::to_string(limits.memoryBytes), std::to_string(seconds), std::to_string(::getpid())},
          {},
          false};
}

// Kills the child (with its group when it has one) and reaps it.
void killChild(pid_t pid, bool group) {
  ::kill(group ? -pid : pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Reads what the pipe holds now; false at its end.
bool drain(int fd, std::string& output) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0;  // EAGAIN: more may come
  }
}

HelperResult tooLarge(const HelperLimits& limits) {
  return failed(HelperOutcome::kOutputTooLarge, L"it wrote more than " + std::to_wstring(limits.outputBytes) + L" bytes");
}

// Waits for the child's answer within the limits; the child is reaped in
// every case.
HelperResult await(pid_t pid, bool group, int pipe, const HelperLimits& limits,
                   const std::function<bool()>& cancelled) {
  const auto deadline = Clock::now() + limits.time;
  HelperResult result;
  bool open = true;
  for (;;) {
    if (open) open = drain(pipe, result.output);
    if (result.output.size() > limits.outputBytes) {
      killChild(pid, group);
      return tooLarge(limits);
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      if (open) drain(pipe, result.output);  // what it wrote just before it ended
      if (WIFSIGNALED(status))
        return failed(HelperOutcome::kKilled, L"it was ended by signal " + std::to_wstring(WTERMSIG(status)));
      if (result.output.size() > limits.outputBytes) return tooLarge(limits);
      result.outcome = HelperOutcome::kFinished;
      result.exitCode = WEXITSTATUS(status);
      return result;
    }
    if (cancelled && cancelled()) {
      killChild(pid, group);
      return failed(HelperOutcome::kCancelled, L"cancelled");
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      killChild(pid, group);
      return failed(HelperOutcome::kTimedOut,
                    L"it did not finish in " + std::to_wstring(limits.time.count()) + L" ms");
    }
    const auto step = std::min<Clock::duration>(kPollStep, deadline - now);
    pollfd wait{open ? pipe : -1, POLLIN, 0};
    ::poll(&wait, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(step).count()));
  }
}

}  // namespace

fs::path HelperPath(std::string_view program) {
  return ModuleFolder(reinterpret_cast<const void*>(&HelperPath)) / program;
}

std::optional<fs::path> FindHelper(std::string_view program) {
  if (const fs::path beside = HelperPath(program); isProgram(beside)) return beside;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && isProgram(self.parent_path() / program)) return self.parent_path() / program;
  return std::nullopt;
}

bool HelperInstalled(std::string_view program) { return FindHelper(program).has_value(); }

namespace {

// Runs the child on `input` and waits for it within the limits.
HelperResult run(const Start& start, std::string_view input, const HelperLimits& limits,
                 const std::function<bool()>& cancelled) {
  Descriptor in(memoryFile(input));
  if (in.get() < 0) return failed(HelperOutcome::kCannotStart, L"no memory for the input of " + fromUtf8(start.argv[0]));
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return failed(HelperOutcome::kCannotStart, L"no pipe for the answer of " + fromUtf8(start.argv[0]));
  Descriptor readEnd(ends[0]), writeEnd(ends[1]);
  pid_t pid = 0;
  if (const int rc = spawnChild(start, in.get(), writeEnd.get(), pid); rc != 0)
    return failed(HelperOutcome::kCannotStart, L"cannot start " + fromUtf8(start.argv[0]) + L": " + fromUtf8(std::strerror(rc)));
  in.Close();
  writeEnd.Close();  // the pipe ends when the child's copy closes
  ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
  return await(pid, start.ownGroup, readEnd.get(), limits, cancelled);
}

}  // namespace

HelperResult RunHelper(std::string_view program, std::string_view input, const HelperLimits& limits,
                       const std::function<bool()>& cancelled) {
  const auto path = FindHelper(program);
  if (!path) return failed(HelperOutcome::kNotInstalled, L"the helper " + fromUtf8(program) + L" is not installed");
  return run(helperStart(*path, limits), input, limits, cancelled);
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& variables) {
  const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
  std::vector<std::string> env(variables);
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto sameName = [&](const std::string& v) { return nameOf(entry) == nameOf(v); };
    if (std::none_of(variables.begin(), variables.end(), sameName)) env.emplace_back(entry);
  }
  return env;
}

std::vector<std::string> WineEnvironmentWith(std::vector<std::string> variables) {
  std::vector<std::string> env = EnvironmentWith(variables);
  const auto valueOf = [&env](std::string_view name) {
    for (const std::string& entry : env)
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
        return std::string_view(entry).substr(name.size() + 1);
    return std::string_view();
  };
  // The character set is LC_ALL's, else LC_CTYPE's, else LANG's, the first
  // that is not empty: the part after the dot of "de_DE.UTF-8".
  std::string_view locale = valueOf("LC_ALL");
  const bool overAll = !locale.empty();
  if (locale.empty()) locale = valueOf("LC_CTYPE");
  if (locale.empty()) locale = valueOf("LANG");
  const size_t dot = locale.find('.');
  const std::wstring charset = foldCase(fromUtf8(dot == std::string_view::npos ? "" : locale.substr(dot + 1)));
  if (charset.starts_with(L"utf-8") || charset.starts_with(L"utf8")) return env;
  variables.push_back(overAll ? "LC_ALL=C.UTF-8" : "LC_CTYPE=C.UTF-8");
  return EnvironmentWith(variables);
}

HelperResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                        std::string_view input, const HelperLimits& limits, const std::function<bool()>& cancelled) {
  if (argv.empty() || argv[0].empty()) return failed(HelperOutcome::kCannotStart, L"no program to run");
  return run({argv, environment, true}, input, limits, cancelled);
}

}  // namespace plat
