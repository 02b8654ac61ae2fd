// One product's whole road through the task machinery, on a fixture machine
// against the stand-in: scanned out of date, updated (downloaded with
// progress, its installer run through the stand-in for wine), scanned up to
// date, then uninstalled.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fake_wine.h"
#include "support/machine_fixture.h"
#include "update_fixture.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr wchar_t kProgram[] = L"C:\\Program Files\\Notepad2\\Notepad2.exe";
constexpr wchar_t kUninstaller[] = L"C:\\Program Files\\Notepad2\\uninstall.exe";
constexpr wchar_t kStaged[] = L"C:\\Staging\\Notepad2.exe";
constexpr int32_t kNotepadProduct = 1001;

class UpdateFlowTest : public update_testing::UpdateTest {
 protected:
  void SetUp() override {
    // A 64-bit machine, whose Windows programs run under the exit-code
    // relay where it was built.
    testing_support::MachineFixture(root).MakeWin64();
    UpdateTest::SetUp();
    const char* path = std::getenv("PATH");
    savedPath = path ? path : "";
    // The installer and the uninstaller are scripts that wine runs.
    setenv("PATH", testing_support::PathWithFakeWine(root.path()).c_str(), 1);
  }
  void TearDown() override {
    UpdateTest::TearDown();
    setenv("PATH", savedPath.c_str(), 1);
  }

  std::string savedPath;
};

}  // namespace

TEST_F(UpdateFlowTest, ScanUpdateRescanAndUninstall) {
  // The machine: Notepad2 4.1.24 with its uninstaller; the new version
  // waits in a staging folder for the installer to copy it.
  testing_support::MachineFixture machine(root);
  InstallPrograms();
  machine.AddProgram(kStaged, L"", L"4.2.25");
  task_testing::WriteScript(root, kUninstaller,
                            "rm -f \"" + root.Host(kProgram).string() + "\"\n" +
                                machine.RemoveUninstallEntryCommand(L"Notepad2") + "\nexit 0\n");
  machine.AddUninstallEntry(L"Notepad2", {{L"DisplayName", testing_support::Sz(L"Notepad2")},
                                          {L"InstallLocation", testing_support::Sz(L"C:\\Program Files\\Notepad2")},
                                          {L"UninstallString", testing_support::Sz(L"\"" + std::wstring(kUninstaller) +
                                                                                   L"\" /S")}});
  // The update's installer, a Windows program ("MZ") that is a script.
  std::string installer = "MZ=0\ncp \"" + root.Host(kStaged).string() + "\" \"" + root.Host(kProgram).string() +
                          "\"\nexit 0\n";
  installer += "#" + std::string(48 * 1024, '.') + "\n";
  ServeDownload("notepad2.exe", installer);
  server.downloads().SetSpeedLimit(32 * 1024);  // about 1.5 s: progress shows

  StartCore();
  RunScan();
  ASSERT_TRUE(ProductsByName().at("Notepad2").outOfDate);
  const int32_t seq = SeqOf("Notepad2");
  const std::string s = std::to_string(seq);

  // The update.
  ASSERT_EQ(facade().StartUpdate(seq, JobsDownloadAndInstall), TasksFacade::kOk);
  ASSERT_TRUE(facade().ScheduleTaskList());
  ASSERT_TRUE(notices.WaitForPrefix("complete-install " + s));
  EXPECT_EQ(NoticesOf(seq).back(), "complete-install " + s + " 1");
  EXPECT_FALSE(ProductsByName().at("Notepad2").outOfDate);  // marked at once
  EXPECT_EQ(task_testing::ReadHost(root.Host(kProgram)), task_testing::ReadHost(root.Host(kStaged)));
  EXPECT_TRUE(scan_testing::Eventually([&] { return !tasks().IsBusy(); }));
  EXPECT_TRUE(tasks().PendingScan());  // the list's rescan

  // The rescan finds the new version.
  RunScan();
  ASSERT_EQ(ProductsByName().count("Notepad2"), 1u);
  EXPECT_FALSE(ProductsByName().at("Notepad2").outOfDate);
  EXPECT_EQ(SeqOf("Notepad2"), seq);

  // The uninstall.
  ASSERT_EQ(facade().StartUninstall(kNotepadProduct, seq), TasksFacade::kOk);
  ASSERT_TRUE(facade().ScheduleTaskList());
  ASSERT_TRUE(notices.WaitForPrefix("complete-uninstall " + s));
  EXPECT_FALSE(fs::exists(root.Host(kProgram)));
  {
    std::lock_guard guard(core().mutex());
    EXPECT_FALSE(core().GetProductList()->Find(seq));
    EXPECT_FALSE(core().GetWatchList()->FindBySequenceId(seq));
  }

  // Every notice, in the order the steps make them: progress of the
  // download rising to 100 before its end.
  const std::vector<std::string> all = NoticesOf(seq);
  std::vector<std::string> steps;
  std::vector<int> percents;
  for (const std::string& line : all) {
    if (line.rfind("progress ", 0) == 0)
      percents.push_back(std::stoi(line.substr(line.rfind(' ') + 1)));
    else
      steps.push_back(line);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"start-download " + s, "complete-download " + s + " 0",
                                             "start-install " + s, "complete-install " + s + " 1",
                                             "start-uninstall " + s, "complete-uninstall " + s + " 1"}));
  ASSERT_GE(percents.size(), 2u);
  EXPECT_LT(percents.front(), 100);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  const auto firstProgress = std::find_if(all.begin(), all.end(), [](auto& l) { return l.rfind("progress", 0) == 0; });
  const auto lastProgress = std::find_if(all.rbegin(), all.rend(), [](auto& l) { return l.rfind("progress", 0) == 0; });
  EXPECT_EQ(firstProgress - all.begin(), 1);  // right after the start of the download
  EXPECT_EQ(*(lastProgress.base()), "complete-download " + s + " 0");
}

