// The utilities tab: the cleaner's page calls, the badge on other tabs, the
// browser question through the cleaner facade, and the setup's retries.
#include <future>
#include <thread>

#include "flow_fixture.h"
#include "page/cleaner_page.h"
#include "page/word_tables.h"

namespace page {
namespace {

// The arguments are stage, category and start index, and the start index 5 is handed back to the
// page. Quotes, backslashes and line breaks are escaped in both name and path. So is U+2028, which
// older JavaScript engines treat as a line end inside a string literal.
TEST(SorvanDetailsScriptTest, EveryEntryIsALiteralWithItsName) {
  SorvanDetails details;
  details.stage = SorvanStageScan;
  details.category = SorvanCategoryJunkFiles;
  details.items = {{L"C:\\Temp\\a \"b\".tmp", 1536}, {L"http://x/?q=\"\u2028", 0}, {L"C:/dir/n\r\nl.log", 7}};
  details.count = 3;
  EXPECT_EQ(SorvanDetailsScript(0, 2, 5, &details),
            "sorvan.Details( { \"startindex\" : 5, \"numOfElements\" : 3, \"category\" : 2, \"stage\" : 0, "
            "\"details\" : [ "
            "{ \"name\" : \"a \\\"b\\\".tmp\", \"path\" : \"C:\\\\Temp\\\\a \\\"b\\\".tmp\", \"size\" : 1536 }, \r\n"
            "{ \"name\" : \"(url)\", \"path\" : \"http://x/?q=\\\"\\u2028\", \"size\" : 0 }, \r\n"
            "{ \"name\" : \"n\\r\\nl.log\", \"path\" : \"C:/dir/n\\r\\nl.log\", \"size\" : 7 } ] } )");
}

// Without entries the start index is reported as 0, even though 9 was asked for. A null bucket and
// an empty one must give the same text, so the page always gets a call it can parse.
TEST(SorvanDetailsScriptTest, NoBucketOrAnEmptyOneGivesACompleteEmptyCall) {
  const std::string none = SorvanDetailsScript(1, 4, 9, nullptr);
  EXPECT_EQ(none,
            "sorvan.Details( { \"startindex\" : 0, \"numOfElements\" : 0, \"category\" : 4, \"stage\" : 1, "
            "\"details\" : [  ] } )");
  SorvanDetails empty;
  EXPECT_EQ(SorvanDetailsScript(1, 4, 0, &empty), none);
}

// The scripts are compared character by character, and their spacing differs between the scan and
// clean calls. A refused start is reported through the abort call, here with value 0. Event 1 and
// the request to close browsers have no page call, which shows as an empty string.
TEST(SorvanEventScriptTest, EachEventOfBothStages) {
  const wchar_t* text = L"C:\\x\\\"y\".txt";
  struct Case {
    int32_t event, stage, category, value;
    const char* script;
  };
  const Case cases[] = {
      {SorvanEventStarted, 0, 0, 0, "sorvan.StartBatchScan( )"},
      {SorvanEventStarted, 1, 0, 0, "sorvan.StartBatchClean( )"},
      {SorvanEventProgress, 0, 2, 40, "sorvan.ScanProgress( 2, 40, \"C:\\\\x\\\\\\\"y\\\".txt\", 2048 );"},
      {SorvanEventProgress, 1, 4, 100, "sorvan.CleanProgress(4, 100, \"C:\\\\x\\\\\\\"y\\\".txt\", 2048 );"},
      {SorvanEventAborted, 0, 1, 1, "sorvan.ScanAbort( 1, 1 );"},
      {SorvanEventStartRefused, 1, 1, 0, "sorvan.CleanAbort(1, 0 );"},
      {SorvanEventCategoryCancelled, 0, 1, 0, "sorvan.CancelScan( 1 );"},
      {SorvanEventCategoryCancelled, 1, 1, 0, "sorvan.CancelClean( 1 );"},
      {SorvanEventCategoryFinished, 0, 2, 12, "sorvan.ScanEnd( 2, 12 );"},
      {SorvanEventCategoryFinished, 1, 2, 12, "sorvan.CleanEnd(2, 12 );"},
      {SorvanEventBatchFinished, 0, 0, 0, "sorvan.EndBatchScan( )"},
      {SorvanEventBatchFinished, 1, 0, 0, "sorvan.EndBatchClean( )"},
      {1, 0, 0, 0, ""},
      {SorvanEventCloseBrowsers, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SorvanResultFacade record{};
    record.event = c.event;
    record.stage = c.stage;
    record.category = c.category;
    record.value = c.value;
    record.text = text;
    record.size = 2048;
    EXPECT_EQ(SorvanEventScript(record), c.script) << c.event << "/" << c.stage;
  }
}

// Both kinds of slash end a folder name, whichever comes last. A web address gets a fixed name
// instead of its last part, and a path that ends in a slash has an empty name.
TEST(SorvanEntryNameTest, NameAfterTheLastSlashOrUrl) {
  EXPECT_EQ(SorvanEntryName(L"C:\\a/b\\c.d.txt"), L"c.d.txt");
  EXPECT_EQ(SorvanEntryName(L"noslash"), L"noslash");
  EXPECT_EQ(SorvanEntryName(L"https://a/b.html"), L"(url)");
  EXPECT_EQ(SorvanEntryName(L"C:\\dir\\"), L"");
}

// Keeps the flow registered for callbacks as long as the test lives, which is how a question asked
// through SorvanFacade reaches it. The destructor takes the registration back before the members
// of the base fixture are destroyed.
class CleanerPageTest : public FlowTest {
 protected:
  CleanerPageTest() { RegisterFlowCallbacks(&flow_); }
  ~CleanerPageTest() override { UnregisterFlowCallbacks(&flow_); }

  // Hands a record to the flow on the calling thread, as if the cleaner had reported it. Fields
  // without a parameter stay zero.
  void Event(int32_t event, int32_t stage, int32_t category = 0, int32_t value = 0) {
    SorvanResultFacade record{};
    record.event = event;
    record.stage = stage;
    record.category = category;
    record.value = value;
    flow_.OnSorvanResult(record);
  }
  // The browser question asked by the cleaner's worker; pumps the main
  // thread until the worker has its answer.
  std::future<bool> AskOnWorker(SorvanStage stage) {
    // The async policy is needed: a deferred call would run inside get() on the main thread, which
    // could then no longer pump the popup it waits for. The future's destructor also waits for the
    // thread, so a test must see to it that the question ends.
    return std::async(std::launch::async,
                      [stage] { return SorvanFacade::GetInstance()->NotifyBrowserShutdownRequest(stage); });
  }
  // Gives up after 2000 rounds of 2 ms, about four seconds, without reporting it, so callers check
  // the condition again afterwards.
  void PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      ui_.ProcessPendingEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  bool PopupShown() { return !Popups().empty(); }
};

// A scan is refused while a clean runs. The page hears of it as an abort, but the flow stays busy
// until the clean's own batch has finished.
TEST_F(CleanerPageTest, OnTheUtilitiesTabEventsBecomePageCallsAndARefusedStartKeepsTheRunBusy) {
  flow_.OnTabLoaded("utilities");
  Event(SorvanEventStarted, SorvanStageClean);
  Event(SorvanEventStartRefused, SorvanStageScan, 1);
  EXPECT_TRUE(flow_.IsBusy());
  Event(SorvanEventCategoryFinished, SorvanStageClean, 4, 3);
  Event(SorvanEventBatchFinished, SorvanStageClean);
  EXPECT_FALSE(flow_.IsBusy());
  EXPECT_EQ(Texts(), (std::vector<std::string>{"sorvan.StartBatchClean( )", "sorvan.ScanAbort( 1, 0 );",
                                               "sorvan.CleanEnd(4, 3 );", "sorvan.EndBatchClean( )"}));
}

// Progress and finished categories send nothing to another tab. At the end of the batch the badge
// is updated and the shown tab is reloaded. The browser question is answered no without a popup,
// so get() can be called here without pumping.
TEST_F(CleanerPageTest, OnAnotherTabOnlyTheBadgeChangesAndTheBrowserQuestionIsNo) {
  flow_.OnTabLoaded("software");
  Event(SorvanEventStarted, SorvanStageScan);
  EXPECT_TRUE(flow_.IsBusy());
  Event(SorvanEventProgress, SorvanStageScan, 1, 50);
  Event(SorvanEventCategoryFinished, SorvanStageScan, 1, 2);
  EXPECT_TRUE(Texts().empty());
  EXPECT_FALSE(AskOnWorker(SorvanStageScan).get());
  EXPECT_TRUE(Popups().empty());
  Event(SorvanEventBatchFinished, SorvanStageScan);
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "UtilBadgeCount( 0 );",
                         "LoadTab(\"software\",'{\"source\":\"internal\",\"state\":\"reload\"}');"}));
}

