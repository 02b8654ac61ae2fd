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
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "base/settings.h"
#include "platform/atomic_file.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "support/temp_root.h"

namespace fs = std::filesystem;

namespace {

// Runs the program on the root for one second, its output into `output`;
// its wait status (killed after two minutes).
int RunCoreFor1s(const fs::path& root, const fs::path& output) {
  const pid_t child = ::fork();
  if (child == 0) {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
      ::setenv(name, (root / "host-home").c_str(), 1);
    ::setenv("WINEPREFIX", root.c_str(), 1);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0) ::_exit(126);
    ::execl(QUENLO_RUNCORE_PROGRAM, QUENLO_RUNCORE_PROGRAM, "1", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = -1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (::waitpid(child, &status, WNOHANG) == 0) {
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
    const int status = RunCoreFor1s(root.path(), output);
    held.reset();
    std::ifstream in(output);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), lockHeld ? 1 : 0) << said;
    EXPECT_EQ(said.find("the registry's last changes could not be saved") != std::string::npos, lockHeld) << said;
  }
}
