#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "cleaner/cleaner_log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/host_info.h"
#include "platform/text.h"
#include "support/host_files.h"
#include "support/outside_folder.h"
#include "support/temp_root.h"

using testing_support::TempRoot;

namespace {

constexpr wchar_t kFolder[] = L"C:\\users\\me\\AppData\\Roaming\\Sorvan\\Tydra";
// 2026-03-07 23:59:30 UTC, a Saturday.
constexpr int64_t kLateEvening = 1772927970;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::SetClock(clock); }
  void TearDown() override { plat::SetClock(nullptr); }

  std::wstring Read(const std::wstring& path) {
    const auto bytes = plat::ReadWholeFile(path);
    return bytes ? plat::fromUtf16le(*bytes) : L"(missing)";
  }
  // A ".log" file in the folder, last written `age` seconds before now.
  static void OldLog(TempRoot& on, const std::wstring& name, int64_t age) {
    on.WriteFile(std::wstring(kFolder) + L"\\" + name, "old");
    const timespec times[2] = {{kLateEvening - age, 0}, {kLateEvening - age, 0}};
    utimensat(AT_FDCWD, on.Host(std::wstring(kFolder) + L"\\" + name).c_str(), times, 0);
  }
  std::vector<std::wstring> Names(const std::wstring& folder) {
    std::vector<std::wstring> names;
    for (const auto& e : plat::ListDirectory(folder)) names.push_back(e.name);
    return names;
  }

  TempRoot root;
  std::shared_ptr<plat::FakeClock> clock = std::make_shared<plat::FakeClock>(kLateEvening);
};

}  // namespace

TEST_F(LogTest, LinesAreNumberedUtf16WithoutMarkAndTheDayFileTakesOver) {
  {
    tydra::CleanerLog log(kFolder);
    log.Write(L"first");
    log.Write(L"");  // nothing, and no number used
    log.Write(L"zweite Zeile ü");
    // Past midnight the process keeps its first day's file.
    clock->Advance(3600);
    log.Write(L"third");
    EXPECT_EQ(log.CurrentPath(), std::wstring(kFolder) + L"\\Logs\\log_03-07-2026.log");
  }
  const auto bytes = plat::ReadWholeFile(std::wstring(kFolder) + L"\\Logs\\log_03-07-2026.log");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, plat::toUtf16le(L"1   first\r\n2   zweite Zeile ü\r\n3   third\r\nClosing Log\r\n\r\n"));
  EXPECT_EQ(Read(std::wstring(kFolder) + L"\\demo.log"), L"Closing Log\r\n\r\n");
  EXPECT_EQ(Names(std::wstring(kFolder) + L"\\Logs").size(), 1u);
}

// Held lines wait in memory, in order with lines of other writers, until
// a flush or the last release; a write while nothing holds the log goes to
// the file at once, and so does a held run that fills the room kept for it.
TEST_F(LogTest, HeldLinesReachTheFileAtAFlushOrTheLastRelease) {
  const std::wstring day = std::wstring(kFolder) + L"\\Logs\\log_03-07-2026.log";
  tydra::CleanerLog log(kFolder);
  log.Write(L"before");
  log.Hold();
  log.Hold();
  log.Write(L"held one");
  EXPECT_EQ(Read(day), L"1   before\r\n");
  log.Flush();
  EXPECT_EQ(Read(day), L"1   before\r\n2   held one\r\n");
  log.Write(L"held two");
  log.Release();
  EXPECT_EQ(Read(day), L"1   before\r\n2   held one\r\n");
  log.Release();
  EXPECT_EQ(Read(day), L"1   before\r\n2   held one\r\n3   held two\r\n");
  log.Write(L"after");
  EXPECT_EQ(Read(day), L"1   before\r\n2   held one\r\n3   held two\r\n4   after\r\n");
  // A long held run reaches the file in pieces, whole lines in order.
  log.Hold();
  const std::wstring line(1000, L'x');
  for (int i = 0; i < 100; ++i) log.Write(line);
  const std::wstring part = Read(day);
  EXPECT_GT(part.size(), 1000u * 20);
  log.Release();
  const std::wstring whole = Read(day);
  EXPECT_EQ(whole.substr(0, part.size()), part);
  EXPECT_EQ(std::count(whole.begin(), whole.end(), L'\n'), 104);
}

TEST_F(LogTest, AnExistingFileIsAppendedTo) {
  for (const wchar_t* text : {L"run one", L"run two"}) {
    tydra::CleanerLog log(kFolder);
    log.Write(text);
  }
  EXPECT_EQ(Read(std::wstring(kFolder) + L"\\Logs\\log_03-07-2026.log"),
            L"1   run one\r\nClosing Log\r\n\r\n1   run two\r\nClosing Log\r\n\r\n");
  EXPECT_EQ(Read(std::wstring(kFolder) + L"\\demo.log"), L"Closing Log\r\n\r\nClosing Log\r\n\r\n");
}

