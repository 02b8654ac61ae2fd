// The flow library's notices as the page and the tray see them: scans
// (tabs, tutorial timer, failure popup, the held list taken on the main
// thread), background-scan refusal, task notices, the self-update and the
// connection state.
#include <atomic>
#include <thread>

#include "flow_fixture.h"
#include "platform/registry.h"

namespace page {
namespace {

using namespace std::chrono_literals;

// Kept as a raw string because the script holds both kinds of quotes: the JSON stands in single
// quotes as the second argument.
constexpr char kLoadScanningFromPage[] = R"(LoadTab("scanning",'{"source":"ui","state":"init"}');)";

TEST_F(FlowTest, AForegroundScanShowsTheScanningTabAndTheTutorialOnlyWhenItRunsSevenSeconds) {
  flow_.OnScanStarted(ScanResultFacade{0, 0, "", nullptr, ScanOriginPage});
  // The order counts: the tab is loaded before the page is told that the scan has started.
  EXPECT_EQ(Texts(), (std::vector<std::string>{kLoadScanningFromPage, "NotifySWScanStart()"}));
  EXPECT_EQ(tooltips_, std::vector<std::string>{"scanning"});
  EXPECT_TRUE(flow_.IsBusy());
  // Moves the manual clock by exactly the delay, which is enough for the timer to fire.
  ui_.Advance(std::chrono::milliseconds(kTutorialDelayMs));
  EXPECT_TRUE(Sent("DisplayTutorial(true);"));
  EXPECT_FALSE(ui_.HasTimer(IDT_TUTORIAL)) << "the tutorial is shown once";
}

TEST_F(FlowTest, AScanThatEndsWithinSevenSecondsShowsNoTutorialEvenWhenItEndsOnTheScanWorker) {
  flow_.OnScanStarted(ScanResultFacade{0, 0, "", nullptr, ScanOriginTray});
  ui_.Advance(6s);
  // The scan ends on another thread, so the timer has to be cancelled from there or by an event
  // that the main thread takes before the timer is due.
  std::thread worker([&] { flow_.OnScanFinished(ScanResultFacade{0, 0, "", new _applist, ScanOriginTray}); });
  worker.join();
  // With 6 s before the end and 10 s after it the clock stands at 16 s, so a timer still armed for
  // seven seconds would have fired by now.
  ui_.Advance(10s);
  EXPECT_FALSE(Sent("DisplayTutorial(true);"));
  EXPECT_TRUE(Sent(R"(LoadTab("scanning",'{"source":"tray","state":"init"}');)"));
  EXPECT_FALSE(flow_.IsBusy());
}

TEST_F(FlowTest, ABackgroundScanKeepsTheTabAndArmsNoTutorial) {
  flow_.OnScanStarted(ScanResultFacade{0, 0, "", nullptr, ScanOriginBackground});
  // The page hears of the scan but gets no LoadTab, so the user stays on the open tab; the tray's
  // tooltip changes all the same.
  EXPECT_EQ(Texts(), std::vector<std::string>{"NotifySWScanStart()"});
  EXPECT_FALSE(ui_.HasTimer(IDT_TUTORIAL));
  EXPECT_EQ(tooltips_, std::vector<std::string>{"scanning"});
}

TEST_F(FlowTest, TheUtilitiesTabRefusesEveryBackgroundScanAndTellsThePage) {
  flow_.OnTabLoaded("software");
  EXPECT_TRUE(flow_.OnBackgroundScanRequest());
  flow_.OnTabLoaded("utilities");
  EXPECT_FALSE(flow_.OnBackgroundScanRequest());
  EXPECT_FALSE(flow_.OnBackgroundScanRequest());
  // Three requests but two texts: the one accepted on the software tab sends nothing, and both
  // refusals are told to the page.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"TryBackgroundScan()", "TryBackgroundScan()"}));
}

TEST_F(FlowTest, TheListOfAScanFinishedOnTheWorkerIsTakenOnTheMainThreadThenThePageReloads) {
  auto* list = new _applist;
  list->records[7] = Product(7, "Seven", 1, false);
  // Set apart from the records on purpose: the list holds one record, yet the tooltip below says
  // "2 updates", so the text comes from this field.
  list->outOfDateCount = 2;
  std::thread worker([&] { flow_.OnScanFinished(ScanResultFacade{0, 0, "", list, ScanOriginScheduled}); });
  worker.join();
  EXPECT_FALSE(flow_.HasProductList()) << "the worker hands the list over; it does not swap it";
  // Marks where the worker's texts end, so TextsFrom(before) holds just what the main thread sends
  // when it takes the list.
  const size_t before = Texts().size();
  ui_.ProcessPendingEvents();
  ASSERT_TRUE(flow_.HasProductList());
  EXPECT_EQ(flow_.FindProductRecord(7)->current.name, "Seven");
  EXPECT_EQ(flow_.FindProductRecord(8), nullptr);
  EXPECT_EQ(TextsFrom(before), (std::vector<std::string>{R"(LoadTab("software",'{"source":"internal","state":"reload"}');)",
                                                         "NotifySWScanEnd()"}));
  EXPECT_EQ(tooltips_.back(), "2 updates");

  // The settings the page shows for the scan went first, in this order.
  std::vector<std::string> keys;
  // Cuts each text at its first comma, which leaves the function and the key but not the value, as
  // dates and the machine id vary. A text without a comma is kept whole.
  for (const auto& text : Texts()) keys.push_back(text.substr(0, text.find(',')));
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 3),
            (std::vector<std::string>{R"(SetSettingsValue("lastchkdate")", R"(SetSettingsValue("nextchkdate")",
                                      R"(SetSettingsValue("machineid")"}));

