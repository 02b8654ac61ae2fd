#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "cleaner/cleaner_log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/host_info.h"
#include "platform/text.h"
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
