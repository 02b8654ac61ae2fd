// The item store: options from and to the registry, AddItem's filters, size
// rules and filing, the dispatcher's shared stores and cancel, and the
// folders Init fills.
#include <gtest/gtest.h>

#include "cleaner/global_function.h"
#include "cleaner/privacy_items.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "progress_recorder.h"
#include "support/cleaner_root.h"

using testing_support::CleanerRoot;

namespace {

using Found = testing_support::ProgressCall;

// A scanner is a plain function and cannot carry state of its own, so the ids it is called with
// are collected here. SetUp empties the list for each test.
std::vector<int> scanned;
void RecordScan(tydra::CPPGlobalFunction&, int id) { scanned.push_back(id); }

// A store with its scan state, cancel flags and a recorder of progress calls, on an empty machine
// root. The tests change the flags and read the counters from outside, which works because the
// store uses the very objects it was given.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scanned.clear();
    store.SetCallbacks(&testing_support::ProgressRecorder::Progress, nullptr);
    // Arbitrary but recognisable: the expected progress calls below carry this 42 and this 4,
    // which shows that the store passes the current state on.
    scan.percent = 42;
    scan.currentCategory = 4;
  }
  // Adds a file result with a caller's size of 7. The test files are 10 and 20 bytes long, so a
  // reported 7 means that the caller's size was kept, and another number that the store measured.
  void AddFile(int id, const std::wstring& path, const std::wstring& valueName = L"", bool sizeGiven = false,
               double size = 7) {
    store.AddItem(tydra::kFileItem, id, path, valueName, plat::HiveId::CurrentUser, 0, sizeGiven, size, L"");
  }

  // The order of these members matters: the root has to exist before the store, the store is built
  // from scan and cancel, and calls refers into the recorder.
  CleanerRoot root;
  tydra::CTydraScan scan;
  tydra::CancelFlags cancel;
  tydra::CPPGlobalFunction store{scan, cancel};
  testing_support::ProgressRecorder recorder;
  std::vector<Found>& calls = recorder.calls;
};

}  // namespace

// Ids run from 0 to 150, and FindItem gives null on either side of that range. The four ids in
// category 0 and the 147 in the others add up to the 151 rows.
TEST(ItemTable, HasItsRowsAndCategories) {
  EXPECT_STREQ(tydra::FindItem(0)->optionKey, L"wDochis");
  EXPECT_STREQ(tydra::FindItem(150)->optionKey, L"msofficeothertool_2013");
  EXPECT_EQ(tydra::FindItem(151), nullptr);
  EXPECT_EQ(tydra::FindItem(-1), nullptr);
  // Categories are 1, 2, 4 and 8, with 0 for none, so nine slots let the category itself be the
  // index.
  int perCategory[9] = {};
  for (int id = 0; id < tydra::kItemCount; ++id) ++perCategory[tydra::GetItemCategory(id)];
  EXPECT_EQ(perCategory[0], 4);  // 80, 97, 102, 103
  EXPECT_EQ(perCategory[1] + perCategory[2] + perCategory[4] + perCategory[8], 147);
  for (int id : {80, 97, 102, 103}) EXPECT_EQ(tydra::GetItemCategory(id), 0);
  EXPECT_STREQ(tydra::FindItem(63)->displayKey, L"IDS_OFFICE_RECENT_FOLDER");
  EXPECT_STREQ(tydra::FindItem(11)->displayKey, tydra::FindItem(138)->displayKey);
}

TEST_F(StoreTest, OptionsComeFromTheRegistryAndAMissingOneIsOff) {
  store.Init();
  // Init switches every item on. This is the state that LoadOptions must overwrite below, also for
  // values that are absent.
  for (int id = 0; id < tydra::kItemCount; ++id) EXPECT_EQ(store.GetOption(id), 1);
  root.SetOption(L"wDochis", 1);
  root.SetOption(L"bIecookies", 5);
  root.SetOption(L"msofficeothertool_2013", 0);
  // Taken after the options are written and before they are loaded, so that any write made by
  // LoadOptions would show as a difference.
  const std::string userReg = root.RootContents().at("user.reg");
  store.LoadOptions();
  EXPECT_EQ(store.GetOption(0), 1);
  // The number is kept as stored and not reduced to 1.
  EXPECT_EQ(store.GetOption(9), 5);
  EXPECT_EQ(store.GetOption(150), 0);
  EXPECT_EQ(store.GetOption(1), 0);  // absent: off, though Init set it on
  // An id past the end of the table reads as off instead of reaching outside it.
  EXPECT_EQ(store.GetOption(151), 0);
  EXPECT_EQ(root.RootContents().at("user.reg"), userReg);  // reading wrote nothing
}

