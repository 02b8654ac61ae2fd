// The in-page popups without a browser: the scripts go to a recording sink,
// the page's answers are given as kiv.OnPopupClosed would give them, and the
// main thread is a manual UI thread whose clock the tests move.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "page/page_popups.h"
#include "platform/manual_ui_thread.h"
#include "recording_sink.h"

namespace page {
namespace {

using namespace std::chrono_literals;

// Leaves out the other scripts, such as the DisplayTutorial(false) that goes out with a question,
// so that counts and indexes in the tests refer to popups alone.
class PopupSink : public RecordingSink {
 public:
  // The ShowPopup texts only.
  std::vector<std::string> Popups() {
    std::vector<std::string> popups;
    for (const auto& text : Texts())
      if (text.rfind("ShowPopup(", 0) == 0) popups.push_back(text);
    return popups;
  }
};

const std::map<int, std::string> kStrings = {
    {IDS_YES, "Yes"},       {IDS_NO, "No"},       {IDS_OK, "OK"},
    {IDS_CANCEL, "Cancel"}, {1060, "Failed: %s. Shown."}, {1056, "Update?"},
};

// An id outside the table gives an empty string, which the popups take as "no text": nothing is
// shown for it.
std::string kStringTable(int id) {
  const auto it = kStrings.find(id);
  return it == kStrings.end() ? std::string() : it->second;
}

class PagePopupsTest : public ::testing::Test {
 protected:
  // Popups wait for a ready page. Without this call the questions in the tests would stay queued
  // and no ShowPopup text would reach the sink.
  void SetUp() override { popups_.OnPageReady(); }

  // Runs the main thread until the sink holds `count` popups (bounded).
  bool PumpUntilPopups(size_t count) {
    // A worker's question reaches the sink while the main thread runs, so a test has to pump
    // before it looks. The count is read again afterwards because RunFor may also end by its time
    // limit.
    ui_.RunFor(10s, [&] { return sink_.Popups().size() >= count; });
    return sink_.Popups().size() >= count;
  }

  plat::ManualUiThread ui_;
  PopupSink sink_;
  PageScripts scripts_{sink_};
  std::atomic<int> raised_{0};
  // Declared last because it is given the scripts, the thread and the counter above: it is built
  // after them and destroyed before them.
  PagePopups popups_{scripts_, ui_, kStringTable, [this] { ++raised_; }};
};

TEST_F(PagePopupsTest, TextsReachThePageAsWrittenWithLineFeedsAsBreaks) {
  // The result includes the surrounding quotes. A line feed becomes a break in the markup, while a
  // carriage return stays an escape. U+2028 (bytes e2 80 a8) is escaped because older JavaScript
  // ends a line there, even inside a string. The input literal is split after \xa8 since a hex
  // escape also takes the hex digits that follow, and "after" begins with one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"two\nlines", R"("two<br/>lines")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\path\\", R"("C:\\path\\")"},
      {"cr\rhere", R"("cr\rhere")"},
      {"sep\xe2\x80\xa8" "after", R"("sep\u2028after")"},
      {"</script>", R"("<\/script>")"},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(EscapePopupText(text), literal) << text;
}

// The forms differ in spacing: ShowPopupText writes no spaces between the arguments, the two async
// calls do. Each popup is answered and its gap waited out before the next, because an async popup
// is refused while another is shown or closing.
TEST_F(PagePopupsTest, TheThreeFormsOfTheScript) {
  std::vector<int32_t> answers;
  popups_.ShowPopupText("Sure?\n\"x\"", IDS_YES, kNoButton, IDS_CANCEL, kNoButton,
                        [&](int32_t answer) { answers.push_back(answer); });
  popups_.SetPopupResult(kPopupYes);
  ui_.Advance(std::chrono::milliseconds(kPopupGapMs));
  PopupRecord record;
  // One argument fills one place: the first %s becomes "Firefox" and the second stays in the text
  // as it is. The lookup here ignores the id.
  record.SetTextFromId([](int) { return std::string("Closing %s now, %s"); }, 7, "Firefox");
  record.SetButton1FromId(kStringTable, IDS_YES);
  record.SetButton2FromId(kStringTable, IDS_NO);
  ASSERT_TRUE(popups_.ShowPopupAsync(record));
  popups_.SetPopupResult(kPopupNo);
  ui_.Advance(std::chrono::milliseconds(kPopupGapMs));
  ASSERT_TRUE(popups_.ShowMessageAsync(1056));
  EXPECT_EQ(sink_.Texts(), (std::vector<std::string>{
                               "DisplayTutorial(false);",
                               R"(ShowPopup("Sure?<br/>\"x\"","Yes","","Cancel","");)",
                               R"(ShowPopup("Closing Firefox now, %s", "Yes", "No", "", "" );)",
                               R"(ShowPopup("Update?", "OK", "", "", "" );)",
                           }));
  EXPECT_EQ(answers, std::vector<int32_t>{kPopupYes});
  // Three popups were shown, but the callback ran once, for ShowPopupText; the async record and
  // the message leave the window where it is.
  EXPECT_EQ(raised_, 1) << "only questions bring the window forward";
}