TEST_F(CleanerPageTest, TheBrowserQuestionGetsExactlyOneAnswer) {
  struct Case {
    const char* how;
    int32_t answer;
    bool closeBrowsers;
  };
  // The OK case comes first, before any cancel call has been sent, so its check that there is none
  // cannot meet one from another case.
  const Case cases[] = {{"OK", kPopupYes, true}, {"Cancel", kPopupCancel, false}, {"closed", kPopupClose, false}};
  flow_.OnTabLoaded("utilities");
  for (const Case& c : cases) {
    // Popups from earlier cases stay in the list, so a new one is recognised by the count growing,
    // not by the list being non-empty.
    const size_t before = Popups().size();
    auto answer = AskOnWorker(SorvanStageClean);
    PumpUntil([&] { return Popups().size() > before; });
    ASSERT_EQ(Popups().size(), before + 1) << c.how;
    EXPECT_NE(Popups().back().find("privacy cleaning"), std::string::npos);
    Answer(c.answer);
    EXPECT_EQ(answer.get(), c.closeBrowsers) << c.how;
    // Cancelling and closing the popup both count as no, and the page is then also told that
    // category 1 is cancelled.
    EXPECT_EQ(Sent("sorvan.CancelClean( 1 );"), !c.closeBrowsers) << c.how;
  }
}

