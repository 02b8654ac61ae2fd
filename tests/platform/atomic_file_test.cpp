// Replacing a file whole: failed steps, kills at each step, the permission
// bits, the temporary files that saves cut short leave behind, and the wait
// for the folder's lock.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/failing_disk.h"
#include "support/temp_root.h"

namespace fs = std::filesystem;
using plat::FileStep;
using testing_support::FailingDisk;
using testing_support::FileStepName;
using testing_support::TempRoot;

namespace {

const std::wstring kFile = L"C:\\data\\store.db";

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The id of a process that has ended.
pid_t DeadPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

std::string TempName(const std::string& file, pid_t pid, int serial) {
  return file + ".tmp" + std::to_string(pid) + "_" + std::to_string(serial);
}

class AtomicFileTest : public ::testing::TestWithParam<FileStep> {
 protected:
  AtomicFileTest() { root_.WriteFile(kFile, "old"); }
  fs::path Folder() const { return root_.Host(L"C:\\data"); }
  std::string Content() const { return plat::ReadWholeFile(kFile).value_or("<none>"); }

  TempRoot root_;
};

// Each step that fails leaves the old file whole and nothing beside it; a
// folder sync that fails comes after the rename, so the new file is in place,
// but the save is not durable and says so.
TEST_P(AtomicFileTest, AFailedStepIsReportedAndLeavesAWholeFile) {
  const FileStep step = GetParam();
  {
    FailingDisk disk;
    disk.FailAt(step, "store.db", step == FileStep::Write ? ENOSPC : EIO);
    EXPECT_FALSE(plat::WriteFileAtomic(kFile, "new"));
  }
  EXPECT_EQ(Content(), step == FileStep::SyncFolder ? "new" : "old");
  EXPECT_EQ(Names(Folder()), std::set<std::string>{"store.db"});
}

// A process killed at any step leaves the old file or the new one, whole, and
// at most its temporary file, which the next opening of the folder removes.
TEST_P(AtomicFileTest, AKillLeavesAWholeFileAndTheNextOpenRemovesWhatIsLeft) {
  const FileStep step = GetParam();
  const int status = testing_support::RunInChild([step] {
    FailingDisk disk;
    disk.KillAt(step, "store.db");
    plat::WriteFileAtomic(kFile, "new");
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the kill point was never reached";
  EXPECT_EQ(Content(), step >= FileStep::SyncFolder ? "new" : "old");
  plat::RemoveStaleTempFiles(L"C:\\data");
  EXPECT_EQ(Names(Folder()), std::set<std::string>{"store.db"});
}

INSTANTIATE_TEST_SUITE_P(EachStep, AtomicFileTest, ::testing::ValuesIn(testing_support::kAllFileSteps),
                         [](const auto& info) { return FileStepName(info.param); });

TEST(AtomicFilePermissionsTest, TheNewFileKeepsTheOldFilesBits) {
  TempRoot root;
  root.WriteFile(kFile, "old");
  const fs::path host = root.Host(kFile);
  for (const mode_t mode : {0600, 0640, 0444}) {
    ASSERT_EQ(::chmod(host.c_str(), mode), 0);
    ASSERT_TRUE(plat::WriteFileAtomic(kFile, "new"));
    struct stat st {};
    ASSERT_EQ(::stat(host.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
  const std::wstring fresh = L"C:\\data\\fresh.db";
  ASSERT_TRUE(plat::WriteFileAtomic(fresh, "x"));
  struct stat st {};
  ASSERT_EQ(::stat(root.Host(fresh).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Opening the root removes what hive saves cut short left: only names of
// the program's own temporary files, of processes that no longer run.
TEST(StaleTempFilesTest, OpeningTheRootRemovesOnlyTheOrphansOfItsOwnSaves) {
  const pid_t dead = DeadPid();
  const std::string live = std::to_string(::getppid());
  const std::set<std::string> orphans{TempName("user.reg", dead, 0), TempName("system.reg", dead, 17),
                                      TempName("user.reg.held", dead, 3)};
  const std::set<std::string> others{
      TempName("user.reg", ::getpid(), 0),  // a save of this process, under way
      "user.reg.tmp" + live + "_0",          // of a process still running
      "user.reg.tmp" + std::to_string(dead),  // not of the program's naming
      TempName("user.reg", dead, 1) + "x",
      ".tmp" + std::to_string(dead) + "_1",
      "user.reg.bak",
  };
  TempRoot root([&](const fs::path& folder) {
    for (const auto& names : {orphans, others})
      for (const std::string& name : names) std::ofstream(folder / name) << "partial";
    fs::create_directory(folder / TempName("folder", dead, 1));
    fs::create_symlink(folder / "user.reg.bak", folder / TempName("link", dead, 1));
  });
  const std::set<std::string> names = Names(root.path());
  for (const std::string& name : orphans) EXPECT_EQ(names.count(name), 0u) << name;
  for (const std::string& name : others) EXPECT_EQ(names.count(name), 1u) << name;
  EXPECT_EQ(names.count(TempName("folder", dead, 1)), 1u);
  EXPECT_EQ(names.count(TempName("link", dead, 1)), 1u);
}

// A store rewritten in any folder (a browser's cookies, an index.dat) sweeps
// the orphans that killed rewrites left in that folder, and only there.
TEST(StaleTempFilesTest, TheNextRewriteInAFolderRemovesItsOrphans) {
  const pid_t dead = DeadPid();
  const std::wstring cookies = L"C:\\users\\u\\AppData\\Roaming\\Browser\\cookies.txt";
  const std::set<std::string> orphans{TempName("cookies.txt", dead, 0), TempName("index.dat", dead, 4)};
  const std::set<std::string> kept{"cookies.txt", TempName("cookies.txt", ::getpid(), 9), "cookies.txt.bak",
                                   "cookies.txt.tmp" + std::to_string(dead)};
  TempRoot root;
  for (const auto& names : {orphans, kept})
    for (const std::string& name : names)
      root.WriteFile(L"C:\\users\\u\\AppData\\Roaming\\Browser\\" + plat::fromUtf8(name), "partial");
  root.WriteFile(L"C:\\users\\u\\AppData\\Roaming\\Other\\" + plat::fromUtf8(TempName("index.dat", dead, 1)), "partial");
  ASSERT_TRUE(plat::WriteFileAtomic(cookies, "new"));
  const std::set<std::string> names = Names(root.Host(cookies).parent_path());
  EXPECT_EQ(names, kept);
  EXPECT_EQ(Names(root.Host(L"C:\\users\\u\\AppData\\Roaming\\Other")),
            std::set<std::string>{TempName("index.dat", dead, 1)});
}

}  // namespace

// A thread's voluntary context switches so far: one per sleep, so a wait
// that looks again and again shows here.
long VoluntarySwitches() {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

// A wait for the folder's lock sleeps until the lock is let go or its time
// is up, and never wakes in between, also on a thread that blocks every
// signal; a wait that looks every few milliseconds wakes hundreds of times.
TEST(FileLockTest, AWaitSleepsUntilTheLockIsFreeOrItsTimeIsUp) {
  const struct {
    const char* name;
    std::chrono::milliseconds wait;
    bool letGo;  // the holder lets the lock go after a while
  } cases[] = {
      {"the lock is let go within the wait", std::chrono::seconds(30), true},
      {"the wait ends first", std::chrono::milliseconds(700), false},
  };
  TempRoot root;
  root.WriteFile(kFile, "data");
  const fs::path file = root.Host(kFile);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = plat::FileLock::Take(file, std::chrono::milliseconds(0));
    ASSERT_TRUE(held.has_value());
    std::atomic<bool> waiting{false};
    bool taken = false;
    int error = 0;
    long switches = -1;
    std::chrono::steady_clock::duration waited{};
    std::thread waiter([&] {
      sigset_t all;
      sigfillset(&all);
      ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
      const long before = VoluntarySwitches();
      const auto start = std::chrono::steady_clock::now();
      waiting = true;
      const auto lock = plat::FileLock::Take(file, c.wait);
      error = errno;
      waited = std::chrono::steady_clock::now() - start;
      switches = VoluntarySwitches() - before;
      taken = lock.has_value();
    });
    while (!waiting) std::this_thread::yield();
    if (c.letGo) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the time the holder keeps it
      held.reset();
    }
    waiter.join();
    EXPECT_EQ(taken, c.letGo);
    if (!c.letGo) {
      EXPECT_EQ(error, EWOULDBLOCK);
      EXPECT_GE(waited, c.wait);
      EXPECT_LT(waited, c.wait + std::chrono::seconds(5)) << "the wait ends at its time";
    }
    EXPECT_LT(switches, 30) << "the waiter woke again and again";
  }
}