// kNoButton as the text id means no text, and an empty argument for 1060 counts the same. No
// answer is given in this test, so the two forms without a callback have to return by themselves.
TEST_F(PagePopupsTest, NoTextOrAnEmptyArgumentAnswersCloseWithoutAPopup) {
  std::vector<int32_t> answers;
  const auto keep = [&](int32_t answer) { answers.push_back(answer); };
  popups_.ShowPopupByIds(kNoButton, IDS_OK, kNoButton, kNoButton, kNoButton, keep);
  popups_.ShowPopupFormatted(1060, "", IDS_OK, kNoButton, kNoButton, kNoButton, keep);
  EXPECT_EQ(popups_.ShowPopupByIds(kNoButton, IDS_OK, kNoButton, kNoButton, kNoButton), kPopupClose);
  EXPECT_EQ(popups_.ShowPopupFormatted(1060, "", IDS_OK, kNoButton, kNoButton, kNoButton), kPopupClose);
  EXPECT_EQ(answers, (std::vector<int32_t>{kPopupClose, kPopupClose}));
  EXPECT_TRUE(sink_.Texts().empty());
  EXPECT_FALSE(popups_.ShowMessageAsync(9999)) << "a missing text shows nothing";
  EXPECT_TRUE(sink_.Texts().empty());
}

// The form without a callback blocks its caller until the answer comes. The test's own thread
// plays the main thread, so the question has to be asked from a second one.
TEST_F(PagePopupsTest, AWorkerWaitsForThePagesAnswer) {
  std::atomic<int32_t> answer{0};
  std::thread worker([&] {
    answer = popups_.ShowPopupFormatted(1060, "C:\\temp\\x.exe", IDS_OK, kNoButton, kNoButton, kNoButton);
  });
  ASSERT_TRUE(PumpUntilPopups(1));
  EXPECT_EQ(sink_.Popups()[0], R"(ShowPopup("Failed: C:\\temp\\x.exe. Shown.","OK","","","");)");
  // Still the initial 0: the popup is on the page, but the worker has not been let go.
  EXPECT_EQ(answer, 0);
  // The extra bit 8 travels with the button and reaches the caller unmasked.
  popups_.SetPopupResult(kPopupYes | 8);
  worker.join();
  EXPECT_EQ(answer, kPopupYes | 8);
}

