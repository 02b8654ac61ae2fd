// Start-up and end: the page loads and reports itself ready, the window is
// shown (or kept hidden), and Exit ends the program with code 0 (1 when the
// last changes could not be saved).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "e2e_fixture.h"
#include "platform/atomic_file.h"
#include "platform/registry.h"

namespace e2e {
namespace {

class StartupTest : public E2eTest {};

TEST_F(StartupTest, PageLoadsReportsReadyAndShowsTheWindow) {
  Launch();
  ConnectToPage(StartUrl());
  ASSERT_TRUE(WaitForLog("BusinessFlowHandler::EvaluateReadyForWork - UI is ready"));
  const std::string log = Log();
  EXPECT_NE(log.find("ClientHandler::OnLoadEnd Code: 200 - " + StartUrl()), std::string::npos);
  EXPECT_NE(log.find("ClientHandler::OnLoadEnd - UI loaded successfully"), std::string::npos);
  EXPECT_NE(log.find("KivBridge::OnCmdInvoked mainpageready command=1"), std::string::npos);
  EXPECT_TRUE(
      WaitFor([&] { return page().Evaluate("document.visibilityState").toString() == "visible"; }, kStartTimeout));
  // The caption image came from the program's own resources.
  EXPECT_TRUE(
      WaitFor([&] { return page().Evaluate("document.images[0].naturalWidth").toInt() == 310; }, kStartTimeout));
  EXPECT_NE(log.find("ClientHandler: before resource load of: http://local/images/VistalCaption.png"),
            std::string::npos);
}

TEST_F(StartupTest, QueriesDuringParsingAreAnsweredAtOnce) {
  Launch();
  ConnectToPage(StartUrl());
  ASSERT_TRUE(WaitForLog("UI is ready"));
  const QJsonObject early = page().Evaluate("window.earlyQuery").toObject();
  EXPECT_TRUE(early.value("kiv").toBool());
  ASSERT_TRUE(early.value("isAdmin").isBool());
  EXPECT_EQ(early.value("isAdmin").toBool(), ::geteuid() == 0);
  ASSERT_TRUE(early.value("isLaunchable").isBool());
  EXPECT_FALSE(early.value("isLaunchable").toBool());
  EXPECT_FALSE(early.contains("unknown"));  // undefined is left out of the object
}

TEST_F(StartupTest, HiddenStartKeepsTheWindowHiddenAndThePageAwake) {
  Launch({"/HIDEWINDOW", "/NOSPLASH"});
  ConnectToPage(StartUrl());
  ASSERT_TRUE(WaitForLog("UI is ready"));
  EXPECT_EQ(page().Evaluate("document.visibilityState").toString(), "hidden");
  // A hidden page's timers are not throttled to one a second.
  const int ticks = page()
                        .Evaluate("new Promise(function (done) { var n = 0; var t = setInterval(function () { n++; }, "
                                  "50); setTimeout(function () { clearInterval(t); done(n); }, 2000); })")
                        .toInt();
  EXPECT_GT(ticks, 8);
}

TEST_F(StartupTest, ExitEndsWithCodeZero) {
  Program& program = Launch();
  ConnectToPage(StartUrl());
  ASSERT_TRUE(WaitForLog("UI is ready"));
  program.Signal(SIGTERM);
  const auto code = program.WaitForExit(kExitTimeout);
  ASSERT_TRUE(code.has_value()) << "the program did not end in time";
  EXPECT_EQ(*code, 0);
  EXPECT_NE(Log().find("Log End"), std::string::npos);
}

// Another program holds the hives' lock through the whole end: the Exit
// still ends within the last save's bound, and its exit code and the log say
// that the last changes were not written.
TEST_F(StartupTest, AnExitWhoseLastChangesCannotBeSavedEndsWithCodeOne) {
  Program& program = Launch();
  ConnectToPage(StartUrl());
  ASSERT_TRUE(WaitForLog("UI is ready"));
  const auto held = plat::FileLock::Take(root_.path() / "user.reg", 0ms);
  ASSERT_TRUE(held.has_value());
  page().Evaluate("kiv.OnChangeSettingsValue('maxdwnlds', '7')");
  program.Signal(SIGTERM);
  // The last save's bound (10 s) and the time the program takes to end.
  const auto code = program.WaitForExit(plat::Registry::kFinalSaveWait + 10s);
  ASSERT_TRUE(code.has_value()) << "the program did not end in time";
  EXPECT_EQ(*code, 1);
  const std::string log = Log();
  EXPECT_NE(log.find("the registry's last changes could not be saved"), std::string::npos) << log;
  EXPECT_NE(log.find("Log End"), std::string::npos);
}

// Signals that come while the program ends after its loop (here while its
// last save waits for another program's lock on the hives) are noted, not
// obeyed: the save is made once the lock is free, the log ends, and the exit
// code is 0.
TEST_F(StartupTest, ASecondSignalDuringTheEndDoesNotCutTheLastSaveShort) {
  Program& program = Launch();
  ConnectToPage(StartUrl());
  ASSERT_TRUE(WaitForLog("UI is ready"));
  auto held = plat::FileLock::Take(root_.path() / "user.reg", 0ms);
  ASSERT_TRUE(held.has_value());
  page().Evaluate("kiv.OnChangeSettingsValue('maxdwnlds', '7')");
  program.Signal(SIGTERM);
  ASSERT_TRUE(WaitForLog("EndFlowLibrary: the service core stops and goes"));
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) program.Signal(signal);
  held.reset();
  const auto code = program.WaitForExit(plat::Registry::kFinalSaveWait + 10s);
  ASSERT_TRUE(code.has_value()) << "the program did not end in time";
  EXPECT_EQ(*code, 0) << "128 + the signal: the signal was obeyed";
  EXPECT_NE(Log().find("Log End"), std::string::npos);
  std::ifstream in(root_.path() / "user.reg", std::ios::binary);
  const std::string hive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(hive.find("\"Concurrent Downloads\"=dword:00000007"), std::string::npos);
}

TEST_F(StartupTest, ASecondStartBringsTheFirstWindowForwardAndEnds) {
  Launch({"/HIDEWINDOW"});
  ConnectToPage(StartUrl());
  ASSERT_TRUE(WaitForLog("UI is ready"));
  ASSERT_EQ(page().Evaluate("document.visibilityState").toString(), "hidden");

  auto second = LaunchAnother();
  const auto code = second->WaitForExit(kStartTimeout);
  ASSERT_TRUE(code.has_value()) << "the second start did not end";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(
      WaitFor([&] { return page().Evaluate("document.visibilityState").toString() == "visible"; }, kStartTimeout));
  EXPECT_EQ(CdpClient::Targets(debugPort_.port()).size(), 1u);
}

TEST_F(StartupTest, OfflineStartShowsTheMessageAndEnds) {
  std::ofstream(root_.path() / "connection") << "offline\n";
  Program& program = Launch();
  const auto code = program.WaitForExit(kStartTimeout);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "Quenlo connection error\tQuenlo could not connect to the internet.  Please make sure your network "
            "connection is active and try again.");
}

