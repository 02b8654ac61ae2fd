#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/settings.h"
#include "catalogue/caapi.h"
#include "platform/manual_ui_thread.h"
#include "platform/text.h"
#include "plugin/plugin_control.h"
#include "plugin/sorvan_recorder.h"
#include "service/serv_core.h"
#include "service/sorvan_facade.h"
#include "service/tydra_library.h"
#include "support/temp_root.h"

using namespace std::chrono_literals;
using testing_support::Ev;
using testing_support::SorvanRecorder;
using testing_support::TempRoot;
using testing_support::TestPlugin;

namespace {

// The categories are mask bits, so 7 asks for all three. The table below is indexed by the bit
// itself: category 1 has 2 items, 2 has 3 and 4 has 1, and the places between stay 0.
constexpr int kCategories[] = {1, 2, 4};
// Items the stand-in cleaner finds per category (8 is never asked for).
constexpr int kItems[] = {0, 2, 3, 0, 1, 0, 0, 0, 5};

constexpr Ev Started(int stage) { return {SorvanEventStarted, stage}; }
// The fields are event, stage, category and value; for the end of a category the value is the
// number of items.
constexpr Ev CategoryEnd(int stage, int category, int count) {
  return {SorvanEventCategoryFinished, stage, category, count};
}
constexpr Ev BatchEnd(int stage) { return {SorvanEventBatchFinished, stage}; }
// The third field is 1 whatever mask was asked for: the tests expect it for refused masks 1, 2 and
// 7 alike.
constexpr Ev Refused(int stage) { return {SorvanEventStartRefused, stage, 1}; }

// A running core on a manual main thread, with the stand-in cleaner. The
// service tick is stopped: only the facade's timer runs.
class SorvanTest : public ::testing::Test {
 protected:
  // Does not start the core, so a test can still change the cleaner or the settings before it
  // calls Run().
  void SetUp() override {
    for (int c : {1, 2, 4, 8}) plugin.SetItems(c, kItems[c]);
    TydraLibrary::SetPluginPath(TestPlugin::kPath);
  }
  void TearDown() override {
    // The core goes first, while the timer thread, the recorder and the plugin still exist:
    // fixture members are destroyed only after TearDown. Some tests have already destroyed the
    // core, so this may be the second call.
    CServCore::Destroy();
    TydraLibrary::SetPluginPath({});
  }
  void Run() {
    // A failed ASSERT in a helper leaves only the helper, not the test that called it.
    ASSERT_TRUE(CRunCore::GetInstance()->RunCore(ui.get()));
    ui->KillTimer(CServCore::kServiceTimerId);
    ASSERT_TRUE(binding().IsLoaded());
  }
  // The reference is good only until CServCore::Destroy(); tests that start the core again have to
  // fetch it anew.
  TydraLibrary& binding() { return *CServCore::GetInstance()->GetCleaner(); }
  SorvanFacade& facade() { return *SorvanFacade::GetInstance(); }