TEST_F(PagePopupsTest, OnePopupAtATimeWithAGapAfterEachAnswer) {
  std::vector<std::string> answered;
  popups_.ShowPopupText("first", IDS_OK, kNoButton, kNoButton, kNoButton,
                        [&](int32_t a) { answered.push_back("first " + std::to_string(a)); });
  popups_.ShowPopupText("second", IDS_OK, kNoButton, kNoButton, kNoButton,
                        [&](int32_t a) { answered.push_back("second " + std::to_string(a)); });
  ASSERT_EQ(sink_.Popups().size(), 1u);
  // The callback runs inside this call, before the clock moves; the gap delays the next popup, not
  // the answer.
  popups_.SetPopupResult(kPopupNo);
  popups_.SetPopupResult(kPopupYes);  // a second click on the closing popup
  // The second result came during the gap, with no popup shown. It must not answer "first" twice,
  // nor be kept as the answer to "second". The 2 is the value of kPopupNo.
  EXPECT_EQ(answered, std::vector<std::string>{"first 2"});
  // One millisecond short of the gap the queue still holds "second"; the next millisecond
  // completes the gap and shows it.
  ui_.Advance(std::chrono::milliseconds(kPopupGapMs - 1));
  EXPECT_EQ(sink_.Popups().size(), 1u);
  ui_.Advance(1ms);
  ASSERT_EQ(sink_.Popups().size(), 2u);
  EXPECT_NE(sink_.Popups()[1].find("\"second\""), std::string::npos);
  popups_.SetPopupResult(kPopupCancel);
  EXPECT_EQ(answered, (std::vector<std::string>{"first 2", "second 16"}));
}

TEST_F(PagePopupsTest, AMainThreadQuestionWhileAWorkersPopupIsOpenFollowsIt) {
  std::atomic<int32_t> workerAnswer{0};
  std::thread worker([&] {
    workerAnswer = popups_.ShowPopupText("task failed", IDS_OK, kNoButton, kNoButton, kNoButton);
  });
  ASSERT_TRUE(PumpUntilPopups(1));
  int32_t mainAnswer = 0;
  // With a callback the call returns at once, so the main thread can ask while a worker's popup is
  // open; the question is queued.
  popups_.ShowPopupText("update?", IDS_YES, IDS_NO, kNoButton, kNoButton, [&](int32_t a) { mainAnswer = a; });
  EXPECT_EQ(sink_.Popups().size(), 1u);
  // This goes to the popup on the page, the worker's, although the main thread asked last.
  popups_.SetPopupResult(kPopupYes);
  worker.join();
  EXPECT_EQ(workerAnswer, kPopupYes);
  ui_.Advance(std::chrono::milliseconds(kPopupGapMs));
  ASSERT_EQ(sink_.Popups().size(), 2u);
  popups_.SetPopupResult(kPopupNo);
  EXPECT_EQ(mainAnswer, kPopupNo);
}

TEST_F(PagePopupsTest, TwoWorkersAskOneAfterTheOther) {
  std::atomic<int32_t> first{0}, second{0};
  std::thread a([&] { first = popups_.ShowPopupText("a", IDS_OK, kNoButton, kNoButton, kNoButton); });
  // Popup "a" must be on the page before the second thread starts, or the order of the two
  // questions would be left to the scheduler.
  ASSERT_TRUE(PumpUntilPopups(1));
  std::thread b([&] { second = popups_.ShowPopupText("b", IDS_OK, kNoButton, kNoButton, kNoButton); });
  // Gives the second question time to arrive, so that the single popup below shows it queued
  // rather than not yet asked.
  ui_.RunFor(200ms);
  EXPECT_EQ(sink_.Popups().size(), 1u);
  popups_.SetPopupResult(kPopupYes);
  a.join();
  // Pumping also lets the gap after the first answer run out, so no separate Advance is needed.
  ASSERT_TRUE(PumpUntilPopups(2));
  popups_.SetPopupResult(kPopupNo);
  b.join();
  EXPECT_EQ(first, kPopupYes);
  EXPECT_EQ(second, kPopupNo);
}

