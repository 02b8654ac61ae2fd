// The scan facade: starts from the tick, tray and page, refusals, the
// background question and the records the main program receives.
#include <gtest/gtest.h>

#include <thread>

#include "base/profile.h"
#include "scan_fixture.h"

using namespace scan_testing;
using namespace std::chrono_literals;

namespace {

// The facade before any core exists, or with nothing registered.
class ScanFacadeRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::Current() = &recorder;
    ScanFacade::InitScanFacade(&Recorder::OnStarted, &Recorder::OnFinished, nullptr);
  }
  void TearDown() override {
    ScanFacade::InitScanFacade(nullptr, nullptr, nullptr);
    Recorder::Current() = nullptr;
  }
  Recorder recorder;
};

}  // namespace

TEST_F(ScanFacadeRecords, ErrorTexts) {
  const struct {
    int code;
    std::string detail;
    std::string text;
  } cases[] = {
      {356, "", "No response received from vexil"},
      {356, "HTTP Error 404", "No response received from vexil (HTTP Error 404)"},
      {353, "", "Unable to connect to server"},
      {357, "17 - bad id", "Error receiving update information from server (17 - bad id)"},
      {999, "", ""},
      {999, "x", " (x)"},
  };
  for (const auto& c : cases) ScanFacade::GetInstance()->NotifyError(c.code, c.detail);
  ASSERT_EQ(recorder.finished.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(recorder.finished[i].state, 1);
    EXPECT_EQ(recorder.finished[i].code, cases[i].code);
    EXPECT_EQ(recorder.finished[i].text, cases[i].text);
    EXPECT_FALSE(recorder.finished[i].hadList);
  }
}

TEST_F(ScanFacadeRecords, NoStartScanAndNoCore) {
  ScanFacade::GetInstance()->NoStartScan(ScanOriginNoScan);
  ASSERT_EQ(recorder.finished.size(), 1u);
  const Received& r = recorder.finished[0];
  EXPECT_EQ(r.state, 3);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, "");
  EXPECT_FALSE(r.hadList);
  EXPECT_EQ(r.origin, ScanOriginNoScan);

  // Without a core nothing starts, nothing is cancelled, no list is made.
  ScanFacade::GetInstance()->StartScan(ScanOriginTray);
  ScanFacade::GetInstance()->CancelScan();
  ScanFacade::GetInstance()->StartBackgroundScan();
  EXPECT_TRUE(recorder.started.empty());
  EXPECT_EQ(recorder.finished.size(), 1u);
  EXPECT_EQ(LastListFacade::GetInstance()->GetLastList(), nullptr);
}

TEST_F(ScanFacadeRecords, NothingRegisteredIsNoFault) {
  ScanFacade::InitScanFacade(nullptr, nullptr, nullptr);
  ScanFacade::GetInstance()->NoStartScan(ScanOriginNoScan);
  ScanFacade::GetInstance()->NotifyError(353, "");
  ScanFacade::GetInstance()->NotifyFinish();
  EXPECT_FALSE(ScanFacade::GetInstance()->RequestBackgroundScan());
  EXPECT_TRUE(recorder.finished.empty());
}

TEST_F(ScanTest, AStartIsReportedWithItsOriginAndRefreshesTheUploadFields) {
  StartCore();
  SetStringSetting(L"Scan ID", L"old-scan");
  const int64_t next = core().GetSchedule()->next();
  server.vexil().Hold();
  ScanFacade::GetInstance()->StartScan(ScanOriginPage);
  ASSERT_EQ(recorder.started.size(), 1u);
  const Received& started = recorder.started[0];
  EXPECT_EQ(started.state, 0);
  EXPECT_EQ(started.code, 0);
  EXPECT_EQ(started.text, "");
  EXPECT_FALSE(started.hadList);
  EXPECT_EQ(started.origin, ScanOriginPage);
  EXPECT_EQ(ScanFacade::GetInstance()->GetCurrentOrigin(), ScanOriginPage);
  EXPECT_EQ(core().GetCaapi()->GetSendTimestamp(), ws2s(FormatIsoTime(caapi_testing::kNow)));
  EXPECT_EQ(core().GetProfile()->GetTimeStampValue(), next);
  EXPECT_EQ(core().GetCaapi()->GetTimestamp(), ws2s(FormatIsoTime(next)));
  server.vexil().Release();
  ASSERT_TRUE(recorder.WaitForFinished(1));
  manager().WaitForScanThread();
  // The scan's own upload went without the old scan id.
  EXPECT_EQ(server.ca().Uploads().back().body.find("old-scan"), std::string::npos);
}

