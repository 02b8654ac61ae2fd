#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/task_list_file.h"
#include "update_fixture.h"

using namespace std::chrono_literals;
using update_testing::UpdateTest;
namespace fs = std::filesystem;

namespace {

constexpr int32_t kNotepadVersion = 50001;  // the stand-in catalogue's current version of Notepad2
constexpr int32_t kNotepadProduct = 1001;

std::vector<std::string> opsOf(const standin::TaskServer& tasks) {
  std::vector<std::string> ops;
  for (const std::string& key : tasks.Keys())
    for (const auto& op : tasks.Operations(key)) ops.push_back(key + " " + op.op + " " + std::to_string(op.ids));
  return ops;
}

// A download of the product as the task lists make it, not yet started.
std::shared_ptr<WinDownloadTask> queuedDownload(int32_t seq, const std::string& checksum, TaskState state) {
  auto download = std::make_shared<WinDownloadTask>(nullptr);
  download->setSequenceId(seq);
  download->setChecksum(checksum);
  download->setState(state);
  return download;
}

class FacadeTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    ServeDownload("notepad2.exe", std::string(4096, 'n'), false, true);
    StartAndScan();
    seq = SeqOf("Notepad2");
  }
  int32_t seq = 0;
};

}  // namespace

TEST_F(FacadeTest, StartUpdateAnswersWithTheCodesOfEachCase) {
  server.tasks().AnswerError("new", 9, "busy");
  EXPECT_EQ(facade().StartUpdate(seq, JobsDownloadAndInstall), TasksFacade::kNoTaskList);
  EXPECT_EQ(facade().StartUpdate(4242, JobsDownloadAndInstall), TasksFacade::kUnknownProduct);
  EXPECT_EQ(facade().StartUpdate(seq, static_cast<JobsType>(2)), TasksFacade::kNoTaskList);
  EXPECT_TRUE(notices.Lines().empty());

  EXPECT_EQ(facade().StartUpdate(seq, JobsDownloadAndInstall), TasksFacade::kOk);
  EXPECT_EQ(notices.Lines(), std::vector<std::string>{"start-download " + std::to_string(seq)});
  EXPECT_EQ(opsOf(server.tasks()), std::vector<std::string>{"TL-1 DLNINST " + std::to_string(kNotepadVersion)});
  const std::string machine = server.tasks().Operations("TL-1").at(0).machineId;
  EXPECT_FALSE(machine.empty());
  EXPECT_EQ(machine, ws2s(GetStringSetting(setting::MachineId)));
}

TEST_F(FacadeTest, AQueuedDownloadOfTheSameVersionIsCaughtWhateverTheChecksumsCase) {
  const std::string upper = ProductsByName().at("Notepad2").current.checksum;
  ASSERT_NE(upper.find_first_of("ABCDEF"), std::string::npos);
  auto running = queuedDownload(seq, upper, TaskInProgress);  // stored lower-cased
  tasks().AddTasks({running});

  EXPECT_EQ(facade().StartUpdate(seq, JobsDownloadAndOpen), TasksFacade::kAlreadyQueued);
  EXPECT_TRUE(notices.Lines().empty());

  running->setState(TaskError);
  EXPECT_EQ(facade().StartUpdate(seq, JobsDownloadAndOpen), TasksFacade::kOk);
  EXPECT_FALSE(tasks().FindDownloadTask(seq));  // the failed one is gone
  EXPECT_EQ(notices.Lines(), std::vector<std::string>{"start-download " + std::to_string(seq)});
  EXPECT_EQ(opsOf(server.tasks()), std::vector<std::string>{"TL-1 DLNOPEN " + std::to_string(kNotepadVersion)});

  // Another version's download is no duplicate.
  tasks().AddTasks({queuedDownload(seq, "0000", TaskInProgress)});
  EXPECT_EQ(facade().StartUpdate(seq, JobsDownloadAndInstall), TasksFacade::kOk);
}

