// Starting programs of the machine root (CreateProcess / ShellExecuteEx).
//
// The program is named by its Windows path (quotes around it are accepted; a
// bare name such as "msiexec.exe" or "RunDll32" is looked up on the search
// path, SearchProgramPath). What runs on the host:
//   - a Windows executable (a file that starts with "MZ"): `wine <path> args`;
//   - a file with its run bit (a script standing in for an installer): the
//     file itself, with the arguments;
//   - an .msi file: `wine msiexec /i <path> args`; an .msp patch:
//     `wine msiexec /p <path> args`;
//   - a shortcut (.lnk): its target, as above, with the shortcut's arguments
//     and then these (a shortcut to a shortcut is refused);
//   - a bare name the machine root lacks: `wine <name> args` (wine's own
//     programs, such as msiexec).
// Wine is looked up on PATH at each start; without it those starts fail with
// ERROR_BAD_EXE_FORMAT (a bare name with ERROR_FILE_NOT_FOUND) and a message.
// Wine hands its host parent only the low byte of a Windows exit code (1603
// arrives as 67), so StartProcess runs a program through Wine under the
// exit-code relay (exit_code_relay/, a Windows program built with MinGW-w64
// and found beside this layer as helpers are, utility_process.h), which
// writes the whole code to a file in the root's C:\windows\temp that the
// Process reads once the program has ended. Where the relay was not built,
// the machine is 32-bit Windows (the relay is a 64-bit program), or the
// relay's file is missing or does not match the low byte, the code is the
// low byte alone (the first start without a relay says so in a notice).
// StartDetached never uses the relay: nobody reads its code.
// Only programs inside the machine root are started. The arguments are one Windows command
// line, split as CommandLineToArgvW splits it. Every child runs in its own
// process group, in the program's folder, with WINEPREFIX set to the machine
// root. Starts are serialised by one process-wide lock. The registry's
// unsaved changes are saved before each start, as the program may read them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Windows error codes that starts report.
enum StartError : uint32_t {
  kStartOk = 0,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorAccessDenied = 5,
  kErrorNotEnoughMemory = 8,
  kErrorGenFailure = 31,
  kErrorBadExeFormat = 193,
  kErrorNoAssociation = 1155,
};

// The Windows path of a program named without a folder, found as
// CreateProcess finds it: the name itself, or with ".exe" when it has no
// extension, in the program's own folder, system32, the Windows folder and
// then the folders of the machine's PATH. nullopt when none holds it.
std::optional<std::wstring> SearchProgramPath(std::wstring_view name);

// Splits a command line into arguments by the CommandLineToArgvW rules:
// blanks and tabs separate arguments outside double quotes; 2n backslashes
// before a quote give n backslashes and the quote opens or closes a quoted
// part; 2n+1 backslashes before a quote give n backslashes and a literal
// quote; other backslashes are literal; "" inside a quoted part is a literal
// quote.
std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine);

// A started child process. Destroying it leaves the child running (as closing
// a process handle does); the child is still reaped when it ends.
class Process {
 public:
  // `codeFile`: the host path where the exit-code relay writes the whole
  // code of the program it runs; empty for any other child.
  explicit Process(int pid, std::filesystem::path codeFile = {}) : pid_(pid), codeFile_(std::move(codeFile)) {}
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }
  // Waits up to `timeout` for the child to end; true when it has ended.
  bool Wait(std::chrono::milliseconds timeout);
  // Waits without limit.
  void Wait();
  // The exit code once the child has ended; nullopt while it runs: a
  // Windows program's whole 32-bit code when the relay handed it over, else
  // the host's exit status. A child ended by a signal reports 128 + the
  // signal, or the code given to Terminate.
  std::optional<uint32_t> ExitCode();
  // Once the child has ended: the Windows error with which the exit-code
  // relay could not start the program (its exit code is then that error,
  // not the program's); nullopt when the program started, or no relay ran.
  std::optional<uint32_t> StartError();
  // Ends the child and every process of its group (SIGKILL). False when the
  // child had already ended.
  bool Terminate(uint32_t exitCode = 1);

 private:
  // Reaps the child without blocking; the caller holds lock_.
  bool PollLocked();

  // The relay's code for a child that ended with the host status `status`,
  // when its file holds one that matches it (a code the relay could not
  // start the program with is kept as the start error); the file is removed.
  std::optional<uint32_t> TakeRelayedCode(uint32_t status);

  const int pid_;
  const std::filesystem::path codeFile_;
  std::mutex lock_;
  std::optional<uint32_t> exitCode_;
  std::optional<uint32_t> startError_;
  std::optional<uint32_t> terminateCode_;
};

struct StartResult {
  std::unique_ptr<Process> process;  // null on failure
  uint32_t error = kStartOk;
  std::wstring message;  // what failed, for the log
};

// Starts the program and returns its process.
StartResult StartProcess(std::wstring_view path, std::wstring_view arguments);

// Starts the program in a session of its own that outlives this process; the
// child is reaped when it ends while we still run. `error`/`message` as above.
StartResult StartDetached(std::wstring_view path, std::wstring_view arguments);

// "Open" a document with the program the system associates with it
// (ShellExecuteEx with the verb "open"). The host's opener hands the file's
// host path to xdg-open (documents take no arguments, so none are passed);
// without xdg-open it fails with ERROR_NO_ASSOCIATION. Tests install their own.
class ShellOpener {
 public:
  virtual ~ShellOpener() = default;
  virtual StartResult Open(std::wstring_view path, std::wstring_view arguments) = 0;
};

class HostShellOpener final : public ShellOpener {
 public:
  StartResult Open(std::wstring_view path, std::wstring_view arguments) override;
};

// Opens through the installed opener, under the start lock.
StartResult ShellOpen(std::wstring_view path, std::wstring_view arguments);
// Installs an opener (tests); nullptr restores the host's.
void SetShellOpener(std::shared_ptr<ShellOpener> opener);

// The lock every start of the process holds (the process-start critical
// section). Recursive, so an opener may start a process itself.
std::recursive_mutex& StartLock();

// True when this process runs with full rights on the host (effective user
// id 0), which stands for membership in the Administrators group.
bool RunsElevated();

// Gives the calling thread the lowest scheduling priority (a nice value of
// 19 for that thread alone), as background work such as the software scan
// runs. Failure changes nothing.
void LowerThreadPriority();

}  // namespace plat
