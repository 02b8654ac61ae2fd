// Installers that are real Windows programs, run through Wine's own msiexec
// and wine on a prefix made by wineboot in the test's machine root: a
// package that is corrupt (served with its true digest) fails, and is
// reported with the product's name and its whole code (1627) while the
// product stays out of date and its download stays; a program that asks for
// a restart (3010) or started one (1641) succeeds, and the restart is
// logged; a program whose failure code merely ends in the same byte (450,
// 1129) fails with its whole code.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/log.h"
#include "support/real_installers.h"
#include "update_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class RealInstallerTest : public update_testing::UpdateTest {
 protected:
  void SetUp() override {
    const std::string missing = testing_support::MissingInstallerTools();
    if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
    ASSERT_TRUE(testing_support::MakeWinePrefix(root.path()));
    root.Reopen();
    UpdateTest::SetUp();
    SetDwordSetting(setting::GenerateLogFile.name, 1);
    CVtLog::StartLogging();
  }
  void TearDown() override {
    CVtLog::StopLogging();
    UpdateTest::TearDown();
  }

  // Notepad2's update is this file, under this name, installed silently
  // with these switches.
  void Offer(const std::string& name, const std::string& body, const std::string& switches) {
    auto catalogue = server.vexil().Catalogue();
    for (auto& entry : catalogue) {
      if (entry.executable != "notepad2.exe") continue;
      entry.downloadUrl = "{base}/downloads/" + name;
      entry.downloadSize = static_cast<int32_t>(body.size());
      entry.checksum = Md5Text(body);
      entry.silentInstallable = true;
      entry.silentSwitches = switches;
    }
    server.vexil().SetCatalogue(catalogue);
    server.downloads().AddFile(name, standin::DownloadFile{body, "", false});
  }
  // Scans, updates Notepad2 and waits for the install's end; its sequence id.
  int32_t UpdateNotepad() {
    StartAndScan();
    const int32_t seq = SeqOf("Notepad2");
    EXPECT_TRUE(ProductsByName().at("Notepad2").outOfDate);
    EXPECT_EQ(facade().StartUpdate(seq, JobsDownloadAndInstall), TasksFacade::kOk);
    EXPECT_TRUE(facade().ScheduleTaskList());
    const std::string s = std::to_string(seq);
    EXPECT_TRUE(scan_testing::Eventually([&] {
      const auto lines = NoticesOf(seq);
      return !lines.empty() && (lines.back().rfind("error " + s, 0) == 0 ||
                                lines.back().rfind("complete-install " + s, 0) == 0);
    })) << ::testing::PrintToString(NoticesOf(seq));
    return seq;
  }
  std::string LogText() { return task_testing::ReadHost(root.Host(CurrentLogPath())); }
};

}  // namespace

TEST_F(RealInstallerTest, ACorruptPackageFailsWithItsCodeAndLosesNothing) {
  // A package's first bytes, then noise: msiexec cannot open it.
  std::string corrupt("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  for (int i = 0; i < 4000; ++i) corrupt += static_cast<char>((i * 7919) & 0xFF);
  Offer("notepad2-4.2.25.msi", corrupt, "/qn");
  const int32_t seq = UpdateNotepad();
  const std::string s = std::to_string(seq);
  const std::vector<std::string> lines = NoticesOf(seq);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "error " + s + " 2 Install error: Notepad2: installer exit code 1627");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "start-install " + s), lines.end());

  // The download is kept, the product is still out of date, and the task
  // stays to be tried again.
  const std::wstring downloaded = s2ws(core().GetDownloader()->GetDownloadFolder()) + L"notepad2-4.2.25.msi";
  EXPECT_EQ(plat::ReadWholeFile(downloaded).value_or(""), corrupt);
  EXPECT_TRUE(ProductsByName().at("Notepad2").outOfDate);
  ASSERT_TRUE(tasks().FindDownloadTask(seq));
  EXPECT_EQ(tasks().getTask(tasks().FindDownloadTask(seq))->getTaskStatus(), TaskError);
  EXPECT_EQ(LogText().find("a restart of Windows is wanted"), std::string::npos);
}

