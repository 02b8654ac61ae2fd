/*
 * Checks when the next scan falls due and how the outcome of a scan is kept and stored. Time comes
 * from a fake clock that stands at kNow until a test moves it, so every expected time is an exact
 * sum. A schedule derives its next time from the last scan and an interval, and 0 means that
 * nothing is planned. A result has to begin a scan before it takes an outcome, and it passes to
 * the next run through the settings.
 */
#include <gtest/gtest.h>

#include <optional>

#include "base/settings.h"
#include "platform/clock.h"
#include "service/scan_schedule.h"
#include "support/temp_root.h"

using testing_support::TempRoot;

namespace {

constexpr int64_t kNow = 1772323200;  // 2026-03-01

// The clock is set for the whole process, so it is put in before each test and taken out after it.
// The fixture keeps its own pointer so that tests can move the time.
class ScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::SetClock(clock); }
  void TearDown() override { plat::SetClock(nullptr); }

  TempRoot root;
  std::shared_ptr<plat::FakeClock> clock = std::make_shared<plat::FakeClock>(kNow);
};

}  // namespace

TEST_F(ScheduleTest, IntervalForEveryCheckMode) {
  const struct {
    int32_t mode;
    // Unsigned so that the rows can show the whole 32-bit range. The setting is a signed 32-bit
    // value, so 0x80000000 is read back as negative and gives no schedule. Only mode 5 uses the
    // value: mode 6 stays at 180 with 3600 stored.
    std::optional<uint32_t> custom;  // "Custom Interval", when stored
    int64_t interval;
  } cases[] = {
      {0, std::nullopt, 0},
      {1, std::nullopt, 14400},
      {2, std::nullopt, 86400},
      {3, std::nullopt, 604800},
      {4, std::nullopt, 2592000},
      {5, std::nullopt, 0},
      {5, 0u, 0},
      {5, 3600u, 3600},
      {5, 0x7FFFFFFFu, 0x7FFFFFFF},  // huge, but a real interval
      {5, 0x80000000u, 0},           // negative: no schedule
      {5, 0xFFFFFFFFu, 0},
      {6, 3600u, 180},
      {7, 3600u, 0},
      {-1, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " custom " << c.custom.value_or(0));
    // A settings root for this row alone, so that a stored custom interval does not reach the rows
    // after it.
    TempRoot fresh;
    if (c.custom) SetDwordSetting(L"Custom Interval", static_cast<int32_t>(*c.custom));
    EXPECT_EQ(IntervalForCheckMode(c.mode), c.interval);

    ScanSchedule schedule;
    schedule.SetLastScan(kNow - 100);
    schedule.SetInterval(c.mode);
    EXPECT_EQ(schedule.interval(), c.interval);
    // For mode 2 this is kNow - 100 + 86400, or kNow + 86300. The shortest interval, 180, still
    // ends 80 seconds from now, so no row is due.
    EXPECT_EQ(schedule.next(), c.interval ? kNow - 100 + c.interval : 0);
    EXPECT_EQ(schedule.IsDue(), c.interval != 0 && c.interval <= 100);
  }
}

TEST_F(ScheduleTest, ANewScheduleIsEmptyAndInTheForeground) {
  ScanSchedule schedule;
  EXPECT_EQ(schedule.last(), 0);
  EXPECT_EQ(schedule.next(), 0);
  EXPECT_EQ(schedule.interval(), 0);
  EXPECT_TRUE(schedule.foreground());
  // A next time of 0 means no plan; compared as a plain time it would be long overdue.
  EXPECT_FALSE(schedule.IsDue());
}

TEST_F(ScheduleTest, DueExactlyAtNextAndNeverWithoutAPlan) {
  ScanSchedule schedule;
  schedule.SetInterval(CheckModeTest);
  schedule.SetLastScan(0);  // now
  EXPECT_EQ(schedule.last(), kNow);
  EXPECT_FALSE(schedule.foreground());
  EXPECT_EQ(schedule.next(), kNow + 180);
  clock->Set(kNow + 179);
  EXPECT_FALSE(schedule.IsDue());
  clock->Set(kNow + 180);
  EXPECT_TRUE(schedule.IsDue());

  schedule.Clear();
  EXPECT_EQ(schedule.next(), 0);
  EXPECT_FALSE(schedule.IsDue());
  // Recompute must not bring the plan back after Clear.
  schedule.Recompute();
  EXPECT_EQ(schedule.next(), 0);
}

TEST_F(ScheduleTest, StartsSoonOrNowPlus) {
  ScanSchedule schedule;
  schedule.SetNowPlus(10);
  EXPECT_EQ(schedule.next(), kNow + 10);
  EXPECT_TRUE(schedule.foreground());
  schedule.SetSoon();
  EXPECT_EQ(schedule.next(), kNow + 5);
  EXPECT_FALSE(schedule.foreground());
}