TEST_F(FacadeTest, ARefusedRequestIsReportedInsteadOfStarted) {
  const struct {
    const char* name;
    std::function<void(standin::Server&)> refuse;
    std::string error;
  } cases[] = {
      {"HTTP 500", [](standin::Server& s) { s.FailNext("/vexil/tasks/add", 500); }, "HTTP Error 500"},
      {"error document", [](standin::Server& s) { s.tasks().AnswerError("add", 31, "list closed"); },
       "31 - list closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notices.Clear();
    c.refuse(server);
    EXPECT_EQ(facade().StartUpdate(seq, JobsDownloadAndInstall), TasksFacade::kNoTaskList);
    c.refuse(server);
    EXPECT_EQ(facade().StartUninstall(kNotepadProduct, seq), TasksFacade::kNoTaskList);
    const std::string s = std::to_string(seq);
    EXPECT_EQ(notices.Lines(), (std::vector<std::string>{"error " + s + " 1 " + c.error, "error " + s + " 3 " + c.error}));
  }
}

TEST_F(FacadeTest, StartUninstallAddsTheProductsUninstall) {
  EXPECT_EQ(facade().StartUninstall(kNotepadProduct, seq), TasksFacade::kOk);
  EXPECT_EQ(notices.Lines(), std::vector<std::string>{"start-uninstall " + std::to_string(seq)});
  EXPECT_EQ(opsOf(server.tasks()), std::vector<std::string>{"TL-1 UNINST " + std::to_string(kNotepadProduct)});
  const std::string request = server.tasks().Requests().back();
  EXPECT_EQ(request.find("vref"), std::string::npos) << request;
}

TEST_F(FacadeTest, ScheduleTaskListQueuesTheOpenListAndKeepsItOpenWhenTheFetchFails) {
  EXPECT_TRUE(facade().ScheduleTaskList());  // no list open
  EXPECT_EQ(server.Hits("/vexil/tasks/list"), 0);
  server.downloads().SetSpeedLimit(1024);  // the download stays under way
  ASSERT_EQ(facade().StartUpdate(seq, JobsDownloadAndInstall), TasksFacade::kOk);

  server.FailNext("/vexil/tasks/list", 503);
  EXPECT_FALSE(facade().ScheduleTaskList());
  EXPECT_FALSE(facade().ScheduleThisTaskList("TL-9"));  // a list is still open
  EXPECT_EQ(tasks().CountTasks(), 0u);

  EXPECT_TRUE(facade().ScheduleTaskList());
  EXPECT_EQ(server.Hits("/vexil/tasks/list"), 2);
  const TaskRef ref = tasks().FindDownloadTask(seq);  // resolved by its version id
  ASSERT_TRUE(ref);
  EXPECT_EQ(tasks().getTask(ref)->getKind(), TaskKindDownloadInstall);
  EXPECT_TRUE(tasks().PendingScan());
  EXPECT_TRUE(facade().ScheduleTaskList());  // closed: nothing fetched
  EXPECT_EQ(server.Hits("/vexil/tasks/list"), 2);

  EXPECT_TRUE(facade().ScheduleThisTaskList("TL-1"));
  EXPECT_EQ(server.Hits("/vexil/tasks/list"), 3);
}

TEST_F(FacadeTest, StopResumeAndRemoveWhileTheDownloadRuns) {
  server.downloads().SetSpeedLimit(512);
  ASSERT_EQ(facade().StartUpdate(seq, JobsDownloadAndInstall), TasksFacade::kOk);
  ASSERT_TRUE(facade().ScheduleTaskList());
  const auto download = std::dynamic_pointer_cast<WinDownloadTask>(tasks().getTask(tasks().FindDownloadTask(seq)));
  ASSERT_TRUE(download);
  ASSERT_TRUE(notices.WaitForPrefix("progress " + std::to_string(seq)));

  facade().StopTask(seq);
  EXPECT_EQ(download->getState(), TaskStopped);
  facade().ResumeTask(seq);
  EXPECT_EQ(download->getState(), TaskInProgress);
  facade().ResumeTask(seq);  // not stopped: nothing happens
  EXPECT_EQ(download->getState(), TaskInProgress);

  facade().RemoveTask(seq);
  EXPECT_FALSE(tasks().FindDownloadTask(seq));
  EXPECT_EQ(download->getState(), TaskStopped);
  facade().StopTask(seq);  // nothing left to stop
  facade().RemoveTask(seq);
}

TEST_F(FacadeTest, StopAndResumeAllFollowTheManager) {
  auto waiting = queuedDownload(seq, "0000", TaskPending);
  tasks().StopAll(true);  // no thread starts it meanwhile
  tasks().AddTasks({waiting});
  facade().StopAllTasks();
  EXPECT_EQ(waiting->getState(), TaskStopped);
  EXPECT_TRUE(task_testing::Eventually([&] { return tasks().IsWorkerRunning(); }));
  facade().RemoveStoppedTasks();
  EXPECT_EQ(tasks().CountTasks(), 0u);
  facade().ResumeAllTasks();
  EXPECT_TRUE(tasks().IsSchedulerRunning());
}

TEST_F(FacadeTest, FindsTheProductOfADownloadsVersion) {
  EXPECT_EQ(facade().FindSequenceIDForDownload(kNotepadVersion), seq);
  EXPECT_EQ(facade().FindSequenceIDForDownload(424242), 0);
}

TEST_F(FacadeTest, AnExitBeforeTheFirstScanKeepsTheSavedQueue) {
  // Each run brings the queue back as it starts, and its threads would run
  // it at once. The queue is a download, held in every run, so that nothing
  // of it can start, let alone end, before an exit: only downloads are held
  // (an uninstall would run and might end before the exit, or not).
  SetDwordSetting(setting::HoldDownloads.name, 1);

  // The first run's queue, saved at its exit: the product's automatic
  // update, a download without an install.
  const ProductRecord notepad = ProductsByName().at("Notepad2");
  tasks().StopAll(true);  // no thread of this run, which let downloads go at its start, starts it
  ASSERT_TRUE(tasks().QueueAutomaticDownload(AutomaticDownload{seq, notepad.current.downloadUrl, "Notepad2",
                                                               std::to_string(notepad.current.id),
                                                               notepad.current.checksum, std::to_string(notepad.id)}));
  CServCore::Destroy();
  const std::string saved = task_testing::ReadHost(root.Host(DefaultTaskListPath()));
  ASSERT_NE(saved.find("<task que=\"download\" status=\"pending\">"), std::string::npos) << saved;

  // A run that ends before its first scan.
  StartCore();
  CServCore::Destroy();
  EXPECT_EQ(task_testing::ReadHost(root.Host(DefaultTaskListPath())), saved);

  // The next run has it, once, after its first scan.
  StartCore();
  RunScan();
  ASSERT_EQ(tasks().CountTasks(), 1u);
  EXPECT_EQ(tasks().ListedTasks().at(0)->task()->getKind(), TaskKindDownload);
  EXPECT_EQ(tasks().ListedTasks().at(0)->task()->getState(), TaskPending);
}

// While the core runs, tasks.xml follows the queue without a stop: the
// update queued, then its download's end and its install's.
TEST_F(FacadeTest, TasksXmlFollowsTheQueueWhileTheCoreRuns) {
  const fs::path file = root.Host(DefaultTaskListPath());
  ASSERT_EQ(facade().StartUpdate(seq, JobsDownloadAndInstall), TasksFacade::kOk);
  ASSERT_TRUE(facade().ScheduleTaskList());
  EXPECT_TRUE(task_testing::Eventually(
      [&] { return task_testing::ReadHost(file).find("<task que=\"idwnld\"") != std::string::npos; }));
  // The downloaded file is no program: its install fails, and is saved so.
  ASSERT_TRUE(notices.WaitForPrefix("error " + std::to_string(seq) + " 2"));
  EXPECT_TRUE(task_testing::Eventually([&] {
    const std::string saved = task_testing::ReadHost(file);
    return saved.find("<postproc que=\"install\" status=\"error\">") != std::string::npos;
  })) << task_testing::ReadHost(file);
}

// Notices raised after the core started and before the main program
// registered its callbacks and its page was ready are held, and delivered
// then in order (a product's progress once, its latest), before any later
// notice.
TEST(TasksFacadeNotices, HeldUntilTheCallbacksAreRegisteredAndThePageIsReady) {
  TasksFacade::InitTasksFacade(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  TasksFacade& facade = *TasksFacade::GetInstance();
  facade.HoldNotices();
  facade.StartDownloadNotify(4);
  facade.ProgressDownloadNotify(4, 10);
  facade.TaskErrorNotify(9, "Install error: gone", TaskTypeInstall);
  facade.ProgressDownloadNotify(4, 30);
  facade.ProgressDownloadNotify(-1, 50);  // no product: never
  {
    task_testing::Notices notices;
    facade.ProgressDownloadNotify(4, 40);
    EXPECT_TRUE(notices.Lines().empty()) << "the page is not ready yet";
    facade.PageReady();
    EXPECT_EQ(notices.Lines(), (std::vector<std::string>{"start-download 4", "error 9 2 Install error: gone",
                                                         "progress 4 40"}));
    facade.CompleteDownloadNotify(4, true);
    EXPECT_EQ(notices.Lines().back(), "complete-download 4 1");
  }
  // Unregistered at the end of a run: nothing is held for a later one.
  facade.StartDownloadNotify(5);
  task_testing::Notices later;
  EXPECT_TRUE(later.Lines().empty());

  // A core that starts with its callbacks registered holds nothing.
  facade.HoldNotices();
  facade.StartDownloadNotify(6);
  EXPECT_EQ(later.Lines(), std::vector<std::string>{"start-download 6"});
}

// However many notices are held, none that tells of a task's state is
// lost: a product's progress merges into its latest, and past the most
// held a product's earlier notices give way to its latest.
TEST(TasksFacadeNotices, HeldNoticesKeepTheLastStateOfEveryProduct) {
  TasksFacade::InitTasksFacade(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  TasksFacade& facade = *TasksFacade::GetInstance();
  facade.HoldNotices();
  constexpr int32_t kProducts = 1200;
  for (int32_t product = 1; product <= kProducts; ++product) facade.StartDownloadNotify(product);
  for (uint32_t percent : {10u, 60u}) facade.ProgressDownloadNotify(7, percent);
  facade.CompleteDownloadNotify(7, true);
  facade.TaskErrorNotify(kProducts, "Download error", TaskTypeDownload);

  task_testing::Notices notices;
  facade.PageReady();
  const std::vector<std::string> lines = notices.Lines();
  for (int32_t product = 1; product <= kProducts; ++product) {
    if (product == 7 || product == kProducts) continue;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "start-download " + std::to_string(product)), lines.end())
        << product;
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "complete-download 7 1");
  EXPECT_EQ(lines.back(), "error " + std::to_string(kProducts) + " 1 Download error");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("progress", 0) == 0; }),
            0);
}