// A setup.exe Wine cannot start (its header says program, the rest is
// noise): the install fails as a start that failed, with the system's
// error, never as an exit code of an installer that did not run.
TEST_F(RealInstallerTest, AnInstallerWineCannotStartIsToldAsSuch) {
  Offer("notepad2-setup.exe", std::string("MZ") + std::string(3000, '\x01'), "/S");
  const int32_t seq = UpdateNotepad();
  const std::string s = std::to_string(seq);
  const std::vector<std::string> lines = NoticesOf(seq);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("error " + s + " 2 Install error: error ", 0), 0u) << lines.back();
  EXPECT_EQ(lines.back().find("exit code"), std::string::npos) << lines.back();
  EXPECT_NE(LogText().find("could not be started"), std::string::npos) << LogText();
  EXPECT_TRUE(ProductsByName().at("Notepad2").outOfDate);
}

class RealInstallerExitCodeTest : public RealInstallerTest, public ::testing::WithParamInterface<int> {};

TEST_P(RealInstallerExitCodeTest, TheWholeExitCodeDecides) {
  const int code = GetParam();
  const bool restart = code == 3010 || code == 1641;
  testing_support::BuildExitProgram(root.path() / "build" / "notepad2-setup.exe", static_cast<uint32_t>(code));
  const std::string setup = task_testing::ReadHost(root.path() / "build" / "notepad2-setup.exe");
  ASSERT_EQ(setup.rfind("MZ", 0), 0u);
  Offer("notepad2-setup.exe", setup, "/S");
  const int32_t seq = UpdateNotepad();
  const std::string s = std::to_string(seq);
  const std::vector<std::string> lines = NoticesOf(seq);
  ASSERT_FALSE(lines.empty());
  // Its file did not change: complete, not installed.
  EXPECT_EQ(lines.back(), restart ? "complete-install " + s + " 0"
                                  : "error " + s + " 2 Install error: Notepad2: installer exit code " +
                                        std::to_string(code));
  EXPECT_EQ(LogText().find("ended with code " + std::to_string(code) +
                           ": the installation is done, and a restart of Windows is wanted") != std::string::npos,
            restart)
      << LogText();
  EXPECT_EQ(ProductsByName().at("Notepad2").outOfDate, true);
}

// 450 and 1129 end in the bytes of 3010 and 1641 (194, 105).
INSTANTIATE_TEST_SUITE_P(Codes, RealInstallerExitCodeTest, ::testing::Values(3010, 1641, 450, 1129));

// An uninstaller that answers 1605 (the Windows Installer knows no such
// product: it is gone already, as after an uninstall whose end the last run
// missed) ends the uninstall as done, and the product leaves the lists.
TEST_F(RealInstallerTest, AnUninstallerThatFindsTheProductGoneEndsAsDone) {
  constexpr wchar_t kUninstaller[] = L"C:\\Program Files\\Notepad2\\uninstall.exe";
  fs::create_directories(root.Host(kUninstaller).parent_path());
  testing_support::BuildExitProgram(root.Host(kUninstaller), 1605);
  testing_support::MachineFixture(root).AddUninstallEntry(
      L"Notepad2", {{L"DisplayName", testing_support::Sz(L"Notepad2")},
                    {L"InstallLocation", testing_support::Sz(L"C:\\Program Files\\Notepad2")},
                    {L"UninstallString", testing_support::Sz(L"\"" + std::wstring(kUninstaller) + L"\" /S")}});
  StartAndScan();
  const int32_t seq = SeqOf("Notepad2");
  const std::string s = std::to_string(seq);
  ASSERT_EQ(facade().StartUninstall(1001, seq), TasksFacade::kOk);
  ASSERT_TRUE(facade().ScheduleTaskList());
  ASSERT_TRUE(notices.WaitForPrefix("complete-uninstall " + s)) << ::testing::PrintToString(NoticesOf(seq));
  EXPECT_EQ(NoticesOf(seq).back(), "complete-uninstall " + s + " 1");
  std::lock_guard guard(core().mutex());
  EXPECT_FALSE(core().GetProductList()->Find(seq));
}
