// The application object's scan and clean with item scanners in place: what
// a scan reports and keeps, how a cancel inside a pass ends it, and what
// the next clean and scan see of the results.
#include <gtest/gtest.h>

#include "cleaner/tydra_app.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/restore_point.h"
#include "progress_recorder.h"
#include "support/cleaner_root.h"

using testing_support::CleanerRoot;

namespace {

using Call = testing_support::ProgressCall;
constexpr auto Record = &testing_support::ProgressRecorder::Progress;

tydra::CancelFlags* cancelFlags = nullptr;
std::vector<int> scannedIds;

// Item 77 finds two temporary files; item 81 finds one log; item 0 cancels.
void FindTemporaryFiles(tydra::CPPGlobalFunction& store, int id) {
  scannedIds.push_back(id);
  store.AddItem(tydra::kFileItem, id, L"C:\\windows\\temp\\a.tmp", L"", plat::HiveId::CurrentUser, 0, true, 3, L"");
  store.AddItem(tydra::kFileItem, id, L"C:\\windows\\temp\\b.tmp", L"", plat::HiveId::CurrentUser, 0, true, 4, L"");
}
void FindLog(tydra::CPPGlobalFunction& store, int id) {
  scannedIds.push_back(id);
  store.AddItem(tydra::kFileItem, id, L"C:\\windows\\setupact.log", L"", plat::HiveId::CurrentUser, 0, true, 5, L"");
}
void CancelHere(tydra::CPPGlobalFunction&, int id) {
  scannedIds.push_back(id);
  cancelFlags->scan = 1;
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cancelFlags = &cancel;
    scannedIds.clear();
    plat::SetRestorePoints(std::make_shared<NoPoints>());
    app.InitInstance();
    app.store().SetScanner(77, &FindTemporaryFiles);
    app.store().SetScanner(81, &FindLog);
    app.store().SetScanner(0, &CancelHere);
    for (const wchar_t* key : {L"jfTempFile", L"jfReportLogFile", L"wDochis", L"wRuncmdhis"}) root.SetOption(key, 1);
  }
  void TearDown() override {
    plat::SetRestorePoints(nullptr);
    cancelFlags = nullptr;
  }
  struct NoPoints : plat::RestorePoints {
    bool Available() const override { return false; }
    std::optional<int64_t> Begin(std::wstring_view) override { return std::nullopt; }
    bool End(int64_t) override { return false; }
    bool Remove(int64_t) override { return false; }
  };

  CleanerRoot root;
  tydra::CancelFlags cancel;
  tydra::CTydraApp app{cancel};
  testing_support::ProgressRecorder recorder;
  std::vector<Call>& recorded = recorder.calls;
};

}  // namespace

TEST_F(AppTest, InitInstanceMakesTheApplicationDataFolder) {
  const std::wstring folder = L"C:\\users\\" + plat::Root().userName() + L"\\AppData\\Roaming\\Sorvan\\Tydra";
  EXPECT_EQ(app.appDataFolder(), folder);
  EXPECT_TRUE(plat::DirectoryExists(folder));
}

TEST_F(AppTest, AScanReportsEachFindingInItsCategoryAndKeepsItForTheClean) {
  app.ScanCategories(Record, nullptr, 2);
  const std::vector<Call> expected = {
      {TYDRA_SCAN_CATEGORY_STARTED, 0, L"", 0, 0, 2},
      {TYDRA_SCAN_ITEM_FOUND, 1, L"C:\\windows\\temp\\a.tmp", 10, 3, 2},
      {TYDRA_SCAN_ITEM_FOUND, 1, L"C:\\windows\\temp\\b.tmp", 10, 4, 2},
      {TYDRA_SCAN_ITEM_FOUND, 1, L"C:\\windows\\setupact.log", 20, 5, 2},
      {TYDRA_SCAN_CATEGORY_DONE, 0, L"", 100, 0, 2},
      {TYDRA_SCAN_CATEGORY_DONE, 0, L"", 100, 0, 2},
  };
  EXPECT_EQ(recorded, expected);
  EXPECT_EQ(app.scan().foundCount, (std::array<int, 4>{0, 3, 0, 0}));
  EXPECT_EQ(app.store().Results(2).size(), 3u);
  // A scan of another category keeps the counts of this one but not its results.
  app.ScanCategories(Record, nullptr, 1);
  EXPECT_EQ(app.scan().foundCount, (std::array<int, 4>{0, 3, 0, 0}));
  EXPECT_TRUE(app.store().Results(2).empty());
}

TEST_F(AppTest, ACancelInsideAPassSkipsItsRemainingItemsAndTheLaterCategories) {
  // Item 0 (category 4) cancels: item 3 after it is skipped, category 8 never starts.
  app.store().SetScanner(3, &FindLog);
  app.ScanCategories(Record, nullptr, 2 | 4 | 8);
  EXPECT_EQ(scannedIds, (std::vector<int>{77, 81, 0}));
  ASSERT_GE(recorded.size(), 2u);
  EXPECT_EQ(recorded[recorded.size() - 2], (Call{TYDRA_SCAN_CATEGORY_DONE, 0, L"", 100, 0, 4}));
  EXPECT_EQ(recorded.back(), (Call{TYDRA_SCAN_CANCELLED, 0, L"", 100, 0, 4}));
  EXPECT_EQ(cancel.scan, 0);
  EXPECT_EQ(app.store().Results(2).size(), 3u);  // what was found before the cancel stays
}

TEST_F(AppTest, ACleanPassesOverCategoriesWithoutFindingsAndEndsWithTheLastPassCount) {
  app.ScanCategories(Record, nullptr, 2);
  recorded.clear();
  app.CleanCategories(Record, nullptr, 1 | 2 | 4);
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(recorded.front(), (Call{TYDRA_CLEAN_STARTED, 0, L"", 0, 0, 7}));
  EXPECT_EQ(recorded.back(), (Call{TYDRA_CLEAN_FINISHED, 0, L"", 100, 0, 7}));
  // The clean works on the results as they stand.
  EXPECT_EQ(app.store().Results(2).size(), 3u);
}
