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

// Starts the helper with `input` as its standard input and `output` as its
// standard output; its pid, or the error number.
int spawnHelper(const fs::path& program, int input, int output, const HelperLimits& limits, pid_t& pid) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits.time).count() + 1;
  std::vector<std::string> args{program.string(), std::to_string(limits.memoryBytes), std::to_string(seconds),
                                std::to_string(::getpid())};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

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
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char* noEnvironment[] = {nullptr};
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), noEnvironment);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// Kills the child and reaps it.
void killChild(pid_t pid) {
  ::kill(pid, SIGKILL);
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
HelperResult await(pid_t pid, int pipe, const HelperLimits& limits, const std::function<bool()>& cancelled) {
  const auto deadline = Clock::now() + limits.time;
  HelperResult result;
  bool open = true;
  for (;;) {
    if (open) open = drain(pipe, result.output);
    if (result.output.size() > limits.outputBytes) {
      killChild(pid);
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
      killChild(pid);
      return failed(HelperOutcome::kCancelled, L"cancelled");
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      killChild(pid);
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

HelperResult RunHelper(std::string_view program, std::string_view input, const HelperLimits& limits,
                       const std::function<bool()>& cancelled) {
  const auto path = FindHelper(program);
  if (!path) return failed(HelperOutcome::kNotInstalled, L"the helper " + fromUtf8(program) + L" is not installed");
  Descriptor in(memoryFile(input));
  if (in.get() < 0) return failed(HelperOutcome::kCannotStart, L"no memory for the helper's input");
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return failed(HelperOutcome::kCannotStart, L"no pipe for the helper's answer");
  Descriptor readEnd(ends[0]), writeEnd(ends[1]);
  pid_t pid = 0;
  if (const int rc = spawnHelper(*path, in.get(), writeEnd.get(), limits, pid); rc != 0)
    return failed(HelperOutcome::kCannotStart, L"cannot start " + fromUtf8(path->string()) + L": " + fromUtf8(std::strerror(rc)));
  in.Close();
  writeEnd.Close();  // the pipe ends when the child's copy closes
  ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
  return await(pid, readEnd.get(), limits, cancelled);
}

}  // namespace plat
