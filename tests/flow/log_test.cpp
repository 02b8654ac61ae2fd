/*
 * Runs the log against a fake clock and a temporary root, then reads the written files back byte
 * by byte. Load stores the switch and opens the log, the report functions append lines, and
 * toggling or rolling over closes one file and opens the next. File names and time stamps both
 * come from the fake clock, so expected lines can be built exactly, as long as the stamp is taken
 * before the clock moves. The later tests do the same with several threads and count lines to find
 * lost, doubled or torn ones.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "support/temp_root.h"

using testing_support::TempRoot;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kNow = 1772323200;  // 2026-03-01 00:00:00 UTC

class LogTest : public ::testing::Test {
 protected:
  // The clock must be in place before a log starts, because the file name is made from it.
  void SetUp() override { plat::SetClock(clock); }
  // Logging stops while the fake clock is still set, since the closing line is stamped too, and
  // before the temporary root goes away with the fixture.
  void TearDown() override {
    CVtLog::StopLogging();
    plat::SetClock(nullptr);
  }

  // Sets the switch and does what the library does at load.
  void Load(std::optional<int32_t> generateLogFile) {
    // Without a value the setting stays absent, which is a different case from a stored 0.
    if (generateLogFile) SetDwordSetting(setting::GenerateLogFile.name, *generateLogFile);
    LoadLogSwitch();
  }

  std::wstring LogFolder() const { return *plat::SpecialFolderPath(plat::CSIDL_PERSONAL) + L"\\Kestrane logs"; }

  // Binary mode keeps CR and LF as they are on disk. A file that cannot be opened reads as an
  // empty text.
  std::string Read(const std::wstring& windowsPath) const {
    std::ifstream in(root.Host(windowsPath), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The lines of the file, each without its CR LF; fails on a bare LF.
  std::vector<std::string> Lines(const std::wstring& windowsPath) const {
    const std::string text = Read(windowsPath);
    std::vector<std::string> lines;
    size_t start = 0;
    // After the loop, start is the position behind the last CR LF. For "a\r\nb" that is 3 while
    // the size is 4, so the unfinished "b" is reported below.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
      lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the file ends in the middle of a line";
    for (const auto& l : lines) EXPECT_EQ(l.find('\n'), std::string::npos) << l;
    return lines;
  }

  std::vector<std::wstring> LogFiles() const {
    std::vector<std::wstring> files;
    for (const auto& e : plat::ListDirectory(LogFolder())) files.push_back(LogFolder() + L"\\" + e.name);
    return files;
  }

  // The time stamp of a line written now.
  std::string Stamp() const {
    // The %c format follows the C locale, so the expected stamp is formatted here instead of being
    // spelled out.
    const std::tm t = clock->LocalTime(clock->Now());
    char buffer[128];
    return std::string(buffer, std::strftime(buffer, sizeof buffer, "%c", &t)) + ": ";
  }

  TempRoot root;
  // Shared with the platform layer, so Advance on this pointer moves the time that the log sees.
  std::shared_ptr<plat::FakeClock> clock = std::make_shared<plat::FakeClock>(kNow);
};

}  // namespace

TEST_F(LogTest, OnlyASwitchOfOneStartsTheLog) {
  // The absent value has to come first: once a number is stored, it stays for the rest of the
  // test.
  for (std::optional<int32_t> value :
       {std::optional<int32_t>(), std::optional<int32_t>(0), std::optional<int32_t>(2)}) {
    Load(value);
    EXPECT_FALSE(IsLogging());
    MainReportLog(L"not written");
    EXPECT_TRUE(LogFiles().empty());
  }
  Load(1);
  EXPECT_TRUE(IsLogging());
  const std::wstring file = LogFolder() + L"\\wicklog_20260301-000000.txt";
  EXPECT_EQ(CurrentLogPath(), file);
  EXPECT_EQ(Lines(file), std::vector<std::string>{Stamp() + "Log Begin"});
}

TEST_F(LogTest, LinesAreUtf8WithCrLf) {
  Load(1);
  MainReportLog(L"Zoë 日本 😀");
  // Two separate surrogates, which must come out as the same four UTF-8 bytes as the emoji in the
  // line before.
  MainReportLog(std::wstring(L"pair ") + wchar_t(0xD83D) + wchar_t(0xDE00));
  const std::runtime_error diskFull("disk full");
  const std::runtime_error longText(std::string(400, 'x'));
  ReportLog(L"Open failed: ", &diskFull);
  ReportLog(L"long ", &longText);
  CVtLog::StopLogging();
  const auto lines = Lines(LogFolder() + L"\\wicklog_20260301-000000.txt");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], Stamp() + "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(lines[2], Stamp() + "pair \xF0\x9F\x98\x80");
  EXPECT_EQ(lines[3], Stamp() + "Open failed: disk full");
  // Of the 400 characters of exception text 255 are kept; the prefix "long " does not count
  // towards them.
  EXPECT_EQ(lines[4], Stamp() + "long " + std::string(255, 'x'));
  EXPECT_EQ(lines[5], Stamp() + "Log End");
}

// The first attempt gets as far as "ab" and that line stays. The whole message then follows on a
// marked second line, each unpaired surrogate written as hex between bars. Later messages are not
// affected.
TEST_F(LogTest, UnpairedSurrogateIsWrittenAgainWithEscapes) {
  Load(1);
  MainReportLog(std::wstring(L"ab") + wchar_t(0xD800) + L"cd" + wchar_t(0xDC01));
  MainReportLog(L"next line");
  CVtLog::StopLogging();
  const auto lines = Lines(LogFolder() + L"\\wicklog_20260301-000000.txt");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], Stamp() + "ab");
  EXPECT_EQ(lines[2], Stamp() + "(character error retry) ab|%0xd800|cd|%0xdc01|");
  EXPECT_EQ(lines[3], Stamp() + "next line");
}

TEST_F(LogTest, ToggleRollsOverToANewFileAndKeepsTheSwitch) {
  Load(1);
  MainReportLog(L"first");
  // Kept from before the clock moves: "first" carries second 0, while the closing line of the same
  // file carries second 5.
  const std::string before = Stamp();
  clock->Advance(5);
  ToggleLogging();
  EXPECT_FALSE(IsLogging());
  EXPECT_EQ(GetDwordSetting(setting::GenerateLogFile), 0);
  // Dropped, not held back: the second file has only its opening line and "second".
  MainReportLog(L"dropped while off");
  ToggleLogging();
  EXPECT_TRUE(IsLogging());
  EXPECT_EQ(GetDwordSetting(setting::GenerateLogFile), 1);
  MainReportLog(L"second");

  const auto first = Lines(LogFolder() + L"\\wicklog_20260301-000000.txt");
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[1], before + "first");
  EXPECT_EQ(first[2], Stamp() + "Log End");
  EXPECT_EQ(CurrentLogPath(), LogFolder() + L"\\wicklog_20260301-000005.txt");
  const auto second = Lines(CurrentLogPath());
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0], Stamp() + "Log Begin");
  EXPECT_EQ(second[1], Stamp() + "second");
}

TEST_F(LogTest, RollOversInOneSecondKeepEveryFile) {
  Load(1);
  MainReportLog(L"one");
  // Each pass switches off and on again, so two passes give three files that all want the same
  // name.
  for (int i = 0; i < 2; ++i) {
    ToggleLogging();
    ToggleLogging();
  }
  MainReportLog(L"three");
  CVtLog::StopLogging();
  const std::wstring base = LogFolder() + L"\\wicklog_20260301-000000";
  // The oldest file comes last in this order because '-' sorts before '.'.
  EXPECT_EQ(LogFiles(), (std::vector<std::wstring>{base + L"-2.txt", base + L"-3.txt", base + L".txt"}));
  // Opening line, "one" and closing line. The middle file received no message and has two lines.
  EXPECT_EQ(Lines(base + L".txt").size(), 3u);
  EXPECT_EQ(Lines(base + L"-2.txt").size(), 2u);
  EXPECT_EQ(Lines(base + L"-3.txt").back(), Stamp() + "Log End");
}

TEST_F(LogTest, StartAndStopFollowTheirRules) {
  // StartLogging opens a log even though the switch is 0.
  Load(0);
  CVtLog::StartLogging();
  const std::wstring file = CurrentLogPath();
  CVtLog::StartLogging();  // already on: the same file goes on
  EXPECT_EQ(CurrentLogPath(), file);
  CVtLog::StopLogging();
  CVtLog::StopLogging();
  EXPECT_FALSE(IsLogging());
  EXPECT_EQ(CurrentLogPath(), L"");
  // One opening and one closing line: the repeated start and the repeated stop wrote nothing.
  EXPECT_EQ(Lines(file).size(), 2u);
  // A toggle from a switch other than 1 starts and stores 1.
  ToggleLogging();
  EXPECT_TRUE(IsLogging());
  EXPECT_EQ(GetDwordSetting(setting::GenerateLogFile), 1);
}

TEST_F(LogTest, AFileNamedLikeTheFolderSendsTheLogToTheDataFolder) {
  // A plain file under this name makes it impossible to create the folder.
  root.WriteFile(LogFolder(), "not a folder");
  Load(1);
  EXPECT_EQ(CurrentLogPath(), GetDataFolder() + L"\\wicklog_20260301-000000.txt");
  MainReportLog(L"in the data folder");
  // Read while the log is still open, so a line has to reach the file without waiting for
  // StopLogging.
  EXPECT_EQ(Lines(CurrentLogPath()).back(), Stamp() + "in the data folder");
}

TEST_F(LogTest, ManyThreadsLoseNoLine) {
  Load(1);
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      for (int n = 0; n < kLines; ++n)
        MainReportLog(L"thread " + std::to_wstring(t) + L" line " + std::to_wstring(n) + L" Zoë");
    });
  for (auto& w : writers) w.join();
  const auto lines = Lines(CurrentLogPath());
  // The opening line plus 8 * 400 messages makes 3201; there is no closing line yet. Since all
  // 3200 different messages are found below, the exact count also rules out doubles.
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  std::set<std::string> seen(lines.begin() + 1, lines.end());
  for (int t = 0; t < kThreads; ++t)
    for (int n = 0; n < kLines; ++n)
      EXPECT_TRUE(seen.count(Stamp() + "thread " + std::to_string(t) + " line " + std::to_string(n) + " Zo\xC3\xAB"));
}

TEST_F(LogTest, RollOversWhileThreadsWriteKeepEveryFileWhole) {
  Load(1);
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([t, &done] {
      // The writers run until told to stop, so messages keep arriving during the roll-overs.
      for (int n = 0; !done; ++n) MainReportLog(L"thread " + std::to_wstring(t) + L" line " + std::to_wstring(n));
    });
  std::thread toggler([this] {
    for (int i = 0; i < 20; ++i) {
      ToggleLogging();
      ToggleLogging();
      // The clock moves in 7 of the 20 passes, so many roll-overs share a second and need a
      // numbered name.
      if (i % 3 == 0) clock->Advance(1);
    }
  });
  // The toggler is joined first and only then is done set; joining the writers before that would
  // wait for ever.
  toggler.join();
  done = true;
  for (auto& w : writers) w.join();
  CVtLog::StopLogging();

  const auto files = LogFiles();
  // The first file and one for each of the 20 roll-overs.
  EXPECT_EQ(files.size(), 21u);
  std::map<std::string, int> copies;
  for (const auto& f : files) {
    const auto lines = Lines(f);
    ASSERT_GE(lines.size(), 2u) << plat::toUtf8(f);
    EXPECT_NE(lines.front().find(": Log Begin"), std::string::npos);
    EXPECT_NE(lines.back().find(": Log End"), std::string::npos);
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
      EXPECT_NE(lines[i].find(": thread "), std::string::npos) << lines[i];
      // The first ": " ends the stamp, because the colons inside the time are followed by digits.
      // What remains is the message, unique by thread and number.
      ++copies[lines[i].substr(lines[i].find(": ") + 2)];
    }
  }
  // This finds doubled lines only. Messages sent between the two toggles are dropped by design, so
  // gaps in the numbers are allowed here.
  for (const auto& [line, count] : copies) EXPECT_EQ(count, 1) << line;
}

TEST_F(LogTest, ARollOverLosesNoLineThatAnotherThreadWrites) {
  Load(1);
  constexpr int kLines = 2000;
  std::thread writer([] {
    for (int n = 0; n < kLines; ++n) MainReportLog(L"line " + std::to_wstring(n));
  });
  // Unlike two toggles, RollLogFileOver leaves no moment with the log off, so each of the 2000
  // lines must be in one of the files.
  for (int i = 0; i < 50; ++i) RollLogFileOver();
  writer.join();
  CVtLog::StopLogging();
  std::set<std::string> seen;
  for (const auto& f : LogFiles())
    for (const auto& line : Lines(f)) seen.insert(line.substr(line.find(": ") + 2));
  for (int n = 0; n < kLines; ++n) EXPECT_TRUE(seen.count("line " + std::to_string(n))) << n;
}