namespace {

// Files of the download folder, by name.
std::vector<std::string> downloadedFiles(CServCore& core) {
  std::vector<std::string> names;
  for (const plat::DirEntry& entry : plat::ListDirectory(s2ws(core.GetDownloader()->GetDownloadFolder())))
    names.push_back(ws2s(entry.name));
  return names;
}

}  // namespace

// After a failed download of one version and an update of another, the
// requests about the product act on the new one, while the failed one
// stays for a resume of its own.
TEST_F(FacadeTest, RequestsActOnTheNewDownloadNotOnAFailedOne) {
  auto failed = queuedDownload(seq, "0000", TaskError);
  failed->setKind(TaskKindDownloadInstall);  // listed where the new one goes, before it
  tasks().AddTasks({failed});
  server.downloads().SetSpeedLimit(512);
  ASSERT_EQ(facade().StartUpdate(seq, JobsDownloadAndInstall), TasksFacade::kOk);
  ASSERT_TRUE(facade().ScheduleTaskList());
  ASSERT_TRUE(notices.WaitForPrefix("progress " + std::to_string(seq)));
  const TaskPtr fresh = tasks().getTask(tasks().FindDownloadTask(seq));
  ASSERT_NE(fresh, failed);

  facade().StopTask(seq);
  EXPECT_EQ(fresh->getState(), TaskStopped);
  EXPECT_EQ(failed->getState(), TaskError);
  facade().ResumeTask(seq);
  EXPECT_EQ(fresh->getState(), TaskInProgress);
  EXPECT_EQ(failed->getState(), TaskError);
  facade().RemoveTask(seq);
  EXPECT_EQ(tasks().CountTasks(), 1u);
  EXPECT_EQ(tasks().getTask(tasks().FindDownloadTask(seq)), failed);
}

