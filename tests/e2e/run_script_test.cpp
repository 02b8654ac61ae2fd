// The README's run command, `bash scripts/run.sh [seconds]`, on the build
// under test: Ctrl+C in its terminal (SIGINT to its process group), the
// terminal closing (SIGHUP to the group) and the time limit's end each end
// the program as its Exit does, on a display of the user's and on the
// script's own virtual one, which lasts until the program has ended.
#include <signal.h>

#include "e2e_fixture.h"

namespace e2e {
namespace {

struct RunEnding {
  const char* name;
  bool virtualDisplay;  // no display given: the script makes one
  int signal;           // sent to the script's process group; 0: the time limit ends the run
};

void PrintTo(const RunEnding& ending, std::ostream* out) { *out << ending.name; }

constexpr int kLimitSeconds = 30;

class RunScriptTest : public E2eTest, public ::testing::WithParamInterface<RunEnding> {
 protected:
  std::unique_ptr<Program> RunScript(const RunEnding& ending) {
    root_.root().registry().Flush();
    Program::Options options;
    options.executable = "/bin/bash";
    options.arguments = {QUENLO_SOURCE_DIR "/scripts/run.sh"};
    if (ending.signal == 0) options.arguments.push_back(std::to_string(kLimitSeconds));
    options.output = root_.path() / "run.out";
    options.environment = {
        {"BUILD_DIR", QUENLO_BUILD_DIR},
        {"QUENLO_RUN_BUILT", "1"},
        {"WINEPREFIX", root_.path().string()},
        {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-dev-shm-usage"},
        {"QT_QPA_PLATFORM", "xcb"},
        {"XDG_RUNTIME_DIR", root_.path().string()},
        {"HOME", root_.path().string()},
        {"TMPDIR", root_.path().string()},
    };
    if (ending.virtualDisplay) options.environment["DISPLAY"] = "";
    return std::make_unique<Program>(options);
  }
};

TEST_P(RunScriptTest, EndsTheProgramAsItsExitDoes) {
  const RunEnding ending = GetParam();
  auto script = RunScript(ending);
  ASSERT_TRUE(WaitForLog("UI is ready", 90s)) << "the program did not come up";
  if (ending.signal != 0) ::kill(-script->pid(), ending.signal);
  const auto code =
      script->WaitForExit((ending.signal == 0 ? std::chrono::seconds(kLimitSeconds) : 0s) + kExitTimeout);
  ASSERT_TRUE(code.has_value()) << "the script did not end in time";
  EXPECT_EQ(*code, 0);
  // The program stopped its service (the task file is written at the stop)
  // and ended its log last.
  EXPECT_TRUE(std::filesystem::exists(
      root_.Host(L"C:\\users\\" + root_.root().userName() + L"\\AppData\\Roaming\\Kestrane\\Quenlo\\data\\tasks.xml")));
  std::string log = Log();
  while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
  EXPECT_NE(log.substr(log.rfind('\n') + 1).find(": Log End"), std::string::npos) << log;
  EXPECT_EQ(log.find("ends by exit()"), std::string::npos) << "the display went before the program";
  // Nothing of the run is left in the script's group.
  EXPECT_TRUE(WaitFor([&] { return ::kill(-script->pid(), 0) != 0; }, kExitTimeout));
}

INSTANTIATE_TEST_SUITE_P(Endings, RunScriptTest,
                         ::testing::Values(RunEnding{"CtrlCOnItsVirtualDisplay", true, SIGINT},
                                           RunEnding{"HangUpOnItsVirtualDisplay", true, SIGHUP},
                                           RunEnding{"TimeLimitOnItsVirtualDisplay", true, 0},
                                           RunEnding{"CtrlCOnTheUsersDisplay", false, SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
