#include <gtest/gtest.h>

#include <functional>
#include <cctype>
#include <regex>

#include "catalogue/task.h"
#include "inventory/digest.h"
#include "task_fixture.h"

using namespace task_testing;

namespace {

using Factory = std::function<std::shared_ptr<vexilTask>()>;

// The name serves for the lookup in factoryOf() and labels the failing class in the test output.
struct NamedFactory {
  const char* name;
  Factory make;
};

// Factories and not objects, so each use gets a fresh task. Shared pointers are needed because
// tasks link to one another. The download task gets no manager and cannot transfer anything.
const NamedFactory kPlainClasses[] = {
    {"vexilTask", [] { return std::make_shared<vexilTask>(); }},
    {"vexilScanTask", [] { return std::make_shared<vexilScanTask>(); }},
    {"vexilInstallTask", [] { return std::make_shared<vexilInstallTask>(); }},
    {"vexilSilentInstallTask", [] { return std::make_shared<vexilSilentInstallTask>(); }},
    {"vexilUninstTask", [] { return std::make_shared<vexilUninstTask>(); }},
    {"vexilDownloadTask", [] { return std::make_shared<vexilDownloadTask>(nullptr); }},
};

Factory factoryOf(const std::string& name) {
  for (const auto& f : kPlainClasses)
    if (name == f.name) return f.make;
  // An empty function for an unknown name; calling it throws, so a misspelt class fails its test.
  return {};
}

}  // namespace

