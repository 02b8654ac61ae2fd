#include <gtest/gtest.h>

#include <future>

#include "base/download_folder.h"
#include "base/settings.h"
#include "base/string_table.h"
#include "base/utilities.h"
#include "catalogue/task_list_file.h"
#include "catalogue/task_manager.h"
#include "inventory/digest.h"
#include "support/pe_builder.h"
#include "support/temp_root.h"
#include "task_fixture.h"

using namespace task_testing;

namespace {

// The tasks.xml element that names the file as the task last wrote it.
std::string IdentityXml(const std::string& path) {
  const auto identity = plat::GetFileIdentity(s2ws(path));
  return identity ? "<fileIdentity>" + plat::FileIdentityText(*identity) + "</fileIdentity>" : "";
}

// A download task with a hand-driven tick count.
struct TickedTask {
  std::shared_ptr<WinDownloadTask> task = std::make_shared<WinDownloadTask>(nullptr);
  std::shared_ptr<uint32_t> tick = std::make_shared<uint32_t>(0);
  TickedTask() {
    task->setSequenceId(7);
    task->setTickSource([t = tick] { return *t; });
  }
};

}  // namespace

TEST(WinDownloadTaskNotices, ProgressAtMostOnceASecond) {
  Notices notices;
  TickedTask t;
  // Every 200 ms a little more of 1,000 bytes.
  *t.tick = 5000;
  for (int i = 1; i <= 12; ++i) {
    *t.tick += 200;
    t.task->onProgress(0, i * 50, 1000);
    EXPECT_EQ(t.task->getPercent(), i * 5);  // always the latest
  }
  // A notice only once more than 1000 ms passed since the last one.
  EXPECT_EQ(notices.Lines(), (std::vector<std::string>{"progress 7 5", "progress 7 35"}));

  // A tick count that wrapped sends at once.
  notices.Clear();
  *t.tick = 100;
  t.task->onProgress(0, 700, 1000);
  EXPECT_EQ(notices.Lines(), std::vector<std::string>{"progress 7 70"});
  // An unknown size is 0 percent.
  *t.tick = 5000;
  t.task->onProgress(0, 700, 0);
  EXPECT_EQ(t.task->getPercent(), 0);
  // Notices of a task without a product, or with a negative percent, reach nobody.
  notices.Clear();
  TasksFacade::GetInstance()->ProgressDownloadNotify(-1, 50);
  TasksFacade::GetInstance()->ProgressDownloadNotify(7, static_cast<uint32_t>(-3));
  TasksFacade::GetInstance()->StartDownloadNotify(-1);
  EXPECT_TRUE(notices.Lines().empty());
}

// A product's notices reach the page in the order of its states, whatever
// thread raises them: the end, raised while the transfer's last progress is
// still in its callback, is handed on after it (by that thread, while the
// end's own thread goes on at once), and a late report of the transfer
// after its end tells nothing, until the download starts again.
TEST(WinDownloadTaskNotices, ReachThePageInTheOrderOfTheStates) {
  Notices notices;
  TickedTask t;
  *t.tick = 5000;
  std::promise<void> inCallback, goOn;
  std::shared_future<void> go = goOn.get_future().share();
  notices.SetOnLine([&, first = std::make_shared<bool>(true)](const std::string&) {
    if (!std::exchange(*first, false)) return;
    inCallback.set_value();
    go.wait();
  });
  auto transfer = std::async(std::launch::async, [&] { t.task->onProgress(0, 310, 1000); });
  inCallback.get_future().wait();
  t.task->setState(TaskComplete);
  t.task->onStateChange();
  *t.tick += 2000;
  t.task->onProgress(0, 320, 1000);
  EXPECT_EQ(notices.Lines(), std::vector<std::string>{"progress 7 31"});
  goOn.set_value();
  transfer.get();
  EXPECT_EQ(notices.Lines(), (std::vector<std::string>{"progress 7 31", "progress 7 100", "complete-download 7 1"}));

  notices.Clear();
  t.task->start();  // no downloader: it fails, but it is a new road
  *t.tick += 2000;
  t.task->onProgress(0, 500, 1000);
  EXPECT_EQ(notices.Lines(), std::vector<std::string>{"progress 7 50"});
}