TEST_F(LogTest, TheFiveNewestLogsOfTheFolderAreKept) {
  for (int count : {4, 7}) {
    SCOPED_TRACE(count);
    TempRoot fresh;
    // demo.log (opened now) is one of them; the others are older.
    for (int i = 1; i < count; ++i) OldLog(fresh, L"old" + std::to_wstring(i) + L".LOG", i * 100);
    fresh.WriteFile(std::wstring(kFolder) + L"\\notes.txt", "not a log");
    for (int day = 1; day <= 8; ++day)
      fresh.WriteFile(std::wstring(kFolder) + L"\\Logs\\log_01-0" + std::to_wstring(day) + L"-2026.log", "day");
    {
      tydra::CleanerLog log(kFolder);
      log.Write(L"line");
    }
    auto names = Names(kFolder);
    std::vector<std::wstring> expected = {L"demo.log", L"Logs", L"notes.txt"};
    for (int i = 1; i < std::min(count, 5); ++i) expected.push_back(L"old" + std::to_wstring(i) + L".LOG");
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(Names(std::wstring(kFolder) + L"\\Logs").size(), 9u);  // day files are never pruned
  }
}

TEST_F(LogTest, AFolderThatCannotBeMadeTurnsLoggingOff) {
  root.WriteFile(L"C:\\blocked", "a file where the folder should be");
  tydra::CleanerLog log(L"C:\\blocked\\Tydra");
  log.Write(L"line");
  log.Write(L"another");
  EXPECT_EQ(log.CurrentPath(), L"");
  EXPECT_FALSE(plat::PathExists(L"C:\\blocked\\Tydra"));

  // The data folder is then empty: no log lands in the program's folder.
  tydra::CleanerLog noFolder(L"");
  noFolder.Write(L"line");
  EXPECT_EQ(noFolder.CurrentPath(), L"");
  EXPECT_FALSE(plat::PathExists(plat::JoinPath(plat::ModuleFolder(), L"demo.log")));
  EXPECT_FALSE(plat::PathExists(plat::JoinPath(plat::ModuleFolder(), L"Logs")));
}

TEST_F(LogTest, TheLibraryLogIsTheInstalledOne) {
  tydra::WriteLog(L"before any log: nowhere");
  tydra::CleanerLog log(kFolder);
  tydra::InstallLibraryLog(&log);
  tydra::WriteLog(L"installed");
  tydra::InstallLibraryLog(nullptr);
  tydra::WriteLog(L"after: nowhere");
  EXPECT_EQ(Read(log.CurrentPath()), L"1   installed\r\n");
}

TEST_F(LogTest, OnlyARegularFileIsWrittenAsALog) {
  // A FIFO (nobody reading, or someone reading) or a link to a file
  // elsewhere where a log lies: it is never waited on or written through;
  // that log stays off and the other one goes on.
  enum class Obstacle { kFifo, kFifoWithAReader, kLink };
  const testing_support::OutsideFolder outside;
  const std::filesystem::path elsewhere = outside.path() / "elsewhere.log";
  const std::wstring demo = std::wstring(kFolder) + L"\\demo.log";
  const std::wstring day = std::wstring(kFolder) + L"\\Logs\\log_03-07-2026.log";
  for (const std::wstring& blocked : {demo, day}) {
    for (const Obstacle obstacle : {Obstacle::kFifo, Obstacle::kFifoWithAReader, Obstacle::kLink}) {
      SCOPED_TRACE(plat::toUtf8(blocked) + " obstacle " + std::to_string(static_cast<int>(obstacle)));
      TempRoot fresh;
      testing_support::WriteHostFile(elsewhere, "not the cleaner's");
      fresh.WriteFile(blocked, "");
      const std::filesystem::path host = fresh.Host(blocked);
      std::filesystem::remove(host);
      if (obstacle == Obstacle::kLink)
        std::filesystem::create_symlink(elsewhere, host);
      else
        ASSERT_EQ(::mkfifo(host.c_str(), 0644), 0);
      const int reader = obstacle == Obstacle::kFifoWithAReader ? ::open(host.c_str(), O_RDONLY | O_NONBLOCK) : -1;
      {
        tydra::CleanerLog log(kFolder);
        log.Write(L"line");
        EXPECT_EQ(log.CurrentPath(), blocked == demo ? day : L"");
      }
      if (blocked == demo) { EXPECT_EQ(Read(day), L"1   line\r\nClosing Log\r\n\r\n"); }
      if (blocked == day) { EXPECT_EQ(Read(demo), L"Closing Log\r\n\r\n"); }
      char byte = 0;
      if (reader >= 0) { EXPECT_LE(::read(reader, &byte, 1), 0); }  // nothing was written
      if (reader >= 0) ::close(reader);
      struct stat st {};
      ASSERT_EQ(::lstat(host.c_str(), &st), 0);
      EXPECT_EQ(obstacle == Obstacle::kLink ? S_ISLNK(st.st_mode) : S_ISFIFO(st.st_mode), true);
      EXPECT_EQ(std::filesystem::file_size(elsewhere), std::string("not the cleaner's").size());
    }
  }
}