TEST(TaskClasses, KindsAndStatusTexts) {
  const struct {
    const char* cls;
    TaskKind kind;
    const char* texts[6];  // states 0, 1, 2, 5, 6 with "disk full", 6 without text
  } cases[] = {
      {"vexilTask", TaskKindNone, {"Pending", "In Progress", "Stopped", "Completed", "Error: disk full", "Error"}},
      {"vexilScanTask", TaskKindScan, {"Pending", "In Progress", "Stopped", "Completed", "Error: disk full", "Error"}},
      {"vexilInstallTask",
       TaskKindInstall,
       {"Install Pending", "Install In Progress", "Install Stopped", "Install Completed", "Install error: disk full",
        "Install error"}},
      {"vexilSilentInstallTask",
       TaskKindSilentInstall,
       {"Install Pending", "Install In Progress", "Install Stopped", "Install Completed", "Install error: disk full",
        "Install error"}},
      {"vexilUninstTask",
       TaskKindUninstall,
       {"Uninstall Pending", "Uninstall In Progress", "Uninstall Stopped", "Uninstall Completed",
        "Uninstall error: disk full", "Uninstall error"}},
      {"vexilDownloadTask",
       TaskKindDownload,
       {"Pending", "In Progress", "Stopped", "Completed", "Download error: disk full", "Download error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cls);
    auto task = factoryOf(c.cls)();
    EXPECT_EQ(task->getKind(), c.kind);
    // Without a post task the type equals the kind. The two part ways during post-processing.
    EXPECT_EQ(task->getTaskType(), c.kind);
    const TaskState states[] = {TaskPending, TaskInProgress, TaskStopped, TaskComplete};
    // The first four texts belong to these states in this order; the last two are reached through
    // setError() below.
    for (int i = 0; i < 4; ++i) {
      task->setState(states[i]);
      EXPECT_EQ(task->getTaskStatusDescription(), c.texts[i]);
    }
    // Sets the state as well as the text: no setState() call is needed for the error.
    task->setError("disk full");
    EXPECT_EQ(task->getState(), TaskError);
    EXPECT_EQ(task->getTaskStatusDescription(), c.texts[4]);
    // An empty text stays an error but drops the colon and the reason.
    task->setError("");
    EXPECT_EQ(task->getTaskStatusDescription(), c.texts[5]);
    task->setState(TaskStopRequested);
    // A requested stop has no text of its own in any class.
    EXPECT_EQ(task->getTaskStatusDescription(), "");
  }
}

TEST(TaskClasses, PostProcessingAsksThePostTask) {
  for (const auto& f : kPlainClasses) {
    SCOPED_TRACE(f.name);
    auto task = f.make();
    // Forces a state that needs a post task while none is set. The status still says in progress,
    // and the text names the internal error.
    task->setState(TaskPendingPostProcess);
    EXPECT_EQ(task->getTaskStatus(), TaskInProgress);
    EXPECT_EQ(task->getTaskStatusDescription(), "Post Process internal error");

    auto post = std::make_shared<vexilInstallTask>();
    task->setPostTask(post);
    // setPostTask() also sets the link back, so the post task can find the task it belongs to.
    EXPECT_EQ(post->getPreTask(), task);
    post->setState(TaskInProgress);
    for (TaskState state : {TaskPendingPostProcess, TaskInPostProcess}) {
      task->setState(state);
      // The first task reports plain progress in both states, while text and type come from the
      // post task.
      EXPECT_EQ(task->getTaskStatus(), TaskInProgress);
      EXPECT_EQ(task->getTaskStatusDescription(), "Install In Progress");
      EXPECT_EQ(task->getTaskType(), TaskKindInstall);
    }
    EXPECT_TRUE(task->canProcessPostTask());
  }
}

TEST(TaskClasses, DescriptionsFollowTheClass) {
  auto download = std::make_shared<vexilDownloadTask>(nullptr);
  download->setUrl("http://h/setup.exe");
  EXPECT_EQ(download->getTaskDescription(), "http://h/setup.exe");
  download->setDisplayName("Editor 2");
  // The display name takes precedence over the address as soon as it is set.
  EXPECT_EQ(download->getTaskDescription(), "Editor 2");
  auto install = std::make_shared<vexilSilentInstallTask>();
  EXPECT_EQ(install->getTaskDescription(), "");
  download->setPostTask(install);
  // An install task has no name of its own. It takes the description of the task before it, which
  // is why it was empty until it was linked.
  EXPECT_EQ(install->getTaskDescription(), "Editor 2");
  EXPECT_EQ(std::make_shared<vexilTask>()->getTaskDescription(), "Generic Task");
  EXPECT_EQ(std::make_shared<vexilUninstTask>()->getTaskDescription(), "Uninstall");
  EXPECT_TRUE(download->shouldShowIcon());
  EXPECT_FALSE(install->shouldShowIcon());
  EXPECT_EQ(download->getIcon(), nullptr);
}

TEST(TaskClasses, PlainTasksCompleteAtOnceAndStop) {
  for (const char* cls : {"vexilScanTask", "vexilInstallTask", "vexilSilentInstallTask", "vexilUninstTask"}) {
    auto task = factoryOf(cls)();
    task->start();
    EXPECT_EQ(task->getState(), TaskComplete) << cls;
    // A stop is accepted even after completion and replaces the completed state.
    task->stop();
    EXPECT_EQ(task->getState(), TaskStopped) << cls;
  }
  auto base = std::make_shared<vexilTask>();
  base->start();
  // The base class only marks itself as running; completing at once is what the derived classes
  // add.
  EXPECT_EQ(base->getState(), TaskInProgress);
  // A stop while post-processing stops the post task too.
  auto post = std::make_shared<vexilInstallTask>();
  base->setPostTask(post);
  post->setState(TaskInProgress);
  // The stop is passed on only because of this state, so it has to be set before stop() is called.
  base->setState(TaskInPostProcess);
  base->stop();
  EXPECT_EQ(base->getState(), TaskStopped);
  EXPECT_EQ(post->getState(), TaskStopped);
  // A download without a downloader fails at once.
  auto download = std::make_shared<vexilDownloadTask>(nullptr);
  download->start();
  // The test passes no manager, so the start must end in an error and not leave the task waiting.
  EXPECT_EQ(download->getState(), TaskError);
}

TEST(TaskClasses, OwnsItsPostTaskAndOnlyLinksTheOthers) {
  std::weak_ptr<vexilTask> post, next;
  {
    auto task = std::make_shared<vexilDownloadTask>(nullptr);
    auto install = std::make_shared<vexilInstallTask>();
    auto other = std::make_shared<vexilUninstTask>();
    task->setPostTask(install);
    task->setNextTask(other);
    post = install;
    next = other;
    EXPECT_EQ(task->getNextTask(), other);
  }
  // The post task links back to its owner. If that link owned it too, the two would keep each
  // other alive and this would not expire.
  EXPECT_TRUE(post.expired());
  EXPECT_TRUE(next.expired());
}

TEST(TaskClasses, TransferSizes) {
  // A unit is left only above 1024: 1024 is still shown in bytes, and 1025 is the first value in
  // K. G is the largest unit, so 3000 G stays as it is.
  const std::pair<double, const char*> cases[] = {
      {0, "0.0B"},           {1024, "1024.0B"},        {1025, "1.0K"},   {1.5 * 1048576, "1.5M"},
      {3 * 1048576, "3.0M"}, {122880, "120.0K"},       {5.0 * (1ull << 30), "5.0G"},
      {3000.0 * (1ull << 30), "3000.0G"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatTransferSize(value), text) << value;
}

TEST(TaskClasses, SilentSwitchEscaping) {
  // Only what follows the first '?' is escaped: the space before it in the last row stays. The
  // percent sign is escaped as well, or the way back would be ambiguous.
  const std::pair<const char*, const char*> cases[] = {
      {"/S /D=C:\\x", "/S /D=C:\\x"},  // no '?': as it is
      {"a?b c", "a?b%20c"},
      {"?:/$+,; \"<>#%{}|\\^~[]`", "?%3A%2F%24%2B%2C%3B%20%22%3C%3E%23%25%7B%7D%7C%5C%5E%7E%5B%5D%60"},
      {"x y?a?b", "x y?a?b"},
  };
  for (const auto& [raw, escaped] : cases) {
    EXPECT_EQ(EscapeSilentSwitch(raw), escaped) << raw;
    EXPECT_EQ(UnescapeSilentSwitch(escaped), raw) << raw;
  }
  // Two save and load cycles change nothing.
  auto task = std::make_shared<vexilSilentInstallTask>();
  task->setSilentSwitch("a?b c");
  // If reading did not undo the escaping, the second round would write %2520 where %20 is
  // expected.
  for (int cycle = 0; cycle < 2; ++cycle) {
    TaskXml xml;
    task->writeXml(xml.node());
    EXPECT_EQ(xml.Text(), "<silentSwitch>a?b%20c</silentSwitch>");
    task = std::make_shared<vexilSilentInstallTask>();
    task->readXml(xml.first());
  }
  EXPECT_EQ(task->getSilentSwitch(), "a?b c");
}

TEST(TaskClasses, XmlFieldsRoundTrip) {
  const struct {
    const char* cls;
    // Sets the fields that the class should write; the expected text beside it also fixes their
    // order.
    std::function<void(vexilTask&)> fill;
    const char* text;
  } cases[] = {
      {"vexilTask", [](vexilTask&) {}, ""},
      {"vexilScanTask", [](vexilTask& t) { t.setError("no scan"); }, "<errorDesc>no scan</errorDesc>"},
      {"vexilInstallTask", [](vexilTask&) {}, ""},
      {"vexilUninstTask",
       [](vexilTask& t) {
         static_cast<vexilUninstTask&>(t).setSequence("17");
         t.setError("gone");
       },
       "<sequence>17</sequence><errorDesc>gone</errorDesc>"},
      {"vexilSilentInstallTask", [](vexilTask& t) { static_cast<vexilSilentInstallTask&>(t).setSilentSwitch("/S"); },
       "<silentSwitch>/S</silentSwitch>"},
      {"vexilDownloadTask",
       [](vexilTask& t) {
         auto& d = static_cast<vexilDownloadTask&>(t);
         d.setDisplayName("Caf\xc3\xa9 & <Co>");
         d.setProductId("77");
         d.setVersionId("1234");
         d.setUrl("http://h/a?b=1&c=2");
         // Given in upper case and expected in lower case, since the setter converts it.
         d.setChecksum("ABCDEF");
         // Both sizes are above 4,294,967,296, so a 32-bit count anywhere on the way would change
         // them.
         d.setBytesDown(5000000000);
         d.setFileSize(6000000000);
         d.setDataWarehouseUrl("http://dw");  // kept, not written
       },
       "<displayName>Caf\xc3\xa9 & <Co></displayName><productId>77</productId><versionId>1234</versionId>"
       "<url>http://h/a?b=1&c=2</url><filePath></filePath><checksum>abcdef</checksum>"
       "<bytesdown>5000000000</bytesdown><filesize>6000000000</filesize>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cls);
    auto task = factoryOf(c.cls)();
    c.fill(*task);
    TaskXml xml;
    task->writeXml(xml.node());
    EXPECT_EQ(xml.Text(), c.text);
    task->writeXml(nullptr);  // nothing, and no crash

    auto copy = factoryOf(c.cls)();
    // Goes into a fresh object and is written once more, so a field that is written but not read
    // back shows up as a difference.
    copy->readXml(xml.first());
    TaskXml again;
    copy->writeXml(again.node());
    EXPECT_EQ(again.Text(), c.text);
    EXPECT_EQ(copy->getErrorDesc(), task->getErrorDesc());
  }
}

TEST(TaskClasses, ReadersTakeAnyOrderAndIgnoreStrangers) {
  auto task = std::make_shared<vexilDownloadTask>(nullptr);
  // The parsed document is a temporary that lives until the end of this statement. The task must
  // copy what it needs and keep no node.
  task->readXml(TaskXml::Parse("<filesize>10</filesize><other>x</other><checksum>ABC</checksum>"
                               "<bytesdown>-3</bytesdown><url>u</url>")
                    .first());
  EXPECT_EQ(task->getFileSize(), 10);
  // A negative count in the file is raised to 0.
  EXPECT_EQ(task->getBytesDown(), 0);
  // Reading bypasses the lower-casing that the setter does.
  EXPECT_EQ(task->getChecksum(), "ABC");  // as stored
  EXPECT_EQ(task->getUrl(), "u");
  EXPECT_EQ(task->getErrorDesc(), "");
}

// With no manager there is no download record, so progress comes from the task's own byte counts:
// 50 of 200 gives 25. Only the in-progress state yields a percentage. The waiting and
// post-processing states give unknown, the finished ones none.
TEST(TaskClasses, DownloadProgressWithoutARecord) {
  const struct {
    TaskState state;
    int64_t bytes, size;
    int32_t progress;
  } cases[] = {
      {TaskPending, 50, 100, kProgressUnknown},
      {TaskInProgress, 50, 200, 25},
      {TaskInProgress, 50, 0, 0},  // size unknown: no division by zero
      {TaskInProgress, 0, 100, 0},
      {TaskInProgress, 300, 100, 100},  // never above 100
      {TaskPendingPostProcess, 50, 100, kProgressUnknown},
      {TaskInPostProcess, 50, 100, kProgressUnknown},
      {TaskStopped, 50, 100, kProgressNone},
      {TaskComplete, 100, 100, kProgressNone},
      {TaskError, 50, 100, kProgressNone},
  };
  for (const auto& c : cases) {
    auto task = std::make_shared<vexilDownloadTask>(nullptr);
    task->setState(c.state);
    task->setBytesDown(c.bytes);
    task->setFileSize(c.size);
    EXPECT_EQ(task->getProgress(), c.progress) << c.state << " " << c.bytes << "/" << c.size;
  }
  EXPECT_EQ(std::make_shared<vexilTask>()->getProgress(), kProgressNone);
}

TEST(TaskClasses, AverageSpeedOfTheLastFiftySamples) {
  auto task = std::make_shared<vexilDownloadTask>(nullptr);
  // The sum is divided by 50 from the first sample on, so a single sample counts as one fiftieth
  // and the average rises slowly.
  task->onProgress(6144000, 1, 2);  // 6,144,000 / 50 = 120 K
  EXPECT_EQ(task->getAverageSpeed(), 122880);
  // With these 49 the ring holds 50 samples. The first is still among them, so the average stays
  // the same.
  for (int i = 0; i < 49; ++i) task->onProgress(0, 1, 2);
  EXPECT_EQ(task->getAverageSpeed(), 122880);
  task->onProgress(0, 1, 2);  // the first sample drops out of the ring
  EXPECT_EQ(task->getAverageSpeed(), 0);
  // -5000 / 50 would give -100; a negative average is reported as 0.
  task->onProgress(-5000, 1, 2);
  EXPECT_EQ(task->getAverageSpeed(), 0);  // never below 0
}

namespace {

// Download tasks on a downloader of their own, against the stand-in.
class DownloadTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start() returns the port, so a value above 0 means that the server is listening.
    ASSERT_GT(server.Start(), 0);
    ASSERT_TRUE(plat::CreateDirectoryTree(L"C:\\Downloads"));
    manager.SetDownloadFolder("C:\\Downloads");
  }
  // The server stops while the manager still exists, as members are destroyed only later and in
  // reverse order: manager, server, root.
  void TearDown() override { server.Stop(); }
  // Address and checksum are set before start(), because the transfer begins there. The returned
  // task is usually still running.
  std::shared_ptr<vexilDownloadTask> Start(const std::string& name, const std::string& checksum = "") {
    auto task = std::make_shared<vexilDownloadTask>(&manager);
    task->setUrl(server.downloads().Url(name));
    task->setChecksum(checksum);
    task->start();
    return task;
  }
  // Anything but in progress counts, including an error and the wait for a post task, so callers
  // check afterwards which state was reached.
  static bool Settled(const vexilDownloadTask& t) { return t.getState() != TaskInProgress; }

  testing_support::TempRoot root;
  standin::Server server;
  downloadMgr manager;
};

}  // namespace

TEST_F(DownloadTaskTest, ChecksumTest) {
  const std::string body = "installer bytes";
  const std::string md5 = Md5Text(body);
  std::string upper = md5;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  server.downloads().AddFile("setup.exe", standin::DownloadFile{body, "", false});
  server.downloads().AddFile("empty.exe", standin::DownloadFile{"", "", false});
  // The missing file shows the order of the checks: its error is the server's answer, not the
  // checksum. The empty file must pass with a checksum given, so a length of 0 is no failure.
  const struct {
    const char* file;
    std::string checksum;
    TaskState state;
    const char* error;
  } cases[] = {
      {"setup.exe", "", TaskComplete, ""},
      {"setup.exe", md5, TaskComplete, ""},
      {"setup.exe", upper, TaskComplete, ""},  // the setter lower-cases it
      {"setup.exe", Md5Text("other"), TaskError, "Checksum failed"},
      {"empty.exe", "d41d8cd98f00b204e9800998ecf8427e", TaskComplete, ""},
      {"missing.exe", md5, TaskError, "404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.checksum);
    auto task = Start(c.file, c.checksum);
    ASSERT_TRUE(Eventually([&] { return Settled(*task); }));
    EXPECT_EQ(task->getState(), c.state);
    EXPECT_EQ(task->getErrorDesc(), c.error);
  }

  // An empty checksum never opens the file; a file gone away fails the test.
  auto task = Start("setup.exe");
  ASSERT_TRUE(Eventually([&] { return Settled(*task); }));
  ASSERT_TRUE(plat::DeleteFileAt(s2ws(task->getFilePath())));
  // Runs the completion check again by hand on a download that is already done, now that its file
  // is gone.
  task->onStateChange();
  EXPECT_EQ(task->getState(), TaskComplete);
  // The only change from the step before: with a checksum to compare, the file has to be opened,
  // and the same call fails.
  task->setChecksum(md5);
  task->onStateChange();
  EXPECT_EQ(task->getState(), TaskError);
  EXPECT_EQ(task->getErrorDesc(), "Checksum failed -- Could not open file");

  // With a post task the finished download waits for it.
  auto withPost = std::make_shared<vexilDownloadTask>(&manager);
  withPost->setUrl(server.downloads().Url("setup.exe"));
  // Set before the start, so the link is there when the download ends.
  withPost->setPostTask(std::make_shared<vexilInstallTask>());
  withPost->start();
  ASSERT_TRUE(Eventually([&] { return Settled(*withPost); }));
  // The file is complete, but the task counts as done only after its post task has run.
  EXPECT_EQ(withPost->getState(), TaskPendingPostProcess);
}

TEST_F(DownloadTaskTest, StatusWhileTransferring) {
  server.downloads().AddFile("slow.exe", standin::DownloadFile{std::string(3 << 20, 'x'), "", false});
  // 3 MiB at 1 MiB per second take about three seconds, which leaves time to look at the running
  // transfer.
  server.downloads().SetSpeedLimit(1 << 20);
  // One transfer at a time keeps the second task in the queue.
  manager.SetMaxRunning(1);
  auto running = Start("slow.exe");
  auto queued = Start("slow.exe");
  // This text is not among the state texts of a task without a record: here the queued download
  // itself supplies it.
  EXPECT_EQ(queued->getTaskStatusDescription(), "Download pending");
  EXPECT_EQ(queued->getProgress(), kProgressUnknown);
  ASSERT_TRUE(Eventually([&] { return running->getBytesDown() > 0; }));
  const std::string text = running->getTaskStatusDescription();
  // Size and speed vary from run to run, so only the form is checked; the total is fixed at 3.0M.
  EXPECT_TRUE(std::regex_match(text, std::regex("[0-9]+\\.[0-9][BKM] of 3\\.0M at [0-9]+\\.[0-9][BKM]ps"))) << text;
  EXPECT_GE(running->getProgress(), 0);
  EXPECT_EQ(running->getFilePath(), "C:\\Downloads\\slow.exe");

  // Stopping keeps the partial file; starting again resumes the record.
  running->stop();
  EXPECT_EQ(running->getState(), TaskStopped);
  // The task reports the stop at once, while its record follows when the transfer has really
  // ended. Starting again before that would meet a record still in use.
  ASSERT_TRUE(Eventually([&] { return running->getRecord()->GetState() == DownloadStopped; }));
  server.downloads().SetSpeedLimit(0);
  running->start();
  ASSERT_TRUE(Eventually([&] { return Settled(*running); }));
  EXPECT_EQ(running->getState(), TaskComplete);
  // The full length shows that the resumed part was joined on without a gap or an overlap.
  EXPECT_EQ(ReadHost(root.Host(L"C:\\Downloads\\slow.exe")), std::string(3 << 20, 'x'));
  // Searching back from position 0 can match only at the very start, so this tests that the last
  // request asked for a byte range.
  EXPECT_EQ(server.downloads().Requests().back().range.rfind("bytes=", 0), 0u);

  // A task whose record failed shows the downloader's failure while it is
  // still in progress.
  auto failed = Start("missing.exe");
  ASSERT_TRUE(Eventually([&] { return Settled(*failed); }));
  // Put back by hand, because a failed task leaves this state at once and its text would then come
  // from the task's own error.
  failed->setState(TaskInProgress);
  EXPECT_EQ(failed->getTaskStatusDescription(), "Error durring download");
  // Keeps the second slow download from running on into the teardown.
  queued->stop();
}
