/*
 * Starts a child program in a process group of its own and reserves loopback TCP ports among
 * concurrently running tests. Program builds its strings and pointer arrays before fork, so the
 * child makes only system calls until execve replaces it. WaitForExit stores the exit code when it
 * reaps the child, and the destructor reads that stored code to know whether a waitpid is still
 * due. ClaimedPort keeps an abstract Unix socket open as its lock, while the TCP port itself stays
 * unbound for the server that comes later.
 */
#include "program.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

// The map keeps one entry per name, so an override replaces the inherited value. An empty override
// yields "NAME=": it blanks a variable but does not remove it.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> all;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    if (equals != std::string::npos) all[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : overrides) all[name] = value;
  std::vector<std::string> list;
  for (const auto& [name, value] : all) list.push_back(name + "=" + value);
  return list;
}

// The pointers borrow the strings' buffers, so `texts` must outlive the list unchanged. execve
// finds the end by the closing nullptr.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (auto& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

}  // namespace

std::filesystem::path ProgramPath() {
  const char* installed = std::getenv("QUENLO_E2E_PROGRAM");
  return installed && *installed ? installed : QUENLO_MAIN_PROGRAM;
}

Program::Program(const Options& options) {
  std::vector<std::string> arguments{(options.executable.empty() ? ProgramPath() : options.executable).string()};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> environment = mergedEnvironment(options.environment);
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);
  const int out = ::open(options.output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // Parent and child both call setpgid, so the group exists whichever of them runs first; the
  // destructor's kill of -pid_ depends on it. A failed execve shows up as exit code 127.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);
  if (out >= 0) ::close(out);
}

// The whole group goes: helper processes a crash left behind included.
Program::~Program() {
  ::kill(-pid_, SIGKILL);
  // A child that WaitForExit has reaped must not be waited for again.
  if (exitCode_) return;
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::optional<int> Program::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The child is polled before the deadline is checked, so a zero timeout still looks once. After
  // the reaping, later calls return the stored code at once.
  while (!exitCode_) {
    int status = 0;
    const int done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A program ended by SIGTERM (15) gives 143.
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return exitCode_;
}

void Program::Signal(int signal) const { ::kill(pid_, signal); }

namespace {

// The lowest port the system hands out by itself.
int firstEphemeralPort() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  // This value stands when the file cannot be opened.
  int low = 32768;
  range >> low;
  return low;
}

bool bindable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// An abstract socket (no file) that only one process at a time can bind.
int claimName(int port) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "quenlo-e2e-port-" + std::to_string(port);
  // The first byte of sun_path stays zero, which makes the name abstract. The length passed to
  // bind must end with the name, because trailing zeros would count as part of it.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

ClaimedPort::ClaimedPort() {
  const int high = firstEphemeralPort();
  // With high at 32768 the candidates are 24768 to 32767.
  const int low = std::max(1024, high - 8000);
  std::random_device random;
  const int start = static_cast<int>(random() % static_cast<unsigned>(high - low));
  // The search wraps around: from start 7999 of 8000, the next candidate is `low`. If no candidate
  // works, port_ stays -1.
  for (int i = 0; i < high - low && port_ < 0; ++i) {
    const int candidate = low + (start + i) % (high - low);
    // The name is claimed before the port is probed, so two claimants never probe the same port at
    // once.
    const int claim = claimName(candidate);
    if (claim < 0) continue;
    if (!bindable(candidate)) {
      ::close(claim);
      continue;
    }
    claim_ = claim;
    port_ = candidate;
  }
}

ClaimedPort::~ClaimedPort() {
  if (claim_ >= 0) ::close(claim_);
}


// Signal 0 only checks for existence, and EPERM means the process is there but belongs to someone
// else. Zero and negative pids are excluded because kill takes them as groups.
bool ProcessExists(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace e2e
