// A store or database the scan cannot read gives nothing and says so in the
// cleaner's log, with its path and why: a history store without its reader,
// a damaged one, one its reader does not finish in time, cannot start for or
// fails on; a browser database
// that stays locked through its wait, named once in a scan however many of
// its tables the scan reads.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "cleaner/cleaner_log.h"
#include "cleaner/sqlite_db.h"
#include "item_scan_fixture.h"
#include "log_lines.h"
#include "platform/special_folders.h"
#include "platform/url_cache.h"
#include "support/browser_db.h"
#include "support/index_dat.h"

namespace {

using namespace std::chrono_literals;

// Public: the cases lay their stores through it.
class UnreadableStoreTest : public ItemScanTest {
 public:
  using ItemScanTest::root;
  using ItemScanTest::store;

 protected:
  void SetUp() override {
    store.Init();
    tydra::InstallLibraryLog(&log);
  }
  void TearDown() override {
    tydra::InstallLibraryLog(nullptr);
    plat::SetUrlCacheReaderName(readerName);
    plat::SetUrlCacheReadTime(readTime);
    tydra::SetDefaultBusyTimeout(tydra::kBusyTimeoutMs);
  }

 public:
  std::wstring HistoryStore() const {
    return plat::SpecialFolderPath(plat::CSIDL_HISTORY).value_or(L"") + L"\\History.IE5\\index.dat";
  }
  std::wstring OperaHistory() const { return store.folders().roaming + L"\\Opera Software\\Opera Stable\\History"; }

 protected:

  tydra::CleanerLog log{L"C:\\log"};
  const std::string readerName = plat::SetUrlCacheReaderName("url_cache_reader");
  const std::chrono::milliseconds readTime = plat::SetUrlCacheReadTime(plat::kUrlCacheReadTime);
};

struct Case {
  const char* name;
  std::function<void(UnreadableStoreTest&)> lay;  // the unreadable store, and what makes it so
  std::vector<int> items;                          // scanned in one scan
  std::function<std::vector<std::wstring>(UnreadableStoreTest&)> line;  // what its one log line holds
};

void layHistory(UnreadableStoreTest& t, const std::string& bytes) {
  t.root.AddFile(t.HistoryStore(), bytes);
}
std::string soundHistory() {
  testing_support::IndexDat history;
  history.wine = true;
  history.entries = {{"Visited: alice@http://a.example/", "", 0xFF, false}};
  return testing_support::BuildIndexDat(history);
}

const Case kCases[] = {
    {"ReaderMissing",
     [](UnreadableStoreTest& t) {
       layHistory(t, soundHistory());
       plat::SetUrlCacheReaderName("no_such_reader");
     },
     {8}, [](UnreadableStoreTest&) { return std::vector<std::wstring>{L"Item 8 finds nothing", L"no_such_reader"}; }},
    {"Damaged", [](UnreadableStoreTest& t) { layHistory(t, "not a store at all"); }, {8},
     [](UnreadableStoreTest& t) {
       return std::vector<std::wstring>{t.HistoryStore(), L"skipped as damaged", L"not an Internet cache store"};
     }},
    {"ReaderOutOfTime",
     [](UnreadableStoreTest& t) {
       layHistory(t, testing_support::FoundStore("index-dat-endless.dat"));
       plat::SetUrlCacheReadTime(300ms);
     },
     {8},
     [](UnreadableStoreTest& t) {
       return std::vector<std::wstring>{t.HistoryStore(), L"not read", L"did not finish"};
     }},
    {"ReaderCannotStart",
     [](UnreadableStoreTest& t) {
       layHistory(t, soundHistory());
       plat::SetUrlCacheReaderName("unstartable_store_reader");
     },
     {8},
     [](UnreadableStoreTest& t) {
       return std::vector<std::wstring>{t.HistoryStore(), L"not read", L"could not start"};
     }},
    {"ReaderFails",
     [](UnreadableStoreTest& t) {
       layHistory(t, soundHistory());
       plat::SetUrlCacheReaderName("failing_store_reader");
     },
     {8},
     [](UnreadableStoreTest& t) {
       return std::vector<std::wstring>{t.HistoryStore(), L"not read", L"ended with code 1"};
     }},
    {"DatabaseLocked",
     [](UnreadableStoreTest& t) {
       testing_support::WriteDatabase(t.root.temp().Host(t.OperaHistory()),
                                      std::string(testing_support::kChromiumHistorySchema) +
                                          "INSERT INTO urls VALUES(4,'http://o/',NULL,1,0,0,0);"
                                          "INSERT INTO segments VALUES(9,'http://o/',4);");
       tydra::SetDefaultBusyTimeout(200);
     },
     {15, 16},  // its history and its typed addresses: two tables of one database
     [](UnreadableStoreTest& t) {
       return std::vector<std::wstring>{t.OperaHistory(), L"stayed locked", L"SQLITE_BUSY"};
     }},
};

class UnreadableStore : public UnreadableStoreTest, public ::testing::WithParamInterface<Case> {};

TEST_P(UnreadableStore, GivesNothingAndIsNamedOnceInTheLogWithWhy) {
  const Case& c = GetParam();
  c.lay(*this);
  std::unique_ptr<testing_support::LockedDatabase> lock;
  if (plat::FileExists(OperaHistory())) lock = std::make_unique<testing_support::LockedDatabase>(root.temp().Host(OperaHistory()));
  store.ClearResults();
  for (int id : c.items) store.ScanItem(id);
  lock.reset();
  for (const auto& item : store.Results(1)) {
    EXPECT_NE(item->kind, tydra::kUrlCacheEntry) << "a visit of the store";
    EXPECT_NE(item->kind, tydra::kDatabaseRow) << "a row of the database";
  }
  const auto lines = testing_support::CleanerLogLines(L"C:\\log");
  EXPECT_EQ(testing_support::LinesWith(lines, c.line(*this)).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Stores, UnreadableStore, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