TEST(WinDownloadTaskNotices, UnregisteredCallbacksAreSkipped) {
  TasksFacade::InitTasksFacade(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  TasksFacade& facade = *TasksFacade::GetInstance();
  facade.TaskErrorNotify(1, "x", TaskTypeDownload);
  facade.StartDownloadNotify(1);
  facade.CompleteDownloadNotify(1, true);
  facade.ProgressDownloadNotify(1, 5);
  facade.StartInstallNotify(1);
  facade.CompleteInstallNotify(1, true);
  facade.StartUninstallNotify(1);
  facade.CompleteUninstallNotify(1, true);
  Notices notices;
  facade.StartUninstallNotify(4);
  facade.CompleteUninstallNotify(4, true);
  facade.TaskErrorNotify(4, "broken", TaskTypeUninstall);
  EXPECT_EQ(notices.Lines(),
            (std::vector<std::string>{"start-uninstall 4", "complete-uninstall 4 1", "error 4 3 broken"}));
}

TEST(WinDownloadTaskFile, InstallableExtensions) {
  const std::pair<const char*, bool> cases[] = {
      {"C:\\d\\setup.exe", true},  {"C:\\d\\SETUP.MSI", true}, {"C:\\d\\patch.msp", true},
      {"C:\\d\\setup.zip", false}, {"C:\\d\\setup", false},    {"C:\\dir.d\\file", false},
      {"", false},                 {"C:\\d\\setup.exe.txt", false},
  };
  for (const auto& [path, installable] : cases) {
    auto task = std::make_shared<WinDownloadTask>(nullptr);
    task->readXml(TaskXml::Parse(std::string("<filePath>") + path + "</filePath>").first());
    EXPECT_EQ(task->isInstallableFile(), installable) << path;
    EXPECT_EQ(task->canProcessPostTask(), installable) << path;
  }
}

TEST(WinDownloadTaskFile, XmlKeepsTheSequenceIdButNotTheSelfUpdateFlag) {
  for (int32_t seq : {12, -1}) {
    auto task = std::make_shared<WinDownloadTask>(nullptr);
    task->setSequenceId(seq);
    task->setSelfUpdate(true);
    task->setDisplayName("App");
    TaskXml xml;
    task->writeXml(xml.node());
    const std::string written = seq == 12 ? "12" : "4294967295";
    EXPECT_EQ(xml.Text().rfind("<sequenceNumber>" + written + "</sequenceNumber><displayName>App</displayName>", 0),
              0u)
        << xml.Text();
    auto back = std::make_shared<WinDownloadTask>(nullptr);
    back->readXml(xml.first());
    EXPECT_EQ(back->getSequenceId(), seq);
    EXPECT_FALSE(back->isSelfUpdate());
    EXPECT_EQ(back->getDisplayName(), "App");
  }
}

TEST(WinDownloadTaskFile, TheIconOfTheDownloadedProgramOnceItIsWhole) {
  testing_support::TempRoot root;
  const auto withIcon = testing_support::CompileProgram(
      "1 ICON \"a.ico\"\n", {{"a.ico", testing_support::IconFile({{32, 32, 0xFF00FF00}, {16, 32, 0xFF0000FF}})}});
  if (!withIcon) GTEST_SKIP() << "MinGW-w64 is not installed";
  root.WriteFile(L"C:\\Downloads\\setup.exe", *withIcon);
  root.WriteFile(L"C:\\Downloads\\plain.exe", *testing_support::CompileProgram(""));
  const auto taskOf = [](const char* path) {
    auto task = std::make_shared<WinDownloadTask>(nullptr);
    task->readXml(TaskXml::Parse(std::string("<filePath>") + path + "</filePath>").first());
    return task;
  };

  // Without an install: an icon once complete, none in any other state.
  const auto download = taskOf("C:\\Downloads\\setup.exe");
  for (TaskState state : {TaskPending, TaskInProgress, TaskStopped, TaskError, TaskComplete}) {
    download->setState(state);
    EXPECT_EQ(download->getIcon() != nullptr, state == TaskComplete) << state;
  }
  const auto icon = download->getIcon();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->width, 16);
  EXPECT_EQ(icon->image, testing_support::Bitmap({16, 32, 0xFF0000FF}));
  // Once whole with an install, the task's status is the install's: the icon
  // shows once the install has completed.
  const auto install = std::make_shared<vexilInstallTask>();
  download->setPostTask(install);
  const struct {
    TaskState download, install;
    bool icon;
  } withInstall[] = {
      {TaskPendingPostProcess, TaskPending, false}, {TaskInPostProcess, TaskInProgress, false},
      {TaskInPostProcess, TaskComplete, true},      {TaskInPostProcess, TaskError, false},
      {TaskComplete, TaskComplete, true},           {TaskPendingPostProcess, TaskStopped, false},
  };
  for (const auto& c : withInstall) {
    download->setState(c.download);
    install->setState(c.install);
    EXPECT_EQ(download->getIcon() != nullptr, c.icon) << c.download << " " << c.install;
  }
  // A program without an icon, and a file that is gone, give none.
  for (const char* path : {"C:\\Downloads\\plain.exe", "C:\\Downloads\\gone.exe"}) {
    const auto other = taskOf(path);
    other->setState(TaskComplete);
    EXPECT_EQ(other->getIcon(), nullptr) << path;
  }
}