  // A second scan replaces the list.
  flow_.OnScanFinished(ScanResultFacade{0, 0, "", new _applist, ScanOriginPage});
  // The new list is empty, so record 7 must be gone, and its count of zero turns the tooltip into
  // "no updates".
  ui_.ProcessPendingEvents();
  EXPECT_EQ(flow_.FindProductRecord(7), nullptr);
  EXPECT_EQ(tooltips_.back(), "no updates");
}

TEST_F(FlowTest, ScanEndsWhileTheMainThreadReadsTheListInALoop) {
  // Atomic because the worker sets it while the main thread polls it.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) {
      auto* list = new _applist;
      list->records[1] = Product(1, "One", 1, false);
      flow_.OnScanFinished(ScanResultFacade{0, 0, "", list, ScanOriginScheduled});
    }
    done = true;
  });
  while (!done) {
    ui_.ProcessPendingEvents();
    // The pointer leads into the held list. It stays good up to the next ProcessPendingEvents,
    // because the lists are swapped there and not on the worker.
    if (const ProductRecord* record = flow_.FindProductRecord(1)) { ASSERT_EQ(record->current.name, "One"); }
  }
  worker.join();
  // The worker may have handed over its last lists after the final round of the loop; this takes
  // them.
  ui_.ProcessPendingEvents();
  EXPECT_TRUE(flow_.HasProductList());
}

TEST_F(FlowTest, AFailedScanWithoutTextAsksWithUnknownErrorAndWithoutAnyListEndsThere) {
  // The failure is reported from a worker, whose call may wait for the popup's answer. That is why
  // the join comes after Answer; before it, the two threads could wait for each other.
  std::thread worker([&] { flow_.OnScanFinished(ScanResultFacade{1, 353, "", new _applist, ScanOriginPage}); });
  ui_.RunFor(10s, [&] { return !Popups().empty(); });
  // The empty error text is replaced by "unknown error" and put into "failed: %s.". Only the first
  // button has a label.
  ASSERT_EQ(Popups(), std::vector<std::string>{R"(ShowPopup("failed: unknown error.","OK","","","");)"});
  const size_t before = Texts().size();
  Answer(kPopupYes);
  worker.join();
  ui_.ProcessPendingEvents();
  EXPECT_FALSE(flow_.HasProductList()) << "the flow library has no list to fall back to";
  EXPECT_EQ(TextsFrom(before), std::vector<std::string>{});
  EXPECT_EQ(tooltips_, std::vector<std::string>{"no updates"});
}

TEST_F(FlowTest, AFailureOnTheMainThreadGoesOnWhenThePageAnswers) {
  HoldList({Product(1, "One", 1, false)});
  // Called on the main thread, which also delivers the answer, so the call cannot wait for it: it
  // returns with the popup open, and the rest runs when the answer comes.
  flow_.OnScanFinished(ScanResultFacade{2, 350, "cancelled", nullptr, ScanOriginPage});
  ASSERT_EQ(Popups().size(), 1u);
  EXPECT_TRUE(flow_.HasProductList()) << "kept until the answer";
  Answer(kPopupYes);
  EXPECT_FALSE(flow_.HasProductList()) << "replaced by the flow library's list (none here)";
}

TEST_F(FlowTest, TheNoScanReportOnlyReloadsTheSoftwareTab) {
  flow_.OnScanFinished(ScanResultFacade{3, 0, "", nullptr, ScanOriginTray});
  ui_.ProcessPendingEvents();
  // Result 3 reloads the tab with the state "init", not the "reload" of a finished scan, and sends
  // neither settings nor an end notice.
  EXPECT_EQ(Texts(), std::vector<std::string>{R"(LoadTab("software",'{"source":"internal","state":"init"}');)"});
  EXPECT_TRUE(tooltips_.empty());
}

