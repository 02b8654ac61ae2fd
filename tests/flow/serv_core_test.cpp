#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <atomic>

#include "base/log.h"
#include "base/settings.h"
#include "catalogue/product_list.h"
#include "catalogue/task_list_file.h"
#include "catalogue/task_manager.h"
#include "inventory/watch_list.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/connection.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/manual_ui_thread.h"
#include "platform/registry.h"
#include "platform/special_folders.h"
#include "service/scan_manager.h"
#include "service/serv_core.h"
#include "support/failing_disk.h"
#include "support/temp_root.h"

using namespace std::chrono_literals;
using testing_support::TempRoot;

namespace {

constexpr int64_t kNow = 1772323200;
constexpr wchar_t kProductKey[] = L"Software\\Kestrane\\Quenlo";

struct Online : plat::ConnectionState {
  bool online = true;
  bool IsOnline() override { return online; }
};

// A machine root, a fake clock, a manual UI thread and a fresh core.
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetClock(clock);
    plat::SetConnectionState(online);
  }
  void TearDown() override {
    CServCore::Destroy();
    plat::SetClock(nullptr);
    plat::SetConnectionState(nullptr);
  }
  bool Start(bool noStartScan = false) {
    SetStringSetting(L"ClientLink URL", L"http://127.0.0.1:1/");  // the CA exchange is refused at once
    CRunCore::GetInstance()->InitCore(noStartScan);
    return CRunCore::GetInstance()->RunCore(ui.get());
  }
  CServCore& core() { return *CServCore::GetInstance(); }

  TempRoot root;
  std::shared_ptr<plat::FakeClock> clock = std::make_shared<plat::FakeClock>(kNow);
  std::shared_ptr<plat::ManualUiThread> ui = std::make_shared<plat::ManualUiThread>();
  std::shared_ptr<Online> online = std::make_shared<Online>();
};

}  // namespace

