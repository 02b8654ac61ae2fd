#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "base/log.h"
#include "base/settings.h"
#include "catalogue/task_list_file.h"
#include "support/machine_fixture.h"
#include "support/wineserver_standin.h"
#include "task_fixture.h"

using namespace task_testing;
using testing_support::MachineFixture;

namespace {

constexpr wchar_t kSetup[] = L"C:\\Setups\\setup.exe";

std::string hostPath(testing_support::TempRoot& root, const std::wstring& path) { return root.Host(path).string(); }

// The lines an installer recorded as its arguments.
std::vector<std::string> argsOf(testing_support::TempRoot& root, const std::wstring& program) {
  std::vector<std::string> args;
  std::istringstream in(ReadHost(root.Host(program + L".args")));
  for (std::string line; std::getline(in, line);) args.push_back(line);
  return args;
}

bool processGone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

class InstallTaskTest : public CoreTest {
 protected:
  // A download task that downloaded `file` for the product, with an install
  // task attached.
  std::shared_ptr<WinDownloadTask> Download(const std::wstring& file, int32_t seq) {
    auto download = CoreDownload();
    download->readXml(TaskXml::Parse("<sequenceNumber>" + std::to_string(seq) +
                                     "</sequenceNumber><displayName>App</displayName><filePath>" + ws2s(file) +
                                     "</filePath>")
                          .first());
    download->setState(TaskInPostProcess);
    downloads_.push_back(download);  // the task manager holds them while installs run
    return download;
  }
  std::shared_ptr<WinInstallTask> Interactive(const std::shared_ptr<WinDownloadTask>& download) {
    auto install = std::make_shared<WinInstallTask>(host());
    download->setPostTask(install);
    return install;
  }
  std::shared_ptr<WinSilentInstallTask> Silent(const std::shared_ptr<WinDownloadTask>& download,
                                               const std::string& switches) {
    auto install = std::make_shared<WinSilentInstallTask>(host());
    install->setSilentSwitch(switches);
    download->setPostTask(install);
    return install;
  }
  std::string Changes(const std::wstring& program) { return "printf v2 > '" + hostPath(root, program) + "'"; }

 private:
  std::vector<std::shared_ptr<WinDownloadTask>> downloads_;
};

}  // namespace

TEST_F(InstallTaskTest, OutcomeFollowsTheExitCode) {
  const struct {
    int code;
    bool changesFile;
    TaskState state;
    bool installed;
    bool restartLogged;
  } cases[] = {
      {0, true, TaskComplete, true, false},
      // The low bytes of 3010 and 1641 (a restart is needed, or was
      // started) are failures of their own: the whole code is judged.
      {3010 & 0xFF, true, TaskError, false, false},
      {1641 & 0xFF, false, TaskError, false, false},
      {0, false, TaskComplete, false, false},  // complete, but the product's file did not change
      {1603 & 0xFF, false, TaskError, false, false},
      // A failed installer that changed the file leaves the product out of
      // date all the same, and its download in place.
      {1, true, TaskError, false, false},
  };
  SetDwordSetting(setting::GenerateLogFile.name, 1);
  CVtLog::StartLogging();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + (c.changesFile ? " changing" : ""));
    notices.Clear();
    const std::wstring program = L"C:\\Program Files\\App" + std::to_wstring(++n) + L"\\app.exe";
    const int32_t seq = AddProduct(program, true);
    WriteInstaller(root, kSetup, c.changesFile ? Changes(program) : "", c.code);
    auto download = Download(kSetup, seq);
    auto install = Interactive(download);
    const int32_t outOfDateBefore = products().GetOutOfDateCount();
    install->start();

    EXPECT_EQ(install->getState(), c.state);
    // A failed install fails its download: it waits on nothing any more.
    EXPECT_EQ(download->getState(), c.state == TaskComplete ? TaskComplete : TaskError);
    const std::string s = std::to_string(seq);
    const std::string end = c.state == TaskComplete
                                ? "complete-install " + s + " " + std::to_string(c.installed)
                                : "error " + s + " 2 Install error: App: installer exit code " + std::to_string(c.code);
    EXPECT_EQ(notices.Lines(), (std::vector<std::string>{"start-install " + s, end}));
    EXPECT_TRUE(argsOf(root, kSetup).empty());
    EXPECT_TRUE(plat::FileExists(kSetup)) << "the installer is kept";
    const std::string log = ReadHost(root.Host(CurrentLogPath()));
    const std::string restart = "ended with code " + std::to_string(c.code) + ": the installation is done, and a restart";
    EXPECT_EQ(log.find(restart) != std::string::npos, c.restartLogged) << log;

    // A changed file marks the product up to date, and the list is saved.
    const ProductRecord record = Record(seq);
    EXPECT_EQ(record.outOfDate, !c.installed);
    EXPECT_EQ(products().GetOutOfDateCount(), outOfDateBefore - (c.installed ? 1 : 0));
    if (c.installed) {
      EXPECT_EQ(record.alternate.info, record.current);
      EXPECT_EQ(record.alternate.detailText1, "2.0");
      ProductList saved;
      ASSERT_TRUE(LoadProductListVerified(saved));
      ASSERT_TRUE(saved.Find(seq));
      EXPECT_FALSE(saved.Find(seq)->outOfDate);
    }
  }
  CVtLog::StopLogging();
}