// A read of a missing key gives 0 and must leave the registry without that key. Only the write
// creates it.
TEST_F(StoreTest, ReadingOptionsOfAMissingKeyCreatesNothingAndWritingCreatesIt) {
  EXPECT_EQ(store.ReadOptionDword(L"Other", L"x"), 0);
  EXPECT_FALSE(plat::Root().registry().KeyExists(plat::HiveId::CurrentUser, tydra::OptionsKey(L"Other")));
  EXPECT_TRUE(store.WriteOptionDword(L"Other", L"x", 3));
  EXPECT_EQ(store.ReadOptionDword(L"Other", L"x"), 3);
  // A value of another type reads as off.
  root.SetHkcuValue(tydra::OptionsKey(L"Other"), L"text", plat::RegValue::String(L"1"));
  EXPECT_EQ(store.ReadOptionDword(L"Other", L"text"), 0);
}

TEST_F(StoreTest, AddItemFilesReportsAndSizesEachResult) {
  root.AddFile(L"C:\\data\\ten.bin", std::string(10, 'x'));
  root.AddFile(L"C:\\data\\cookie.txt", std::string(20, 'x'));
  // The size reported depends on the item, on whether the path exists and on the sizeGiven flag.
  // Item 9, for example, ignores its path and measures the 20 bytes of the file its value name
  // points at, while item 58 falls back to the 10 bytes of its path when that file is missing.
  const struct {
    const char* name;
    int id;
    const wchar_t* path;
    const wchar_t* valueName;
    bool sizeGiven;
    double size;  // reported
  } cases[] = {
      {"measured", 77, L"C:\\data\\ten.bin", L"", false, 10},
      {"given", 77, L"C:\\data\\ten.bin", L"", true, 7},
      {"missing file measures 0", 77, L"C:\\data\\none.bin", L"", false, 0},
      {"a folder measures 0", 77, L"C:\\data", L"", false, 0},
      {"item 7 keeps the caller's", 7, L"C:\\data\\ten.bin", L"", false, 7},
      {"item 22 measures an existing path", 22, L"C:\\data\\ten.bin", L"", false, 10},
      {"item 56 keeps the caller's for a missing one", 56, L"C:\\data\\none.bin", L"", false, 7},
      {"item 60 below Maxthon 3 keeps the caller's", 60, L"C:\\data\\ten.bin", L"", false, 7},
      {"item 9 measures the cookie file of its value name", 9, L"C:\\data\\x.txt[@site]", L"C:\\data\\cookie.txt",
       false, 20},
      {"item 58 without such a file measures the path", 58, L"C:\\data\\ten.bin", L"C:\\data\\none.txt", false, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so the comparison also proves that one result causes exactly one
    // call.
    calls.clear();
    AddFile(c.id, c.path, c.valueName, c.sizeGiven, 7);
    EXPECT_EQ(calls, (std::vector<Found>{{TYDRA_SCAN_ITEM_FOUND, 1, c.path, 42, c.size, 4}}));
  }
  // The same item and path that reported the caller's 7 above now report the measured 10.
  store.SetMaxthonMajorVersion(3);
  calls.clear();
  AddFile(60, L"C:\\data\\ten.bin");
  EXPECT_EQ(calls.at(0).size, 10);
  // Ten cases and the extra call for item 60. Four of them belong to item 77 in category 2, the
  // other seven to items in category 1.
  EXPECT_EQ(scan.foundCounter, 11);
  EXPECT_EQ(store.Results(2).size(), 4u);  // 77 four times
  EXPECT_EQ(store.Results(1).size(), 7u);
  const auto& first = *store.Results(2)[0];
  EXPECT_EQ(first.itemId, 77);
  EXPECT_EQ(first.selected, 1);
  EXPECT_EQ(first.size, 10);
}

// Six results go in and two come out. The filter must act before the counter and the callback, or
// the count would not match what the user sees.
TEST_F(StoreTest, FilteredResultsAreNeitherFiledNorCountedNorReported) {
  store.cookieKeepList() = {L"example.com"};
  AddFile(0, L"C:\\users\\me\\Recent\\AutomaticDestinations\\x.automaticDestinations-ms");
  // The folder name is matched without regard to case, so this is dropped like the path above it.
  AddFile(0, L"C:\\users\\me\\Recent\\CUSTOMDESTINATIONS\\y");
  AddFile(13, L"C:\\profile\\example.com");
  AddFile(62, L"C:\\profile\\");  // no name: counts as kept
  // The keep list names example.com, and a sub-domain is not the same name, so this cookie is
  // still offered.
  AddFile(13, L"C:\\profile\\sub.example.com");
  AddFile(0, L"C:\\users\\me\\Recent\\a.lnk");
  EXPECT_EQ(scan.foundCounter, 2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text, L"C:\\profile\\sub.example.com");
  EXPECT_EQ(calls[1].text, L"C:\\users\\me\\Recent\\a.lnk");
}

// Categories are chosen by item id. An id in category 0 has no list to go to, so Results stays
// empty although the counter rises.
TEST_F(StoreTest, ResultsWithoutACategoryAreCountedAndReportedButKeptNowhere) {
  for (int id : {80, 97, 102, 103}) AddFile(id, L"C:\\x");
  EXPECT_EQ(scan.foundCounter, 4);
  EXPECT_EQ(calls.size(), 4u);
  for (int category : {1, 2, 4, 8}) EXPECT_TRUE(store.Results(category).empty());
}

TEST_F(StoreTest, ADatabaseRowIsItsOwnKind) {
  // Both row ids travel in one result, which therefore counts and is reported once. The report
  // shows the URL and a size of 0, while the database, table and ids wait in the result for the
  // clean.
  store.AddDatabaseRow(46, L"http://example.com/", L"C:\\History", L"urls", {42, 43});
  EXPECT_EQ(calls, (std::vector<Found>{{TYDRA_SCAN_ITEM_FOUND, 1, L"http://example.com/", 42, 0, 4}}));
  const auto& row = *store.Results(1).at(0);
  EXPECT_EQ(row.kind, tydra::kDatabaseRow);
  EXPECT_EQ(row.databasePath(), L"C:\\History");
  EXPECT_EQ(row.table(), L"urls");
  EXPECT_EQ(row.rowIds(), (std::vector<long long>{42, 43}));
  store.ClearResults();
  EXPECT_TRUE(store.Results(1).empty());
}

// A result keeps its text as it was found, whatever code points it holds:
// a registry key read from a hostile hive may hold half a surrogate pair.
TEST(PrivacyItem, KeepsEveryPathAndDetailAsGiven) {
  // The lone surrogates D800 and DFFF have no valid UTF-8 form, so a result that stored its text
  // as UTF-8 would lose them. 10FFFF is the highest code point there is.
  const std::wstring paths[] = {
      L"", L"C:\\Temp\\a.tmp", L"C:\\Temp\\\u00e9t\u00e9\\\u65e5\u672c.tmp", std::wstring(L"Software\\") + wchar_t(0xD800) + L"x",
      std::wstring(1, wchar_t(0xDFFF)), std::wstring(L"C:\\") + wchar_t(0x10FFFF)};
  for (const std::wstring& path : paths) {
    SCOPED_TRACE(plat::toUtf8(path));
    tydra::CPrivacyItem item;
    // A first path is set so that the second call has something to replace, not only an empty
    // field to fill.
    item.SetPath(L"C:\\before");
    item.SetPath(path);
    EXPECT_EQ(item.path(), path);
    EXPECT_TRUE(item.valueName().empty());
    item.SetValueName(L"value");
    item.SetExtra(path);
    // Changing the path must leave the other two fields as they are, including an extra text that
    // UTF-8 cannot carry.
    item.SetPath(L"C:\\after");  // back to a path UTF-8 carries
    EXPECT_EQ(item.path(), L"C:\\after");
    EXPECT_EQ(item.valueName(), L"value");
    EXPECT_EQ(item.extra(), path);
  }
}

// Several items read the same store, and the first one run does the work for its row. In the
// second case 56 runs, so 7, 22 and 60 are skipped, then 8, 9 and 10 run for the remaining rows.
// From Maxthon 3 on, 60, 61 and 62 run on their own.
TEST_F(StoreTest, ASharedStoreIsScannedByTheFirstItemOfItsRow) {
  for (int id = 0; id < tydra::kItemCount; ++id) store.SetScanner(id, &RecordScan);
  const struct {
    const char* name;
    int maxthon;
    std::vector<int> run, scanned;
  } cases[] = {
      {"IE 7 and IE 8 temporary files", 0, {7, 56}, {7}},
      {"every row once", 0, {56, 7, 22, 60, 8, 57, 9, 58, 62, 10, 21, 59}, {56, 8, 9, 10}},
      {"Maxthon below 3 shares", 2, {61, 8}, {61}},
      {"Maxthon 3 has its own", 3, {8, 61, 9, 62, 7, 60}, {8, 61, 9, 62, 7, 60}},
      {"other items are never shared", 0, {0, 0, 44}, {0, 0, 44}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scanned.clear();
    // Without this the row marked by item 7 in the first case would still count as done in the
    // second, and 56 would never run.
    store.ClearSharedStoreFlags();
    store.SetMaxthonMajorVersion(c.maxthon);
    for (int id : c.run) store.ScanItem(id);
    EXPECT_EQ(scanned, c.scanned);
  }
}

// The dispatcher marks a shared store before it looks at the cancel flag. Item 7 runs nothing but
// leaves its mark, so 56 is skipped even after the flag is cleared, while 0 shares no store and
// runs.
TEST_F(StoreTest, ACancelledScanRunsNoScannerButMarksTheStoresItReaches) {
  for (int id = 0; id < tydra::kItemCount; ++id) store.SetScanner(id, &RecordScan);
  cancel.scan = 1;
  for (int id : {7, 0, 44}) store.ScanItem(id);
  EXPECT_TRUE(scanned.empty());
  cancel.scan = 0;
  for (int id : {56, 0}) store.ScanItem(id);
  EXPECT_EQ(scanned, std::vector<int>{0});  // the store was marked done by 7
  // Another non-zero value stops only between categories, never an item.
  cancel.scan = 2;
  store.ScanItem(44);
  EXPECT_EQ(scanned, (std::vector<int>{0, 44}));
}

TEST_F(StoreTest, InitFillsTheFoldersOfTheMachine) {
  store.Init();
  // The user's name comes from the machine root, so the test does not depend on the account it
  // runs under.
  const std::wstring profile = L"C:\\users\\" + plat::Root().userName();
  EXPECT_EQ(store.folders().profile, profile);
  EXPECT_EQ(store.folders().roaming, profile + L"\\AppData\\Roaming");
  EXPECT_EQ(store.folders().local, profile + L"\\AppData\\Local");
  EXPECT_EQ(store.folders().windows, L"C:\\windows");
  // The drive root keeps its backslash, while the temp folder checked below must come without one.
  EXPECT_EQ(store.folders().systemDriveRoot, L"C:\\");
  EXPECT_EQ(store.folders().publicFolder, L"C:\\users\\Public");
  EXPECT_EQ(store.folders().boot, L"c:\\boot");
  EXPECT_FALSE(store.folders().temp.empty());
  EXPECT_NE(store.folders().temp.back(), L'\\');
  EXPECT_FALSE(store.is64Bit());
}

// Only the part after the last backslash is compared, without regard to case, and a path with no
// backslash is a name as a whole.
TEST(IsCookieKept, ComparesTheWholeLastName) {
  const std::vector<std::wstring> kept = {L"example.com", L"Bank.Example"};
  EXPECT_TRUE(tydra::CPPGlobalFunction::IsCookieKept(kept, L"C:\\c\\EXAMPLE.com"));
  EXPECT_TRUE(tydra::CPPGlobalFunction::IsCookieKept(kept, L"bank.example"));
  EXPECT_TRUE(tydra::CPPGlobalFunction::IsCookieKept(kept, L"C:\\c\\www.example.com"));  // "www." is no part of a site
  // The kept name appears as a folder here, but the last part is "other", so the cookie is not
  // kept.
  EXPECT_FALSE(tydra::CPPGlobalFunction::IsCookieKept(kept, L"C:\\example.com\\other"));
  // An empty last name counts as kept even when the list is empty, so a path without a file name
  // is never offered.
  EXPECT_TRUE(tydra::CPPGlobalFunction::IsCookieKept({}, L"C:\\c\\"));
  EXPECT_FALSE(tydra::CPPGlobalFunction::IsCookieKept({}, L"C:\\c\\x"));
}