TEST_F(CoreTest, FirstScanDecision) {
  const struct {
    const char* name;
    std::function<void()> prepare;
    bool noStartScan;
    int64_t next;
    bool foreground;
  } cases[] = {
      {"first run", [] { SetDwordSetting(L"Vexil Updatable", 1); }, true, kNow, true},
      {"scan on start-up",
       [] {
         SetStringSetting(L"Machine ID", L"m-1");
         SetDwordSetting(L"Vexil Updatable", 1);
       },
       false, kNow, true},
      {"GUI after update, machine key only",
       [] {
         SetStringSetting(L"Machine ID", L"m-1");
         SetDwordSetting(L"Vexil Updatable", 1);
         plat::Root().registry().SetValue(plat::HiveId::LocalMachine, kProductKey, L"Show GUI After Update",
                                          plat::RegValue::Dword(0));
       },
       true, kNow + 10, true},
      {"no Vexil Updatable", [] { SetStringSetting(L"Machine ID", L"m-1"); }, true, kNow + 10, true},
      {"none of these: the schedule stands",
       [] {
         SetStringSetting(L"Machine ID", L"m-1");
         SetDwordSetting(L"Vexil Updatable", 0);
         SetDwordSetting(L"Last Scan Time", static_cast<int32_t>(kNow - 3600));
       },
       true, kNow - 3600 + 86400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot fresh;
    c.prepare();
    ASSERT_TRUE(Start(c.noStartScan));
    EXPECT_EQ(core().GetSchedule()->next(), c.next);
    EXPECT_EQ(core().GetSchedule()->foreground(), c.foreground);
    CServCore::Destroy();
  }
}

TEST_F(CoreTest, WritesBackScheduleSettingsOnlyWhenMissing) {
  ASSERT_TRUE(Start());
  EXPECT_TRUE(ProductValueExists(L"Check for Updates"));
  EXPECT_EQ(GetDwordSetting(L"Check for Updates", -5), 2);
  EXPECT_EQ(GetDwordSetting(L"Is Updates Scheduled", -5), 1);
  EXPECT_TRUE(core().IsScheduled());
  EXPECT_EQ(core().GetSchedule()->interval(), 86400);
  CServCore::Destroy();

  SetDwordSetting(L"Check for Updates", 1);
  SetDwordSetting(L"Is Updates Scheduled", 0);
  ASSERT_TRUE(Start());
  EXPECT_EQ(core().GetCheckMode(), 1);
  EXPECT_FALSE(core().IsScheduled());
  EXPECT_EQ(core().GetSchedule()->interval(), 0);
  EXPECT_EQ(GetDwordSetting(L"Is Updates Scheduled", -5), 0);
}

TEST_F(CoreTest, DownloadSettingsAreClamped) {
  const struct {
    int32_t limited, limit, concurrent;
    DownloadSettings applied;
    int32_t storedLimited, storedLimit, storedConcurrent;
  } cases[] = {
      {1, 0, 3, {false, 5, 3}, 0, 5, 3},     // 0 is rewritten as 5 with the cap off
      {1, 3, 0, {true, 5, 1}, 1, 3, 0},      // applied as 5 and 1, not rewritten
      {1, -7, -2, {true, 5, 1}, 1, -7, -2},
      {1, 200, 5, {true, 200, 5}, 1, 200, 5},
  };
  for (const auto& c : cases) {
    TempRoot fresh;
    SetDwordSetting(L"Download Bandwidth Limited", c.limited);
    SetDwordSetting(L"Download Bandwidth Limit", c.limit);
    SetDwordSetting(L"Concurrent Downloads", c.concurrent);
    const DownloadSettings s = ReadDownloadSettings();
    EXPECT_EQ(s.limited, c.applied.limited);
    EXPECT_EQ(s.limit, c.applied.limit);
    EXPECT_EQ(s.maxRunning, c.applied.maxRunning);
    EXPECT_EQ(GetDwordSetting(L"Download Bandwidth Limited", -9), c.storedLimited);
    EXPECT_EQ(GetDwordSetting(L"Download Bandwidth Limit", -9), c.storedLimit);
    EXPECT_EQ(GetDwordSetting(L"Concurrent Downloads", -9), c.storedConcurrent);
  }
}

TEST_F(CoreTest, RunNeedsAWindowAndATimer) {
  SetStringSetting(L"ClientLink URL", L"http://127.0.0.1:1/");
  CRunCore::GetInstance()->InitCore(false);
  EXPECT_FALSE(CRunCore::GetInstance()->RunCore(nullptr));
  ui->FailTimers(true);
  EXPECT_FALSE(CRunCore::GetInstance()->RunCore(ui.get()));
  EXPECT_FALSE(core().IsRunning());
  ui->FailTimers(false);
  EXPECT_TRUE(CRunCore::GetInstance()->RunCore(ui.get()));
  EXPECT_TRUE(core().IsRunning());
  EXPECT_TRUE(ui->HasTimer(CServCore::kServiceTimerId));
  EXPECT_TRUE(CRunCore::GetInstance()->RunCore(ui.get()));  // a second run changes nothing
}

TEST_F(CoreTest, TheTimerDrivesTheTickUntilStop) {
  ASSERT_TRUE(Start());
  core().SetUiReady(true);
  ui->Advance(2000ms);
  EXPECT_TRUE(core().tick().updateCheckDone());
  const uint32_t counted = core().tick().counter();
  CRunCore::GetInstance()->StopCore();
  EXPECT_FALSE(core().IsRunning());
  EXPECT_FALSE(ui->HasTimer(CServCore::kServiceTimerId));
  ui->Advance(10000ms);
  EXPECT_EQ(core().tick().counter(), counted);
}

TEST_F(CoreTest, StopReleasesAWorkerWaitingToSendToTheUiThread) {
  ASSERT_TRUE(Start());
  std::atomic<bool> sent{true};
  std::thread worker([&] { sent = ui->Send([] {}); });
  std::this_thread::sleep_for(20ms);  // the worker waits; the UI thread is busy stopping
  CRunCore::GetInstance()->StopCore();
  worker.join();
  EXPECT_FALSE(sent);
}

TEST_F(CoreTest, CatalogueAddressComesFromTheSettings) {
  SetStringSetting(L"VexilLink URL", L"http://127.0.0.1:9/vexil");
  ASSERT_TRUE(Start());
  EXPECT_EQ(core().GetVexilBaseUrl(), L"http://127.0.0.1:9/vexil");
}

// The program's exit: StopCore, then Destroy (which stops again). Neither
// the queue of the last run nor a download queued before the first scan
// may be lost, and the second stop changes nothing.
TEST_F(CoreTest, ExitKeepsTheQueueOfTheLastRunAndOfThisOne) {
  SetDwordSetting(L"Hold Downloads", 1);  // the downloads wait
  root.WriteFile(DefaultTaskListPath(),
                 "<?xml version=\"1.0\"?>\n<tasks><task que=\"download\" status=\"pending\">"
                 "<sequenceNumber>12</sequenceNumber><url>http://127.0.0.1:1/a.exe</url></task></tasks>\n");
  ASSERT_TRUE(Start(true));
  AutomaticDownload queued;
  queued.sequenceId = 13;
  queued.url = "http://127.0.0.1:1/b.exe";
  ASSERT_TRUE(core().GetTaskManager()->QueueAutomaticDownload(queued));

  CRunCore::GetInstance()->StopCore();
  const std::string saved = plat::ReadWholeFile(DefaultTaskListPath()).value_or("");
  CServCore::Destroy();
  EXPECT_EQ(plat::ReadWholeFile(DefaultTaskListPath()).value_or(""), saved);
  EXPECT_NE(saved.find("<sequenceNumber>12</sequenceNumber>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<sequenceNumber>13</sequenceNumber>"), std::string::npos) << saved;
}

namespace {

// Lists of `count` entries, saved with their check sums as a scan saves them.
void SaveProducts(int count) {
  ProductList list;
  for (int32_t seq = 1; seq <= count; ++seq) {
    ProductRecord record;
    record.seq = seq;
    list.Insert(record);
  }
  SaveProductListWithCheckSum(list);
}

void SaveWatchList(int count) {
  WatchList list;
  list.SetFilePath(GetDataFolder() + L"\\" + WatchList::kFileName);
  for (int i = 1; i <= count; ++i) list.CreateFileElement(L"C:\\Apps\\program" + std::to_wstring(i) + L".exe", true);
  list.SaveWatchListWithCheckSum();
}

}  // namespace

// A process killed while it saved productlist.db or watchlist.db, at any
// step: the next start loads both lists, the file and its check sum agreeing
// (the old ones, or the new ones once the new file is in place), and finds
// no temporary file left in the data folder.
TEST_F(CoreTest, AKillDuringASaveOfEitherListLeavesListsThatTheNextStartLoads) {
  const struct {
    const char* file;
    std::function<void(int)> save;
  } stores[] = {{"productlist.db", SaveProducts}, {"watchlist.db", SaveWatchList}};
  for (const auto& store : stores) {
    for (const plat::FileStep step : testing_support::kAllFileSteps) {
      SCOPED_TRACE(std::string(store.file) + " killed at " + testing_support::FileStepName(step));
      SaveProducts(1);
      SaveWatchList(1);
      const int status = testing_support::RunInChild([&] {
        testing_support::FailingDisk disk;
        disk.KillAt(step, store.file);
        store.save(2);
      });
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the kill point was never reached";
      root.Reopen();  // the next process
      ASSERT_TRUE(Start(true));
      const size_t changed = step == plat::FileStep::SyncFolder ? 2 : 1;
      const bool products = std::string(store.file) == "productlist.db";
      EXPECT_EQ(core().GetProductList()->size(), products ? changed : 1);
      EXPECT_EQ(core().GetWatchList()->GetCount(), products ? 1 : changed);
      for (const auto& entry : std::filesystem::directory_iterator(root.Host(GetDataFolder())))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
      CServCore::Destroy();
    }
  }
}

// exit() during the run, from any library (Qt ends the process so when its
// display goes away): the core stops and goes (tasks.xml saved, the plug-in
// released), the registry's last changes reach the hive, and the log ends
// last, once; the process keeps exit()'s code and nothing crashes in the
// static destruction that follows.
TEST_F(CoreTest, AnExitDuringTheRunEndsItInOrderOnce) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer cannot follow threads made again after a fork to exit().
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  SetDwordSetting(L"Hold Downloads", 1);  // the downloads wait
  SetDwordSetting(L"Generate Log File", 1);
  const int status = testing_support::RunInChild([&] {
    LoadLogSwitch();
    if (!Start(true)) ::_exit(10);
    AutomaticDownload queued;
    queued.sequenceId = 13;
    queued.url = "http://127.0.0.1:1/b.exe";
    if (!core().GetTaskManager()->QueueAutomaticDownload(queued)) ::_exit(11);
    SetDwordSetting(L"Concurrent Downloads", 7);  // still within the registry's save delay
    std::exit(3);
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  root.Reopen();
  const std::string saved = plat::ReadWholeFile(DefaultTaskListPath()).value_or("");
  EXPECT_NE(saved.find("<sequenceNumber>13</sequenceNumber>"), std::string::npos) << saved;
  EXPECT_EQ(GetDwordSetting(L"Concurrent Downloads", -1), 7);
  const auto logs = root.Host(*plat::SpecialFolderPath(plat::CSIDL_PERSONAL) + L"\\Kestrane logs");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(log.find(": Log End"), log.rfind(": Log End")) << "ended more than once:\n" << log;
    while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
    EXPECT_NE(log.substr(log.rfind('\n') + 1).find(": Log End"), std::string::npos) << log;
  }
  EXPECT_EQ(files, 1);
}

// Two ends at once (the program's own and an exit() on another thread):
// the one that comes second waits for the first, so that neither returns
// before the core is gone and the registry's last changes are on disk, here
// while another writer holds the hive's lock for a while.
TEST_F(CoreTest, ASecondEndWaitsUntilTheFirstHasEnded) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  const int status = testing_support::RunInChild([&] {
    if (!Start(true)) ::_exit(10);
    const std::filesystem::path userReg = plat::Root().path() / "user.reg";
    auto held = plat::FileLock::Take(userReg, 0ms);
    if (!held) ::_exit(11);
    SetDwordSetting(L"Concurrent Downloads", 7);
    std::atomic<int> calling{0};
    std::atomic<int> endedEarly{0};
    const auto end = [&] {
      ++calling;
      const bool saved = EndFlowLibrary();
      std::ifstream in(userReg, std::ios::binary);
      const std::string hive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const bool written = hive.find("\"Concurrent Downloads\"=dword:00000007") != std::string::npos;
      if (!saved || CServCore::GetInstance() || !written) ++endedEarly;
    };
    std::thread first(end);
    std::thread second(end);
    while (calling < 2) std::this_thread::yield();
    std::this_thread::sleep_for(300ms);  // the time the other writer keeps the lock
    held.reset();
    first.join();
    second.join();
    ::_exit(endedEarly == 0 ? 0 : 12);
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "an end returned before the first had ended";
}

// The registry's last save fails (a full disk): the end says so in the log,
// before its "Log End", with what became of the change (kept in the hive's
// journal), and reports it, so that the program's exit code is not 0; the
// hive file is left whole, and the next start saves the kept change.
TEST_F(CoreTest, ALastRegistrySaveThatFailsIsLoggedAndReported) {
  SetDwordSetting(L"Generate Log File", 1);
  const int status = testing_support::RunInChild([&] {
    LoadLogSwitch();
    if (!Start(true)) ::_exit(10);
    testing_support::FailingDisk disk;
    disk.FailAt(plat::FileStep::Write, "user.reg", ENOSPC);
    SetDwordSetting(L"Concurrent Downloads", 7);
    ::_exit(EndFlowLibrary() ? 0 : 3);
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 3) << "a failed last save was reported as success";
  {
    std::ifstream in(root.path() / "user.reg", std::ios::binary);
    const std::string hive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(hive.find("Concurrent Downloads"), std::string::npos);
  }
  root.Reopen();
  EXPECT_EQ(GetDwordSetting(L"Concurrent Downloads", -1), 7) << "kept for the next start";
  EXPECT_EQ(GetDwordSetting(L"Generate Log File", -1), 1) << "the hive file is whole";
  const auto logs = root.Host(*plat::SpecialFolderPath(plat::CSIDL_PERSONAL) + L"\\Kestrane logs");
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t error = log.find("the registry's last changes could not be saved");
    ASSERT_NE(error, std::string::npos) << log;
    EXPECT_LT(error, log.rfind(": Log End")) << log;
    EXPECT_NE(log.find("user.reg.journal, to be saved at the next start"), std::string::npos) << log;
  }
}

namespace {

// A scan held in its first step: `held` is told when it got there, and the
// step goes on as `then` says (it may never return).
void HoldTheScan(std::atomic<bool>& held, std::function<void()> then) {
  CServCore::GetInstance()->GetScanManager()->SetStepObserver(
      [&held, then = std::move(then)](ScanManager::Step step) {
        if (step != ScanManager::Step::RemoveUninstalled) return;
        held = true;
        then();
      });
}

// Waits (bounded by the child's alarm) until `condition` holds.
template <class Condition>
void AwaitInChild(Condition condition) {
  while (!condition()) std::this_thread::sleep_for(1ms);
}

bool ScanStopRequested() { return CServCore::GetInstance()->GetScanResult()->IsCancelled(); }

}  // namespace

// The tray's Exit stops the core on the UI thread while an exit() on another
// thread ends the library: that end waits until the UI thread's stop has
// ended before it deletes the core, and both return.
TEST_F(CoreTest, AnEndWaitsForTheStopTheUiThreadBegan) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  const int status = testing_support::RunInChild([&] {
    ::alarm(120);  // a hang ends the child
    if (!Start(true)) ::_exit(10);
    std::atomic<bool> held{false}, release{false}, endReturned{false};
    HoldTheScan(held, [&] { AwaitInChild([&] { return release.load(); }); });
    if (!core().GetScanManager()->StartScan(true)) ::_exit(11);
    AwaitInChild([&] { return held.load(); });
    // The UI thread's stop cannot end before the scan is let go, which
    // happens only once the other end waits for that stop (or has returned).
    std::atomic<bool> returnedAfterTheStop{false};
    std::thread ender([&] {
      AwaitInChild(ScanStopRequested);  // the UI thread is inside its stop
      EndFlowLibrary();
      returnedAfterTheStop = release.load();
      endReturned = true;
    });
    std::thread releaser([&, id = ender.get_id()] {
      AwaitInChild([&] { return endReturned || WaitsForTheStop(id); });
      release = true;
    });
    CRunCore::GetInstance()->StopCore();  // the UI thread's Exit
    ender.join();
    releaser.join();
    ::_exit(returnedAfterTheStop && !CServCore::GetInstance() ? 0 : 12);
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the end returned (and deleted the core) before the UI thread's stop ended";
}

// exit() on the scan thread while the UI thread ends the library: the end
// does not wait for a scan worker that waits for it, and the process ends
// with exit()'s code once the end has ended, its task file saved.
TEST_F(CoreTest, AnExitOnTheScanThreadDuringTheEndDoesNotHang) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  SetDwordSetting(L"Hold Downloads", 1);  // the downloads wait
  const int status = testing_support::RunInChild([&] {
    ::alarm(120);
    if (!Start(true)) ::_exit(10);
    AutomaticDownload queued;
    queued.sequenceId = 13;
    queued.url = "http://127.0.0.1:1/b.exe";
    if (!core().GetTaskManager()->QueueAutomaticDownload(queued)) ::_exit(11);
    std::atomic<bool> held{false};
    HoldTheScan(held, [] {
      AwaitInChild(ScanStopRequested);  // the UI thread's end stops the core
      std::exit(5);
    });
    if (!core().GetScanManager()->StartScan(true)) ::_exit(12);
    AwaitInChild([&] { return held.load(); });
    EndFlowLibrary();  // the UI thread's end, after its loop
    for (;;) ::pause();  // the scan thread's exit() ends the process
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 5);
  root.Reopen();
  const std::string saved = plat::ReadWholeFile(DefaultTaskListPath()).value_or("");
  EXPECT_NE(saved.find("<sequenceNumber>13</sequenceNumber>"), std::string::npos) << saved;
}

// A scan held up in a step past the stop's bound is left to end by itself:
// the end does not wait for ever, keeps the core the scan still uses, and
// reports that not everything was kept, so that the program ends at once.
TEST_F(CoreTest, AScanThatDoesNotEndIsLeftAndTheEndSaysSo) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  SetDwordSetting(L"Generate Log File", 1);
  const int status = testing_support::RunInChild([&] {
    ::alarm(120);
    LoadLogSwitch();
    if (!Start(true)) ::_exit(10);
    std::atomic<bool> held{false};
    HoldTheScan(held, [] { for (;;) ::pause(); });
    if (!core().GetScanManager()->StartScan(true)) ::_exit(11);
    AwaitInChild([&] { return held.load(); });
    const bool whole = EndFlowLibrary();
    ::_exit(!whole && CServCore::GetInstance() ? 4 : 0);
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 4) << "the end reported a whole end, or deleted the core under its scan";
  root.Reopen();
  const auto logs = root.Host(*plat::SpecialFolderPath(plat::CSIDL_PERSONAL) + L"\\Kestrane logs");
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("the scan did not end in time and is left to end by itself"), std::string::npos) << log;
    EXPECT_NE(log.find(": Log End"), std::string::npos) << log;
  }
}