namespace {

class WinDownloadTaskTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    ASSERT_GT(server.Start(), 0);
  }
  void TearDown() override {
    CoreTest::TearDown();
    server.Stop();
  }
  std::shared_ptr<WinDownloadTask> Make(const std::string& name, int32_t seq) {
    auto task = CoreDownload();
    task->setUrl(server.downloads().Url(name));
    task->setDisplayName("Editor");
    task->setSequenceId(seq);
    return task;
  }
  static bool Settled(const vexilTask& t) { return t.getState() != TaskInProgress; }

  standin::Server server;
};

}  // namespace

TEST_F(WinDownloadTaskTest, UsesTheCoresDownloaderAndFolder) {
  // The download task the core's creator table makes.
  const auto task =
      std::dynamic_pointer_cast<WinDownloadTask>(MakeTask(&core().GetTaskManager()->creators(), TaskClass::Download));
  ASSERT_TRUE(task);
  EXPECT_EQ(task->getDownloader(), core().GetDownloader());
  EXPECT_EQ(core().GetDownloader()->GetDownloadFolder(), ws2s(GetProductDownloadFolder()) + "\\");
}

TEST_F(WinDownloadTaskTest, NoticesOfEachPath) {
  const std::string body(200000, 'i');
  server.downloads().AddFile("setup.exe", standin::DownloadFile{body, "", false});
  server.downloads().AddFile("setup.zip", standin::DownloadFile{body, "", false});
  const struct {
    const char* name;
    std::string checksum;
    bool withInstall;
    TaskState state;
    std::vector<std::string> last;  // the notices that end the download
  } cases[] = {
      {"setup.exe", "", false, TaskComplete, {"progress 5 100", "complete-download 5 1"}},
      {"setup.exe", Md5Text(body), true, TaskPendingPostProcess, {"progress 5 100", "complete-download 5 0"}},
      {"setup.zip",
       Md5Text("something else"),
       false,
       TaskError,
       {"progress 5 100",
        "error 5 1 Error occurred when downloading update package of Editor.<br/><br/><small>Download error: "
        "Checksum failed.</small><br/><br/>Please check the download path, free enough space on disk, check "
        "access rights and try again."}},
      {"missing.exe",
       "",
       false,
       TaskError,
       {"error 5 1 Error occurred when downloading update package of Editor.<br/><br/><small>Download error: 404 "
        "Not Found.</small><br/><br/>Please check the download path, free enough space on disk, check access "
        "rights and try again."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.withInstall ? " with install" : ""));
    notices.Clear();
    auto task = Make(c.name, 5);
    task->setChecksum(c.checksum);
    if (c.withInstall) {
      task->setPostTask(std::make_shared<WinSilentInstallTask>(host()));
      task->setKind(TaskKindDownloadInstall);
    }
    task->start();
    ASSERT_TRUE(Eventually([&] { return Settled(*task); }));
    ASSERT_TRUE(notices.WaitForPrefix(c.state == TaskError ? "error" : "complete-download"));
    EXPECT_EQ(task->getState(), c.state);
    const auto lines = notices.Lines();
    ASSERT_GE(lines.size(), c.last.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(c.last.size()), lines.end()), c.last);
    // Every line before the end is progress, in order.
    int previous = -1;
    for (size_t i = 0; i + c.last.size() < lines.size(); ++i) {
      ASSERT_EQ(lines[i].rfind("progress 5 ", 0), 0u) << lines[i];
      const int percent = std::stoi(lines[i].substr(11));
      EXPECT_GE(percent, previous);
      previous = percent;
    }
    EXPECT_FALSE(task->isRemovalRequested()) << "a failed download stays, to be resumed";
  }
}

