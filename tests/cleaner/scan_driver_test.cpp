// The category passes: which items each scans, in which order and at which
// percent, what the found counts become, and when the host is asked about
// running browsers.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "cleaner/privacy_items.h"
#include "cleaner/tydra_app.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "progress_recorder.h"
#include "support/cleaner_root.h"
#include "support/fake_process_table.h"

using testing_support::CleanerRoot;

namespace {

using Scanned = std::vector<std::pair<int, int>>;  // item id, percent when it ran

// Scanners are plain functions that get only the store and the item id, so they reach the running
// test's app and cancel flags through these pointers.
tydra::CTydraApp* runningApp = nullptr;
tydra::CancelFlags* runningCancel = nullptr;
Scanned scanned;
std::vector<int> questions;
char answer = 0;

// Every item finds one trace of its own.
void FindOne(tydra::CPPGlobalFunction& store, int id) {
  // Reads the percent at the moment the item runs, which is what the expected pairs compare.
  scanned.emplace_back(id, runningApp->scan().percent);
  // The id makes each path different, so the traces of two items cannot be taken for the same one.
  store.AddItem(tydra::kFileItem, id, L"C:\\trace\\" + std::to_wstring(id), L"", plat::HiveId::CurrentUser, 0, true,
                1, L"");
}

char Ask(int reason) {
  questions.push_back(reason);
  return answer;
}

class ScanDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runningApp = &app;
    runningCancel = &cancel;
    scanned.clear();
    questions.clear();
    answer = 0;
    app.InitInstance();
    // Start from every option off (the first start wrote the defaults).
    plat::Root().registry().DeleteKey(plat::HiveId::CurrentUser, tydra::OptionsKey(tydra::kOptionsSection));
    // Replaces the scanner of every item id, so the passes here exercise only order, percents and
    // counts, never a real search.
    for (int id = 0; id < tydra::kItemCount; ++id) app.store().SetScanner(id, &FindOne);
  }
  // app is a member of this fixture and dies with it, so the pointers must not outlive the test.
  void TearDown() override {
    runningApp = nullptr;
    runningCancel = nullptr;
  }
  // Switches items on through their registry options, the same way a user's settings reach the
  // scan.
  void On(std::initializer_list<int> ids) {
    for (int id : ids) root.SetOption(tydra::FindItem(id)->optionKey, 1);
  }
  void Scan(int mask) { app.ScanCategories(&testing_support::ProgressRecorder::Progress, &Ask, mask); }

  CleanerRoot root;
  testing_support::FakeProcessTableScope processes;
  tydra::CancelFlags cancel;
  tydra::CTydraApp app{cancel};
  testing_support::ProgressRecorder recorder;
};

// options lists what is switched on, in no special order; expected is the order in which the pass
// runs the items. An option can be on and still scan nothing.
struct PassCase {
  const char* name;
  int category;
  std::vector<int> options;
  Scanned expected;
  int finalPercent;
};

// A pass with an option of its own on ends at 100 even if nothing is scanned, as with 78 and 79,
// while a pass with none stays at 0. Items 106 and 124 are both never scanned, yet 106 counts as
// an option of its pass (100) and 124 does not (0). The percent may also go down: item 10 runs at
// 18 and then item 58 at 10.
const PassCase kPassCases[] = {
    {"NetscapeAndFlash", 1, {11, 12, 13, 94}, {{11, 0}, {12, 25}, {13, 25}, {94, 30}}, 100},
    {"SecondIeGroupFallsBackInPercent", 1, {10, 58}, {{10, 18}, {58, 10}}, 100},
    {"EveryJunkItem",
     2,
     {77, 78, 79, 81, 82, 83, 84, 95, 96, 98, 99, 100, 101, 143},
     {{77, 10}, {81, 20}, {82, 30}, {83, 40}, {84, 40}, {95, 50}, {96, 60}, {98, 70}, {99, 80}, {100, 80},
      {101, 90}, {143, 90}},
     100},
    {"JunkOptionsThatScanNothing", 2, {78, 79}, {}, 100},
    {"NoJunkOptionLeavesThePercent", 2, {}, {}, 0},
    {"RecycleBinComesLast", 4, {2, 0, 6}, {{0, 10}, {6, 35}, {2, 90}}, 100},
    {"OnlyTheRecycleBin", 4, {2}, {{2, 90}}, 100},
    {"ThumbnailCacheIsNeverScanned", 4, {106}, {}, 100},
    {"OfficeAndPrograms", 8, {54, 126, 134}, {{54, 10}, {126, 60}}, 100},
    {"OnlyTheLastMessenger", 8, {142}, {{142, 100}}, 100},
    {"FlashProgramIsNeverScanned", 8, {124}, {}, 0},
};

