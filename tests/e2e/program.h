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

// The path of the program under test.
std::filesystem::path ProgramPath();

// A TCP port of 127.0.0.1 that was free a moment ago.
int FreePort();

// True when the process exists (any process, not only our children).
bool ProcessExists(int pid);

}  // namespace e2e