// The main program hears that a download ended before its install starts,
// however soon the task manager makes its passes: here both threads make one
// while the download tells its last 100, its state already 3.
TEST_F(WinDownloadTaskTest, ItsInstallStartsOnlyOnceItsCompletionWasTold) {
  server.downloads().AddFile("setup.exe", standin::DownloadFile{std::string(5000, 'i'), "", false});
  WinTaskManager manager(host());
  manager.StopThreadsAndWait();  // the test makes the passes
  auto task = Make("setup.exe", 5);
  task->setPostTask(std::make_shared<WinInstallTask>(host()));
  task->setKind(TaskKindDownloadInstall);
  std::atomic<bool> passesBetween{false};
  notices.SetOnLine([&](const std::string& line) {
    if (line != "progress 5 100") return;
    manager.RunWorkerPass();
    manager.RunSchedulerPass();
    passesBetween = true;
  });
  manager.AddTasks({task});
  manager.RunWorkerPass();  // starts the download
  ASSERT_TRUE(notices.WaitFor("complete-download 5 0"));
  notices.SetOnLine(nullptr);
  ASSERT_TRUE(passesBetween);
  EXPECT_EQ(task->getState(), TaskPendingPostProcess) << "its install was handed on while it told its end";

  // Once it has told it (the transfer thread has left the notice), the
  // passes hand the install on and start it.
  ASSERT_TRUE(Eventually([&] { return !task->isTellingItsEnd(); }));
  manager.RunWorkerPass();
  manager.RunSchedulerPass();
  ASSERT_TRUE(notices.WaitForPrefix("start-install 5"));
  std::vector<std::string> steps;
  for (const std::string& line : notices.Lines())
    if (line.rfind("progress", 0) != 0) steps.push_back(line);
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 2),
            (std::vector<std::string>{"complete-download 5 0", "start-install 5"}));
  manager.RemoveAllTasks();
}

TEST_F(WinDownloadTaskTest, AFailedDownloadFailsOnlyItself) {
  server.downloads().AddFile("slow.exe", standin::DownloadFile{std::string(1 << 20, 's'), "", false});
  server.downloads().SetSpeedLimit(200000);
  // Two tasks without a product share sequence id 0.
  auto good = Make("slow.exe", 0);
  auto bad = Make("missing.exe", 0);
  good->start();
  bad->start();
  ASSERT_TRUE(notices.WaitForPrefix("error 0 1"));
  EXPECT_EQ(bad->getState(), TaskError);
  EXPECT_EQ(good->getState(), TaskInProgress);
  EXPECT_EQ(good->getTransferState(), TaskInProgress);
  EXPECT_EQ(bad->getTransferState(), TaskError);
  good->stop();
}

TEST_F(WinDownloadTaskTest, AFailedSelfUpdateClearsTheCoresFlag) {
  core().SetSelfUpdateRunning(true);
  auto task = Make("missing.exe", -1);
  task->setSelfUpdate(true);
  task->start();
  // The task is marked for removal before its notices go out, the flag's
  // clearing among them: wait for the last.
  ASSERT_TRUE(Eventually([&] { return !core().IsSelfUpdateRunning(); }));
  EXPECT_TRUE(task->isRemovalRequested());
  EXPECT_TRUE(notices.Lines().empty());  // sequence id -1 reaches nobody
}

TEST_F(WinDownloadTaskTest, TransferStates) {
  auto task = CoreDownload();
  EXPECT_EQ(task->getTransferState(), TaskPending);
  server.downloads().AddFile("setup.exe", standin::DownloadFile{"abc", "", false});
  task->setUrl(server.downloads().Url("setup.exe"));
  task->start();
  ASSERT_TRUE(Eventually([&] { return Settled(*task); }));
  EXPECT_EQ(task->getTransferState(), TaskComplete);
  EXPECT_EQ(task->getProgress(), kProgressNone);
  // Stopped, it shows the percent it had.
  task->stop();
  EXPECT_EQ(task->getProgress(), 100);
}

