// The program's own update: the offer from the CA server's settings, the
// start with or without asking, a decline, a failed download and the start of
// the installer, which outlives the program's shutdown.
#include <gtest/gtest.h>

#include <thread>

#include "base/settings.h"
#include "catalogue/task_manager.h"
#include "service/auto_update_facade.h"
#include "service/core_properties.h"
#include "service/scan_manager.h"
#include "task_fixture.h"

namespace {

using namespace task_testing;

// The main program's four self-update callbacks, each call kept as a line.
struct UpdateCalls {
  // Everything here is static because the facade is given plain function addresses, which carry no
  // object. The lines therefore outlive a test, and SetUp has to clear them.
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  // Locked because the update also moves on in task threads, so a line can be added while the test
  // reads the others.
  static void Add(std::string line) {
    std::lock_guard guard(Lock());
    Lines().push_back(std::move(line));
  }
  // Returns a copy, so a test compares it without holding the lock.
  static std::vector<std::string> Get() {
    std::lock_guard guard(Lock());
    return Lines();
  }
  static void Clear() {
    std::lock_guard guard(Lock());
    Lines().clear();
  }
  // What Available returns. True means the question was put and the answer follows through
  // AnswerAutoUpdateAvailable; false counts as a decline at once.
  static inline bool answer = false;
  static inline std::function<void()> onInstallerStarting;

  // std::to_string turns the flag into a digit, so a call with false is kept as "starting 0".
  static bool Starting(bool value) {
    Add("starting " + std::to_string(value));
    return true;
  }
  static bool Ending() {
    Add("ending");
    return true;
  }
  static bool Available(bool value) {
    Add("available " + std::to_string(value));
    return answer;
  }
  static bool InstallerStarting(bool value) {
    Add("installer starting " + std::to_string(value));
    // The hook runs after the line is added, so the line is there even when the hook shuts the
    // core down.
    if (onInstallerStarting) onInstallerStarting();
    return true;
  }
};

class AutoUpdateTest : public CoreTest {
 protected:
  void SetUp() override {
    // The default is set before the base SetUp, so that it is in place when the core gets its task
    // manager. Passes 5 ms apart keep the tests with running task threads short.
    TaskManager::Timing fast;
    fast.passInterval = 5ms;
    fast.stopWait = 2s;
    TaskManager::SetDefaultTiming(fast);
    CoreTest::SetUp();
    ASSERT_GT(server.Start(), 0);
    UpdateCalls::Clear();
    UpdateCalls::answer = false;
    AutoUpdateFacade::InitAutoUpdateFacade(&UpdateCalls::Starting, &UpdateCalls::Ending, &UpdateCalls::Available,
                                           &UpdateCalls::InstallerStarting);
  }
  void TearDown() override {
    // The callbacks are taken out before the base teardown, so nothing it sets off reaches the
    // recorder. The hook goes too, because it captures locals of a test that has already ended.
    AutoUpdateFacade::InitAutoUpdateFacade(nullptr, nullptr, nullptr, nullptr);
    UpdateCalls::onInstallerStarting = nullptr;
    CoreTest::TearDown();
    server.Stop();
    // The timing is a default shared by the whole process; without this the fast passes would
    // carry over to other tests.
    TaskManager::SetDefaultTiming(TaskManager::Timing{});
  }

  AutoUpdateFacade& facade() { return *AutoUpdateFacade::GetInstance(); }
  WinTaskManager& manager() { return *core().GetTaskManager(); }
  // An empty url deletes the value instead of storing an empty one. The version is written either
  // way, so the URL alone decides whether there is an offer.
  static void Offer(int32_t mode, const std::string& url) {
    SetDwordSetting(setting::AutoupdateMode.name, mode);
    if (url.empty())
      DeleteProductValue(setting::ClientUpdateUrl.name);
    else
      SetStringSetting(setting::ClientUpdateUrl.name, s2ws(url));
    SetStringSetting(setting::ClientUpdateVersion.name, L"7.1.0.4");
  }
  // The program's own product record.
  int32_t AddOwnRecord() {
    std::lock_guard guard(core().mutex());
    ProductRecord record;
    record.seq = kOwnSequence;
    // Apart from the number, the name is all that is set, and it is how the update finds its own
    // record. With the record the download carries sequence 31, without it -1.
    record.alternate.info.name = ProductList::kOwnProductName;
    products().Insert(record);
    return kOwnSequence;
  }
  // The notices are checked with this number written out, as in "error 31 1 " and
  // "complete-download 31"; change them together.
  static constexpr int32_t kOwnSequence = 31;
  static std::wstring OfferedUrl() { return GetStringSetting(setting::ClientUpdateUrl); }