// A served file with one byte changed fails its checksum and is not left
// in the download folder under the installer's name; a resume fetches it
// afresh.
TEST_F(FacadeTest, ADownloadThatFailsItsChecksumLeavesNoFileBehind) {
  auto serve = [&](const std::string& body) {
    standin::DownloadFile file;
    file.body = body;
    server.downloads().AddFile("notepad2.exe", file);
  };
  std::string body(4096, 'n');
  body[100] = 'x';
  serve(body);
  ASSERT_EQ(facade().StartUpdate(seq, JobsDownloadAndOpen), TasksFacade::kOk);
  ASSERT_TRUE(facade().ScheduleTaskList());
  ASSERT_TRUE(notices.WaitForPrefix("error " + std::to_string(seq) + " 1"));
  EXPECT_NE(notices.Lines().back().find("Checksum failed"), std::string::npos) << notices.Lines().back();
  EXPECT_TRUE(downloadedFiles(core()).empty());

  serve(std::string(4096, 'n'));
  facade().ResumeTask(seq);
  ASSERT_TRUE(notices.WaitForPrefix("complete-download " + std::to_string(seq)));
  EXPECT_EQ(downloadedFiles(core()), std::vector<std::string>{"notepad2.exe"});
}

namespace {

// Notepad2 is marked for automatic update.
class AutomaticUpdateTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    ServeDownload("notepad2.exe", std::string(4096, 'n'));
    auto catalogue = server.vexil().Catalogue();
    for (auto& entry : catalogue) entry.autoUpdate = entry.executable == "notepad2.exe";
    server.vexil().SetCatalogue(catalogue);
    InstallPrograms();
  }
  size_t DownloadRequests() { return server.downloads().Requests().size(); }
  // A scan, then the service tick's release of the downloads it queued.
  void ScanAndRelease() {
    RunScan();
    tasks().StartProcessing();
  }
};

}  // namespace