TEST_F(WinDownloadTaskTest, ResolveFindsTheProductOfTheVersion) {
  const int32_t seq = AddProduct(L"C:\\Program Files\\App\\app.exe", true);
  const std::string versionId = std::to_string(Record(seq).current.id);
  const struct {
    std::string versionId;
    int32_t before, after;
  } cases[] = {
      {versionId, 0, seq},
      {"424242", 0, 0},     // no product has it
      {"424242", 12, 12},   // an id it already has stays
      {"", -1, -1},
  };
  for (const auto& c : cases) {
    auto task = CoreDownload();
    task->setVersionId(c.versionId);
    task->setSequenceId(c.before);
    task->resolve();
    EXPECT_EQ(task->getSequenceId(), c.after) << c.versionId << " from " << c.before;
  }
}

// A download that failed and is resumed before the worker's next pass stays
// listed, and ends in exactly one notice of each attempt.
TEST_F(WinDownloadTaskTest, AFailedDownloadResumedBeforeTheNextPassStaysAndCompletes) {
  WinTaskManager manager(host());
  manager.StopThreadsAndWait();  // the test makes the passes
  std::weak_ptr<WinDownloadTask> watched;
  {
    auto task = Make("late.exe", 7);
    watched = task;
    manager.AddTasks({task});
  }
  manager.StartProcessing();
  manager.RunWorkerPass();  // starts it: 404
  ASSERT_TRUE(notices.WaitForPrefix("error 7 1"));

  server.downloads().AddFile("late.exe", standin::DownloadFile{std::string(5000, 'l'), "", false});
  manager.resumeTask(manager.FindDownloadTask(7));
  manager.RunWorkerPass();
  ASSERT_TRUE(notices.WaitFor("complete-download 7 1"));
  manager.RunWorkerPass();
  EXPECT_EQ(manager.CountTasks(), 1u);
  ASSERT_FALSE(watched.expired());
  EXPECT_EQ(watched.lock()->getState(), TaskComplete);
  const auto lines = notices.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("error", 0) == 0; }), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "complete-download 7 1"), 1);
}

// A download in progress at the last exit goes on right after tasks.xml is
// loaded (the downloads are not released here), into its own partial file.
TEST_F(WinDownloadTaskTest, ADownloadInterruptedAtTheLastExitGoesOnIntoItsFile) {
  const std::string body = std::string(3000, 'a') + std::string(3000, 'b');
  server.downloads().AddFile("setup.exe", standin::DownloadFile{body, "", false});
  const std::string partial = core().GetDownloader()->GetDownloadFolder() + "setup.exe";
  root.WriteFile(s2ws(partial), body.substr(0, 1000));
  const std::wstring file = L"C:\\data\\tasks.xml";
  root.WriteFile(file, "<?xml version=\"1.0\"?>\n<tasks><task que=\"download\" status=\"inProgress\">"
                       "<sequenceNumber>7</sequenceNumber><displayName>Editor</displayName><url>" +
                           server.downloads().Url("setup.exe") + "</url><filePath>" + partial + "</filePath>" +
                           IdentityXml(partial) + "<bytesdown>1000</bytesdown><filesize>6000</filesize></task></tasks>\n");
  WinTaskManager manager(host());
  manager.StopThreadsAndWait();
  LoadTaskList(manager, file);
  ASSERT_EQ(manager.CountTasks(), 1u);
  EXPECT_EQ(manager.ListedTasks()[0]->task()->getState(), TaskInProgress);

  ASSERT_TRUE(notices.WaitFor("complete-download 7 1"));
  EXPECT_EQ(plat::ReadWholeFile(s2ws(partial)).value_or(""), body);
  ASSERT_EQ(server.downloads().Requests().size(), 1u);
  EXPECT_EQ(server.downloads().Requests()[0].range, "bytes=1000-");
  EXPECT_FALSE(plat::PathExists(s2ws(core().GetDownloader()->GetDownloadFolder() + "copy1-setup.exe")));
}