// With a message already on screen the question cannot be shown. The worker must get its no
// straight away instead of waiting for a popup that never comes, and the page still gets the
// cancel call.
TEST_F(CleanerPageTest, ADroppedQuestionIsNoAtOnce) {
  flow_.OnTabLoaded("utilities");
  ASSERT_TRUE(popups_.ShowMessageAsync(IDS_OK));
  EXPECT_FALSE(AskOnWorker(SorvanStageScan).get());
  EXPECT_EQ(Popups().size(), 1u);
  EXPECT_TRUE(Sent("sorvan.CancelScan( 1 );"));
}

// Nobody answers and nothing is pumped after the release, so ReleasePopups itself has to wake the
// worker, with no as the answer.
TEST_F(CleanerPageTest, ReleasingThePopupsAtExitEndsAWaitingQuestion) {
  flow_.OnTabLoaded("utilities");
  auto answer = AskOnWorker(SorvanStageScan);
  PumpUntil([&] { return PopupShown(); });
  ASSERT_TRUE(PopupShown());
  popups_.ReleasePopups();
  EXPECT_FALSE(answer.get());
}

// Category 4 and stage 1 come back in the details call, but the start index 3 becomes 0, as for a
// missing bucket. The stop command sends nothing to the page.
TEST_F(CleanerPageTest, CountAndDetailsWithoutACleanerAreEmptyAndTheInstallStopDoesNothing) {
  flow_.OnSorvanCmd(SorvanCommand::GetCount, 2, 0, 0, 0, true);
  flow_.OnSorvanCmd(SorvanCommand::GetDetails, 4, 1, 3, 10, true);
  flow_.OnSorvanCmd(SorvanCommand::StopScan, 0, 0, 0, 0, false);
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "sorvan.Count(2, 0, 0);",
                         "sorvan.Details( { \"startindex\" : 0, \"numOfElements\" : 0, \"category\" : 4, "
                         "\"stage\" : 1, \"details\" : [  ] } )"}));
}