// A failed automatic download stays for a resume, but the next
// out-of-date report queues it again, in place of the failed task and its
// partial file: in the same run, and in the next one, which has the failed
// task back from tasks.xml.
TEST_F(AutomaticUpdateTest, AFailedDownloadIsQueuedAgainByTheNextReport) {
  server.downloads().DropAfter("notepad2.exe", 1000, 2);
  StartCore();
  ScanAndRelease();
  const int32_t seq = SeqOf("Notepad2");
  const std::string s = std::to_string(seq);
  const std::string checksum = ProductsByName().at("Notepad2").current.checksum;
  ASSERT_TRUE(notices.WaitForPrefix("error " + s + " 1"));
  TaskPtr failed = tasks().getTask(tasks().FindDownloadTask(seq));
  ASSERT_EQ(failed->getState(), TaskError);
  EXPECT_FALSE(tasks().HasDownloadFor(seq, checksum));

  notices.Clear();
  ScanAndRelease();
  ASSERT_TRUE(notices.WaitForPrefix("error " + s + " 1"));  // the second answer is cut too
  ASSERT_EQ(tasks().CountTasks(), 1u);
  EXPECT_NE(tasks().getTask(tasks().FindDownloadTask(seq)), failed);
  EXPECT_EQ(DownloadRequests(), 2u);

  CServCore::Destroy();
  StartCore();
  ASSERT_TRUE(tasks().FindDownloadTask(seq));
  failed = tasks().getTask(tasks().FindDownloadTask(seq));
  EXPECT_EQ(failed->getState(), TaskError);
  notices.Clear();
  ScanAndRelease();
  ASSERT_TRUE(notices.WaitFor("complete-download " + s + " 1"));
  ASSERT_EQ(tasks().CountTasks(), 1u);
  EXPECT_NE(tasks().getTask(tasks().FindDownloadTask(seq)), failed);
  EXPECT_EQ(downloadedFiles(core()), std::vector<std::string>{"notepad2.exe"});
}

// A finished automatic download is not fetched again by the next start,
// whose scan finds the product still out of date; nor is the package by
// the user's update.
TEST_F(AutomaticUpdateTest, TwoStartsInARowFetchThePackageOnce) {
  StartCore();
  ScanAndRelease();
  const int32_t seq = SeqOf("Notepad2");
  const std::string s = std::to_string(seq);
  ASSERT_TRUE(notices.WaitFor("complete-download " + s + " 1"));
  ASSERT_EQ(DownloadRequests(), 1u);
  CServCore::Destroy();

  notices.Clear();
  StartCore();
  ScanAndRelease();
  EXPECT_TRUE(ProductsByName().at("Notepad2").outOfDate);
  EXPECT_FALSE(tasks().FindDownloadTask(seq));
  EXPECT_EQ(downloadedFiles(core()), std::vector<std::string>{"notepad2.exe"});

  ASSERT_EQ(facade().StartUpdate(seq, JobsDownloadAndOpen), TasksFacade::kOk);
  ASSERT_TRUE(facade().ScheduleTaskList());
  ASSERT_TRUE(notices.WaitForPrefix("complete-download " + s));
  EXPECT_EQ(DownloadRequests(), 1u);
  EXPECT_EQ(downloadedFiles(core()), std::vector<std::string>{"notepad2.exe"});
}
