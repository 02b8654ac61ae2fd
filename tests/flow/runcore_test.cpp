// quenlo-runcore ends as the program does: with exit code 1, and saying so,
// when the registry's last changes could not be written because another
// program held the hives' lock through the whole end; with 0 otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <cstring>
#include <thread>

#include "base/settings.h"
#include "platform/atomic_file.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "support/temp_root.h"

namespace fs = std::filesystem;

namespace {

std::string ReadOutput(const fs::path& output) {
  std::ifstream in(output);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the program on the root for `seconds`, its output into `output`;
// once it says it runs, `running` is called with its process id. Its wait
// status (killed after two minutes).
int RunCoreFor(const fs::path& root, const fs::path& output, const char* seconds,
               const std::function<void(pid_t)>& running = {}) {
  const pid_t child = ::fork();
  if (child == 0) {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
      ::setenv(name, (root / "host-home").c_str(), 1);
    ::setenv("WINEPREFIX", root.c_str(), 1);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0) ::_exit(126);
    ::execl(QUENLO_RUNCORE_PROGRAM, QUENLO_RUNCORE_PROGRAM, seconds, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = -1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool told = !running;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (!told && ReadOutput(output).find("Press Ctrl+C to stop.") != std::string::npos) {
      told = true;
      running(child);
    }
    if (std::chrono::steady_clock::now() > until) ::kill(child, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return status;
}

}  // namespace

TEST(RunCoreProgramTest, EndsWithCodeOneWhenTheLastChangesCouldNotBeSaved) {
  for (const bool lockHeld : {false, true}) {
    SCOPED_TRACE(lockHeld ? "another program holds the hives' lock" : "the lock is free");
    testing_support::TempRoot root;
    SetStringSetting(L"ClientLink URL", L"http://127.0.0.1:1/");  // the CA exchange is refused at once
    ASSERT_TRUE(root.root().registry().Flush());
    // The settings the core writes at its first start stay unsaved while
    // the lock is held.
    auto held = lockHeld ? plat::FileLock::Take(root.path() / "user.reg", std::chrono::milliseconds(0))
                         : std::nullopt;
    ASSERT_EQ(held.has_value(), lockHeld);
    const fs::path output = root.path() / "runcore.txt";
    const int status = RunCoreFor(root.path(), output, "1");
    held.reset();
    const std::string said = ReadOutput(output);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), lockHeld ? 1 : 0) << said;
    EXPECT_EQ(said.find("the registry's last changes could not be saved") != std::string::npos, lockHeld) << said;
  }
}

// Ctrl+C, SIGTERM and SIGHUP (the terminal closed) each end the program as
// its own time limit does: the core stops, the last changes are saved, and
// it says "Stopped." with code 0.
TEST(RunCoreProgramTest, EachStopSignalEndsItInOrder) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    testing_support::TempRoot root;
    SetStringSetting(L"ClientLink URL", L"http://127.0.0.1:1/");  // the CA exchange is refused at once
    ASSERT_TRUE(root.root().registry().Flush());
    const fs::path output = root.path() / "runcore.txt";
    const int status = RunCoreFor(root.path(), output, "600", [signal](pid_t child) { ::kill(child, signal); });
    const std::string said = ReadOutput(output);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << said;
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    EXPECT_NE(said.find("Stopped."), std::string::npos) << said;
  }
}