// Postponing adds 420 seconds to the plan or to now, whichever is later. Three days overdue, the
// plan plus 420 would still be in the past and the scan due at once, so it counts from now; a plan
// 1000 seconds ahead moves to 1420.
TEST_F(ScheduleTest, PostponeMovesFromNowWhenThePlanIsPast) {
  const struct {
    const char* name;
    int64_t next;
    int64_t postponed;
  } cases[] = {
      {"due now", kNow, kNow + 420},
      {"three days overdue", kNow - 3 * 86400, kNow + 420},
      {"planned later", kNow + 1000, kNow + 1420},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSchedule schedule;
    // The offset may be negative: -259200 puts the plan three days back.
    schedule.SetNowPlus(static_cast<int32_t>(c.next - kNow));
    schedule.Postpone();
    EXPECT_EQ(schedule.next(), c.postponed);
    EXPECT_FALSE(schedule.foreground());
    EXPECT_FALSE(schedule.IsDue());
  }
}

// Once a scan has an outcome, later ones are ignored until BeginScan clears it. A cancelled scan
// therefore stays cancelled even if its steps go on to report a failure.
TEST_F(ScheduleTest, TheFirstOutcomeOfAScanStands) {
  ScanResult result;
  EXPECT_EQ(result.GetState(), ScanResult::None);

  result.BeginScan();
  EXPECT_EQ(result.GetScanTime(), kNow);
  EXPECT_EQ(result.GetText(), L"No scan result available");
  result.SetCancelled();
  result.SetFailed(356);
  result.SetSucceeded();
  EXPECT_TRUE(result.IsCancelled());
  EXPECT_EQ(result.GetText(), L"Scan cancelled by user");
  EXPECT_EQ(result.GetSuccessTime(), 0);

  clock->Advance(60);
  result.BeginScan();
  EXPECT_EQ(result.GetState(), ScanResult::None);
  EXPECT_EQ(result.GetScanTime(), kNow + 60);
  result.SetFailed(357);
  result.SetCancelled();
  EXPECT_TRUE(result.IsFailed());
  EXPECT_EQ(result.GetText(), L"Error receiving update information from server");

  result.BeginScan();
  result.SetSucceeded();
  result.SetFailed(353);
  EXPECT_TRUE(result.IsSucceeded());
  EXPECT_EQ(result.GetSuccessTime(), kNow + 60);
  EXPECT_EQ(result.GetText(), L"Scan was successful");
}

TEST_F(ScheduleTest, LoadReadsWhatWasStored) {
  // With only a scan time stored, the scan counts as a success at that same time. A stored outcome
  // takes precedence: with 1 the scan stays failed and the success time 0.
  const struct {
    const char* name;
    std::optional<uint32_t> scanTime, successTime, state;
    int32_t loadedState;
    int64_t loadedScan, loadedSuccess;
  } cases[] = {
      {"nothing stored", {}, {}, {}, 0, 0, 0},
      {"a scan time alone counts as a success", 1400000000u, {}, {}, 3, 1400000000, 1400000000},
      {"a failure keeps its outcome", 1400000000u, {}, 1u, 1, 1400000000, 0},
      {"times past 2038 stay positive", 0x80000010u, 0xFFFFFFF0u, 3u, 3, 2147483664LL, 4294967280LL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot fresh;
    if (c.scanTime) SetDwordSetting(L"Last Scan Time", static_cast<int32_t>(*c.scanTime));
    if (c.successTime) SetDwordSetting(L"Last Scan Success", static_cast<int32_t>(*c.successTime));
    if (c.state) SetDwordSetting(L"Last Scan Result", static_cast<int32_t>(*c.state));
    ScanResult result;
    result.Load();
    EXPECT_EQ(result.GetState(), c.loadedState);
    EXPECT_EQ(result.GetScanTime(), c.loadedScan);
    EXPECT_EQ(result.GetSuccessTime(), c.loadedSuccess);
  }
}

TEST_F(ScheduleTest, SaveAndLoadRoundTrip) {
  clock->Set(0x80000123LL);  // after 2038
  ScanResult saved;
  saved.BeginScan();
  saved.SetSucceeded();
  saved.Save();
  // The setting holds the time as a negative number, here -2147483357; only the unsigned reading
  // gives the time back.
  EXPECT_EQ(static_cast<uint32_t>(GetDwordSetting(L"Last Scan Time", 0)), 0x80000123u);
  EXPECT_EQ(GetDwordSetting(L"Last Scan Result", 0), 3);

  // A second object, so that the values can only have come from the settings.
  ScanResult loaded;
  loaded.Load();
  EXPECT_EQ(loaded.GetScanTime(), 0x80000123LL);
  EXPECT_EQ(loaded.GetSuccessTime(), 0x80000123LL);
  EXPECT_TRUE(loaded.IsSucceeded());
}