TEST_F(FlowTest, TaskNoticesSetTheProductsStateAndProgress) {
  TasksParam param;
  param.sequenceId = 5;
  param.value = 42;
  // The two success flags decide what a completion notice shows; installOk is cleared further down
  // to see the other outcome.
  param.downloadOk = param.installOk = true;
  flow_.OnStartDownload(param);
  flow_.OnProgressDownload(param);
  flow_.OnStartInstall(param);
  flow_.OnCompleteInstall(param);
  flow_.OnStartUninstall(param);
  flow_.OnCompleteUninstall(param);
  // A failed install puts the product back to "normal" instead of "installed".
  param.installOk = false;
  flow_.OnCompleteInstall(param);
  // Seven notices give eight texts, because the start of an install sends both a state and a
  // progress. The download's 42 comes from the notice, while the 50 is set by the flow itself.
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         R"(SetAppStatus(5, "downloading");)", "SetAppProgressValue(5, 42);",
                         R"(SetAppStatus(5, "installing");)", "SetAppProgressValue(5, 50);",
                         R"(SetAppStatus(5, "installed");)", R"(SetAppStatus(5, "uninstalling");)",
                         R"(SetAppStatus(5, "normal");)", R"(SetAppStatus(5, "normal");)"}));
}

TEST_F(FlowTest, ACompletedDownloadOpensTheFolderOnTheMainThreadOnlyWhenItSucceeded) {
  ASSERT_TRUE(root_.root().registry().SetValue(plat::HiveId::CurrentUser, L"Software\\Kestrane\\Quenlo",
                                               L"Quenlo Download Folder", plat::RegValue::String(L"C:\\")));
  TasksParam param;
  param.sequenceId = 5;
  // Two completions from a task thread: the first without success leaves neither a state nor a
  // folder, so the single results below belong to the second.
  std::thread([&] {
    flow_.OnCompleteDownload(param);
    param.downloadOk = true;
    flow_.OnCompleteDownload(param);
  }).join();
  EXPECT_TRUE(browser_.opened.empty());
  ui_.ProcessPendingEvents();
  ASSERT_EQ(browser_.opened.size(), 1u);
  // Only the prefix is compared, since the rest is a host path inside the temporary root.
  EXPECT_EQ(browser_.opened[0].rfind("folder ", 0), 0u);
  EXPECT_EQ(Texts(), std::vector<std::string>{R"(SetAppStatus(5, "browsable");)"});
}

TEST_F(FlowTest, ATaskErrorOnATaskThreadWaitsForThePageThenResetsTheProduct) {
  TasksParam param;
  param.sequenceId = 9;
  param.errorText = "The download failed.";
  param.taskType = TaskTypeInstall;
  std::thread worker([&] { flow_.OnTaskError(param); });
  ui_.RunFor(10s, [&] { return !Popups().empty(); });
  // The product keeps its state while the popup is open; the reset follows the answer, on the
  // task's thread.
  EXPECT_FALSE(Sent(R"(SetAppStatus(9, "normal");)"));
  Answer(kPopupYes);
  worker.join();
  EXPECT_EQ(Popups(), std::vector<std::string>{R"(ShowPopup("The download failed.","OK","","","");)"});
  EXPECT_TRUE(Sent(R"(SetAppStatus(9, "normal");)"));
}

TEST_F(FlowTest, TheInstallerStartingPostsTheExitAndReturnsAtOnce) {
  // The join comes before any event is processed, so a call that waited for the main thread would
  // hang here.
  std::thread([&] { EXPECT_TRUE(flow_.OnInstallerStarting()); }).join();
  EXPECT_EQ(exits_, 0);
  ui_.ProcessPendingEvents();
  EXPECT_EQ(exits_, 1);
}

TEST_F(FlowTest, TheSelfUpdateShowsAndHidesItsScreen) {
  EXPECT_TRUE(flow_.OnAutoUpdateStarting());
  // No events are processed in between, so on the main thread both notices take effect within the
  // call.
  EXPECT_TRUE(flow_.IsClientUpdateShown());
  EXPECT_TRUE(flow_.OnAutoUpdateEnding());
  EXPECT_FALSE(flow_.IsClientUpdateShown());
  EXPECT_EQ(Texts(), (std::vector<std::string>{"StartClientUpdate(true);", "StartClientUpdate(false);"}));
}

TEST_F(FlowTest, AConnectionChangeReloadsTheStartPageOnlyWhileThePageHasNotLoaded) {
  std::thread([&] { flow_.OnConnectivityChanged(false); }).join();
  EXPECT_TRUE(flow_.IsOnline()) << "applied on the main thread";
  ui_.ProcessPendingEvents();
  EXPECT_FALSE(flow_.IsOnline());
  // Going offline before the page has loaded fetches the start page once.
  EXPECT_EQ(loaded_.size(), 1u);
  flow_.SetUILoaded();
  // Already on the main thread, so the change applies at once, without processing events. The page
  // has loaded by now, so the count stays at one.
  flow_.OnConnectivityChanged(true);
  EXPECT_EQ(loaded_.size(), 1u);
  EXPECT_TRUE(flow_.IsOnline());
  // The mode is sent for both changes, whether the page has loaded or not.
  EXPECT_EQ(Texts(), (std::vector<std::string>{R"(SetOnlineMode("offline");)", R"(SetOnlineMode("online");)"}));
}

}  // namespace
}  // namespace page