  // The one listed task: the update's download.
  std::shared_ptr<WinDownloadTask> UpdateDownload() {
    // Null when the list holds no task, more than one, or one of another type, so a test that gets
    // a download also knows that nothing else was queued.
    const auto listed = manager().ListedTasks();
    if (listed.size() != 1) return nullptr;
    return std::dynamic_pointer_cast<WinDownloadTask>(listed.front()->task());
  }

  standin::Server server;
};

TEST_F(AutoUpdateTest, PendingFollowsModeOfferAndDecline) {
  // A decline holds back mode 2 only: {2, true, true} is not pending, while {1, true, true} still
  // is. Mode 0 is never pending, and neither are 3 and -1, which lie outside the modes in use.
  // Without an offer no mode is pending.
  const struct {
    int32_t mode;
    bool offered;
    bool declined;
    bool pending;
  } cases[] = {
      {0, true, false, false}, {1, true, false, true},  {1, true, true, true},  {2, true, false, true},
      {2, true, true, false},  {2, false, false, false}, {1, false, false, false}, {3, true, false, false},
      {-1, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " offered " + std::to_string(c.offered) + " declined " +
                 std::to_string(c.declined));
    Offer(c.mode, c.offered ? server.downloads().Url("setup.exe") : "");
    core().SetSelfUpdateDeclined(c.declined);
    EXPECT_EQ(facade().IsAutoUpdatePending(), c.pending);
  }
}

TEST_F(AutoUpdateTest, AutomaticModeQueuesTheDownloadAndItsSilentInstall) {
  manager().StopThreadsAndWait();  // nothing runs; the queue is looked at
  const std::string url = server.downloads().Url("setup.exe");
  Offer(1, url);
  ASSERT_TRUE(facade().IsAutoUpdatePending());

  facade().TryAutoUpdate();

  EXPECT_EQ(UpdateCalls::Get(), std::vector<std::string>{"starting 0"});
  EXPECT_TRUE(core().IsSelfUpdateRunning());
  EXPECT_TRUE(OfferedUrl().empty()) << "the same update is offered only once";
  EXPECT_FALSE(facade().IsAutoUpdatePending());
  EXPECT_TRUE(manager().IsQueued());
  auto download = UpdateDownload();
  ASSERT_TRUE(download);
  EXPECT_EQ(download->getKind(), TaskKindDownloadInstall);
  EXPECT_TRUE(download->isSelfUpdate());
  EXPECT_EQ(download->getUrl(), url);
  EXPECT_EQ(download->getDisplayName(), "Kiv");
  EXPECT_EQ(download->getVersionId(), "7.1.0.4");
  EXPECT_EQ(download->getSequenceId(), -1) << "no own product record";
  auto install = std::dynamic_pointer_cast<WinSilentInstallTask>(download->getPostTask());
  ASSERT_TRUE(install);
  EXPECT_EQ(install->getKind(), TaskKindSilentInstall);
  EXPECT_EQ(install->getSilentSwitch(), "/S");
  EXPECT_TRUE(install->isUpgrade());
  // The two tasks are linked both ways: the download holds the install as its post task, and the
  // install names the download as its pre task.
  EXPECT_EQ(install->getPreTask(), download);
  EXPECT_TRUE(notices.Lines().empty()) << "a task of no product tells nobody";
}

TEST_F(AutoUpdateTest, TheServiceTickStartsItOnceThePageIsReady) {
  manager().StopThreadsAndWait();
  Offer(1, server.downloads().Url("setup.exe"));
  core().ServiceTimerProc();  // the first check is due, but the page is not ready
  EXPECT_FALSE(core().IsSelfUpdateRunning());
  EXPECT_FALSE(OfferedUrl().empty());

  // The facade's call sets the flag the core's timer looks at. The earlier tick left the check
  // undone, so the next one makes it.
  facade().FlagUIReady();
  EXPECT_TRUE(core().IsUiReady());
  core().ServiceTimerProc();

  EXPECT_TRUE(core().IsSelfUpdateRunning());
  EXPECT_EQ(UpdateCalls::Get(), std::vector<std::string>{"starting 0"});
  EXPECT_TRUE(UpdateDownload());
  EXPECT_FALSE(core().GetScanManager()->IsScanning()) << "no scan in the tick that started the update";
}

TEST_F(AutoUpdateTest, TheOfferComesWithTheCaServersAnswer) {
  manager().StopThreadsAndWait();
  SetStringSetting(setting::ClientLinkUrl.name, s2ws(server.BaseUrl() + standin::CaServer::kPath));
  standin::CaSettings settings = server.ca().Settings();
  // The test server puts its own address in place of {base}, as the URL expected below shows.
  settings.clientUpdateUrl = "{base}/downloads/setup.exe";
  settings.clientUpdateVersion = "9.0";
  server.ca().SetSettings(settings);
  SetDwordSetting(setting::AutoupdateMode.name, AutoUpdateAutomatic);
  // The mode is automatic already; only the offer is lacking, so what makes the update pending
  // later must come from the answer.
  ASSERT_FALSE(facade().IsAutoUpdatePending());

  // The settings are read right after this without waiting, so the exchange with the server has to
  // be finished when the call returns.
  core().InitCaapi();

  EXPECT_EQ(OfferedUrl(), s2ws(server.downloads().Url("setup.exe")));
  ASSERT_TRUE(facade().IsAutoUpdatePending());
  facade().TryAutoUpdate();
  auto download = UpdateDownload();
  ASSERT_TRUE(download);
  EXPECT_EQ(download->getUrl(), server.downloads().Url("setup.exe"));
  EXPECT_EQ(download->getVersionId(), "9.0");
}

TEST_F(AutoUpdateTest, AskFirstAndAccept) {
  manager().StopThreadsAndWait();
  const int32_t own = AddOwnRecord();
  Offer(2, server.downloads().Url("setup.exe"));
  UpdateCalls::answer = true;  // asked; the answer comes later

  facade().TryAutoUpdate();
  EXPECT_EQ(UpdateCalls::Get(), std::vector<std::string>{"available 0"});
  EXPECT_TRUE(facade().IsAutoUpdateQuestionOpen());
  EXPECT_FALSE(core().IsSelfUpdateRunning());
  EXPECT_EQ(manager().CountTasks(), 0u);
  // While the question is open it is not asked again, and the tick waits.
  facade().TryAutoUpdate();
  EXPECT_EQ(UpdateCalls::Get().size(), 1u);
  core().SetUiReady(true);
  // The waiting tick still counts up by one but leaves the update check marked as not done, so a
  // later tick comes back to it once the question is answered.
  const uint32_t counter = core().tick().counter();
  core().ServiceTimerProc();
  EXPECT_FALSE(core().tick().updateCheckDone());
  EXPECT_EQ(core().tick().counter(), counter + 1);

  facade().AnswerAutoUpdateAvailable(true);
  EXPECT_FALSE(facade().IsAutoUpdateQuestionOpen());
  EXPECT_TRUE(core().IsSelfUpdateRunning());
  EXPECT_FALSE(core().IsSelfUpdateDeclined());
  auto download = UpdateDownload();
  ASSERT_TRUE(download);
  EXPECT_EQ(download->getSequenceId(), own);
  // A notice is sent here because the download belongs to a product record; the automatic test
  // without a record expects none.
  EXPECT_EQ(notices.Lines(), std::vector<std::string>{"start-download " + std::to_string(own)});
}

TEST_F(AutoUpdateTest, AnAnswerWithoutAnOpenQuestionDoesNothing) {
  manager().StopThreadsAndWait();
  Offer(2, server.downloads().Url("setup.exe"));
  // Nothing has been asked yet, so even a yes must not start the update, although an offer is
  // there.
  facade().AnswerAutoUpdateAvailable(true);
  EXPECT_FALSE(core().IsSelfUpdateRunning());
  UpdateCalls::answer = true;
  facade().TryAutoUpdate();
  // The first answer closes the question and sets the decline. The yes after it finds no open
  // question, so the decline stands.
  facade().AnswerAutoUpdateAvailable(false);
  facade().AnswerAutoUpdateAvailable(true);  // answered already
  EXPECT_TRUE(core().IsSelfUpdateDeclined());
  EXPECT_FALSE(core().IsSelfUpdateRunning());
  EXPECT_EQ(manager().CountTasks(), 0u);
}

TEST_F(AutoUpdateTest, DeclinedForTheRunUntilTheModeIsSetAgain) {
  manager().StopThreadsAndWait();
  Offer(2, server.downloads().Url("setup.exe"));

  facade().TryAutoUpdate();  // the program does not ask: declined

  EXPECT_EQ(UpdateCalls::Get(), std::vector<std::string>{"available 0"});
  EXPECT_TRUE(core().IsSelfUpdateDeclined());
  EXPECT_FALSE(core().IsSelfUpdateRunning());
  EXPECT_FALSE(OfferedUrl().empty()) << "a declined offer is kept";
  EXPECT_EQ(manager().CountTasks(), 0u);
  EXPECT_FALSE(facade().IsAutoUpdatePending());

  // Switching to automatic while declined: the tick turns it back to asking.
  SetDwordSetting(setting::AutoupdateMode.name, AutoUpdateAutomatic);
  // Pending in spite of the decline, because the automatic mode does not look at it. The decline
  // is dealt with only in TryAutoUpdate.
  ASSERT_TRUE(facade().IsAutoUpdatePending());
  // This call spends itself on the reset: it puts the mode back to notify and clears the decline,
  // without asking or starting. Only the call after it asks again.
  facade().TryAutoUpdate();
  EXPECT_EQ(GetDwordSetting(setting::AutoupdateMode), AutoUpdateNotify);
  EXPECT_FALSE(core().IsSelfUpdateDeclined());
  EXPECT_EQ(UpdateCalls::Get().size(), 1u) << "nothing was asked or started";
  EXPECT_EQ(manager().CountTasks(), 0u);

  // Declined again, then the mode is set through the properties: offered again.
  facade().TryAutoUpdate();
  ASSERT_TRUE(core().IsSelfUpdateDeclined());
  // The mode is notify already, so it is the setter and not a changed value that clears the
  // decline. Writing the setting directly, as above, leaves the decline in place.
  CoreProperties::GetInstance()->SetAutoUpdateMode(AutoUpdateNotify);
  EXPECT_TRUE(facade().IsAutoUpdatePending());
  UpdateCalls::answer = true;
  facade().TryAutoUpdate();
  facade().AnswerAutoUpdateAvailable(true);
  EXPECT_TRUE(core().IsSelfUpdateRunning());
  EXPECT_TRUE(UpdateDownload());
}

TEST_F(AutoUpdateTest, AskingWithoutTheQuestionCallbackDoesNothing) {
  // With no way to ask, an update in asking mode is neither started nor counted as declined, so
  // the offer is not lost for the run.
  AutoUpdateFacade::InitAutoUpdateFacade(&UpdateCalls::Starting, &UpdateCalls::Ending, nullptr, nullptr);
  Offer(2, server.downloads().Url("setup.exe"));
  facade().TryAutoUpdate();
  EXPECT_FALSE(core().IsSelfUpdateRunning());
  EXPECT_FALSE(core().IsSelfUpdateDeclined());
  EXPECT_TRUE(UpdateCalls::Get().empty());
  EXPECT_EQ(manager().CountTasks(), 0u);
}

TEST_F(AutoUpdateTest, StartingWithoutAnOfferEndsAtOnce) {
  Offer(1, "");
  // Calls the start directly, past the pending check that would have stopped it. The program hears
  // "ending" with no "starting" before it, so its callback must cope with an end alone.
  facade().StartAutoUpdate(false);
  EXPECT_FALSE(core().IsSelfUpdateRunning());
  EXPECT_EQ(UpdateCalls::Get(), std::vector<std::string>{"ending"});
  EXPECT_EQ(manager().CountTasks(), 0u);
}

// A task of someone else's that is under way.
class RunningTask : public vexilTask {
 public:
  RunningTask() { setKind(TaskKindDownload); }
  void start() override {}
  void stop() override { stops++; }
  // Reports itself as under way from the moment it is added, without ever being started, which is
  // all the pending check needs to see.
  TaskState getTaskStatus() const override { return TaskInProgress; }
  std::atomic<int> stops{0};
};

TEST_F(AutoUpdateTest, WaitsWhileAnotherTaskRuns) {
  manager().StopThreadsAndWait();
  auto running = std::make_shared<RunningTask>();
  manager().AddTasks({running});
  Offer(1, server.downloads().Url("setup.exe"));

  EXPECT_FALSE(facade().IsAutoUpdatePending());
  // Taking the task off the list is enough to make the update pending again. The stop count below
  // shows that neither the wait nor the unlinking stopped somebody else's task.
  ASSERT_TRUE(manager().UnlinkTask(running));
  EXPECT_TRUE(facade().IsAutoUpdatePending());
  EXPECT_EQ(running->stops, 0);
}

TEST_F(AutoUpdateTest, AFailedDownloadEndsTheUpdate) {
  AddOwnRecord();
  Offer(1, server.downloads().Url("missing.exe"));  // the server answers 404

  facade().TryAutoUpdate();
  ASSERT_TRUE(core().IsSelfUpdateRunning());

  // The task threads are left running in this test and carry the download to its failure, so the
  // end is waited for and not read at once.
  EXPECT_TRUE(Eventually([&] { return !core().IsSelfUpdateRunning(); }));
  EXPECT_TRUE(notices.WaitForPrefix("error 31 1 "));
  EXPECT_EQ(UpdateCalls::Get(), (std::vector<std::string>{"starting 0", "ending"}));
  EXPECT_TRUE(Eventually([&] { return manager().CountTasks() == 0; })) << "the failed download leaves the list";
}

TEST_F(AutoUpdateTest, TheInstallerOutlivesTheShutdownPostedToTheMainThread) {
  manager().StopThreadsAndWait();  // the test makes the task threads' passes
  // The installer is a shell script that writes its arguments one to a line into a file beside
  // itself, sleeps a second and then creates the .done file. The sleep leaves time to see the
  // program shut down while the installer is still at work.
  server.downloads().AddFile(
      "setup.exe", standin::DownloadFile{"#!/bin/sh\n"
                                         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n"
                                         "sleep 1\n"
                                         ": > \"$0.done\"\n",
                                         "", false});
  AddOwnRecord();
  Offer(1, server.downloads().Url("setup.exe"));
  facade().TryAutoUpdate();
  auto download = UpdateDownload();
  ASSERT_TRUE(download);

  manager().RunWorkerPass();  // the download starts
  ASSERT_TRUE(notices.WaitForPrefix("complete-download 31"));
  // The transfer thread has left the notice: the next pass hands the install on.
  ASSERT_TRUE(Eventually([&] { return !download->isTellingItsEnd(); }));
  // The task keeps the path in the program's own form; root.Host turns it into one std::filesystem
  // can open here.
  const fs::path installer = root.Host(s2ws(download->getFilePath()));
  // A script runs only with its run bit; a real installer is a program.
  fs::permissions(installer, fs::perms::owner_all, fs::perm_options::add);
  manager().RunWorkerPass();  // the install is handed on

  bool shutdownOnMainThread = false;
  // Shuts the core down from inside the callback and notes the thread it came on. The shutdown has
  // to run on the main thread, whichever thread started the installer.
  UpdateCalls::onInstallerStarting = [&] {
    shutdownOnMainThread = ui->IsUiThread();
    CRunCore::GetInstance()->StopCore();
  };
  // The pass runs on a thread of its own. On the test's thread the callback would be on the main
  // thread anyway, and the check below would prove nothing.
  std::thread taskThread([&] { manager().RunSchedulerPass(); });  // the install runs
  taskThread.join();

  // The task thread only asked for the shutdown; the update has ended.
  EXPECT_EQ(UpdateCalls::Get(), (std::vector<std::string>{"starting 0", "ending"}));
  EXPECT_FALSE(core().IsSelfUpdateRunning());
  // Runs what the task thread posted. Only now does "installer starting 0" appear, and with it the
  // hook that stops the core.
  ui->ProcessPendingEvents();
  EXPECT_EQ(UpdateCalls::Get(), (std::vector<std::string>{"starting 0", "ending", "installer starting 0"}));
  EXPECT_TRUE(shutdownOnMainThread);
  EXPECT_FALSE(core().IsRunning());

  // The installer runs on after the program's shutdown.
  const fs::path done = installer.string() + ".done";
  // Holds as long as the steps since the start of the installer take less than the script's one
  // second of sleep.
  EXPECT_FALSE(fs::exists(done));
  EXPECT_TRUE(Eventually([&] { return fs::exists(done); }));
  // The script writes its arguments before it creates .done, so the file is complete by now. One
  // line means that /S was the only argument.
  EXPECT_EQ(ReadHost(installer.string() + ".args"), "/S\n");
}

}  // namespace
