/*
 * Checks how the task queue is written to tasks.xml and read back: the exact bytes, what a load
 * repairs or leaves out, and when a save is refused. Small builders compose the XML, the fixture
 * loads it into a fresh manager under a temporary root, and the tests compare the saved text or
 * the kind and state of the listed tasks. The threads of the fixture's managers are held off, so a
 * task moves when the load or a pass made by the test moves it. A save is accepted once the
 * manager has loaded its list or was told that it has, which is why some tests call
 * SetTaskListLoaded first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/download_task.h"
#include "catalogue/install_task.h"
#include "catalogue/task_list_file.h"
#include "catalogue/task_manager.h"
#include "catalogue/uninstall_task.h"
#include "platform/files.h"
#include "support/temp_root.h"
#include "task_fixture.h"

namespace {

// A Windows path, as the code under test takes it; root.Host gives the real path under the
// temporary root for direct file access.
constexpr wchar_t kFile[] = L"C:\\data\\tasks.xml";
// The same path twice, wide for creating the file and UTF-8 for what a task holds. They must stay
// equal: if they differ, the tests of interrupted installs find their installer missing.
constexpr wchar_t kInstaller[] = L"C:\\Downloads\\Ünï setup.exe";
constexpr char kInstallerUtf8[] = "C:\\Downloads\\Ünï setup.exe";

// An install that completes at once and counts its starts.
class CountingInstall : public vexilInstallTask {
 public:
  void start() override {
    ++starts;
    // Complete before start returns, so one scheduler pass can run several queued installs in a
    // row with no program to wait for.
    setState(TaskComplete);
  }
  std::atomic<int> starts{0};
};

// A download that only counts its starts.
class CountingDownload : public WinDownloadTask {
 public:
  CountingDownload() : WinDownloadTask(nullptr) {}
  void start() override {
    ++starts;
    // No transfer runs behind it, so the task stays in progress and a test reads the state that
    // start left.
    setState(TaskInProgress);
  }
  std::atomic<int> starts{0};
};

// The prolog and the final newline count, because saved text is compared byte for byte. An empty
// argument gives <tasks></tasks>, while an empty queue is saved as <tasks/>, so the test of that
// case spells its own text.
std::string document(const std::string& tasks) { return "<?xml version=\"1.0\"?>\n<tasks>" + tasks + "</tasks>\n"; }

// An element as libxml2 writes it: a task without children closes itself,
// a text element always has its end tag, and what is not ASCII is written
// as character references (the document names no encoding).
std::string task(const char* name, const char* que, const char* status, const std::string& body) {
  const std::string start = std::string("<") + name + " que=\"" + que + "\" status=\"" + status + "\"";
  // With an empty body, task("postproc", "install", "complete", "") gives <postproc que="install"
  // status="complete"/>.
  return body.empty() ? start + "/>" : start + ">" + body + "</" + name + ">";
}

// The text goes in as it is: the caller must pass it already escaped, an ampersand as &amp;.
std::string element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + text + "</" + name + ">";
}

// The children stand in the order in which a save writes them; a change of that order breaks the
// comparison by bytes. The extra text goes last among the download's own children, and a postproc
// element is appended after it by the caller.
std::string download(const std::string& seq, const std::string& name, const std::string& path,
                     const std::string& checksum = "0123abcd", const std::string& extra = "") {
  return element("sequenceNumber", seq) + element("displayName", name) +
         "<productId>11</productId><versionId>501</versionId><url>http://h/s.exe?a=1&amp;b=2</url>" +
         element("filePath", path) + element("checksum", checksum) +
         "<bytesdown>10</bytesdown><filesize>20</filesize>" + extra;
}

// A manager with the classes that run (the install replaced by one that
// completes at once), its threads held off.
class TaskFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installer must be there before a list is loaded, since a load drops an interrupted
    // install whose file is gone.
    root.WriteFile(kInstaller, "installer");
    managers.push_back(NewManager());
  }
  // The load makes its tasks through these creators, so the fixture sees each install and download
  // in the order of the document. The two vectors are not cleared between managers: an index
  // counts from the first task created in the test, not in the last load.
  std::unique_ptr<WinTaskManager> NewManager() {
    TaskCreators creators = ExecutionCreators();
    creators.install = [this] {
      auto install = std::make_shared<CountingInstall>();
      // The fixture shares ownership, so the counts can still be read after the manager has let go
      // of a finished task.
      installs.push_back(install);
      return install;
    };
    creators.download = [this] {
      auto download = std::make_shared<CountingDownload>();
      downloads.push_back(download);
      return download;
    };
    auto manager = std::make_unique<WinTaskManager>(creators);
    // Stopped before a task is added, so no thread can start loaded work between the load and the
    // checks.
    manager->StopThreadsAndWait();
    return manager;
  }
  // The newest manager is the current one. Older ones live on until the fixture ends, and each
  // sits behind its own pointer, so a reference from LoadFresh stays valid when the vector grows.
  WinTaskManager& manager() { return *managers.back(); }
  // Writes the text as tasks.xml and loads it into a fresh manager.
  WinTaskManager& LoadFresh(const std::string& text) {
    root.WriteFile(kFile, text);
    managers.push_back(NewManager());
    LoadTaskList(manager(), kFile);
    return manager();
  }
  std::string Saved() {
    // A refused save fails the test but does not end it. A test that has written no file under
    // C:\data creates that folder before it calls this.
    EXPECT_TRUE(SaveTaskList(manager(), kFile));
    return task_testing::ReadHost(root.Host(kFile));
  }
  // Gives one text per listed task, such as idwnld/inPostProcess+complete, where the part after
  // the plus sign is the state of the attached install. The order is that of the manager's lists
  // (uninstalls, downloads with an install, then the rest), not that of the file.
  std::vector<std::string> StatesOf(const TaskManager& m) {
    std::vector<std::string> states;
    for (const TaskRef& ref : m.ListedTasks()) {
      const TaskPtr t = ref->task();
      std::string text = TaskKindWord(t->getKind()) + std::string("/") + TaskStateWord(t->getState());
      if (const TaskPtr post = t->getPostTask()) text += std::string("+") + TaskStateWord(post->getState());
      states.push_back(text);
    }
    return states;
  }

  // Members are destroyed from the last to the first, so the managers go while the root, the
  // notices and the recorded tasks still exist. Keep the managers at the end.
  testing_support::TempRoot root;
  task_testing::Notices notices;
  std::vector<std::shared_ptr<CountingInstall>> installs;
  std::vector<std::shared_ptr<CountingDownload>> downloads;
  std::vector<std::unique_ptr<WinTaskManager>> managers;
};

}  // namespace

// The two words fall back differently. A kind outside 1 to 6 becomes a question mark, which a load
// passes over; a state without a word becomes pending, so the task is kept and tried again.
TEST(TaskFileWords, NameEachKindAndState) {
  const std::vector<std::pair<int32_t, const char*>> kinds = {
      {0, "?"}, {1, "uninstall"}, {2, "idwnld"}, {3, "silentInst"}, {4, "install"},
      {5, "download"}, {6, "scan"}, {7, "?"}, {-1, "?"}};
  for (const auto& [kind, word] : kinds) EXPECT_STREQ(TaskKindWord(kind), word) << kind;
  const std::vector<std::pair<int32_t, const char*>> states = {
      {0, "pending"},       {1, "inProgress"}, {2, "stopped"}, {3, "pendingPostProcess"}, {4, "inPostProcess"},
      {5, "complete"},      {6, "error"},      {8, "pending"}, {9, "pending"}};
  for (const auto& [state, word] : states) EXPECT_STREQ(TaskStateWord(state), word) << state;
}

// Every kind in the states a save keeps, with texts that XML must escape
// or that are not ASCII: read back and written again, byte for byte, over
// two cycles.
TEST_F(TaskFileTest, KeepsEveryTextExactlyOverSavesAndLoads) {
  // The eight tasks stand in the order of the manager's lists, because the save follows the lists
  // and another order would not come back byte for byte. The carriage return is a character
  // reference: an XML parser turns a bare one into a newline, and the text would change on
  // loading.
  const std::string original = document(
      task("task", "uninstall", "pending",
           "<productName>&#xDC;n&#xEF;code &amp; \"quotes\" &lt;tag&gt;</productName><uninstallString>\"C:\\Program "
           "Files\\X\\unins000.exe\" /S</uninstallString><sequence>7</sequence>") +
      task("task", "uninstall", "error",
           "<productName>Two&#xD;\nlines\tand  blanks </productName><uninstallString>msiexec /x "
           "{A-B}</uninstallString><sequence>8</sequence><errorDesc>uninstaller exit code 1603</errorDesc>") +
      task("task", "idwnld", "pendingPostProcess",
           download("12", "Gr&#xF6;&#xDF;e &amp; Co", "C:\\Downloads\\&#xDC;n&#xEF; setup.exe") +
               task("postproc", "silentInst", "pending",
                    "<wickUpgrade>true</wickUpgrade><silentSwitch>/S /D=C:\\x?b%20c%25d</silentSwitch>")) +
      task("task", "idwnld", "complete",
           download("13", "Done", "C:\\Downloads\\done.msi") +
               task("postproc", "install", "complete", "")) +
      task("task", "download", "stopped", download("4294967295", "Kiv", "C:\\Downloads\\kiv.exe", "ffee")) +
      task("task", "download", "error",
           download("14", "", "", "", "<errorDesc>Checksum failed</errorDesc>")) +
      task("task", "install", "stopped", "") +
      task("task", "silentInst", "pending", "<silentSwitch>/quiet</silentSwitch>"));

  std::string text = original;
  // The second cycle starts from the manager's own output, so an escape applied twice or a default
  // filled in by the load would show.
  for (int cycle = 0; cycle < 2; ++cycle) {
    LoadFresh(text);
    text = Saved();
    EXPECT_EQ(text, original) << "cycle " << cycle;
  }
  auto update = std::dynamic_pointer_cast<WinDownloadTask>(manager().ListedTasks().at(2)->task());
  ASSERT_TRUE(update);
  EXPECT_EQ(update->getDisplayName(), "Größe & Co");
  EXPECT_EQ(update->getFilePath(), kInstallerUtf8);
  auto silent = std::dynamic_pointer_cast<WinSilentInstallTask>(update->getPostTask());
  ASSERT_TRUE(silent);
  EXPECT_TRUE(silent->isUpgrade());
  // The file holds b%20c%25d: %20 comes back as a blank and %25 as a percent sign, while the
  // question mark is left as it is.
  EXPECT_EQ(silent->getSilentSwitch(), "/S /D=C:\\x?b c%d");
  // The load must link both ways: the install finds its file through the download before it.
  EXPECT_EQ(silent->getPreTask(), update);
  auto own = std::dynamic_pointer_cast<WinDownloadTask>(manager().ListedTasks().at(4)->task());
  // The id is signed in memory and unsigned in the file: 4294967295 is 2^32 - 1, which reads as -1
  // in 32 bits and is written back with the same digits.
  EXPECT_EQ(own->getSequenceId(), -1);
}

TEST_F(TaskFileTest, WritesTheSwitchEscapedOnceWhateverTheCycles) {
  auto download = std::make_shared<WinDownloadTask>(nullptr);
  download->setKind(TaskKindDownloadInstall);
  auto silent = std::make_shared<WinSilentInstallTask>();
  silent->setSilentSwitch("a?b c");
  download->setPostTask(silent);
  manager().AddTasks({download});
  // This queue was built in memory, not loaded, so the manager has to be told that it may save.
  manager().SetTaskListLoaded();
  std::filesystem::create_directories(root.Host(L"C:\\data"));
  std::string text = Saved();
  for (int cycle = 0; cycle < 2; ++cycle) {
    // Only the blank is escaped. If the load did not undo it, the next save would escape the
    // percent sign too and write a?b%2520c.
    EXPECT_NE(text.find("<silentSwitch>a?b%20c</silentSwitch>"), std::string::npos) << text;
    LoadFresh(text);
    text = Saved();
  }
}

TEST_F(TaskFileTest, WritesWhatNoWordNamesAsTheFirstWord) {
  auto odd = std::make_shared<vexilTask>();
  odd->setKind(static_cast<TaskKind>(42));
  odd->setState(static_cast<TaskState>(9));
  manager().AddTasks({odd});
  // BuildTasksDocument gives the text without touching the file, so the list need not count as
  // loaded here.
  EXPECT_EQ(BuildTasksDocument(manager()), document(task("task", "?", "pending", "")));
}

TEST_F(TaskFileTest, AnEmptyQueueWritesAnEmptyRootAndLoadsOnlyAFreshScan) {
  manager().SetTaskListLoaded();
  std::filesystem::create_directories(root.Host(L"C:\\data"));
  EXPECT_EQ(Saved(), "<?xml version=\"1.0\"?>\n<tasks/>\n");
  // The argument is evaluated first, so Saved still speaks to the old manager before LoadFresh
  // makes the new one.
  WinTaskManager& loaded = LoadFresh(Saved());
  EXPECT_EQ(loaded.CountTasks(), 0u);
  // A file that parses, even with no tasks, leads to a fresh scan. The scan is held apart from the
  // lists, so the count stays 0.
  ASSERT_TRUE(loaded.PendingScan());
  EXPECT_TRUE(std::dynamic_pointer_cast<WinScanTask>(loaded.PendingScan()));
  EXPECT_EQ(loaded.PendingScan()->getKind(), TaskKindScan);
}

TEST_F(TaskFileTest, ReadsWhatItCanOfEachElement) {
  WinTaskManager& loaded = LoadFresh(
      "<?xml version=\"1.0\"?><other>"
      "<task que=\"scan\" status=\"pending\"/><task que=\"bogus\"/><task que=\"?\"/><task status=\"pending\"/>"
      "<task que=\"uninstall\" status=\"zzz\"><sequence>3</sequence></task>"
      "<task que=\"uninstall\" status=\"9\"><sequence>4</sequence></task>"
      "<notatask que=\"uninstall\"/>"
      "<task que=\"idwnld\" status=\"complete\"><postproc que=\"bogus\"/><postproc que=\"install\"/></task>"
      "</other>");
  // The root's name does not matter. A missing or unknown kind drops the element, and so does the
  // kind scan, while an unknown status, even a numeric 9, becomes pending. The last task has no
  // plus sign: its first postproc has an unknown kind, and the second does not take its place.
  EXPECT_EQ(StatesOf(loaded), (std::vector<std::string>{"uninstall/pending", "uninstall/pending", "idwnld/complete"}));
  EXPECT_TRUE(loaded.PendingScan());
}

TEST_F(TaskFileTest, AMissingEmptyOrMalformedFileLoadsNothing) {
  // Nothing at all, a document cut off in the middle, plain text, and a prolog without a root.
  // None of them gives a part of a queue: the uninstall in the cut document is not taken over.
  for (const char* text : {"", "<tasks><task que=\"uninstall\">", "not xml", "<?xml version=\"1.0\"?>"}) {
    SCOPED_TRACE(text);
    WinTaskManager& loaded = LoadFresh(text);
    EXPECT_EQ(loaded.CountTasks(), 0u);
    EXPECT_FALSE(loaded.PendingScan());
    // The list still counts as loaded, since nothing readable is lost by saving over such a file.
    // A missing file is treated alike below, so that a first run can save.
    EXPECT_TRUE(loaded.IsTaskListLoaded());
  }
  managers.push_back(NewManager());
  LoadTaskList(manager(), L"C:\\data\\missing.xml");
  EXPECT_TRUE(manager().IsTaskListLoaded());
  EXPECT_FALSE(manager().PendingScan());
}

TEST_F(TaskFileTest, NeverSavesOverAFileItHasNotLoaded) {
  const std::string previous = document(task("task", "uninstall", "pending", "<sequence>3</sequence>"));
  root.WriteFile(kFile, previous);
  manager().AddTasks({std::make_shared<WinUninstallTask>()});
  EXPECT_FALSE(SaveTaskList(manager(), kFile));
  EXPECT_EQ(task_testing::ReadHost(root.Host(kFile)), previous);

  // A file that is there but cannot be read is kept too.
  std::filesystem::remove(root.Host(kFile));
  // A folder in the file's place exists but cannot be read as a file. Unlike a missing or
  // malformed file, this leaves the list not loaded, and saves stay refused.
  std::filesystem::create_directories(root.Host(kFile) / "sub");
  LoadTaskList(manager(), kFile);
  EXPECT_FALSE(manager().IsTaskListLoaded());
  EXPECT_FALSE(SaveTaskList(manager(), kFile));
  EXPECT_TRUE(std::filesystem::is_directory(root.Host(kFile)));
}

TEST_F(TaskFileTest, PutsInterruptedWorkBackForTheThreads) {
  const std::string seq = "21";
  // Six tasks as an interrupted run left them. A running uninstall or install goes back to
  // pending, and its download waits to hand the install over again. The silent install marked
  // wickUpgrade is taken as complete instead of being run a second time. Task 24 disappears, as
  // its installer is not on disk.
  WinTaskManager& loaded = LoadFresh(document(
      task("task", "uninstall", "inProgress", "<sequence>3</sequence>") +
      task("task", "idwnld", "inPostProcess",
           download("21", "Installing", kInstallerUtf8) + task("postproc", "install", "inProgress", "")) +
      task("task", "idwnld", "pendingPostProcess",
           download("22", "Queued", kInstallerUtf8) + task("postproc", "install", "pending", "")) +
      task("task", "idwnld", "inPostProcess",
           download("23", "Own update", kInstallerUtf8) +
               task("postproc", "silentInst", "inProgress", "<wickUpgrade>true</wickUpgrade>")) +
      task("task", "idwnld", "inPostProcess",
           download("24", "Gone", "C:\\Downloads\\gone.exe") + task("postproc", "install", "inProgress", "")) +
      task("task", "download", "inProgress", download("25", "Fetching", ""))));

  // The download that was fetching goes on at once, whether or not the
  // downloads are held; the uninstall waits for the scheduler's next pass.
  EXPECT_EQ(StatesOf(loaded), (std::vector<std::string>{"uninstall/pending", "idwnld/pendingPostProcess+pending",
                                                        "idwnld/pendingPostProcess+pending",
                                                        "idwnld/inPostProcess+complete", "download/inProgress"}));
  // Five downloads were created (21 to 25) though four are listed: number 24 was built first and
  // dropped afterwards. The last one created is 25, the one that was fetching.
  ASSERT_EQ(downloads.size(), 5u);
  EXPECT_EQ(downloads.back()->starts, 1);
  for (size_t i = 0; i + 1 < downloads.size(); ++i) EXPECT_EQ(downloads[i]->starts, 0);
  // The page is told that the download goes on, and that the install
  // whose installer is gone was dropped.
  EXPECT_EQ(notices.Lines(), (std::vector<std::string>{"start-download 25",
                                                        "error 24 2 Install error: No installer file specified"}));
}

// A download whose install failed (saved by a run that kept it waiting on
// its install) waits for the user, failed: its install is not run again by
// itself, and nothing is told.
TEST_F(TaskFileTest, ADownloadWhoseInstallFailedLoadsAsFailed) {
  WinTaskManager& loaded = LoadFresh(document(task(
      "task", "idwnld", "inPostProcess",
      download("21", "Broken", kInstallerUtf8) + task("postproc", "install", "error", "<errorDesc>exit 1603</errorDesc>"))));
  // The download was saved as inPostProcess and takes over the error of its install; left as it
  // was, it would go on waiting for an install that is not started again.
  EXPECT_EQ(StatesOf(loaded), std::vector<std::string>{"idwnld/error+error"});
  EXPECT_EQ(downloads[0]->starts, 0);
  EXPECT_TRUE(notices.Lines().empty());
}

TEST_F(TaskFileTest, ARestartInTheMiddleOfAQueueInstallsWhatWasInstalling) {
  WinTaskManager& loaded = LoadFresh(document(
      task("task", "idwnld", "inPostProcess",
           download("21", "Installing", kInstallerUtf8) + task("postproc", "install", "inProgress", "")) +
      task("task", "idwnld", "pendingPostProcess",
           download("22", "Queued", kInstallerUtf8) + task("postproc", "install", "pending", ""))));
  ASSERT_EQ(installs.size(), 2u);

  // The worker pass comes first, because it moves the installs into the queue from which the
  // scheduler pass takes them. Both start in the one scheduler pass, as each completes within its
  // start.
  loaded.RunWorkerPass();
  EXPECT_EQ(loaded.QueuedTasks(TaskManager::InstallQueue).size(), 2u);
  loaded.RunSchedulerPass();
  EXPECT_EQ(installs[0]->starts, 1);
  EXPECT_EQ(installs[1]->starts, 1);
  EXPECT_FALSE(loaded.IsBusy());
  EXPECT_EQ(loaded.RemoveCompletedTasks(), 2u);
}

TEST_F(TaskFileTest, DoesNotLoadWorkThatIsAlreadyQueued) {
  auto queued = std::make_shared<WinDownloadTask>(nullptr);
  queued->setSequenceId(12);
  queued->setChecksum("0123ABCD");
  managers.push_back(NewManager());
  manager().AddTasks({queued});
  // The first entry equals the queued download, since checksums are compared without regard to
  // case, and is skipped. The second differs by checksum and the third by kind, so both stay. The
  // second uninstall repeats sequence 5 and is dropped against the one just loaded.
  root.WriteFile(kFile, document(task("task", "download", "pending", download("12", "Same", "")) +
                                 task("task", "download", "pending", download("12", "Other file", "", "ffff")) +
                                 task("task", "idwnld", "pending", download("12", "Installs", "")) +
                                 task("task", "uninstall", "pending", "<sequence>5</sequence>") +
                                 task("task", "uninstall", "pending", "<sequence>5</sequence>")));
  LoadTaskList(manager(), kFile);
  EXPECT_EQ(StatesOf(manager()), (std::vector<std::string>{"uninstall/pending", "idwnld/pending", "download/pending",
                                                           "download/pending"}));
  // The task that was queued before the load is kept, not replaced by a copy from the file.
  EXPECT_EQ(manager().ListedTasks().at(2)->task(), queued);
}

namespace fs = std::filesystem;

// The keeper saves what a restart must know as it changes (a task queued,
// its state, its file, its failure, its removal), never a download's
// progress alone, and nothing after the last save.
TEST_F(TaskFileTest, TheKeeperSavesChangesARestartMustKnowAndNotProgress) {
  root.WriteFile(kFile, "");  // an empty queue: saves are allowed
  LoadTaskList(manager(), kFile);
  TaskListKeeper keeper(manager(), kFile);
  const fs::path host = root.Host(kFile);
  // Deletes the file first, so that its existence afterwards tells whether the keeper wrote. The
  // keeper must therefore judge by the queue it remembers, not by the file being gone.
  auto savedAgain = [&] {
    fs::remove(host);
    keeper.SaveIfChanged();
    return fs::exists(host);
  };
  EXPECT_FALSE(savedAgain()) << "an empty queue, as the file had it";

  auto download = std::make_shared<WinDownloadTask>(nullptr);
  download->setSequenceId(12);
  download->setUrl("http://h/s.exe");
  download->setKind(TaskKindDownload);
  manager().AddTasks({download});
  ASSERT_TRUE(savedAgain()) << "queued";
  EXPECT_NE(task_testing::ReadHost(host).find("<task que=\"download\" status=\"pending\">"), std::string::npos);
  EXPECT_FALSE(savedAgain()) << "nothing changed";

  download->setState(TaskInProgress);
  EXPECT_TRUE(savedAgain()) << "started";
  download->setBytesDown(500);
  download->setFileSize(1000);
  EXPECT_FALSE(savedAgain()) << "progress alone";
  // Gives the download its path the way a load does, by reading it from an element.
  download->readXml(task_testing::TaskXml::Parse("<filePath>C:\\D\\s.exe</filePath>").first());
  EXPECT_TRUE(savedAgain()) << "its file";
  download->setError("Checksum failed");
  ASSERT_TRUE(savedAgain()) << "failed";
  EXPECT_NE(task_testing::ReadHost(host).find("status=\"error\""), std::string::npos);
  manager().UnlinkTask(download);
  ASSERT_TRUE(savedAgain()) << "removed";
  // The blank after the word matters: without it the search would also find the root element,
  // <tasks/>.
  EXPECT_EQ(task_testing::ReadHost(host).find("<task "), std::string::npos);

  // The last save closes the keeper: the task added next does change the queue, yet neither
  // SaveIfChanged nor Save writes it.
  EXPECT_TRUE(keeper.SaveLast());
  manager().AddTasks({download});
  EXPECT_FALSE(savedAgain()) << "after the last save";
  EXPECT_FALSE(keeper.Save());
}

// A keeper never saves over a file that could not be read in this run.
TEST_F(TaskFileTest, TheKeeperKeepsAFileItHasNotLoaded) {
  TaskListKeeper keeper(manager(), kFile);
  auto download = std::make_shared<WinDownloadTask>(nullptr);
  download->setKind(TaskKindDownload);
  manager().AddTasks({download});
  keeper.SaveIfChanged();
  // Refused even though there is no file to lose: what decides is whether the load has run, not
  // whether something would be overwritten.
  EXPECT_FALSE(fs::exists(root.Host(kFile)));
}