class PassTest : public ScanDriverTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassTest, ScansItsItemsInOrderAtTheirPercent) {
  const PassCase& c = GetParam();
  for (int id : c.options) On({id});
  Scan(c.category);
  EXPECT_EQ(scanned, c.expected);
  EXPECT_EQ(app.scan().percent, c.finalPercent);
  // FindOne adds one trace per item, so the found count must equal the number of items that ran.
  // CategoryIndex turns the category bit into the array position, for example 1 into 0 and 2 into
  // 1.
  EXPECT_EQ(app.scan().foundCount[tydra::CategoryIndex(c.category)], static_cast<int>(c.expected.size()));
  EXPECT_TRUE(questions.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PassTest, ::testing::ValuesIn(kPassCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same browser runs through three scans: with no option on it is neither asked about nor
// closed, with a refusal the pass scans nothing, and with consent the browser is ended and item 18
// runs.
TEST_F(ScanDriverTest, ABrowserRunningIsAskedAboutOnlyWhenThePassWillScan) {
  processes->Add(L"FIREFOX.EXE");
  Scan(1);  // no Internet option on
  EXPECT_TRUE(questions.empty());
  EXPECT_EQ(processes->Running(), std::vector<std::wstring>{L"FIREFOX.EXE"});

  On({18});
  Scan(1);  // refused: nothing scanned, the percent untouched, the pass still reported done
  EXPECT_EQ(questions, std::vector<int>{TYDRA_ASK_FROM_SCAN});
  EXPECT_TRUE(scanned.empty());
  EXPECT_EQ(app.scan().percent, 0);
  EXPECT_EQ(app.scan().foundCount[0], 0);
  ASSERT_FALSE(recorder.calls.empty());
  // The pass reports 100 to the host although the app's own percent stayed at 0 after the refusal.
  EXPECT_EQ(recorder.calls.back(), (testing_support::ProgressCall{TYDRA_SCAN_CATEGORY_DONE, 0, L"", 100, 0, 1}));
  EXPECT_EQ(processes->Running(), std::vector<std::wstring>{L"FIREFOX.EXE"});

  answer = 1;
  Scan(1);  // allowed: the browser is ended first
  EXPECT_TRUE(processes->Running().empty());
  EXPECT_EQ(scanned, (Scanned{{18, 0}}));
}

// A browser that is not looked for does not hold up the scan, even though closing browsers would
// end it.
TEST_F(ScanDriverTest, SeaMonkeyAloneIsNotAskedAbout) {
  processes->Add(L"seamonkey.exe");
  On({18});
  Scan(1);
  EXPECT_TRUE(questions.empty());
  EXPECT_EQ(scanned, (Scanned{{18, 0}}));
}

TEST_F(ScanDriverTest, ACancelSkipsTheRestOfThePassButKeepsWhatWasFound) {
  On({77, 81, 82, 0});
  // The cancel lands while item 81 runs: 82 and the Windows pass are skipped.
  app.store().SetScanner(81, [](tydra::CPPGlobalFunction& store, int id) {
    // The trace is added before the cancel is set, which is why item 81 still counts among the two
    // found.
    FindOne(store, id);
    // The app was built on these same flags, so the pass sees the change once this scanner
    // returns.
    runningCancel->scan = 1;
  });
  // Two categories in one call: the cancel has to stop both the rest of the junk pass and the
  // whole Windows pass.
  Scan(2 | 4);
  EXPECT_EQ(scanned, (Scanned{{77, 10}, {81, 20}}));
  EXPECT_EQ(app.scan().foundCount[1], 2);
  EXPECT_EQ(app.scan().percent, 100);  // the pass still ran through its steps
  EXPECT_EQ(recorder.calls.back().status, TYDRA_SCAN_CANCELLED);
}

}  // namespace