  // Waits until the worker is done, then lets the timer tick once.
  void Finish() {
    // The wait is bounded at 10000 sleeps of a millisecond or more, so a stuck worker fails the
    // test instead of hanging it.
    for (int i = 0; i < 10000 && binding().IsBusy(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(binding().IsBusy());
    binding().ReleaseWorker();
    // The tick must come after the worker is done, or it would find no end to deliver.
    ui->Advance(1000ms);
  }
  void RunBatch(SorvanStage stage, int mask) {
    ASSERT_TRUE(stage == SorvanStageScan ? facade().StartScan(mask) : facade().StartClean(mask));
    Finish();
  }
  // Builds the full event list of an undisturbed batch, with categories in rising order. Mask 5
  // gives the start, category 1 with 2 items, category 4 with 1 item and the batch end. The counts
  // come from kItems, so it does not fit a category whose items a test has changed.
  std::vector<Ev> ExpectedBatch(SorvanStage stage, int mask) {
    std::vector<Ev> out{Started(stage)};
    for (int c : kCategories)
      if (mask & c) out.push_back(CategoryEnd(stage, c, kItems[c]));
    out.push_back(BatchEnd(stage));
    return out;
  }
  // The bucket's entries as (text, size), read the way the main program does.
  std::vector<std::pair<std::wstring, double>> Details(SorvanStage stage, SorvanCategory category) {
    std::vector<std::pair<std::wstring, double>> out;
    const SorvanDetails* details = facade().LockDetails(stage, category);
    // No lock was given, so there is nothing to unlock. An empty result therefore means either no
    // findings or a refused lock; tests that care about the difference call LockDetails
    // themselves.
    if (!details) return out;
    // The record carries its count next to the list, and the two must agree.
    EXPECT_EQ(details->count, static_cast<int>(details->items.size()));
    for (const auto& item : details->items) out.emplace_back(item.text, item.size);
    facade().UnlockDetails(stage, category);
    return out;
  }
  // What the stand-in cleaner finds in the category.
  static std::vector<std::pair<std::wstring, double>> Found(int category) {
    // Must produce the same texts and sizes as the plugin. Sizes are 1000 times the category plus
    // the index, so item 1 of category 2 has size 2001 and an entry in the wrong bucket is
    // noticed.
    std::vector<std::pair<std::wstring, double>> out;
    for (int i = 0; i < kItems[category]; ++i) {
      const std::wstring text = category == 1 ? L"http://site" + std::to_wstring(i) + L".example/cookie"
                                              : L"C:\\users\\test\\cat" + std::to_wstring(category) + L"\\item-" +
                                                    std::to_wstring(i) + L".tmp";
      out.emplace_back(text, 1000.0 * category + i);
    }
    return out;
  }

  // Members are built in this order and destroyed in reverse, so the temporary root outlives the
  // other three.
  TempRoot root;
  TestPlugin plugin;
  SorvanRecorder recorder;
  std::shared_ptr<plat::ManualUiThread> ui = std::make_shared<plat::ManualUiThread>();
};

// Adds a category mask as parameter to the fixture above.
class SorvanMaskTest : public SorvanTest, public ::testing::WithParamInterface<int> {};

}  // namespace

TEST_P(SorvanMaskTest, ScanReportsEachCategoryOnceAndEndsOnTheTimer) {
  Run();
  const int mask = GetParam();
  ASSERT_TRUE(facade().StartScan(mask));
  // Does by hand what Finish() does, without the tick, so that the state before the tick can be
  // checked.
  for (int i = 0; i < 10000 && binding().IsBusy(); ++i) std::this_thread::sleep_for(1ms);
  binding().ReleaseWorker();
  // The batch's end waits for the timer.
  const std::vector<Ev> expected = ExpectedBatch(SorvanStageScan, mask);
  // The full list without its last entry: the category ends come straight from the worker, the
  // batch end does not.
  EXPECT_EQ(recorder.Protocol(), std::vector<Ev>(expected.begin(), expected.end() - 1));
  ui->Advance(1000ms);
  EXPECT_EQ(recorder.Protocol(), expected);
  // The timer lives only as long as a batch needs it.
  EXPECT_FALSE(ui->HasTimer(SorvanFacade::kDeliveryTimerId));
  for (int c : kCategories) {
    const auto category = static_cast<SorvanCategory>(c);
    // The decltype expression makes an empty list of the same type, since both sides of the
    // conditional have to match.
    EXPECT_EQ(Details(SorvanStageScan, category), (mask & c) ? Found(c) : decltype(Found(c)){}) << c;
    EXPECT_EQ(facade().GetCount(SorvanStageScan, category), (mask & c) ? kItems[c] : 0);
  }
  // Nothing arrives later.
  ui->Advance(3000ms);
  EXPECT_EQ(recorder.Protocol().size(), expected.size());
}

TEST_P(SorvanMaskTest, CleanCountsEachItemOnce) {
  Run();
  const int mask = GetParam();
  // A clean works on what a scan found, so all categories are scanned first, whatever the clean's
  // mask.
  RunBatch(SorvanStageScan, 7);
  recorder.Clear();
  RunBatch(SorvanStageClean, mask);
  EXPECT_EQ(recorder.Protocol(), ExpectedBatch(SorvanStageClean, mask));
  for (int c : kCategories) {
    const auto category = static_cast<SorvanCategory>(c);
    // The cleaner reports running counts (1, 2, 3 ...): the bucket holds entries.
    EXPECT_EQ(facade().GetCount(SorvanStageClean, category), (mask & c) ? kItems[c] : 0) << c;
    EXPECT_EQ(Details(SorvanStageClean, category), (mask & c) ? Found(c) : decltype(Found(c)){}) << c;
    EXPECT_EQ(Details(SorvanStageScan, category), Found(c)) << "a clean keeps the scan's findings";
  }
  // Cleaning the same findings again lists them once, not twice.
  recorder.Clear();
  RunBatch(SorvanStageClean, mask);
  EXPECT_EQ(recorder.Protocol(), ExpectedBatch(SorvanStageClean, mask));
  for (int c : kCategories)
    EXPECT_EQ(facade().GetCount(SorvanStageClean, static_cast<SorvanCategory>(c)), (mask & c) ? kItems[c] : 0);
}

// The upper bound is not included: this runs masks 1 to 7, every non-empty choice of the three
// categories.
INSTANTIATE_TEST_SUITE_P(Masks, SorvanMaskTest, ::testing::Range(1, 8));

TEST_F(SorvanTest, OnlyMasksOneToSevenAreTaken) {
  Run();
  // 9 and 15 contain valid bits and are still refused as a whole. Where unsigned long has 64 bits,
  // the last value has 1 in its low half, so cutting it to 32 bits would turn it into a valid
  // mask.
  for (unsigned long mask : {0ul, 8ul, 9ul, 15ul, 16ul, 0x100000001ul}) {
    EXPECT_FALSE(facade().StartScan(mask)) << mask;
    EXPECT_FALSE(facade().StartClean(mask)) << mask;
  }
  // A bad mask is refused without an event, unlike a start that meets a running batch.
  EXPECT_TRUE(recorder.All().empty());
  EXPECT_EQ(plugin.Calls(), 0);
  RunBatch(SorvanStageScan, 7);
  EXPECT_EQ(recorder.Protocol(), ExpectedBatch(SorvanStageScan, 7));
}

TEST_F(SorvanTest, ProgressReachesTheCallerOncePerTick) {
  Run();
  // Calls of category 2: 1 start, 2..4 the three items, 5 done.
  plugin.PauseAt(2);
  ASSERT_TRUE(facade().StartScan(2));
  ASSERT_TRUE(plugin.WaitPaused());
  // The first item has already passed with the gate shut. The tick then lets one item through, the
  // second, and the gate shuts again before the third.
  EXPECT_TRUE(recorder.Progress().empty()) << "no tick yet";
  ui->Advance(1000ms);  // opens the gate for the next item only
  plugin.Resume();
  Finish();
  const auto progress = recorder.Progress();
  ASSERT_EQ(progress.size(), 1u);
  // Two of three items done is 66 percent in whole numbers.
  EXPECT_EQ(progress[0].ev, (Ev{SorvanEventProgress, SorvanStageScan, 2, 66}));
  EXPECT_EQ(progress[0].text, Found(2)[1].first);
  EXPECT_EQ(progress[0].size, Found(2)[1].second);
  EXPECT_EQ(Details(SorvanStageScan, SorvanCategoryJunkFiles), Found(2)) << "every item is recorded";
}

TEST_F(SorvanTest, AStartDuringARunIsRefusedAndLeavesTheRunAlone) {
  Run();
  // Call 3 lies inside category 1, so no category has ended yet when the two refused starts come.
  plugin.PauseAt(3);
  ASSERT_TRUE(facade().StartScan(7));
  ASSERT_TRUE(plugin.WaitPaused());
  EXPECT_FALSE(facade().StartScan(1));
  EXPECT_FALSE(facade().StartClean(2));
  EXPECT_EQ(facade().LockDetails(SorvanStageScan, SorvanCategoryInternet), nullptr) << "no details during a run";
  plugin.Resume();
  Finish();
  std::vector<Ev> expected{Started(SorvanStageScan), Refused(SorvanStageScan), Refused(SorvanStageClean)};
  // The refusals stand between the start and the rest of the batch, so the start that
  // ExpectedBatch() puts in front is left out here.
  for (const Ev& e : ExpectedBatch(SorvanStageScan, 7))
    if (e.event != SorvanEventStarted) expected.push_back(e);
  EXPECT_EQ(recorder.Protocol(), expected);
  for (int c : kCategories) EXPECT_EQ(Details(SorvanStageScan, static_cast<SorvanCategory>(c)), Found(c));
}

TEST_F(SorvanTest, AnUnmatchedDetailsLockRefusesNoLaterStart) {
  Run();
  RunBatch(SorvanStageScan, 1);
  recorder.Clear();
  // Never unlocked on purpose: the pointer stays in use across both runs below.
  const SorvanDetails* details = facade().LockDetails(SorvanStageScan, SorvanCategoryInternet);
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->items.size(), 2u);
  for (int run = 0; run < 2; ++run) RunBatch(SorvanStageScan, 1);
  std::vector<Ev> expected;
  for (int run = 0; run < 2; ++run)
    for (const Ev& e : ExpectedBatch(SorvanStageScan, 1)) expected.push_back(e);
  EXPECT_EQ(recorder.Protocol(), expected);
  // Two items, not four or six: each scan refills the same bucket instead of adding to it.
  EXPECT_EQ(details->items.size(), 2u) << "the bucket the caller holds shows the latest findings";
}

TEST_F(SorvanTest, AnUndeliveredEndIsDeliveredBeforeTheNextStart) {
  Run();
  ASSERT_TRUE(facade().StartScan(1));
  for (int i = 0; i < 10000 && binding().IsBusy(); ++i) std::this_thread::sleep_for(1ms);
  // No tick: the first scan's end is still pending when the clean starts.
  RunBatch(SorvanStageClean, 1);
  // Nothing advanced the clock between the two batches, so it is the second start that delivers
  // the first end. Otherwise the scan's end would arrive after the clean's start, or not at all.
  std::vector<Ev> expected = ExpectedBatch(SorvanStageScan, 1);
  for (const Ev& e : ExpectedBatch(SorvanStageClean, 1)) expected.push_back(e);
  EXPECT_EQ(recorder.Protocol(), expected);
}

TEST_F(SorvanTest, ASecondScanReplacesTheFindingsOfItsCategories) {
  Run();
  // The first scan finds four items and the last one two, so leftovers from the first would show
  // as extra entries.
  plugin.SetItems(1, 4);
  RunBatch(SorvanStageScan, 3);
  RunBatch(SorvanStageClean, 3);
  plugin.SetItems(1, kItems[1]);
  RunBatch(SorvanStageScan, 1);
  EXPECT_EQ(Details(SorvanStageScan, SorvanCategoryInternet), Found(1));
  EXPECT_EQ(Details(SorvanStageScan, SorvanCategoryJunkFiles), Found(2)) << "not scanned: kept";
  // The last scan covered category 1 only, yet the clean bucket of category 2 is empty too.
  EXPECT_EQ(facade().GetCount(SorvanStageClean, SorvanCategoryJunkFiles), 0) << "a scan clears every clean bucket";
  EXPECT_EQ(facade().GetCount(SorvanStageScan, SorvanCategoryOther), 0);
  // A category without a bucket counts as 0.
  EXPECT_EQ(facade().GetCount(static_cast<SorvanStage>(1), static_cast<SorvanCategory>(16)), 0);
}

// Stop at every point of a scan (or clean) of mask 7: the batch ends as
// aborted, never as finished, and the next batch runs whole.
TEST_F(SorvanTest, AStopAtAnyPointEndsTheBatchAsAborted) {
  Run();
  for (SorvanStage stage : {SorvanStageScan, SorvanStageClean}) {
    // A clean needs findings to work on. Cleaning keeps them, so this one scan serves all the
    // cleans of the loop below.
    RunBatch(SorvanStageScan, 7);
    recorder.Clear();
    RunBatch(stage, 7);
    // The number of stopping points is measured on a batch that runs undisturbed. With a start,
    // the items and a done call per category, mask 7 makes at least 4 + 5 + 3 = 12 calls.
    const int points = plugin.Calls();
    ASSERT_GT(points, 10);
    // Both ends are included: point 0 stops before the first item, and the last point stops when
    // the work is already done but its end is not yet delivered.
    for (int point = 0; point <= points; ++point) {
      SCOPED_TRACE("stage " + std::to_string(stage) + ", stopped at point " + std::to_string(point));
      recorder.Clear();
      plugin.PauseAt(point);
      ASSERT_TRUE(stage == SorvanStageScan ? facade().StartScan(7) : facade().StartClean(7));
      // The stop is sent only while the worker is known to be held at the point, which makes the
      // result repeatable.
      ASSERT_TRUE(plugin.WaitPaused());
      stage == SorvanStageScan ? facade().StopScan() : facade().StopClean();
      plugin.Resume();
      Finish();
      const auto events = recorder.Protocol();
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.front(), Started(stage));
      EXPECT_EQ(events.back().event, SorvanEventAborted);
      EXPECT_EQ(events.back().stage, stage);
      EXPECT_EQ(events.back().value, 1);
      int ends = 0;
      for (const Ev& e : events) {
        EXPECT_NE(e.event, SorvanEventBatchFinished);
        ends += e.event == SorvanEventCategoryFinished;
      }
      // The number of category ends depends on the point, so only the upper limit is fixed: one
      // for each category.
      EXPECT_LE(ends, 3);
      // The stop does not linger: the next batch runs to its end.
      recorder.Clear();
      // Also brings the buckets back to a full state for the next stopping point.
      RunBatch(stage, 7);
      EXPECT_EQ(recorder.Protocol(), ExpectedBatch(stage, 7));
    }
  }
}

