/*
 * Forks a child that becomes Xvfb and learns its display number through a pipe. The child has the
 * pipe as descriptor 3, and the parent waits for a full line before it sets the name. If no number
 * arrives, the name stays empty but the process id is kept, so the destructor can still end the
 * child.
 */
#include "support/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {
namespace {

constexpr int kStartTimeoutMs = 30000;

// Reads the display number the server writes once it accepts clients.
std::string readDisplayNumber(int fd) {
  std::string text;
  // One deadline covers the whole line, so a number that arrives in pieces does not restart the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (text.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return {};
    char buffer[32];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return {};
    text.append(buffer, static_cast<size_t>(n));
  }
  text.erase(text.find('\n'));
  return text.empty() || text.find_first_not_of("0123456789") != std::string::npos ? std::string() : text;
}

}  // namespace

VirtualDisplay::VirtualDisplay(const std::string& authorityFile) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::dup2(fds[1], 3);  // without close-on-exec
    std::vector<std::string> arguments{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x1024x24"};
    if (!authorityFile.empty()) arguments.insert(arguments.end(), {"-auth", authorityFile});
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execvp("Xvfb", argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent's write end is closed by now, so a child that exits early, say with 127 when Xvfb
  // is not found, gives end of file instead of the full timeout.
  if (pid_ > 0) {
    const std::string number = readDisplayNumber(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ::close(fds[0]);
}

VirtualDisplay::~VirtualDisplay() { Kill(SIGKILL); }

void VirtualDisplay::Kill(int signal) {
  // Covers a failed pipe or fork and a second call; kill with -1 would signal every process this
  // one has permission to signal.
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace testing_support