// A download that failed part way stays listed, failed; Resume, long after,
// goes on into its own file from where it broke off, and no copy is made.
TEST_F(WinDownloadTaskTest, AFailedDownloadIsResumedIntoItsOwnFile) {
  const std::string body = std::string(3000, 'a') + std::string(3000, 'b');
  server.downloads().AddFile("broken.exe", standin::DownloadFile{body, "", false});
  server.downloads().DropAfter("broken.exe", 2500);
  WinTaskManager manager(host());
  manager.StopThreadsAndWait();  // the test makes the passes
  auto task = Make("broken.exe", 7);
  task->setChecksum(Md5Text(body));
  manager.AddTasks({task});
  manager.StartProcessing();
  manager.RunWorkerPass();
  ASSERT_TRUE(notices.WaitForPrefix("error 7 1"));
  const std::string file = task->getFilePath();
  ASSERT_FALSE(file.empty());
  manager.RunWorkerPass();
  manager.RunWorkerPass();
  ASSERT_EQ(manager.CountTasks(), 1u) << "the failed download is still there to be resumed";
  EXPECT_EQ(task->getState(), TaskError);

  manager.resumeTask(manager.FindDownloadTask(7));
  ASSERT_TRUE(notices.WaitFor("complete-download 7 1"));
  EXPECT_EQ(task->getFilePath(), file);
  EXPECT_EQ(plat::ReadWholeFile(s2ws(file)).value_or(""), body);
  const auto requests = server.downloads().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].range, "bytes=2500-");
  EXPECT_FALSE(plat::PathExists(s2ws(core().GetDownloader()->GetDownloadFolder() + "copy1-broken.exe")));
}

// A download saved as in progress whose file is already there whole ends
// without asking past its end; one whose file is as long as the whole but
// wrong, or longer, is fetched again from the first byte into the same file.
TEST_F(WinDownloadTaskTest, ADownloadSavedInProgressWithItsFileWholeIsNotAskedForAgain) {
  const std::string body = std::string(3000, 'a') + std::string(3000, 'b');
  std::string wrong = body;
  wrong.back() = 'x';
  server.downloads().AddFile("setup.exe", standin::DownloadFile{body, "", false});
  const struct {
    const char* name;
    std::string stored;
    std::string checksum;
    size_t requests;
  } cases[] = {
      {"whole, its digest matches", body, Md5Text(body), 0},
      {"whole by its size, no checksum", body, "", 0},
      {"as long as the whole, wrong", wrong, Md5Text(body), 1},
      {"longer than the whole", body + "tail", "", 1},
  };
  const std::string partial = core().GetDownloader()->GetDownloadFolder() + "setup.exe";
  const std::wstring file = L"C:\\data\\tasks.xml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notices.Clear();
    const size_t before = server.downloads().Requests().size();
    root.WriteFile(s2ws(partial), c.stored);
    root.WriteFile(file, "<?xml version=\"1.0\"?>\n<tasks><task que=\"download\" status=\"inProgress\">"
                         "<sequenceNumber>7</sequenceNumber><displayName>Editor</displayName><url>" +
                             server.downloads().Url("setup.exe") + "</url><filePath>" + partial + "</filePath>" +
                             IdentityXml(partial) + "<checksum>" + c.checksum +
                             "</checksum><bytesdown>6000</bytesdown><filesize>6000</filesize></task></tasks>\n");
    WinTaskManager manager(host());
    manager.StopThreadsAndWait();
    LoadTaskList(manager, file);
    ASSERT_TRUE(notices.WaitFor("complete-download 7 1"));
    EXPECT_EQ(notices.Lines().front(), "start-download 7") << "shown as downloading again";
    EXPECT_EQ(plat::ReadWholeFile(s2ws(partial)).value_or(""), body);
    const auto requests = server.downloads().Requests();
    ASSERT_EQ(requests.size() - before, c.requests);
    if (c.requests) {
      EXPECT_EQ(requests.back().range, "") << "from the first byte";
    }
    EXPECT_FALSE(plat::PathExists(s2ws(core().GetDownloader()->GetDownloadFolder() + "copy1-setup.exe")));
    manager.RemoveAllTasks();
  }
}