TEST_F(StartupTest, UnusableTemporaryFolderShowsTheMessageAndEnds) {
  // A file where the temporary folder should be.
  const std::wstring temp = L"C:\\users\\" + root_.root().userName() + L"\\AppData\\Local\\Temp";
  std::filesystem::remove_all(root_.Host(temp));
  root_.WriteFile(temp, "not a folder");
  Program& program = Launch();
  const auto code = program.WaitForExit(kStartTimeout);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Quenlo\tThe Quenlo has encountered an issue that prevents it from running.\\r\\n", 0),
            0u);
}

// What keeps the window away is found before anything is written: the
// program says what is missing in one line and ends with code 2, and the
// machine root it would have used stays as it was (here: not there at all).
TEST(StartWithoutWindow, SaysWhatIsMissingAndTouchesNothing) {
  testing_support::TempRoot scratch;
  const struct {
    const char* name;
    std::map<std::string, std::string> environment;
    const char* missing;
  } cases[] = {
      {"no display", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, "no display"},
      {"root without the sandbox switched off", {{"QTWEBENGINE_DISABLE_SANDBOX", ""}},
       "QTWEBENGINE_DISABLE_SANDBOX=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name).rfind("root", 0) == 0 && ::geteuid() != 0) continue;  // only the root user
    const std::filesystem::path prefix = scratch.path() / "untouched prefix";
    const std::filesystem::path output = scratch.path() / (std::string(c.name) + ".txt");
    std::map<std::string, std::string> environment = c.environment;
    environment["WINEPREFIX"] = prefix.string();
    environment["HOME"] = (scratch.path() / "home").string();
    Program program({{}, environment, output, {}});
    const auto code = program.WaitForExit(kStartTimeout);
    ASSERT_TRUE(code.has_value());
    std::ifstream in(output);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(*code, 2) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(c.missing), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(prefix)) << "the machine root was laid out";
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "home" / ".wine"));
  }
}

}  // namespace
}  // namespace e2e
