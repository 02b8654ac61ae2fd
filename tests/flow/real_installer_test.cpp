// Installers that are real Windows programs, run through Wine's own msiexec
// and wine on a prefix made by wineboot in the test's machine root: a
// package that is corrupt (served with its true digest) fails, and is
// reported with its code while the product stays out of date and its
// download stays; a program that asks for a restart (exit code 3010)
// succeeds, and the restart is logged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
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
  EXPECT_EQ(lines.back().rfind("error " + s + " 2 Install error: installer exit code ", 0), 0u) << lines.back();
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

TEST_F(RealInstallerTest, AnInstallerThatAsksForARestartSucceedsAndTheRestartIsLogged) {
  const fs::path built =
      testing_support::BuildMsi(root.path() / "build", "Notepad2 Setup", "notepad2-setup.exe", "4.2.25",
                                "3C1E5D20-7A0B-4E55-9D61-2B8F00C0FF00", 3010);
  const std::string setup = task_testing::ReadHost(built.parent_path() / "notepad2-setup.exe");
  ASSERT_EQ(setup.rfind("MZ", 0), 0u);
  Offer("notepad2-setup.exe", setup, "/S");
  const int32_t seq = UpdateNotepad();
  const std::string s = std::to_string(seq);
  const std::vector<std::string> lines = NoticesOf(seq);
  ASSERT_FALSE(lines.empty());
  // Its file did not change: complete, not installed.
  EXPECT_EQ(lines.back(), "complete-install " + s + " 0");
  EXPECT_NE(LogText().find("ended with code " + std::to_string(3010 & 0xFF) +
                           ": the installation is done, and a restart of Windows is wanted"),
            std::string::npos)
      << LogText();
}