// A cancel of a running download takes its partial file with it: the next
// download of the same installer gets the installer's own name again.
TEST_F(WinDownloadTaskTest, ACancelledDownloadLeavesNoFileBehind) {
  const std::string body(400000, 'c');
  server.downloads().AddFile("setup.exe", standin::DownloadFile{body, "", false});
  server.downloads().SetSpeedLimit(20000);
  WinTaskManager& manager = *core().GetTaskManager();
  auto task = Make("setup.exe", 7);
  manager.AddTasks({task});
  manager.StartProcessing();
  ASSERT_TRUE(Eventually([&] { return task->getBytesDown() > 0; }));
  const std::string file = task->getFilePath();
  ASSERT_EQ(file, core().GetDownloader()->GetDownloadFolder() + "setup.exe");

  TasksFacade::GetInstance()->RemoveTask(7);
  EXPECT_EQ(manager.CountTasks(), 0u);
  EXPECT_TRUE(Eventually([&] { return !plat::PathExists(s2ws(file)); }));

  server.downloads().SetSpeedLimit(0);
  auto next = Make("setup.exe", 7);
  manager.AddTasks({next});
  manager.StartProcessing();
  ASSERT_TRUE(notices.WaitFor("complete-download 7 1"));
  EXPECT_EQ(next->getFilePath(), file);
  EXPECT_EQ(plat::ReadWholeFile(s2ws(file)).value_or(""), body);
}

// A download that fails before its first byte lets go of its name with its
// file. A file saved under that name afterwards (the user's, another
// product's setup.exe) is not the task's: replacing the failed task leaves
// it, and a resume neither appends to it nor deletes it, but downloads
// under a name of its own.
TEST_F(WinDownloadTaskTest, AFileSavedUnderAFailedDownloadsNameIsLeftAlone) {
  const std::string body(6000, 'd');
  const std::string users(42, 'u');
  server.downloads().AddFile("setup.exe", standin::DownloadFile{body, "", false});
  const std::string named = core().GetDownloader()->GetDownloadFolder() + "setup.exe";
  WinTaskManager manager(host());
  manager.StopThreadsAndWait();  // the test makes the passes
  auto failBeforeTheFirstByte = [&] {
    server.FailNext("/downloads/setup.exe", 503);
    auto task = Make("setup.exe", 7);
    task->setChecksum(Md5Text(body));
    notices.Clear();
    manager.AddTasks({task});
    manager.StartProcessing();
    manager.RunWorkerPass();
    EXPECT_TRUE(notices.WaitForPrefix("error 7 1"));
    EXPECT_EQ(task->getFilePath(), "");
    EXPECT_FALSE(plat::PathExists(s2ws(named)));
    root.WriteFile(s2ws(named), users);
    return task;
  };

  failBeforeTheFirstByte();
  EXPECT_EQ(manager.RemoveFailedDownloads(7, Md5Text(body)), 1u);
  EXPECT_EQ(plat::ReadWholeFile(s2ws(named)).value_or(""), users);
  ASSERT_TRUE(plat::DeleteFileAt(s2ws(named)));

  auto task = failBeforeTheFirstByte();
  const size_t before = server.downloads().Requests().size();
  notices.Clear();
  manager.resumeTask(manager.FindDownloadTask(7));
  ASSERT_TRUE(notices.WaitFor("complete-download 7 1"));
  EXPECT_EQ(plat::ReadWholeFile(s2ws(named)).value_or(""), users);
  EXPECT_EQ(task->getFilePath(), core().GetDownloader()->GetDownloadFolder() + "copy1-setup.exe");
  EXPECT_EQ(plat::ReadWholeFile(s2ws(task->getFilePath())).value_or(""), body);
  const auto requests = server.downloads().Requests();
  ASSERT_EQ(requests.size() - before, 1u);
  EXPECT_EQ(requests.back().range, "");
}

