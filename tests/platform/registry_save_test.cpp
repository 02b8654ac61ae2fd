// The registry's saves and locks: a burst saved once, failed saves that
// change nothing, writers in threads and in other processes, the hives'
// lock held by another process, and what the last save of a run reports.
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/notices.h"
#include "support/failing_disk.h"
#include "support/registry_fixture.h"
#include "support/wineserver_standin.h"

namespace fs = std::filesystem;

namespace {

using plat::Registry;
using plat::RegValue;
using testing_support::kCU;
using testing_support::kLM;
using testing_support::kMachine64;
using testing_support::RegistryTest;

// Changes made in a row are saved together: not one by one, but once their
// delay has passed, at Flush, and at the end, so none is lost at a stop.
TEST_F(RegistryTest, ABurstOfChangesIsSavedOnce) {
  Write(SystemReg(), kMachine64 + "\n[Kept] 1\n\"v\"=\"1\"\n");
  const std::string before = Read(SystemReg());
  {
    Registry reg(UserReg(), SystemReg(), std::chrono::hours(1));
    for (uint32_t i = 0; i < 100; ++i) ASSERT_TRUE(reg.SetValue(kLM, L"Burst", L"v", RegValue::Dword(i)));
    ASSERT_TRUE(reg.DeleteValue(kLM, L"Kept", L"v"));
    EXPECT_EQ(Read(SystemReg()), before);
    EXPECT_EQ(reg.QueryValue(kLM, L"Burst", L"v"), RegValue::Dword(99));

    ASSERT_TRUE(reg.Flush());
    EXPECT_EQ(Open()->QueryValue(kLM, L"Burst", L"v"), RegValue::Dword(99));
    EXPECT_FALSE(Open()->QueryValue(kLM, L"Kept", L"v"));
    ASSERT_TRUE(reg.SetValue(kLM, L"AtStop", L"w", RegValue::Dword(2)));
  }
  EXPECT_EQ(Open()->QueryValue(kLM, L"AtStop", L"w"), RegValue::Dword(2));
  // Only the hive lies in the folder: no temporary file or lock file is left
  // behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"system.reg"}));

  Registry quick(UserReg(), SystemReg(), std::chrono::milliseconds(20));
  ASSERT_TRUE(quick.SetValue(kCU, L"Soon", L"v", RegValue::Dword(3)));
  for (int i = 0; i < 500 && Read(UserReg()).find("\"v\"=dword:00000003") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(Read(UserReg()).find("\"v\"=dword:00000003"), std::string::npos);
}

// Another writer replaces the file while our changes wait to be saved: ours
// are made again on theirs, and both are kept.
TEST_F(RegistryTest, UnsavedChangesAreMadeAgainOnAFileChangedMeanwhile) {
  Registry reg(UserReg(), SystemReg(), std::chrono::hours(1));
  ASSERT_TRUE(reg.SetValue(kLM, L"Ours", L"a", RegValue::Dword(1)));
  ASSERT_TRUE(reg.DeleteKey(kLM, L"Ours"));
  ASSERT_TRUE(reg.SetValue(kLM, L"Ours", L"b", RegValue::Dword(2)));
  Write(SystemReg(), kMachine64 + "\n[Theirs] 5\n\"c\"=dword:00000003\n\n[Ours] 5\n\"a\"=dword:00000009\n");
  EXPECT_EQ(reg.QueryValue(kLM, L"Theirs", L"c"), RegValue::Dword(3));
  EXPECT_FALSE(reg.QueryValue(kLM, L"Ours", L"a"));
  EXPECT_EQ(reg.QueryValue(kLM, L"Ours", L"b"), RegValue::Dword(2));
  ASSERT_TRUE(reg.Flush());
  auto fresh = Open();
  EXPECT_EQ(fresh->QueryValue(kLM, L"Theirs", L"c"), RegValue::Dword(3));
  EXPECT_EQ(fresh->QueryValue(kLM, L"Ours", L"b"), RegValue::Dword(2));
}
TEST_F(RegistryTest, FailedSaveReturnsFalseAndChangesNothing) {
  // The temporary file next to a hive whose name is 250 bytes long cannot be
  // created (its name is too long), so every save fails.
  const fs::path hive = dir_ / (std::string(246, 'h') + ".reg");
  const std::string original = kMachine64 + "\n[Keep] 1\n\"v\"=\"old\"\n";
  Write(hive, original);
  Registry reg(UserReg(), hive);

  EXPECT_FALSE(reg.SetValue(kLM, L"Keep", L"v", RegValue::String(L"new")));
  EXPECT_FALSE(reg.SetValue(kLM, L"New\\Key", L"w", RegValue::Dword(1)));
  EXPECT_FALSE(reg.CreateKey(kLM, L"Other"));
  EXPECT_FALSE(reg.DeleteValue(kLM, L"Keep", L"v"));
  EXPECT_FALSE(reg.DeleteKey(kLM, L"Keep"));

  EXPECT_EQ(Read(hive), original);
  EXPECT_EQ(reg.QueryValue(kLM, L"Keep", L"v"), RegValue::String(L"old"));
  EXPECT_FALSE(reg.KeyExists(kLM, L"New"));
  EXPECT_FALSE(reg.KeyExists(kLM, L"Other"));
  EXPECT_EQ(reg.SubKeys(kLM, L""), std::vector<std::wstring>{L"Keep"});
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(RegistryTest, HiveInMissingFolderCannotBeWritten) {
  Registry reg(dir_ / "gone" / "user.reg", dir_ / "gone" / "system.reg");
  EXPECT_FALSE(reg.SetValue(kLM, L"A", L"v", RegValue::Dword(1)));
  EXPECT_FALSE(reg.KeyExists(kLM, L"A"));
  EXPECT_FALSE(reg.QueryValue(kLM, L"A", L"v").has_value());
  EXPECT_FALSE(fs::exists(dir_ / "gone"));
}

TEST_F(RegistryTest, FileThatIsNoHiveIsNeverWrittenOver) {
  const std::string foreign = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\"v\"=\"1\"\n";
  Write(UserReg(), foreign);
  fs::create_directory(SystemReg());
  auto reg = Open();
  EXPECT_FALSE(reg->KeyExists(kCU, L"Software"));
  EXPECT_FALSE(reg->SetValue(kCU, L"Software", L"v", RegValue::Dword(1)));
  EXPECT_FALSE(reg->CreateKey(kCU, L"Software"));
  EXPECT_FALSE(reg->SetValue(kLM, L"Software", L"v", RegValue::Dword(1)));
  EXPECT_EQ(Read(UserReg()), foreign);
  EXPECT_TRUE(fs::is_directory(SystemReg()));

  // Once the file is a hive again, it is read and written as usual.
  Write(UserReg(), "WINE REGISTRY Version 2\n\n[Software] 1\n\"v\"=\"2\"\n");
  EXPECT_EQ(reg->QueryValue(kCU, L"Software", L"v"), RegValue::String(L"2"));
  EXPECT_TRUE(reg->SetValue(kCU, L"Software", L"w", RegValue::Dword(3)));
}

TEST_F(RegistryTest, EmptyFileIsAnEmptyHive) {
  Write(UserReg(), "");
  auto reg = Open();
  EXPECT_FALSE(reg->KeyExists(kCU, L"Software"));
  ASSERT_TRUE(reg->SetValue(kCU, L"Software", L"v", RegValue::Dword(1)));
  ASSERT_TRUE(reg->Flush());
  EXPECT_EQ(Open()->QueryValue(kCU, L"Software", L"v"), RegValue::Dword(1));
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  auto reg = Open();
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::wstring name = L"t" + std::to_wstring(t) + L"_" + std::to_wstring(i);
        if (!reg->SetValue(kLM, L"Software\\Shared", name, RegValue::Dword(static_cast<uint32_t>(i)))) ++failures;
        if (!reg->SetValue(kLM, L"Software\\T" + std::to_wstring(t), name, RegValue::String(name))) ++failures;
        reg->QueryValue(kLM, L"Software\\Shared", name);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_TRUE(reg->Flush());

  auto fresh = Open();
  EXPECT_EQ(fresh->Values(kLM, L"Software\\Shared").size(), static_cast<size_t>(kThreads * kEach));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) {
      const std::wstring name = L"t" + std::to_wstring(t) + L"_" + std::to_wstring(i);
      EXPECT_EQ(fresh->QueryValue(kLM, L"Software\\T" + std::to_wstring(t), name), RegValue::String(name));
    }
}

// A save that cannot get the hive's lock within the bound fails, and its
// changes are saved at the next try once the lock is free.
TEST_F(RegistryTest, ASaveThatCannotGetTheLockFailsAndTriesAgain) {
  Registry reg(UserReg(), SystemReg(), std::chrono::hours(1), std::chrono::milliseconds(50));
  ASSERT_TRUE(reg.SetValue(kCU, L"Software", L"v", RegValue::Dword(1)));
  {
    const auto other = plat::FileLock::Take(UserReg(), std::chrono::milliseconds(0));
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(reg.Flush());
    EXPECT_FALSE(Open()->QueryValue(kCU, L"Software", L"v"));
  }
  EXPECT_TRUE(reg.Flush());
  EXPECT_EQ(Open()->QueryValue(kCU, L"Software", L"v"), RegValue::Dword(1));
}

// Holds the lock of the hives' folder in a child process for `seconds`,
// as another copy of the program saving would; forked before any registry
// thread of the test starts.
class LockHolder {
 public:
  LockHolder(const fs::path& hive, int seconds) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    const std::string folder = hive.parent_path().string();
    child_ = ::fork();
    if (child_ == 0) {
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      const char held = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      if (::write(ready[1], &held, 1) != 1) ::_exit(1);
      ::sleep(static_cast<unsigned>(seconds));
      ::_exit(0);
    }
    ::close(ready[1]);
    char held = 'n';
    held_ = ::read(ready[0], &held, 1) == 1 && held == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() { Wait(); }
  bool held() const { return held_; }
  // Until the child has let the lock go.
  void Wait() {
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  bool held_ = false;
};

bool FileHas(const fs::path& file, const std::string& text) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str().find(text) != std::string::npos;
}

// Another process holds the hives' lock for 10 s: reads and changes of both
// hives answer as they always do (the saver waits for the lock without the
// registry's own lock), and the burst is saved once the lock frees.
TEST_F(RegistryTest, AnotherProcesssLockNeverStallsReadsOrChanges) {
  Write(SystemReg(), kMachine64 + "\n[Kept] 1\n\"v\"=\"1\"\n");
  LockHolder other(UserReg(), 10);
  ASSERT_TRUE(other.held());
  Registry reg(UserReg(), SystemReg(), std::chrono::milliseconds(20));
  ASSERT_TRUE(reg.SetValue(kCU, L"Software", L"v", RegValue::Dword(1)));
  ASSERT_TRUE(reg.SetValue(kLM, L"Software", L"w", RegValue::Dword(2)));
  auto longest = std::chrono::steady_clock::duration::zero();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (uint32_t i = 0; std::chrono::steady_clock::now() < until; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(reg.QueryValue(kLM, L"Kept", L"v"), RegValue::String(L"1"));
    EXPECT_EQ(reg.QueryValue(kCU, L"Software", L"v"), RegValue::Dword(1));
    EXPECT_TRUE(reg.SetValue(kCU, L"Software", L"n", RegValue::Dword(i)));
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
  }
  // A few milliseconds at most on a busy machine; a call that waited for
  // the lock would take its whole wait (5 s).
  EXPECT_LT(longest, std::chrono::seconds(1));
  EXPECT_FALSE(FileHas(UserReg(), "\"v\"=dword:00000001"));
  other.Wait();
  // The saver saves one hive after the other.
  const auto bothSaved = [this] {
    return FileHas(UserReg(), "\"v\"=dword:00000001") && FileHas(SystemReg(), "\"w\"=dword:00000002");
  };
  for (int i = 0; i < 1000 && !bothSaved(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(FileHas(UserReg(), "\"v\"=dword:00000001"));
  EXPECT_TRUE(FileHas(SystemReg(), "\"w\"=dword:00000002"));
}

// The last save of a run tries again while the lock is held or the disk
// fails, within its bound; what still cannot be saved is reported (false
// and a notice), never taken for saved.
TEST_F(RegistryTest, TheLastSaveTriesAgainAndReportsWhatItCouldNotSave) {
  static std::vector<std::wstring> notices;
  notices.clear();
  plat::SetNoticeSink([](std::wstring_view line) { notices.emplace_back(line); });
  {
    LockHolder briefly(UserReg(), 1);
    ASSERT_TRUE(briefly.held());
    Registry reg(UserReg(), SystemReg(), std::chrono::hours(1), std::chrono::milliseconds(100));
    ASSERT_TRUE(reg.SetValue(kCU, L"Software", L"v", RegValue::Dword(1)));
    EXPECT_FALSE(reg.Flush());
    EXPECT_EQ(reg.FlushAll(std::chrono::seconds(30)), Registry::FinalSave::kSaved);  // once the lock frees
    EXPECT_TRUE(FileHas(UserReg(), "\"v\"=dword:00000001"));
  }
  {
    Registry reg(UserReg(), SystemReg(), std::chrono::hours(1));
    testing_support::FailingDisk full;  // gone before the registry's own last save
    full.FailAt(plat::FileStep::Write, "user.reg", ENOSPC);
    ASSERT_TRUE(reg.SetValue(kCU, L"Software", L"v", RegValue::Dword(2)));
    notices.clear();
    EXPECT_EQ(reg.FlushAll(std::chrono::milliseconds(300)), Registry::FinalSave::kKeptForLater);
    EXPECT_TRUE(FileHas(UserReg(), "\"v\"=dword:00000001"));
    ASSERT_FALSE(notices.empty());
    EXPECT_NE(notices.back().find(L"user.reg"), std::wstring::npos);
  }
  EXPECT_TRUE(FileHas(UserReg(), "\"v\"=dword:00000002"));
  {
    // Destroyed while the lock is held: its last save waits for the lock.
    LockHolder briefly(UserReg(), 2);
    Registry reg(UserReg(), SystemReg(), std::chrono::hours(1), std::chrono::milliseconds(50));
    ASSERT_TRUE(reg.SetValue(kCU, L"Software", L"v", RegValue::Dword(3)));
  }
  EXPECT_TRUE(FileHas(UserReg(), "\"v\"=dword:00000003"));
  plat::SetNoticeSink(nullptr);
}

// A hive whose path holds letters beyond ASCII (a home folder with an
// accent): a failed save is reported, naming the path as it is, and never
// ends the program, whatever the locale.
TEST_F(RegistryTest, AFailedSaveOnAPathBeyondAsciiIsReportedNamingIt) {
  static std::vector<std::wstring> notices;
  notices.clear();
  plat::SetNoticeSink([](std::wstring_view line) { notices.emplace_back(line); });
  const fs::path folder = dir_ / "Zo\xc3\xab \xc3\xbcn\xc3\xaf";
  fs::create_directories(folder);
  {
    Registry reg(folder / "user.reg", folder / "system.reg", std::chrono::hours(1));
    testing_support::FailingDisk full;
    full.FailAt(plat::FileStep::Write, "user.reg", ENOSPC);
    ASSERT_TRUE(reg.SetValue(kCU, L"Software", L"v", RegValue::Dword(1)));
    EXPECT_FALSE(reg.Flush());
    EXPECT_EQ(reg.FlushAll(std::chrono::milliseconds(300)), Registry::FinalSave::kKeptForLater);
    ASSERT_GE(notices.size(), 2u);
    for (const std::wstring& notice : notices) EXPECT_NE(notice.find(L"Zo\u00eb \u00fcn\u00ef"), std::wstring::npos);
  }
  EXPECT_TRUE(FileHas(folder / "user.reg", "\"v\"=dword:00000001"));
  plat::SetNoticeSink(nullptr);
}

// Each save says what became of the hive's changes: none to save; written
// to the file; handed to the running wineserver (the file left to it);
// waiting for a later try (another writer's lock: the last save tries again
// within its time); failed for good (the folder is gone: the last save
// stops at once).
TEST_F(RegistryTest, EachSaveNamesWhatBecameOfItsChanges) {
  using Outcome = Registry::SaveOutcome;
  struct Case {
    const char* title;
    bool change;
    std::function<std::shared_ptr<void>(const fs::path& folder)> during;  // holds the condition
    Outcome outcome;
  };
  const Case cases[] = {
      {"nothing to save", false, [](const fs::path&) { return nullptr; }, Outcome::kNothingToSave},
      {"written", true, [](const fs::path&) { return nullptr; }, Outcome::kWritten},
      {"handed over", true,
       [](const fs::path& folder) { return std::make_shared<testing_support::WineserverStandIn>(folder); },
       Outcome::kHandedOver},
      {"waiting", true,
       [](const fs::path& folder) {
         return std::make_shared<std::optional<plat::FileLock>>(
             plat::FileLock::Take(folder / "user.reg", std::chrono::milliseconds(0)));
       },
       Outcome::kWaiting},
      {"failed for good", true,
       [](const fs::path& folder) {
         fs::rename(folder, folder.string() + ".gone");
         return nullptr;
       },
       Outcome::kFailedForGood},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const fs::path folder = dir_ / ("case" + std::to_string(index++));
    fs::create_directories(folder);
    Write(folder / "system.reg", kMachine64);
    Write(folder / "user.reg", "WINE REGISTRY Version 2\n");
    Registry reg(folder / "user.reg", folder / "system.reg", std::chrono::hours(1), std::chrono::milliseconds(50));
    if (c.change) { ASSERT_TRUE(reg.SetValue(kCU, L"Software", L"v", RegValue::Dword(1))); }
    const std::shared_ptr<void> during = c.during(folder);
    EXPECT_EQ(reg.Save(kCU, std::chrono::seconds(1)), c.outcome);
    EXPECT_EQ(reg.FlushAll(std::chrono::milliseconds(0)) == Registry::FinalSave::kSaved, Registry::IsSaved(c.outcome));
    EXPECT_EQ(FileHas(folder / "user.reg", "\"v\"=dword:00000001"), c.outcome == Outcome::kWritten);
    if (c.outcome == Outcome::kWaiting || c.outcome == Outcome::kFailedForGood) {
      const auto start = std::chrono::steady_clock::now();
      // Kept in the journal beside the hive, which a gone folder cannot hold.
      EXPECT_EQ(reg.FlushAll(std::chrono::milliseconds(1500)),
                c.outcome == Outcome::kWaiting ? Registry::FinalSave::kKeptForLater : Registry::FinalSave::kLost);
      const auto took = std::chrono::steady_clock::now() - start;
      if (c.outcome == Outcome::kWaiting) { EXPECT_GE(took, std::chrono::milliseconds(1500)); }
      if (c.outcome == Outcome::kFailedForGood) { EXPECT_LT(took, std::chrono::milliseconds(1500)); }
    }
    if (c.outcome == Outcome::kFailedForGood) fs::rename(folder.string() + ".gone", folder);
    EXPECT_EQ(reg.QueryValue(kCU, L"Software", L"v").has_value(), c.change);
  }
}

// Two processes write one hive at once, each change saved (acknowledged)
// before the next: every acknowledged change of both is in the file at the
// end, whoever saved last.
TEST_F(RegistryTest, TwoWriterProcessesLoseNoneOfEachOthersChanges) {
  constexpr int kEach = 60;
  const auto writer = [this](int id) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    int failed = 0;
    {
      Registry reg(UserReg(), SystemReg());
      for (int i = 0; i < kEach; ++i) {
        const std::wstring name = L"w" + std::to_wstring(id) + L"_" + std::to_wstring(i);
        failed += !reg.SetValue(kCU, L"Software\\Shared", name, RegValue::Dword(static_cast<uint32_t>(i)));
        failed += !reg.Flush();
      }
    }
    ::_exit(failed == 0 ? 0 : 1);
  };
  const pid_t first = writer(1), second = writer(2);
  for (const pid_t pid : {first, second}) {
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer reported a failed save";
  }
  auto fresh = Open();
  EXPECT_EQ(fresh->Values(kCU, L"Software\\Shared").size(), static_cast<size_t>(2 * kEach));
}
}  // namespace