TEST_F(PagePopupsTest, ReleaseEndsEveryQuestionWithCloseAndCallsNoAsyncCallback) {
  std::atomic<int32_t> workerAnswer{0};
  std::thread worker([&] {
    workerAnswer = popups_.ShowPopupText("waiting", IDS_OK, kNoButton, kNoButton, kNoButton);
  });
  ASSERT_TRUE(PumpUntilPopups(1));
  int32_t mainAnswer = 0;
  popups_.ShowPopupText("queued", IDS_OK, kNoButton, kNoButton, kNoButton, [&](int32_t a) { mainAnswer = a; });

  // Ends both the popup on the page and the one still queued. A ShowPopupText callback is called
  // with close, unlike the callback of an async record, which is dropped.
  popups_.ReleasePopups();
  worker.join();
  EXPECT_EQ(workerAnswer, kPopupClose);
  EXPECT_EQ(mainAnswer, kPopupClose);

  // From now on nothing is shown and every question ends at once.
  const size_t shown = sink_.Texts().size();
  int32_t late = 0;
  popups_.ShowPopupText("late", IDS_OK, kNoButton, kNoButton, kNoButton, [&](int32_t a) { late = a; });
  EXPECT_EQ(late, kPopupClose);
  std::thread lateWorker([&] { EXPECT_EQ(popups_.ShowPopupText("x", IDS_OK, -1, -1, -1), kPopupClose); });
  // Joined without pumping the main thread, so after the release a worker's question has to return
  // without that thread's help.
  lateWorker.join();
  EXPECT_FALSE(popups_.ShowMessageAsync(1056));
  popups_.SetPopupResult(kPopupYes);
  ui_.Advance(1s);
  EXPECT_EQ(sink_.Texts().size(), shown);
}

// Async popups are not queued: the call returns false and the record is forgotten, which is why
// calls is still 0 at the end.
TEST_F(PagePopupsTest, AnAsyncPopupIsDroppedWhileAnotherIsShownAndItsCallbackNotCalledAfterRelease) {
  popups_.ShowPopupText("open", IDS_OK, kNoButton, kNoButton, kNoButton, [](int32_t) {});
  int calls = 0;
  PopupRecord record;
  record.texts.text = "close the browsers?";
  record.callback = [&](int32_t, int32_t) { ++calls; };
  EXPECT_FALSE(popups_.ShowPopupAsync(record));
  EXPECT_FALSE(popups_.ShowMessageAsync(1056));
  popups_.SetPopupResult(kPopupYes);
  EXPECT_FALSE(popups_.ShowPopupAsync(record)) << "still closing";
  ui_.Advance(std::chrono::milliseconds(kPopupGapMs));
  EXPECT_EQ(sink_.Popups().size(), 1u);

  std::vector<std::pair<int32_t, int32_t>> got;
  // The context is handed back as the first callback argument, so answering No gives the pair {5,
  // kPopupNo}.
  record.context = 5;
  record.callback = [&](int32_t context, int32_t answer) { got.emplace_back(context, answer); };
  ASSERT_TRUE(popups_.ShowPopupAsync(record));
  popups_.SetPopupResult(kPopupNo);
  EXPECT_EQ(got, (std::vector<std::pair<int32_t, int32_t>>{{5, kPopupNo}}));

  ui_.Advance(std::chrono::milliseconds(kPopupGapMs));
  ASSERT_TRUE(popups_.ShowPopupAsync(record));
  // The record is on the page at this point, yet its callback is not run: got keeps the one entry
  // from the earlier answer.
  popups_.ReleasePopups();
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(calls, 0);
}

TEST_F(PagePopupsTest, APageThatGoesAwayEndsItsPopupAndTheNextWaitsForTheNewPage) {
  int32_t first = 0;
  int32_t second = 0;
  popups_.ShowPopupText("one", IDS_OK, kNoButton, kNoButton, kNoButton, [&](int32_t a) { first = a; });
  popups_.ShowPopupText("two", IDS_OK, kNoButton, kNoButton, kNoButton, [&](int32_t a) { second = a; });
  // The popup on the page went with it and is answered with close, while the queued "two" is kept
  // for the next page.
  popups_.OnPageGone();
  EXPECT_EQ(first, kPopupClose);
  ui_.Advance(1s);
  EXPECT_EQ(sink_.Popups().size(), 1u);
  popups_.SetPopupResult(kPopupYes);  // no popup is shown: ignored
  EXPECT_EQ(second, 0);
  // The gap ran out during the second above, so the kept question is shown inside this call, with
  // no further Advance.
  popups_.OnPageReady();
  ASSERT_EQ(sink_.Popups().size(), 2u);
  popups_.SetPopupResult(kPopupYes);
  EXPECT_EQ(second, kPopupYes);
}

}  // namespace
}  // namespace page