TEST_F(SorvanTest, AStoppedScanForgetsTheCategoryItStoppedIn) {
  Run();
  // Calls: category 1 is 1..4, category 2 starts with call 5; stop after its first item.
  plugin.PauseAt(6);
  ASSERT_TRUE(facade().StartScan(7));
  ASSERT_TRUE(plugin.WaitPaused());
  facade().StopScan();
  plugin.Resume();
  Finish();
  // Category 2 still reports its end with the one item it had found, and the abort names it as the
  // place of the stop. Category 4 was never started and sends nothing.
  EXPECT_EQ(recorder.Protocol(), (std::vector<Ev>{Started(0), CategoryEnd(0, 1, 2), CategoryEnd(0, 2, 1),
                                                  Ev{SorvanEventAborted, 0, 2, 1}}));
  EXPECT_EQ(Details(SorvanStageScan, SorvanCategoryInternet), Found(1));
  // A half-scanned category is not offered as findings, although its end reported a count of 1;
  // category 1 was complete and is kept.
  EXPECT_TRUE(Details(SorvanStageScan, SorvanCategoryJunkFiles).empty());
}

TEST_F(SorvanTest, AStopWhenNothingOfThatKindRunsDoesNothing) {
  Run();
  RunBatch(SorvanStageScan, 7);
  // Both stops come when no batch is running, and neither may leave a mark on the clean below.
  facade().StopClean();
  facade().StopScan();
  recorder.Clear();
  // A scan stop during a clean does not turn the clean into an abort.
  plugin.PauseAt(3);
  ASSERT_TRUE(facade().StartClean(3));
  ASSERT_TRUE(plugin.WaitPaused());
  // The stop names the wrong kind of batch, so the clean must go on to its normal end.
  facade().StopScan();
  plugin.Resume();
  Finish();
  EXPECT_EQ(recorder.Protocol(), ExpectedBatch(SorvanStageClean, 3));
}