// A download whose partial file was replaced by another file of the same
// name while the program was not running starts afresh under its own name
// and leaves that file as it is.
TEST_F(WinDownloadTaskTest, AnInterruptedDownloadNeverGoesOnIntoAnotherFile) {
  const std::string body = std::string(3000, 'a') + std::string(3000, 'b');
  server.downloads().AddFile("setup.exe", standin::DownloadFile{body, "", false});
  const std::string partial = core().GetDownloader()->GetDownloadFolder() + "setup.exe";
  root.WriteFile(s2ws(partial), body.substr(0, 1000));
  const std::string identity = IdentityXml(partial);
  ASSERT_TRUE(plat::DeleteFileAt(s2ws(partial)));
  root.WriteFile(s2ws(partial), std::string(1000, 'u'));  // another file took the name
  const std::wstring file = L"C:\\data\\tasks.xml";
  root.WriteFile(file, "<?xml version=\"1.0\"?>\n<tasks><task que=\"download\" status=\"inProgress\">"
                       "<sequenceNumber>7</sequenceNumber><displayName>Editor</displayName><url>" +
                           server.downloads().Url("setup.exe") + "</url><filePath>" + partial + "</filePath>" +
                           identity + "<bytesdown>1000</bytesdown><filesize>6000</filesize></task></tasks>\n");
  WinTaskManager manager(host());
  manager.StopThreadsAndWait();
  LoadTaskList(manager, file);
  ASSERT_TRUE(notices.WaitFor("complete-download 7 1"));
  EXPECT_EQ(plat::ReadWholeFile(s2ws(partial)).value_or(""), std::string(1000, 'u'));
  const auto task = std::dynamic_pointer_cast<WinDownloadTask>(manager.ListedTasks()[0]->task());
  EXPECT_EQ(task->getFilePath(), core().GetDownloader()->GetDownloadFolder() + "copy1-setup.exe");
  EXPECT_EQ(plat::ReadWholeFile(s2ws(task->getFilePath())).value_or(""), body);
  ASSERT_EQ(server.downloads().Requests().size(), 1u);
  EXPECT_EQ(server.downloads().Requests()[0].range, "");
}

// A failed download of a version the catalogue no longer offers leaves the
// queue, and its file the folder, once the report offers another version;
// meanwhile Pause, Resume and Cancel act only on the version offered now.
TEST_F(WinDownloadTaskTest, AStaleFailedVersionGivesWayToTheOfferedOne) {
  const std::string oldBody(3000, 'o'), newBody(4000, 'n');
  server.downloads().AddFile("old.exe", standin::DownloadFile{oldBody, "", false});
  server.downloads().AddFile("new.exe", standin::DownloadFile{newBody, "", false});
  server.downloads().DropAfter("old.exe", 1000);
  server.downloads().SetSpeedLimit(20000);
  const int32_t seq = AddProduct(L"C:\\Program Files\\Editor\\editor.exe", true);
  WinTaskManager& manager = *core().GetTaskManager();
  auto stale = Make("old.exe", seq);
  stale->setChecksum(Md5Text(oldBody));
  manager.AddTasks({stale});
  manager.StartProcessing();
  ASSERT_TRUE(notices.WaitForPrefix("error " + std::to_string(seq) + " 1"));
  const std::string staleFile = stale->getFilePath();
  ASSERT_TRUE(plat::PathExists(s2ws(staleFile)));

  {
    std::lock_guard guard(core().mutex());
    products().Find(seq)->current.checksum = Md5Text(newBody);
  }
  auto offered = Make("new.exe", seq);
  offered->setChecksum(Md5Text(newBody));
  manager.AddTasks({offered});
  manager.StartProcessing();
  ASSERT_TRUE(Eventually([&] { return offered->getBytesDown() > 0; }));
  TasksFacade& facade = *TasksFacade::GetInstance();
  facade.StopTask(seq);
  EXPECT_EQ(offered->getState(), TaskStopped);
  facade.ResumeTask(seq);
  EXPECT_EQ(stale->getState(), TaskError) << "the stale version is not started again";
  facade.RemoveTask(seq);
  EXPECT_EQ(manager.CountTasks(), 1u);
  facade.ResumeTask(seq);
  EXPECT_EQ(stale->getState(), TaskError);

  std::map<int32_t, std::string> report{{seq, Md5Text(newBody)}};
  EXPECT_EQ(manager.RemoveStaleDownloads(report), 1u);
  EXPECT_EQ(manager.CountTasks(), 0u);
  EXPECT_FALSE(plat::PathExists(s2ws(staleFile)));
}