TEST(InstallerExitCode, SuccessIsJudgedOnTheWholeCode) {
  const struct {
    uint32_t code;
    bool success;
    bool restart;
  } cases[] = {
      {0, true, false},     {3010, true, true},  {1641, true, true},  {1603, false, false},
      {3010 & 0xFF, false, false}, {1641 & 0xFF, false, false}, {450, false, false},  // 450 ends in the byte 194
      {1129, false, false},  // and 1129 in 105
      {0x80070643, false, false}, {3010 + 0x10000, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSuccessExitCode(c.code), c.success) << c.code;
    EXPECT_EQ(IsRestartExitCode(c.code), c.restart) << c.code;
  }
  EXPECT_EQ(InstallerFailureText("Fernwick Notes", 1603), "Fernwick Notes: installer exit code 1603");
  EXPECT_EQ(InstallerFailureText("", 1627), "installer exit code 1627");
}

TEST_F(InstallTaskTest, FailuresBeforeTheInstallerRuns) {
  const int32_t seq = AddProduct(L"C:\\Program Files\\App\\app.exe", true);
  WriteInstaller(root, L"C:\\Setups\\setup.zip", "", 0);
  const std::string s = std::to_string(seq);
  const struct {
    const char* name;
    std::function<std::shared_ptr<vexilTask>()> make;
    std::string text;
    std::vector<std::string> notices;
  } cases[] = {
      {"no download task", [&] { return std::make_shared<WinInstallTask>(host()); }, "Install error: Task not found", {}},
      {"no installer file",
       [&] { return Interactive(Download(L"", seq)); },
       "Install error: No installer file specified",
       {"start-install " + s, "error " + s + " 2 Install error: No installer file specified"}},
      {"a file that is not there",
       [&] { return Interactive(Download(L"C:\\Setups\\gone.exe", seq)); },
       "Install error: error 2: The system cannot find the file specified.",
       {"start-install " + s, "error " + s + " 2 Install error: error 2: The system cannot find the file specified."}},
      {"silent, not installable",
       [&] { return Silent(Download(L"C:\\Setups\\setup.zip", seq), "/S"); },
       "Install error: Automatic Install is not supported for this product",
       {"start-install " + s, "error " + s + " 2 Install error: Automatic Install is not supported for this product"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notices.Clear();
    auto task = c.make();
    task->start();
    EXPECT_EQ(task->getState(), TaskError);
    EXPECT_EQ(task->getTaskStatusDescription(), c.text);
    EXPECT_EQ(notices.Lines(), c.notices);
  }
  EXPECT_FALSE(plat::FileExists(L"C:\\Setups\\setup.zip.args"));  // nothing was started
  EXPECT_TRUE(Record(seq).outOfDate);
}

TEST_F(InstallTaskTest, SilentSwitchesAndWindowsInstallerPackages) {
  const int32_t seq = AddProduct(L"C:\\Program Files\\App\\app.exe", true);
  WriteInstaller(root, kSetup, "", 0);
  auto exe = Silent(Download(kSetup, seq), "/S /D=\"C:\\Program Files\\App\"");
  exe->start();
  EXPECT_EQ(exe->getState(), TaskComplete);
  EXPECT_EQ(argsOf(root, kSetup), (std::vector<std::string>{"/S", "/D=C:\\Program Files\\App"}));

  // A package goes to msiexec, after its "/i".
  constexpr wchar_t kMsiexec[] = L"C:\\windows\\system32\\msiexec.exe";
  WriteInstaller(root, kMsiexec, "", 0);
  root.WriteFile(L"C:\\My Setups\\a.msi", "package");
  auto msi = Silent(Download(L"C:\\My Setups\\a.msi", seq), "/qn");
  msi->start();
  EXPECT_EQ(msi->getState(), TaskComplete);
  EXPECT_EQ(argsOf(root, kMsiexec), (std::vector<std::string>{"/i", "C:\\My Setups\\a.msi", "/qn"}));
}

TEST_F(InstallTaskTest, StopEndsTheInstallerAndItsChildren) {
  const int32_t seq = AddProduct(L"C:\\Program Files\\App\\app.exe", true);
  const std::string folder = hostPath(root, L"C:\\Setups");
  WriteInstaller(root, kSetup,
                 "sleep 60 & echo $! > '" + folder + "/child.pid'\n: > '" + folder + "/started'\nsleep 60", 0);
  auto download = Download(kSetup, seq);
  auto install = Interactive(download);
  auto run = std::async(std::launch::async, [&] { install->start(); });
  ASSERT_TRUE(Eventually([&] { return plat::FileExists(L"C:\\Setups\\started"); }));
  const int child = std::stoi(ReadHost(root.Host(L"C:\\Setups\\child.pid")));

  install->stop();  // returns at once; the run ends the installer
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(install->getState(), TaskStopped);
  EXPECT_EQ(notices.Lines(), std::vector<std::string>{"start-install " + std::to_string(seq)});
  EXPECT_TRUE(Eventually([&] { return processGone(child); }));
  EXPECT_TRUE(Record(seq).outOfDate);

  // A stop with no run under way only marks the task stopped.
  auto idle = std::make_shared<WinSilentInstallTask>();
  idle->stop();
  EXPECT_EQ(idle->getState(), TaskStopped);
}

// A stop that comes after the installer ended, while the run waits for
// Wine to save the registry (the exit's stop, a SIGTERM), keeps the
// installer's result: it was recorded before that wait, which the stop
// cuts short.
TEST_F(InstallTaskTest, AStopWhileWineSavesTheRegistryKeepsTheResult) {
  const std::wstring program = L"C:\\Program Files\\App\\app.exe";
  const int32_t seq = AddProduct(program, true);
  WriteInstaller(root, kSetup, Changes(program), 0);
  auto download = Download(kSetup, seq);
  auto install = Interactive(download);
  testing_support::WineserverStandIn wineserver(root.path());
  auto run = std::async(std::launch::async, [&] { install->start(); });
  ASSERT_TRUE(Eventually([&] { return !Record(seq).outOfDate; }));
  EXPECT_EQ(install->getState(), TaskComplete);
  EXPECT_EQ(download->getTaskStatus(), TaskComplete);
  EXPECT_EQ(run.wait_for(0ms), std::future_status::timeout) << "it waits for the wineserver";

  download->stop();  // as the exit stops it
  EXPECT_EQ(install->getState(), TaskComplete);
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(install->getState(), TaskComplete);
  EXPECT_EQ(download->getState(), TaskComplete);
  const std::string s = std::to_string(seq);
  EXPECT_EQ(notices.Lines(), (std::vector<std::string>{"start-install " + s, "complete-install " + s + " 1"}));
}

// An install whose installer has ended is kept as done in tasks.xml while
// its run waits for Wine to save; and the exit's last save comes after the
// task threads were joined, so it records the install as done (not to be
// redone by the next run) and a download the exit stopped as it was.
TEST_F(InstallTaskTest, TheExitRecordsWhatEndsWhileItWaitsForTheTaskThreads) {
  const std::wstring program = L"C:\\Program Files\\App\\app.exe";
  const int32_t seq = AddProduct(program, true);
  WriteInstaller(root, kSetup, Changes(program), 0);
  auto download = Download(kSetup, seq);
  Interactive(download);
  download->setKind(TaskKindDownloadInstall);
  download->setState(TaskPendingPostProcess);  // its installer is handed on at once
  auto waiting = CoreDownload();
  waiting->setSequenceId(seq + 1);
  testing_support::WineserverStandIn wineserver(root.path());
  core().GetTaskManager()->AddTasks({download, waiting});
  ASSERT_TRUE(Eventually([&] { return !Record(seq).outOfDate; }));
  // Kept in tasks.xml while the run still waits: a kill now redoes nothing.
  EXPECT_TRUE(Eventually([&] {
    const std::string kept = plat::ReadWholeFile(DefaultTaskListPath()).value_or("");
    return kept.find("<task que=\"idwnld\" status=\"inPostProcess\">") != std::string::npos &&
           kept.find("<postproc que=\"install\" status=\"complete\"") != std::string::npos;
  })) << plat::ReadWholeFile(DefaultTaskListPath()).value_or("");

  CRunCore::GetInstance()->StopCore();
  const std::string saved = plat::ReadWholeFile(DefaultTaskListPath()).value_or("");
  EXPECT_EQ(saved.find("idwnld"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<task que=\"download\" status=\"pending\">"), std::string::npos) << saved;
}

// A stop that comes before the installer starts (here while the start
// notice is out, as the main program's page may send it) starts nothing.
TEST_F(InstallTaskTest, AStopBeforeTheInstallerStartsStartsNothing) {
  const int32_t seq = AddProduct(L"C:\\Program Files\\App\\app.exe", true);
  WriteInstaller(root, kSetup, "", 0);
  auto download = Download(kSetup, seq);
  static std::shared_ptr<WinInstallTask> install;
  install = Interactive(download);
  TasksFacade::InitTasksFacade(nullptr, nullptr, nullptr, nullptr, [](TasksParam) { install->stop(); }, nullptr,
                               nullptr, nullptr);
  install->start();
  EXPECT_EQ(install->getState(), TaskStopped);
  EXPECT_FALSE(plat::FileExists(std::wstring(kSetup) + L".args"));
  install.reset();
}

TEST_F(InstallTaskTest, TheInstalledFileIsTheOneTheProductIsKnownBy) {
  MachineFixture machine(root);
  const std::wstring program = L"C:\\Program Files\\Tool\\tool.exe";
  const std::wstring registered = L"C:\\Other\\tool.exe";
  const int32_t seq = AddProduct(program, true);
  root.WriteFile(registered, "old");
  int32_t folderSeq = 0;
  {
    std::lock_guard guard(core().mutex());
    auto parent = watchList().CreateParentElement(L"C:\\Program Files\\Suite");
    root.WriteFile(L"C:\\Program Files\\Suite\\suite.exe", "old");
    auto file = watchList().CreateFileElement(L"C:\\Program Files\\Suite\\suite.exe", false);
    ASSERT_EQ(watchList().AdoptChild(parent, file), WatchList::Adoption::Adopted);
    parent->SetSignatureType(kFileNameMatch, file.get());
    folderSeq = static_cast<int32_t>(parent->GetSequenceNumber());
  }
  const struct {
    const char* name;
    std::function<void()> prepare;
    int32_t seq;
    std::wstring changed;
    bool installed;
  } cases[] = {
      {"the element's own file", [] {}, seq, program, true},
      {"the file App Paths names", [&] { machine.AddAppPath(L"tool.exe", testing_support::Sz(registered)); }, seq,
       registered, true},
      {"App Paths names it, the element's file changed", [] {}, seq, program, false},
      {"App Paths names a missing file",
       [&] { machine.AddAppPath(L"tool.exe", testing_support::Sz(L"C:\\Gone\\tool.exe")); }, seq, program, true},
      {"a folder's signature file", [] {}, folderSeq, L"C:\\Program Files\\Suite\\suite.exe", true},
      {"no element", [] {}, 4242, program, false},
  };
  int version = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    const InstalledFileCheck check(&core(), c.seq);
    root.WriteFile(c.changed, "new " + std::to_string(++version));
    EXPECT_EQ(check.VerifyInstalledFile(), c.installed);
  }
  // A file that went away is no installation either.
  const InstalledFileCheck check(&core(), seq);
  ASSERT_TRUE(plat::DeleteFileAt(program));
  EXPECT_FALSE(check.VerifyInstalledFile());
}

TEST_F(InstallTaskTest, TheProgramsOwnUpdate) {
  const int32_t seq = AddProduct(L"C:\\Program Files\\Quenlo\\Kestrane.Vistal.Main.exe", true);
  const std::string folder = hostPath(root, L"C:\\Setups");
  WriteInstaller(root, kSetup, "sleep 1; : > '" + folder + "/done'", 0);
  auto download = Download(kSetup, seq);
  download->setSelfUpdate(true);
  auto install = Silent(download, "/VERYSILENT");
  install->setUpgrade(true);
  core().SetSelfUpdateRunning(true);
  std::vector<std::string> told;
  SetSelfUpdateNotices({[&] { told.push_back("installer starting, download " + std::to_string(download->getState())); },
                        [&] { told.push_back("update ended"); }});

  install->start();  // does not wait for the installer
  EXPECT_FALSE(plat::FileExists(L"C:\\Setups\\done"));
  EXPECT_EQ(install->getState(), TaskComplete);
  EXPECT_EQ(told, (std::vector<std::string>{"installer starting, download 5", "update ended"}));
  EXPECT_FALSE(core().IsSelfUpdateRunning());
  const std::string s = std::to_string(seq);
  EXPECT_EQ(notices.Lines(), (std::vector<std::string>{"start-install " + s, "complete-install " + s + " 0"}));
  // The installer runs on by itself.
  EXPECT_TRUE(Eventually([&] { return plat::FileExists(L"C:\\Setups\\done"); }));
  EXPECT_EQ(argsOf(root, kSetup), std::vector<std::string>{"/VERYSILENT"});
}

TEST_F(InstallTaskTest, UpgradeFlagInTasksXml) {
  auto task = std::make_shared<WinSilentInstallTask>();
  task->setUpgrade(true);
  task->setSilentSwitch("/S");
  TaskXml xml;
  task->writeXml(xml.node());
  EXPECT_EQ(xml.Text(), "<wickUpgrade>true</wickUpgrade><silentSwitch>/S</silentSwitch>");
  const struct {
    TaskState before;
    const char* text;
    TaskState after;
    bool upgrade;
  } cases[] = {
      {TaskInProgress, "true", TaskComplete, true},  // it was installing when the program closed
      {TaskPending, "true", TaskPending, true},
      {TaskInProgress, "TRUE", TaskInProgress, false},
  };
  for (const auto& c : cases) {
    auto back = std::make_shared<WinSilentInstallTask>();
    back->setState(c.before);
    const std::string fields = std::string("<wickUpgrade>") + c.text + "</wickUpgrade><silentSwitch>/S</silentSwitch>";
    back->readXml(TaskXml::Parse(fields).first());
    EXPECT_EQ(back->getState(), c.after) << c.text;
    EXPECT_EQ(back->isUpgrade(), c.upgrade) << c.text;
    EXPECT_EQ(back->getSilentSwitch(), "/S");
  }
}

namespace {

// A core with no lists that counts what the tasks ask of it.
class CountingHost : public TaskHost {
 public:
  std::recursive_mutex& mutex() override { return lock; }
  ProductList* GetProductList() const override { return nullptr; }
  WatchList* GetWatchList() const override { return nullptr; }
  downloadMgr* GetDownloader() const override { return nullptr; }
  Caapi* GetCaapi() const override { return nullptr; }
  WinTaskManager* GetTaskManager() const override { return nullptr; }
  void SetSelfUpdateRunning(bool value) override { selfUpdateRunning = value; }
  void ScheduleScanSoon() override { ++scansSoon; }
  void WaitForScanThread() override { ++scanWaits; }

  std::recursive_mutex lock;
  bool selfUpdateRunning = true;
  int scansSoon = 0;
  int scanWaits = 0;
};

}  // namespace

// A task reaches the core through its link only while the link holds: the
// core cuts it as it goes, and a task that outlives it reaches nothing.
TEST(TaskHostLink, ATaskReachesItsCoreUntilTheLinkIsCut) {
  CountingHost core;
  const auto link = std::make_shared<TaskHostLink>(&core);
  auto scan = std::make_shared<WinScanTask>(link);
  scan->start();
  scan->stop();
  EXPECT_EQ(core.scansSoon, 1);
  EXPECT_EQ(core.scanWaits, 1);
  NotifySelfUpdateEnded(HostOf(link));
  EXPECT_FALSE(core.selfUpdateRunning);

  link->Cut();
  core.selfUpdateRunning = true;
  scan->start();
  scan->stop();
  NotifySelfUpdateEnded(HostOf(link));
  EXPECT_EQ(core.scansSoon, 1);
  EXPECT_EQ(core.scanWaits, 1);
  EXPECT_TRUE(core.selfUpdateRunning);
}

TEST_F(InstallTaskTest, TheCoreCutsItsLinkAsItGoes) {
  const TaskHostRef link = host();
  ASSERT_EQ(link->get(), &core());
  auto scan = std::make_shared<WinScanTask>(link);
  CServCore::Destroy();
  EXPECT_EQ(link->get(), nullptr);
  scan->start();  // no core to reach: nothing happens
  scan->stop();
  EXPECT_EQ(TasksFacade::GetInstance()->StartUpdate(1, JobsDownloadAndInstall), TasksFacade::kNoTaskList);
}

TEST_F(InstallTaskTest, AScanTaskBringsTheNextScanNear) {
  auto clock = std::make_shared<plat::FakeClock>(1772323200);
  plat::SetClock(clock);
  auto scan = std::make_shared<WinScanTask>(host());
  scan->start();
  EXPECT_EQ(core().GetSchedule()->next(), 1772323205);
  EXPECT_FALSE(core().GetSchedule()->foreground());
  EXPECT_EQ(scan->getState(), TaskPending);
  scan->stop();  // no scan runs: returns at once
  plat::SetClock(nullptr);
}