TEST_F(SorvanTest, ACleanCancelAfterTheEndDoesNotCancelTheNextClean) {
  Run();
  RunBatch(SorvanStageScan, 7);
  RunBatch(SorvanStageClean, 7);
  // Too late through the facade, and too late straight at the cleaner.
  facade().StopClean();
  // Goes past the facade, whose own check for a running clean could hide a cancel that stays set
  // in the cleaner.
  plugin.Entry<TYDRA_ENTRY_CANCEL_CLEAN>()();
  recorder.Clear();
  RunBatch(SorvanStageClean, 7);
  EXPECT_EQ(recorder.Protocol(), ExpectedBatch(SorvanStageClean, 7));
  // The same for a scan cancel that comes after its scan.
  plugin.Entry<TYDRA_ENTRY_CANCEL_SCAN>()(1);
  recorder.Clear();
  RunBatch(SorvanStageScan, 7);
  EXPECT_EQ(recorder.Protocol(), ExpectedBatch(SorvanStageScan, 7));
}

// The close-browsers question, for a scan and a clean of the Internet category.
TEST_F(SorvanTest, BrowserQuestion) {
  // How the receiver treats the question: no window at all, an answer, a window closed without an
  // answer, or a token that OpenBrowserQuestion() never gave out.
  enum Receiver { kNoQuestion, kYes, kNo, kDropped, kUnknownToken };
  const struct {
    const char* name;
    Receiver receiver;
    bool closes;
  } cases[] = {
      {"no question shown", kNoQuestion, false}, {"answered yes", kYes, true},
      {"answered no", kNo, false},               {"dropped unanswered", kDropped, false},
      {"a token never opened", kUnknownToken, false},
  };
  Run();
  for (SorvanStage stage : {SorvanStageScan, SorvanStageClean}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", stage " + std::to_string(stage));
      plugin.SetBrowserRunning(false);
      // Scanned with no browser running, so no question interferes while the findings for a clean
      // are made.
      RunBatch(SorvanStageScan, 1);
      plugin.SetBrowserRunning(true);
      // Atomic because the handler sets it on the worker's side while the test thread reads it
      // below.
      std::atomic<int32_t> token{0};
      recorder.onQuestion = [&](SorvanResultFacade& record) {
        // Leaves the record's value as it came, which tells the facade that nobody will answer.
        if (c.receiver == kNoQuestion) return;
        record.value = c.receiver == kUnknownToken ? 4242 : facade().OpenBrowserQuestion();
        token = record.value;
      };
      recorder.Clear();
      ASSERT_TRUE(stage == SorvanStageScan ? facade().StartScan(1) : facade().StartClean(1));
      // The token is set by the time this returns, so the answer below cannot run ahead of the
      // question.
      ASSERT_TRUE(recorder.WaitFor(SorvanEventCloseBrowsers));
      // The answer has to come before the close, because a question closed without one counts as a
      // no.
      if (c.receiver == kYes || c.receiver == kNo) facade().SetBrowserResponse(c.receiver == kYes);
      if (c.receiver != kNoQuestion) facade().CloseBrowserQuestion(token);
      Finish();
      // The handler refers to locals of this loop round and must not outlive them.
      recorder.onQuestion = nullptr;
      const int found = c.closes ? kItems[1] : 0;
      // The recorder notes only whether a token was given, so 4242 shows up as 1 here.
      std::vector<Ev> expected{Started(stage), {SorvanEventCloseBrowsers, stage, 0, c.receiver != kNoQuestion}};
      // Without a yes the category is cancelled, but it still ends with count 0 and the batch
      // finishes normally: a no is not an abort.
      if (!c.closes) expected.push_back({SorvanEventCategoryCancelled, stage, 1});
      expected.push_back(CategoryEnd(stage, 1, found));
      expected.push_back(BatchEnd(stage));
      EXPECT_EQ(recorder.Protocol(), expected);
      EXPECT_EQ(facade().GetCount(stage, SorvanCategoryInternet), found);
    }
  }
}