// A product marked for automatic update is queued by the scan's report,
// once; tasks.xml is saved by the scans only after the first scan loaded
// it, so the last run's queue is neither lost nor loaded twice.
TEST_F(UpdateFlowTest, AutomaticUpdatesAreQueuedOnceAndSaved) {
  auto catalogue = server.vexil().Catalogue();
  for (auto& entry : catalogue) entry.autoUpdate = entry.executable == "notepad2.exe";
  server.vexil().SetCatalogue(catalogue);
  SetDwordSetting(setting::HoldDownloads.name, 1);  // queued, never started
  InstallPrograms();
  const std::wstring file = DefaultTaskListPath();
  auto queuedDownloads = [&] {
    std::vector<std::shared_ptr<WinDownloadTask>> downloads;
    for (const TaskRef& ref : tasks().ListedTasks())
      if (auto d = std::dynamic_pointer_cast<WinDownloadTask>(ref->task())) downloads.push_back(d);
    return downloads;
  };

  StartCore();
  RunScan();  // queues the download and saves the queue
  const int32_t seq = SeqOf("Notepad2");
  ASSERT_EQ(queuedDownloads().size(), 1u);
  EXPECT_EQ(queuedDownloads()[0]->getSequenceId(), seq);
  EXPECT_EQ(queuedDownloads()[0]->getKind(), TaskKindDownload);
  EXPECT_EQ(queuedDownloads()[0]->getChecksum(), ProductsByName().at("Notepad2").current.checksum);
  EXPECT_TRUE(tasks().IsQueued());
  const std::string saved = task_testing::ReadHost(root.Host(file));
  EXPECT_NE(saved.find("<task que=\"download\""), std::string::npos) << saved;

  RunScan();  // the same download is not queued again
  EXPECT_EQ(queuedDownloads().size(), 1u);

  // The next run has it back from the file before its scan, which does not
  // queue it a second time.
  CServCore::Destroy();
  StartCore();
  ASSERT_EQ(queuedDownloads().size(), 1u);
  RunScan();
  ASSERT_EQ(queuedDownloads().size(), 1u);
  EXPECT_EQ(queuedDownloads()[0]->getSequenceId(), seq);
}
