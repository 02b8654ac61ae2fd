/*
 * Drives ServiceTick by hand through a scripted TickHost and a fake clock, to pin down what one
 * timer tick may do and in what order. A tick first counts itself, then gives up if a guard
 * refuses, then makes the update check once its counter has reached 16, and only after that starts
 * a scan, reports that there is none, or releases held downloads. The tests change the host's
 * answers or the clock between calls to Run and compare the recorded calls, so their order matters
 * as much as their presence.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "platform/clock.h"
#include "service/service_tick.h"
#include "support/temp_root.h"

using testing_support::TempRoot;

namespace {

// Records what the tick asks for; each answer can be set by the test.
struct FakeHost : TickHost {
  // The defaults let a tick pass the guards with nothing to do, so a test sets only the answers it
  // is about.
  bool running = true, online = true, uiReady = true, scanRunning = false, selfUpdate = false, asking = false;
  bool updatePending = false, due = false, foreground = true, taskInProgress = false, held = false;
  // Runs inside TryAutoUpdate, after the call is recorded, so a test can change the host's answers
  // in the middle of a tick.
  std::function<void()> onTryAutoUpdate;
  std::vector<std::string> calls;

  bool IsRunning() override { return running; }
  bool IsOnline() override { return online; }
  bool IsUiReady() override { return uiReady; }
  bool IsScanRunning() override { return scanRunning; }
  bool IsSelfUpdateRunning() override { return selfUpdate; }
  bool IsAutoUpdateQuestionOpen() override { return asking; }
  bool IsAutoUpdatePending() override { return updatePending; }
  void TryAutoUpdate() override {
    calls.push_back("update");
    if (onTryAutoUpdate) onTryAutoUpdate();
  }
  bool IsScanDue(bool& fg) override {
    // The kind of scan is filled in even when none is due; the return value alone decides whether
    // it counts.
    fg = foreground;
    return due;
  }
  bool IsTaskInProgress() override { return taskInProgress; }
  void StartScan(bool fg) override { calls.push_back(fg ? "scan" : "background scan"); }
  void NoStartScan() override { calls.push_back("no scan"); }
  bool HasHeldDownloads() override { return held; }
  void ReleaseHeldDownloads() override { calls.push_back("release"); }
};

// 2026-03-01 00:00:00 UTC; the fake clock's local time is UTC.
constexpr int64_t kMidnight = 1772323200;

// Minutes after midnight are also the unit of the download time setting: at(1, 30) is 5400 seconds
// into the day, which is minute 90.
int64_t at(int hour, int minute) { return kMidnight + hour * 3600 + minute * 60; }

}  // namespace

TEST(ServiceTick, RefusedTicksStillCountAndTheFirstGoodOneChecksThenScans) {
  TempRoot t;
  plat::FakeClock clock(at(12, 0));
  FakeHost host;
  ServiceTick tick;
  host.online = false;
  tick.Run(host, clock);
  host.online = true;
  host.uiReady = false;
  tick.Run(host, clock);
  // A new tick starts at 15, so two refused runs give 17; the check is already due and waits only
  // for the guards.
  EXPECT_EQ(tick.counter(), 17u);
  EXPECT_TRUE(host.calls.empty());

  host.uiReady = true;
  host.updatePending = true;
  host.due = true;
  tick.Run(host, clock);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"update", "scan"}));
  // The check sets the counter back, here from 18 to 0.
  EXPECT_EQ(tick.counter(), 0u);
  EXPECT_TRUE(tick.updateCheckDone());
}

TEST(ServiceTick, EachGuardStopsTheTick) {
  TempRoot t;
  plat::FakeClock clock(at(12, 0));
  const std::vector<std::function<void(FakeHost&)>> guards = {
      [](FakeHost& h) { h.running = false; },    [](FakeHost& h) { h.online = false; },
      [](FakeHost& h) { h.uiReady = false; },    [](FakeHost& h) { h.scanRunning = true; },
      [](FakeHost& h) { h.selfUpdate = true; }, [](FakeHost& h) { h.asking = true; },
  };
  for (size_t i = 0; i < guards.size(); ++i) {
    FakeHost host;
    // With a scan due, a guard that failed to stop the tick would show up as a recorded call.
    host.due = true;
    guards[i](host);
    ServiceTick tick;
    tick.Run(host, clock);
    EXPECT_TRUE(host.calls.empty()) << i;
    EXPECT_FALSE(tick.updateCheckDone()) << i;
  }
}

TEST(ServiceTick, NothingElseHappensBeforeTheFirstUpdateCheck) {
  TempRoot t;
  plat::FakeClock clock(at(12, 0));
  FakeHost host;
  ServiceTick tick;
  tick.ResetCounter();  // a setter delayed the check by 16 ticks
  host.due = true;
  // The reset leaves the counter at 0 instead of the initial 15, so these runs bring it to 15, one
  // short of the check.
  for (int i = 0; i < 15; ++i) tick.Run(host, clock);
  EXPECT_TRUE(host.calls.empty());
  tick.Run(host, clock);  // counter 16: the check, then the scan
  EXPECT_EQ(host.calls, (std::vector<std::string>{"scan"}));
}

TEST(ServiceTick, AStartedSelfUpdateEndsTheTick) {
  TempRoot t;
  plat::FakeClock clock(at(12, 0));
  FakeHost host;
  host.updatePending = true;
  host.due = true;
  host.onTryAutoUpdate = [&] { host.selfUpdate = true; };
  ServiceTick tick;
  tick.Run(host, clock);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"update"}));
  // The check stays open when it led to a self-update, and the due scan is not started either.
  EXPECT_FALSE(tick.updateCheckDone());
}

TEST(ServiceTick, ATickNestedInTheUpdateQuestionAndAStopDuringItStartNoScan) {
  TempRoot t;
  plat::FakeClock clock(at(12, 0));
  FakeHost host;
  ServiceTick tick;
  host.updatePending = true;
  host.due = true;
  host.onTryAutoUpdate = [&] {
    // Neither this inner run nor the rest of the outer one may ask again or start the due scan, so
    // the host's state has to be read anew after the question returns.
    tick.Run(host, clock);  // the question pumps messages: the timer fires again
    host.running = false;   // and the user picks Exit meanwhile
  };
  tick.Run(host, clock);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"update"}));
}

TEST(ServiceTick, NoScanIsReportedOnceAndBackgroundScansFollowTheSchedule) {
  TempRoot t;
  plat::FakeClock clock(at(12, 0));
  FakeHost host;
  ServiceTick tick;
  tick.Run(host, clock);
  tick.Run(host, clock);
  // The first tick reported "no scan" and the second stayed silent; from here on only a scan can
  // add a call.
  host.due = true;
  host.taskInProgress = true;  // a running task holds the scan back
  tick.Run(host, clock);
  host.taskInProgress = false;
  host.foreground = false;
  tick.Run(host, clock);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"no scan", "background scan"}));
}

TEST(ServiceTick, AFirstTickThatScansNeverReportsNoScan) {
  TempRoot t;
  plat::FakeClock clock(at(12, 0));
  FakeHost host;
  host.due = true;
  ServiceTick tick;
  tick.Run(host, clock);
  // The scan already settled the one-time report, so an idle tick afterwards adds nothing.
  host.due = false;
  tick.Run(host, clock);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"scan"}));
}

TEST(ServiceTick, HeldDownloadsWaitForTheirMinute) {
  TempRoot t;
  SetDwordSetting(setting::HoldDownloads.name, 1);
  SetDwordSetting(setting::DownloadTime.name, 90);  // 01:30
  plat::FakeClock clock(at(1, 29));
  FakeHost host;
  host.held = true;
  ServiceTick tick;
  tick.Run(host, clock);
  clock.Set(at(1, 29) + 58);
  tick.Run(host, clock);
  // Counted rather than compared with an empty list, because the first tick has already recorded
  // "no scan".
  EXPECT_TRUE(std::count(host.calls.begin(), host.calls.end(), "release") == 0);
  clock.Set(at(1, 30));
  tick.Run(host, clock);
  EXPECT_EQ(host.calls.back(), "release");
  // Not again in the next minutes of the day.
  host.calls.clear();
  // The host still says downloads are held, so it is the tick itself that must remember today's
  // release; the loop runs to 01:39:58.
  for (int s = 2; s < 600; s += 2) {
    clock.Set(at(1, 30) + s);
    tick.Run(host, clock);
  }
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "release"), 0);
}

TEST(ServiceTick, AMinuteMissedWhileAScanRanIsCaughtUp) {
  TempRoot t;
  SetDwordSetting(setting::HoldDownloads.name, 1);
  SetDwordSetting(setting::DownloadTime.name, 90);
  plat::FakeClock clock(at(1, 28));
  FakeHost host;
  host.held = true;
  ServiceTick tick;
  tick.Run(host, clock);
  host.due = true;  // 01:29: this tick starts a scan and so releases nothing
  clock.Set(at(1, 29) + 59);
  tick.Run(host, clock);
  host.due = false;
  host.scanRunning = true;  // the scan spans 01:30
  // Refused ticks from 01:30:00 to 01:31:58 cover the whole download minute, so an exact match on
  // minute 90 would miss it.
  for (int s = 0; s < 120; s += 2) {
    clock.Set(at(1, 30) + s);
    tick.Run(host, clock);
  }
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "release"), 0);
  host.scanRunning = false;
  // Minute 93 is past 90, and the first tick that gets through makes up for the missed release.
  clock.Set(at(1, 33));
  tick.Run(host, clock);
  EXPECT_EQ(host.calls.back(), "release");
}

TEST(ServiceTick, DownloadsAreNotHeldWhenHoldingIsOff) {
  TempRoot t;
  SetDwordSetting(setting::DownloadTime.name, 90);
  plat::FakeClock clock(at(8, 0));
  FakeHost host;
  host.held = true;
  ServiceTick tick;
  // Holding was never switched on, so the first tick releases at 08:00 although the download time
  // is 01:30.
  tick.Run(host, clock);
  EXPECT_EQ(host.calls.back(), "release");
}

TEST(ServiceTick, ADownloadTimeOutsideTheDayNeverReleases) {
  TempRoot t;
  SetDwordSetting(setting::HoldDownloads.name, 1);
  // A day has minutes 0 to 1439, so 1500 is never reached.
  SetDwordSetting(setting::DownloadTime.name, 1500);
  plat::FakeClock clock(at(0, 0));
  FakeHost host;
  host.held = true;
  ServiceTick tick;
  // Two full days, one tick a minute, also show that 1500 does not wrap round to minute 60 of the
  // next day.
  for (int m = 0; m < 1440 * 2; m += 1) {
    clock.Set(at(0, 0) + m * 60);
    tick.Run(host, clock);
  }
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "release"), 0);
}