TEST_F(SorvanTest, AStopEndsAWaitingQuestion) {
  Run();
  plugin.SetBrowserRunning(true);
  recorder.onQuestion = [&](SorvanResultFacade& record) { record.value = facade().OpenBrowserQuestion(); };
  ASSERT_TRUE(facade().StartScan(3));
  ASSERT_TRUE(recorder.WaitFor(SorvanEventCloseBrowsers));
  // Nobody answers here. If the stop did not wake the waiting worker, Finish() would run into its
  // limit and fail.
  facade().StopScan();
  Finish();
  recorder.onQuestion = nullptr;
  // The question belongs to category 1, so the abort names it, and category 2 of the mask is never
  // begun.
  EXPECT_EQ(recorder.Protocol(),
            (std::vector<Ev>{Started(0), {SorvanEventCloseBrowsers, 0, 0, 1}, {SorvanEventCategoryCancelled, 0, 1},
                             CategoryEnd(0, 1, 0), Ev{SorvanEventAborted, 0, 1, 1}}));
}

TEST_F(SorvanTest, ShutdownEndsAWaitingQuestion) {
  Run();
  plugin.SetBrowserRunning(true);
  recorder.onQuestion = [&](SorvanResultFacade& record) { record.value = facade().OpenBrowserQuestion(); };
  ASSERT_TRUE(facade().StartScan(1));
  ASSERT_TRUE(recorder.WaitFor(SorvanEventCloseBrowsers));
  CServCore::Destroy();  // joins the worker: it must not hang on the question
  recorder.onQuestion = nullptr;
  // The end can no longer be delivered, so the timer has to go together with the core.
  EXPECT_FALSE(ui->HasTimer(SorvanFacade::kDeliveryTimerId));
  EXPECT_EQ(CServCore::GetInstance(), nullptr);
}

