// The real program, started by a test: in a process group of its own (the
// browser's helper processes included), with its output in a file, and
// killed with its group when the test lets go of it.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

class Program {
 public:
  struct Options {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;  // added to the test's own
    std::filesystem::path output;                     // stdout and stderr
    std::filesystem::path executable;                 // the program under test when empty
  };

  explicit Program(const Options& options);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  int pid() const { return pid_; }
  // The exit code once the program has ended within `timeout` (128 + the
  // signal when a signal ended it); nullopt while it still runs.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  void Signal(int signal) const;

 private:
  int pid_ = -1;
  std::optional<int> exitCode_;
};

// The path of the program under test: the build's, or the installed copy
// that QUENLO_E2E_PROGRAM names.
std::filesystem::path ProgramPath();

// A TCP port of 127.0.0.1 for a server the test starts later (the browser's
// debugging server), free when claimed and kept for this object's life from
// every other claimant: it lies below the range the system hands out by
// itself (so no outgoing connection and no bind to port 0 takes it), and an
// abstract socket named after it keeps other tests off it.
class ClaimedPort {
 public:
  ClaimedPort();
  ~ClaimedPort();
  ClaimedPort(const ClaimedPort&) = delete;
  ClaimedPort& operator=(const ClaimedPort&) = delete;
  int port() const { return port_; }

 private:
  int claim_ = -1;
  int port_ = -1;
};


// True when the process exists (any process, not only our children).
bool ProcessExists(int pid);

}  // namespace e2e