// While the tab is shown the request is refused and the page is asked to try the scan itself. On
// another tab the request is granted.
TEST_F(CleanerPageTest, BackgroundScanWaitsWhileTheUtilitiesTabIsShown) {
  flow_.OnTabLoaded("utilities");
  EXPECT_FALSE(flow_.OnBackgroundScanRequest());
  EXPECT_TRUE(Sent("TryBackgroundScan()"));
  flow_.OnTabLoaded("software");
  EXPECT_TRUE(flow_.OnBackgroundScanRequest());
}

// ---- the setup ----

class SorvanInstallerTest : public ::testing::Test {
 protected:
  void PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      ui_.ProcessPendingEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  plat::ManualUiThread ui_;
  // Guards downloads_, which the installer's worker fills while the test thread counts it.
  std::mutex lock_;
  std::vector<std::wstring> downloads_;
  std::vector<bool> answers_;  // the user's answers, in order
  int asked_ = 0;
  bool downloadOk_ = false;
  // Declared after the members its callbacks use, so they exist before the installer is built and
  // are destroyed after it.
  SorvanInstaller installer_{ui_,
                             [this](std::function<void(bool)> answered) {
                               // at() throws when there are more questions than planned answers,
                               // so a surplus question cannot pass unnoticed.
                               const bool retry = answers_.at(static_cast<size_t>(asked_++));
                               answered(retry);
                             },
                             [this](const std::wstring& url) {
                               std::lock_guard guard(lock_);
                               downloads_.push_back(url);
                               return downloadOk_;
                             }};
  size_t Downloads() {
    std::lock_guard guard(lock_);
    return downloads_.size();
  }
};

// Each download fails, and each failure asks once: two answers of retry and one of cancel make
// three questions and three downloads.
TEST_F(SorvanInstallerTest, AFailedSetupIsRetriedUntilTheUserCancels) {
  answers_ = {true, true, false};
  ASSERT_TRUE(installer_.Start(L"https://a/setup.exe"));
  EXPECT_FALSE(installer_.Start(L"https://a/other.exe"));  // one at a time
  PumpUntil([&] { return asked_ == 3; });
  installer_.Stop();
  EXPECT_EQ(asked_, 3);
  EXPECT_EQ(Downloads(), 3u);
  EXPECT_FALSE(installer_.Start(L"https://a/setup.exe"));  // stopped
}

TEST_F(SorvanInstallerTest, ASetupThatWorksAsksNothingAndAnotherMayFollow) {
  downloadOk_ = true;
  ASSERT_TRUE(installer_.Start(L"https://a/setup.exe"));
  // Start refuses while the first setup is still winding down, so it is tried again on each round
  // until it succeeds. The download count is tested first, which keeps Start from being called too
  // early, and the loop ends on the first success, so the second setup is started once.
  PumpUntil([&] { return Downloads() == 1 && installer_.Start(L"https://a/again.exe"); });
  PumpUntil([&] { return Downloads() == 2; });
  installer_.Stop();
  EXPECT_EQ(asked_, 0);
  EXPECT_EQ(Downloads(), 2u);
}

TEST_F(SorvanInstallerTest, StopEndsAWaitForTheRetryAnswer) {
  ASSERT_TRUE(installer_.Start(L"https://a/setup.exe"));
  // PumpUntil tests its condition before it processes events, so once the download is seen no
  // further events run and the question stays unshown.
  PumpUntil([&] { return Downloads() == 1; });
  installer_.Stop();  // the question was never shown: the worker must not wait
  EXPECT_EQ(asked_, 0);
}

}  // namespace
}  // namespace page