// The main program asks its page on the main thread: the worker waits in a
// send while the main thread runs the exit (StopCore, then Destroy).
TEST_F(SorvanTest, ExitWhileTheQuestionIsSentToTheMainThread) {
  Run();
  plugin.SetBrowserRunning(true);
  // sent starts as true, so the false expected at the end can only come from the send itself.
  std::atomic<bool> sending{false}, sent{true};
  recorder.onQuestion = [&](SorvanResultFacade&) {
    sending = true;
    // The test thread plays the main thread and is busy, so this send cannot be served; it returns
    // only when the exit gives it up.
    sent = ui->Send([] {});
  };
  ASSERT_TRUE(facade().StartScan(1));
  for (int i = 0; i < 10000 && !sending; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(sending);
  // Has to come before Destroy(), which joins the worker: a join during a send that still waits
  // for this thread would leave both waiting for each other.
  CRunCore::GetInstance()->StopCore();
  CServCore::Destroy();
  recorder.onQuestion = nullptr;
  // Read after Destroy() has joined the worker, so the value is final.
  EXPECT_FALSE(sent);
  EXPECT_EQ(CServCore::GetInstance(), nullptr);
}

TEST_F(SorvanTest, ACleanerThatCannotBeUsedRefusesEveryStart) {
  const struct {
    const char* name;
    std::filesystem::path file;
    // 0 means that no entry is missing; noTable makes the plugin offer no table at all.
    int missingEntry;
    bool noTable;
  } cases[] = {
      {"no such file", root.path() / "libTydra_SDK.so", 0, false},
      {"no entry table", TestPlugin::kNotAPlugin, 0, false},
      {"no table for this contract", TestPlugin::kPath, 0, true},
      {"entry 1 missing", TestPlugin::kPath, 1, false},
      {"entry 2 missing", TestPlugin::kPath, 2, false},
      {"entry 3 missing", TestPlugin::kPath, 3, false},
      {"entry 4 missing", TestPlugin::kPath, 4, false},
      {"entry 5 missing", TestPlugin::kPath, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is read when the core starts, so both this and the plugin's faults are set before
    // RunCore().
    TydraLibrary::SetPluginPath(c.file);
    plugin.SetMissingEntry(c.missingEntry, c.noTable);
    recorder.Clear();
    // The core itself starts even without a usable cleaner; only the scans and cleans are refused.
    ASSERT_TRUE(CRunCore::GetInstance()->RunCore(ui.get()));
    ui->KillTimer(CServCore::kServiceTimerId);
    EXPECT_FALSE(binding().IsLoaded());
    EXPECT_FALSE(facade().StartScan(1));
    EXPECT_FALSE(facade().StartClean(7));
    EXPECT_EQ(recorder.Protocol(), (std::vector<Ev>{Refused(SorvanStageScan), Refused(SorvanStageClean)}));
    EXPECT_FALSE(ui->HasTimer(SorvanFacade::kDeliveryTimerId));
    EXPECT_EQ(plugin.Calls(), 0);
    // Each case needs a core of its own, since the cleaner is bound at start.
    CServCore::Destroy();
  }
}

TEST_F(SorvanTest, CountsDuringAScanAreSafeToRead) {
  Run();
  // Many items keep the scan going long enough for the counts to be read while the worker adds to
  // them.
  plugin.SetItems(2, 3000);
  ASSERT_TRUE(facade().StartScan(2));
  int last = 0;
  while (binding().IsBusy()) {
    const int count = facade().GetCount(SorvanStageScan, SorvanCategoryJunkFiles);
    // The count may stand still between two reads but must not fall back, as items are only added
    // during a scan.
    EXPECT_GE(count, last);
    last = count;
  }
  Finish();
  EXPECT_EQ(facade().GetCount(SorvanStageScan, SorvanCategoryJunkFiles), 3000);
}

// Setups come only over http or https from a host that the CA answer named.
TEST_F(SorvanTest, SetupDownloadsComeOnlyFromTheCaHosts) {
  SetStringSetting(L"ClientLink URL", L"http://127.0.0.1:1/");  // the CA exchange is refused at once
  // Comes before Run(), so the core is initialised with the address set above.
  CRunCore::GetInstance()->InitCore(true);
  Run();
  Caapi& ca = *CServCore::GetInstance()->GetCaapi();
  // These three addresses supply the allowed hosts. Only the host is taken from them: a port or
  // path may differ in the download address.
  ca.SetHomePage("https://www.kestrane.example/home");
  ca.SetClientUpdateURL("http://dl.kestrane.example:8080/kiv.exe");
  ca.SetUiURL("http://[::1]:9000/ui");
  // The allowed rows vary letter case, port, query and an IPv6 host. The refused ones cover other
  // schemes, foreign hosts, an allowed name used as user name or as prefix of a longer host, a bad
  // port, a space and missing parts.
  const struct {
    const wchar_t* url;
    bool allowed;
  } cases[] = {
      {L"https://www.kestrane.example/setup/sorvan.exe", true},
      {L"HTTP://WWW.Kestrane.Example/sorvan.exe", true},
      {L"https://dl.kestrane.example/s.exe?x=1", true},
      {L"http://dl.kestrane.example:81/s.exe", true},
      {L"http://[::1]/s.exe", true},
      {L"ftp://www.kestrane.example/sorvan.exe", false},
      {L"file:///C:/windows/sorvan.exe", false},
      {L"C:\\sorvan.exe", false},
      {L"javascript:alert(1)", false},
      {L"https://evil.example/sorvan.exe", false},
      {L"https://www.kestrane.example@evil.example/sorvan.exe", false},
      {L"https://www.kestrane.example.evil.example/sorvan.exe", false},
      {L"https://www.kestrane.example\\@evil.example/", false},
      {L"https://www.kestrane.example:x/s.exe", false},
      {L"https://www.kestrane.example /s.exe", false},
      {L"https://", false},
      {L"", false},
  };
  int calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::toUtf8(c.url));
    EXPECT_EQ(facade().InvokeDownload(c.url), c.allowed);
    std::wstring url;
    int silent = 0;
    // A running total: it grows by one for an allowed address and by nothing for a refused one.
    calls += c.allowed;
    EXPECT_EQ(plugin.Downloads(&url, &silent), calls) << "a refused address never reaches the cleaner";
    if (c.allowed) {
      EXPECT_EQ(url, c.url);
      // The facade asks the cleaner for a silent setup.
      EXPECT_EQ(silent, 1);
    }
  }
  EXPECT_FALSE(facade().InvokeDownload(nullptr));
  // A failed download reaches the caller.
  plugin.SetDownloadResult(0);
  EXPECT_FALSE(facade().InvokeDownload(L"https://www.kestrane.example/setup/sorvan.exe"));
  // The call did reach the cleaner, so the false above is the cleaner's own result and not a
  // refused address.
  EXPECT_EQ(plugin.Downloads(), calls + 1);
}

TEST_F(SorvanTest, WithoutACaAnswerNoSetupIsDownloaded) {
  Run();
  // The same address is allowed in the test above; with no answer there are no hosts to compare
  // with, and nothing passes.
  EXPECT_FALSE(facade().InvokeDownload(L"https://www.kestrane.example/setup/sorvan.exe"));
  EXPECT_EQ(plugin.Downloads(), 0);
}

TEST_F(SorvanTest, NoStartWithoutTheDeliveryTimer) {
  Run();
  ui->FailTimers(true);
  EXPECT_FALSE(facade().StartScan(1));
  // The timer is set before the work is handed over: without it the batch could never report its
  // end, so the cleaner is not called at all.
  EXPECT_EQ(plugin.Calls(), 0);
  ui->FailTimers(false);
  RunBatch(SorvanStageScan, 1);
  std::vector<Ev> expected{Refused(SorvanStageScan)};
  for (const Ev& e : ExpectedBatch(SorvanStageScan, 1)) expected.push_back(e);
  // One refusal from the failed start, then a whole batch: the failure leaves nothing behind.
  EXPECT_EQ(recorder.Protocol(), expected);
}