// "Scan now" clicked just after the page was told the scan ended, while its
// worker still winds down, runs once the scan has ended; a request of the
// schedule's at that time is not kept.
TEST_F(ScanTest, AScanAskedForWhileTheLastOneWindsDownRunsAfterIt) {
  StartCore();
  const size_t startedBefore = recorder.started.size();
  recorder.afterFinished = [] {
    ScanFacade::GetInstance()->StartScan(ScanOriginScheduled);
    ScanFacade::GetInstance()->StartScan(ScanOriginPage);
  };
  ScanFacade::GetInstance()->StartScan(ScanOriginTray);
  ASSERT_TRUE(recorder.WaitForFinished(1));
  recorder.afterFinished = nullptr;
  manager().WaitForScanThread();
  EXPECT_EQ(recorder.started.size(), startedBefore + 1) << "nothing started while the scan wound down";

  core().ServiceTimerProc();
  ASSERT_EQ(recorder.started.size(), startedBefore + 2);
  EXPECT_EQ(recorder.started.back().origin, ScanOriginPage);
  ASSERT_TRUE(recorder.WaitForFinished(2));
  manager().WaitForScanThread();
  core().ServiceTimerProc();
  EXPECT_EQ(recorder.started.size(), startedBefore + 2) << "run once";
}

TEST_F(ScanTest, NoScanDuringASelfUpdate) {
  StartCore();
  core().SetSelfUpdateRunning(true);
  ScanFacade::GetInstance()->StartScan(ScanOriginTray);
  ScanFacade::GetInstance()->StartBackgroundScan();
  EXPECT_FALSE(manager().IsScanning());
  EXPECT_TRUE(recorder.started.empty());
  EXPECT_EQ(recorder.backgroundAsked, 0);
  EXPECT_EQ(recorder.FinishedCount(), 0u);
}

TEST_F(ScanTest, ARefusedBackgroundScanIsPostponed) {
  StartCore();
  // A plan three days overdue moves to 420 seconds from now.
  core().GetSchedule()->SetNowPlus(-3 * 86400);
  recorder.allowBackground = false;
  ScanFacade::GetInstance()->StartBackgroundScan();
  EXPECT_EQ(recorder.backgroundAsked, 1);
  EXPECT_EQ(core().GetSchedule()->next(), caapi_testing::kNow + 420);
  EXPECT_FALSE(core().GetSchedule()->foreground());
  EXPECT_FALSE(manager().IsScanning());

  // No question registered: the same.
  ScanFacade::InitScanFacade(&Recorder::OnStarted, &Recorder::OnFinished, nullptr);
  ScanFacade::GetInstance()->StartBackgroundScan();
  EXPECT_EQ(core().GetSchedule()->next(), caapi_testing::kNow + 840);
  EXPECT_TRUE(recorder.started.empty());

  // Allowed: a background scan.
  ScanFacade::InitScanFacade(&Recorder::OnStarted, &Recorder::OnFinished, &Recorder::OnBackgroundAllowed);
  recorder.allowBackground = true;
  ScanFacade::GetInstance()->StartBackgroundScan();
  ASSERT_EQ(recorder.started.size(), 1u);
  EXPECT_EQ(recorder.started[0].origin, ScanOriginBackground);
  ASSERT_TRUE(recorder.WaitForFinished(1));
  manager().WaitForScanThread();
  EXPECT_EQ(recorder.Finished(0).origin, ScanOriginBackground);
}

TEST_F(ScanTest, TheServiceTickStartsTheFirstScanAndWaitsForIt) {
  StartCore();
  core().SetUiReady(true);
  server.vexil().Hold();
  ui->Advance(2000ms);  // the first tick: update check, then the due scan
  ASSERT_EQ(recorder.started.size(), 1u);
  EXPECT_EQ(recorder.started[0].origin, ScanOriginScheduled);
  EXPECT_TRUE(manager().IsScanning());
  ASSERT_TRUE(Eventually([&] { return server.vexil().Waiting() == 1; }));
  EXPECT_FALSE(core().GetSchedule()->IsDue());  // the scan planned the next one

  ui->Advance(10000ms);  // ticks while the scan runs do nothing
  EXPECT_EQ(recorder.started.size(), 1u);
  EXPECT_EQ(recorder.FinishedCount(), 0u);
  server.vexil().Release();
  ASSERT_TRUE(recorder.WaitForFinished(1));
  manager().WaitForScanThread();
  EXPECT_EQ(recorder.Finished(0).origin, ScanOriginScheduled);

  // The first tick reached the decision and scanned: "no scan" is never
  // reported in this run.
  ui->Advance(4000ms);
  EXPECT_EQ(recorder.FinishedCount(), 1u);
  EXPECT_EQ(recorder.started.size(), 1u);
}
