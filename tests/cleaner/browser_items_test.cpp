// The browser item scanners on a generated machine root: what each finds in
// the browsers' real files and databases, nothing of a running browser's
// databases, a scan that changes nothing, and database cleans that leave
// every database whole with the kept rows in place.
#include <gtest/gtest.h>

#include <algorithm>

#include "cleaner/browser_databases.h"
#include "cleaner/items/browser_items.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "progress_recorder.h"
#include "support/browser_db.h"
#include "support/cleaner_root.h"
#include "support/fake_process_table.h"
#include "support/index_dat.h"
#include "cleaner/cleaner_log.h"
#include "cleaner/cleaning_process.h"
#include "log_lines.h"
#include "platform/files.h"
#include "platform/url_cache.h"

namespace fs = std::filesystem;
using testing_support::CleanerRoot;
using testing_support::QueryRows;
using testing_support::WriteDatabase;

namespace {

class BrowserItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store.Init();
    store.SetCallbacks(&testing_support::ProgressRecorder::Progress, nullptr);
    roaming = store.folders().roaming;
    local = store.folders().local;
  }
  fs::path host(const std::wstring& path) { return root.temp().Host(path); }
  void file(const std::wstring& path, const std::string& bytes = "x") { root.AddFile(path, bytes); }

  // The results of the items, each "<id> <R|L|P>\<rest of its path>" (or
  // "<id> row <text> <ids>" for database rows), folded to lower case.
  std::vector<std::string> scan(std::initializer_list<int> ids) {
    store.ClearResults();
    store.ClearSharedStoreFlags();
    for (int id : ids) store.ScanItem(id);
    std::vector<std::string> out;
    for (const auto& item : store.Results(1)) out.push_back(describe(*item));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string describe(const tydra::CPrivacyItem& item) {
    std::string text = std::to_string(item.itemId) + " ";
    if (item.kind == tydra::kDatabaseRow) {
      text += "row " + plat::toUtf8(item.path());
      for (long long id : item.rowIds()) text += " " + std::to_string(id);
      return text;
    }
    std::wstring path = item.path();
    for (const auto& [prefix, letter] : {std::pair{roaming, L"R"}, std::pair{local, L"L"},
                                         std::pair{store.folders().programFiles, L"P"},
                                         std::pair{store.folders().commonAppData, L"C"}})
      if (plat::foldCase(path).rfind(plat::foldCase(prefix), 0) == 0) path = letter + path.substr(prefix.size());
    return text + plat::toUtf8(plat::foldCase(path));
  }

  // Internet Explorer's cache, cookie and history stores as Wine's wininet
  // keeps them, each with an entry whose file (or visit) a scan reports.
  void LayInternetExplorerStores() {
    cache = plat::SpecialFolderPath(plat::CSIDL_INTERNET_CACHE).value_or(L"");
    cookies = plat::SpecialFolderPath(plat::CSIDL_COOKIES).value_or(L"");
    history = plat::SpecialFolderPath(plat::CSIDL_HISTORY).value_or(L"");
    ASSERT_FALSE(cache.empty() || cookies.empty() || history.empty());
    testing_support::IndexDat content;
    content.wine = true;
    content.directories = {"AB12CD34"};
    content.entries = {{"http://a.example/page.htm", "page[1].htm", 0, false},
                       {"http://a.example/nofile", "", 0xFF, false}};
    file(cache + L"\\Content.IE5\\index.dat", testing_support::BuildIndexDat(content));
    file(cache + L"\\Content.IE5\\AB12CD34\\page[1].htm");
    testing_support::IndexDat cookieStore;
    cookieStore.wine = true;
    cookieStore.entries = {{"Cookie:alice@tracker.net/", "alice@tracker[1].txt", 0xFF, true},
                           {"Cookie:alice@google.com/", "alice@google[1].txt", 0xFF, true}};
    file(cookies + L"\\index.dat", testing_support::BuildIndexDat(cookieStore));
    file(cookies + L"\\alice@tracker[1].txt", "id\nv\ntracker.net/\n");
    file(cookies + L"\\alice@google[1].txt", "NID\nv\ngoogle.com/\n");
    WriteHistory({{"Visited: alice@http://a.example/", "", 0xFF, false},
                  {"Visited: alice@http://b.example/page", "", 0xFF, false}});
    file(history + L"\\History.IE5\\MSHist012012\\container.dat");
  }
  void WriteHistory(const std::vector<testing_support::IndexDatEntry>& entries) {
    testing_support::IndexDat historyStore;
    historyStore.wine = true;
    historyStore.entries = entries;
    root.AddFile(history + L"\\History.IE5\\index.dat", testing_support::BuildIndexDat(historyStore));
  }
  // The URLs of a store's entries.
  static std::vector<std::string> urls(const std::wstring& index) {
    std::vector<std::string> out;
    const plat::UrlCacheRead read = plat::TryReadUrlCacheStore(index);
    if (read.status != plat::UrlCacheStatus::kDone) return std::vector<std::string>{"unreadable"};
    for (const auto& entry : read.entries) out.push_back(plat::toUtf8(entry.url));
    return out;
  }

  CleanerRoot root;
  std::wstring cache, cookies, history;
  testing_support::FakeProcessTableScope processes;
  tydra::CTydraScan scanState;
  tydra::CancelFlags cancel;
  tydra::CPPGlobalFunction store{scanState, cancel};
  testing_support::ProgressRecorder recorder;
  std::wstring roaming, local;
};

const std::string kPlaces = std::string(testing_support::kFirefoxPlacesSchema) +
                            "INSERT INTO moz_places(id,url,visit_count) VALUES(1,'http://seen/',1);"
                            "INSERT INTO moz_places(id,url,visit_count) VALUES(2,'http://marked/',4);"
                            "INSERT INTO moz_bookmarks(id,type,fk,parent) VALUES(1,1,2,0);";

}  // namespace

TEST_F(BrowserItemsTest, FirefoxAndNetscapeItemsReadEveryProfile) {
  const std::wstring profiles = roaming + L"\\Mozilla\\Firefox\\Profiles";
  file(profiles + L"\\a.default\\history.dat");
  WriteDatabase(host(profiles + L"\\a.default\\places.sqlite"), kPlaces, /*wal=*/true);
  WriteDatabase(host(profiles + L"\\a.default\\downloads.sqlite"),
                std::string(testing_support::kFirefoxDownloadsSchema) +
                    "INSERT INTO moz_downloads(id,name) VALUES(3,'setup.exe');");
  WriteDatabase(host(profiles + L"\\a.default\\cookies.sqlite"),
                std::string(testing_support::kFirefoxCookiesSchema) +
                    "INSERT INTO moz_cookies(id,name,host) VALUES(5,'n','.new.org');"
                    "INSERT INTO moz_cookies(id,name,host) VALUES(6,'n','.google.com');");
  WriteDatabase(host(profiles + L"\\b.old\\cookies.sqlite"),
                std::string(testing_support::kFirefoxCookiesOldSchema) +
                    "INSERT INTO moz_cookies VALUES(7,'n','1.2','.old.org','/',0,0,0,0);");
  file(profiles + L"\\b.old\\cookies.txt");
  file(local + L"\\Mozilla\\Firefox\\Profiles\\a.default\\OfflineCache\\index.sqlite");
  file(local + L"\\Mozilla\\Firefox\\Profiles\\a.default\\OfflineCache\\index.sqlite-journal");
  file(roaming + L"\\Mozilla\\Profiles\\default\\x.slt\\cookies.txt",
       ".net.org\tTRUE\t/\tFALSE\t0\tn\tv\n.yahoo.com\tTRUE\t/\tFALSE\t0\tn\tv\n");
  file(roaming + L"\\Mozilla\\Profiles\\default\\x.slt\\history.dat");
  file(roaming + L"\\Netscape\\NSB\\Profiles\\n\\cache\\c1.dat");

  const std::vector<std::string> expected{
      "11 r\\netscape\\nsb\\profiles\\n\\cache\\c1.dat",
      "12 r\\mozilla\\profiles\\default\\x.slt\\history.dat",
      "13 net.org",
      "18 r\\mozilla\\firefox\\profiles\\a.default\\history.dat",
      "18 row http://seen/ 1",
      "18 row setup.exe 3",
      "20 l\\mozilla\\firefox\\profiles\\a.default\\offlinecache\\index.sqlite",
      "20 l\\mozilla\\firefox\\profiles\\a.default\\offlinecache\\index.sqlite-journal",
      "20 r\\mozilla\\firefox\\profiles\\b.old\\cookies.txt",
      "20 row new.org 5",
      "20 row old.org 7"};
  EXPECT_EQ(scan({11, 12, 13, 18, 20}), expected);

  processes->Add(L"FireFox.exe");  // its databases are not read while it runs
  std::vector<std::string> files;
  std::copy_if(expected.begin(), expected.end(), std::back_inserter(files),
               [](const std::string& line) { return line.find(" row ") == std::string::npos; });
  EXPECT_EQ(scan({11, 12, 13, 18, 20}), files);
}

TEST_F(BrowserItemsTest, ChromeAndOperaItems) {
  const std::wstring chrome = local + L"\\Google\\Chrome\\User Data\\Default";
  WriteDatabase(host(chrome + L"\\History"), std::string(testing_support::kChromiumHistorySchema) +
                                                 "INSERT INTO urls VALUES(1,'http://c/',NULL,1,0,0,0);");
  WriteDatabase(host(chrome + L"\\Cookies"), std::string(testing_support::kChromiumCookiesSchema) +
                                                 "INSERT INTO cookies VALUES(1,'.c.com','','n','v','',0,'/',0,0,0,0,0,0,0,0,0,0);");
  file(chrome + L"\\History-journal", "");  // a journal goes only with its database
  file(chrome + L"\\Login Data-journal", "never offered");
  file(chrome + L"\\Archived History");
  file(chrome + L"\\Archived History-journal");
  file(chrome + L"\\Current Session");
  file(chrome + L"\\Visited Links");
  file(chrome + L"\\History Index 2012-05");
  WriteDatabase(host(chrome + L"\\Top Sites"), std::string(testing_support::kChromiumTopSitesSchema) +
                                                   "INSERT INTO thumbnails(url,url_rank) VALUES('http://c/',0);");
  file(chrome + L"\\Web Data");
  file(chrome + L"\\Web Data-journal");
  file(chrome + L"\\Local Storage\\http_c.com_0.localstorage");
  file(chrome + L"\\Local Storage\\http_c.com_0.localstorage-journal");
  file(chrome + L"\\Local Storage\\notes.txt");
  const std::wstring opera = roaming + L"\\Opera Software\\Opera Stable";
  WriteDatabase(host(opera + L"\\History"), std::string(testing_support::kChromiumHistorySchema) +
                                                "INSERT INTO urls VALUES(4,'http://o/',NULL,1,0,0,0);"
                                                "INSERT INTO segments VALUES(9,'http://o/',4);");
  file(opera + L"\\session.db");
  file(roaming + L"\\Opera\\Opera\\typed_history.xml");

  EXPECT_EQ(scan({15, 16, 45, 46, 47, 93}),
            (std::vector<std::string>{
                "15 r\\opera software\\opera stable\\session.db", "15 row http://o/ 4",
                "16 r\\opera\\opera\\typed_history.xml", "16 row http://o/ 9",
                "45 l\\google\\chrome\\user data\\default\\local storage\\http_c.com_0.localstorage",
                "45 l\\google\\chrome\\user data\\default\\local storage\\http_c.com_0.localstorage-journal",
                "45 row c.com 1", "46 l\\google\\chrome\\user data\\default\\archived history",
                "46 l\\google\\chrome\\user data\\default\\archived history-journal",
                "46 l\\google\\chrome\\user data\\default\\current session", "46 row http://c/ 1",
                "47 l\\google\\chrome\\user data\\default\\visited links",
                "93 l\\google\\chrome\\user data\\default\\history index 2012-05",
                "93 l\\google\\chrome\\user data\\default\\top sites",
                "93 l\\google\\chrome\\user data\\default\\web data",
                "93 l\\google\\chrome\\user data\\default\\web data-journal"}));
}

TEST_F(BrowserItemsTest, SafariAndMaxthonItems) {
  const std::wstring safari = roaming + L"\\Apple Computer\\Safari";
  file(safari + L"\\Cookies\\Cookies.plist",
       "<?xml version=\"1.0\"?><plist><array><dict><key>Domain</key><string>.s.com</string></dict>"
       "<dict><key>Domain</key><string>.google.com</string></dict></array></plist>");
  file(safari + L"\\Cookies\\Cookies.binarycookies");
  WriteDatabase(host(local + L"\\Apple Computer\\Safari\\Cache.db"),
                std::string(testing_support::kSafariCacheSchema) +
                    "INSERT INTO cfurl_cache_response(entry_ID,request_key) VALUES(2,'http://s/x.js');");
  WriteDatabase(host(roaming + L"\\Maxthon3\\Users\\guest\\Cookie\\Cookie.dat"),
                std::string(testing_support::kChromiumCookiesOldSchema) +
                    "INSERT INTO cookies VALUES(130,'.m.com','n','v','/',0,0,0,0,1,1,1,'');");
  store.SetMaxthonMajorVersion(3);
  EXPECT_EQ(scan({48, 49, 62}),
            (std::vector<std::string>{"48 .s.com", "48 r\\apple computer\\safari\\cookies\\cookies.binarycookies",
                                      "49 row http://s/x.js 2", "62 row m.com 130"}));
  processes->Add(L"safari.exe");
  processes->Add(L"maxthon.exe");
  EXPECT_EQ(scan({49, 62}), std::vector<std::string>{});
}

TEST_F(BrowserItemsTest, FirefoxSideFiles) {
  const std::wstring profiles = roaming + L"\\Mozilla\\FireFox\\Profiles";
  file(profiles + L"\\p\\sessionstore.js");
  root.AddFolder(profiles + L"\\p\\sessionstore.bak");  // a folder of that name is no file
  file(profiles + L"\\p\\testpiloterrorlog.log");
  file(profiles + L"\\p\\minidumps\\X.DMP");
  file(profiles + L"\\p\\minidumps\\notes.dmp.txt");
  file(profiles + L"\\p\\minidumps\\sub\\deep.dmp");
  file(profiles + L"\\p\\minidumps\\other.txt");
  file(profiles + L"\\p\\bookmarkbackups\\bookmarks-2012-05-01.json");
  file(profiles + L"\\loose.txt");  // a file where a profile folder would be: nothing
  file(store.folders().commonAppData + L"\\Mozilla\\logs\\maintenanceservice.log");
  file(store.folders().programFiles + L"\\Mozilla FireFox\\install.log");
  file(roaming + L"\\Mozilla\\FireFox\\Crash Reports\\InstallTime2012");
  EXPECT_EQ(scan({85, 86, 87, 88, 89, 90, 91, 92}),
            (std::vector<std::string>{"85 r\\mozilla\\firefox\\profiles\\p\\sessionstore.js",
                                      "86 r\\mozilla\\firefox\\profiles\\p\\testpiloterrorlog.log",
                                      "87 c\\mozilla\\logs\\maintenanceservice.log", "88 p\\mozilla firefox\\install.log",
                                      "90 r\\mozilla\\firefox\\profiles\\p\\minidumps\\notes.dmp.txt",
                                      "90 r\\mozilla\\firefox\\profiles\\p\\minidumps\\x.dmp",
                                      "91 r\\mozilla\\firefox\\crash reports\\installtime2012",
                                      "92 r\\mozilla\\firefox\\profiles\\p\\bookmarkbackups\\bookmarks-2012-05-01.json"}));
}

// A scan of every browser item changes nothing in the root and nothing
// outside it; a clean of the database rows it listed removes exactly those
// rows and leaves each database whole, with the bookmarked place and the kept
// site's cookie in place.
TEST_F(BrowserItemsTest, AScanChangesNothingAndTheRowsItListsAreWhatACleanRemoves) {
  const std::wstring profile = roaming + L"\\Mozilla\\Firefox\\Profiles\\a.default";
  WriteDatabase(host(profile + L"\\places.sqlite"), kPlaces, /*wal=*/true);
  WriteDatabase(host(profile + L"\\cookies.sqlite"),
                std::string(testing_support::kFirefoxCookiesSchema) +
                    "INSERT INTO moz_cookies(id,name,host) VALUES(5,'n','.new.org');"
                    "INSERT INTO moz_cookies(id,name,host) VALUES(6,'n','.google.com');");
  root.AddLink(profile + L"\\linked.sqlite", root.decoys() / "home" / "Documents" / "thesis.doc");
  const auto before = root.RootContents();
  const auto decoys = root.DecoyContents();
  const auto found = scan({7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 44, 45, 46, 47, 48, 49, 50, 60, 61, 62, 85,
                           86, 87, 88, 89, 90, 91, 92, 93, 94});
  EXPECT_EQ(root.RootContents(), before);
  EXPECT_EQ(found, (std::vector<std::string>{"18 row http://seen/ 1", "20 row new.org 5"}));
  int removed = 0;
  for (const auto& item : store.Results(1)) removed += tydra::DeleteDatabaseRows(*item, store.cookieKeepList());
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(testing_support::IntegrityCheck(host(profile + L"\\places.sqlite")), "ok");
  EXPECT_EQ(QueryRows(host(profile + L"\\places.sqlite"), "select url from moz_places"), "http://marked/");
  EXPECT_EQ(QueryRows(host(profile + L"\\cookies.sqlite"), "select host from moz_cookies"), ".google.com");
  EXPECT_EQ(root.DecoyContents(), decoys);
}

// A history of many places goes in a few transactions: each place is
// reported once its rows are committed (a reader sees it gone at its
// report), and a cancel after a report leaves the places not reached yet
// in place and unreported.
TEST_F(BrowserItemsTest, ManyHistoryPlacesGoInTransactionsEachReportedOnceCommitted) {
  const std::wstring places = roaming + L"\\Mozilla\\Firefox\\Profiles\\a.default\\places.sqlite";
  constexpr int kCount = 1201;
  const std::string rows = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                           std::to_string(kCount) +
                           ") INSERT INTO moz_places(id,url,visit_count) SELECT i, 'http://site' || i || '/', 1 FROM n;";
  static struct {
    fs::path database;
    tydra::CancelFlags* cancel = nullptr;
    bool cancelAtFirst = false;
    int reports = 0;
    int goneWhenReported = 0;
  } seen;
  for (const bool cancelAtFirst : {false, true}) {
    SCOPED_TRACE(cancelAtFirst ? "cancelled" : "whole");
    for (const char* end : {"", "-wal", "-shm"}) fs::remove(host(places).string() + end);
    WriteDatabase(host(places), std::string(testing_support::kFirefoxPlacesSchema) + rows, /*wal=*/true);
    ASSERT_EQ(scan({18}).size(), size_t{kCount});
    cancel.clean = 0;
    seen = {host(places), &cancel, cancelAtFirst, 0, 0};
    tydra::CTydraCleaningProcess clean(store, cancel);
    clean.SetProgress([](TydraProgressStatus, int, const wchar_t* url, int, double, int) {
      ++seen.reports;
      const std::string left =
          QueryRows(seen.database, "select count(*) from moz_places where url = '" + plat::toUtf8(url) + "'");
      if (left == "0") ++seen.goneWhenReported;
      if (seen.cancelAtFirst) seen.cancel->clean = 1;
    });
    const int cleaned = clean.StartCleanProcess(1, store.ResultsToClean(1), kCount);
    EXPECT_EQ(cleaned, seen.reports);
    EXPECT_EQ(seen.goneWhenReported, seen.reports);
    const int left = std::stoi(QueryRows(host(places), "select count(*) from moz_places"));
    EXPECT_EQ(left, kCount - cleaned);
    if (cancelAtFirst) {
      EXPECT_GT(cleaned, 0);
      EXPECT_LT(cleaned, kCount);
    } else {
      EXPECT_EQ(cleaned, kCount);
    }
    EXPECT_EQ(testing_support::IntegrityCheck(host(places)), "ok");
  }
}

// Internet Explorer's cookies folder: cookie files of kept sites are passed
// over in the old name form too; the cache's cookie entries add no file twice
// and none of a kept site; AOL's cache is the cache folder.
TEST_F(BrowserItemsTest, InternetExplorerCookiesAndAolCache) {
  const std::wstring cookies = plat::SpecialFolderPath(plat::CSIDL_COOKIES).value_or(L"");
  ASSERT_FALSE(cookies.empty());
  file(cookies + L"\\alice@google[1].txt", "NID\nv\ngoogle.com/\n");
  file(cookies + L"\\alice@tracker[1].txt", "id\nv\ntracker.net/\n");
  file(cookies + L"\\kept@bing[2].txt", "id\nv\nwww.bing.com/\n");
  file(cookies + L"\\AB12CD34.txt", "NID\n1.2.3456\nwww.google.com/\n");  // newer form, a kept site
  file(cookies + L"\\EF56GH78.txt", "id\nv\ntracker.net/\n");
  testing_support::IndexDat index;
  index.entries = {{"Cookie:alice@tracker.net/", "alice@tracker[1].txt", 0xFF, true},
                   {"Cookie:alice@google.com/", "alice@google[1].txt", 0xFF, true}};
  file(cookies + L"\\index.dat", testing_support::BuildIndexDat(index));
  const std::wstring cache = plat::SpecialFolderPath(plat::CSIDL_INTERNET_CACHE).value_or(L"");
  file(cache + L"\\Content.IE5\\AB12CD34\\page[1].htm");
  EXPECT_EQ(scan({9, 22}), (std::vector<std::string>{"22 l\\microsoft\\windows\\temporary internet "
                                                               "files\\content.ie5\\ab12cd34\\page[1].htm",
                                                               "9 r\\microsoft\\windows\\cookies\\alice@tracker[1].txt",
                                                               "9 r\\microsoft\\windows\\cookies\\ef56gh78.txt[@tracker.net]"}));
}

// The clean of Internet Explorer's cache, cookies and history removes what
// the scan reported and, from the stores, the entries of those files; the
// history's visits are results of their own and exactly those leave the
// history store (a visit since the scan stays). An entry without a file and
// a kept site's cookie stay, and every store still reads.
TEST_F(BrowserItemsTest, InternetExplorerCleanTakesTheStoreEntriesOfItsFiles) {
  LayInternetExplorerStores();
  const auto decoys = root.DecoyContents();

  const std::vector<std::string> reported = scan({7, 8, 9});
  EXPECT_EQ(reported, (std::vector<std::string>{
                          "7 l\\microsoft\\windows\\temporary internet files\\content.ie5\\ab12cd34\\page[1].htm",
                          "8 l\\microsoft\\windows\\history\\history.ie5\\mshist012012\\container.dat",
                          "8 visited: alice@http://a.example/", "8 visited: alice@http://b.example/page",
                          "9 r\\microsoft\\windows\\cookies\\alice@tracker[1].txt"}));
  std::vector<std::wstring> paths;
  for (const auto& item : store.Results(1)) paths.push_back(item->valueName().empty() ? item->path() : item->valueName());
  WriteHistory({{"Visited: alice@http://a.example/", "", 0xFF, false},
                {"Visited: alice@http://b.example/page", "", 0xFF, false},
                {"Visited: alice@http://since.example/", "", 0xFF, false}});
  tydra::CTydraCleaningProcess clean(store, cancel);
  EXPECT_EQ(clean.StartCleanProcess(1, store.ResultsToClean(1), 5), 5);
  for (const std::wstring& path : paths) EXPECT_FALSE(plat::PathExists(path)) << plat::toUtf8(path);

  EXPECT_EQ(urls(cache + L"\\Content.IE5\\index.dat"), std::vector<std::string>{"http://a.example/nofile"});
  EXPECT_EQ(urls(cookies + L"\\index.dat"), std::vector<std::string>{"Cookie:alice@google.com/"});
  EXPECT_TRUE(plat::FileExists(cookies + L"\\alice@google[1].txt"));
  EXPECT_EQ(urls(history + L"\\History.IE5\\index.dat"),
            std::vector<std::string>{"Visited: alice@http://since.example/"});
  EXPECT_EQ(root.DecoyContents(), decoys);
}

// A clean cancelled after its first deletion still takes that file's entry
// out of the cache store; what it did not reach keeps file and entry.
TEST_F(BrowserItemsTest, ACancelledCleanLeavesNoEntryOfADeletedFile) {
  LayInternetExplorerStores();
  scan({7, 9});
  static tydra::CancelFlags* flags = nullptr;
  flags = &cancel;
  tydra::CTydraCleaningProcess clean(store, cancel);
  clean.SetProgress([](int, int, const wchar_t*, int, double, int) { flags->clean = 1; });
  EXPECT_EQ(clean.StartCleanProcess(1, store.ResultsToClean(1), 2), 1);
  EXPECT_FALSE(plat::PathExists(cache + L"\\Content.IE5\\AB12CD34\\page[1].htm"));
  EXPECT_EQ(urls(cache + L"\\Content.IE5\\index.dat"), std::vector<std::string>{"http://a.example/nofile"});
  EXPECT_TRUE(plat::FileExists(cookies + L"\\alice@tracker[1].txt"));
  EXPECT_EQ(urls(cookies + L"\\index.dat"),
            (std::vector<std::string>{"Cookie:alice@tracker.net/", "Cookie:alice@google.com/"}));
}

// Reports the progress and cancels the clean at the first report whose
// text holds `marker`.
tydra::CancelFlags* cancelFlags = nullptr;
const wchar_t* cancelMarker = nullptr;
void CancelAtMarker(int status, int n, const wchar_t* text, int percent, double size, int category) {
  testing_support::ProgressRecorder::Progress(status, n, text, percent, size, category);
  if (cancelFlags && cancelMarker && std::wstring_view(text).find(cancelMarker) != std::wstring_view::npos)
    cancelFlags->clean = 1;
}

std::vector<std::wstring> cleanedTexts(const std::vector<testing_support::ProgressCall>& calls) {
  std::vector<std::wstring> texts;
  for (const auto& call : calls)
    if (call.status == TYDRA_CLEAN_ITEM_CLEANED) texts.push_back(plat::foldCase(call.text));
  return texts;
}

// The files of the cache store leave with their entries in one edit: a
// cancel at the first of their reports still reports every one of them,
// and what the clean did not reach (the cookie) keeps file and entry.
TEST_F(BrowserItemsTest, ACancelAtTheStoreEditReportsEveryFileTheEditDeleted) {
  LayInternetExplorerStores();
  testing_support::IndexDat content;
  content.wine = true;
  content.directories = {"AB12CD34"};
  const std::wstring folder = cache + L"\\Content.IE5\\AB12CD34\\";
  for (const char* name : {"page[1].htm", "two[1].htm", "three[1].htm"}) {
    content.entries.push_back({std::string("http://a.example/") + name, name, 0, false});
    file(folder + plat::fromUtf8(name));
  }
  file(cache + L"\\Content.IE5\\index.dat", testing_support::BuildIndexDat(content));
  ASSERT_EQ(scan({7, 9}).size(), 4u);
  cancelFlags = &cancel;
  cancelMarker = L"[1].htm";
  tydra::CTydraCleaningProcess clean(store, cancel);
  clean.SetProgress(&CancelAtMarker);
  EXPECT_EQ(clean.StartCleanProcess(1, store.ResultsToClean(1), 4), 3);
  cancelFlags = nullptr;
  std::vector<std::wstring> reported = cleanedTexts(recorder.calls);
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<std::wstring>{plat::foldCase(folder + L"page[1].htm"),
                                                 plat::foldCase(folder + L"three[1].htm"),
                                                 plat::foldCase(folder + L"two[1].htm")}));
  for (const wchar_t* name : {L"page[1].htm", L"two[1].htm", L"three[1].htm"})
    EXPECT_FALSE(plat::PathExists(folder + name));
  EXPECT_EQ(urls(cache + L"\\Content.IE5\\index.dat"), std::vector<std::string>{});
  EXPECT_TRUE(plat::FileExists(cookies + L"\\alice@tracker[1].txt"));
}

// A cancel during the walk stops the history step too: the visits the walk
// passed stay in the history store, and none is reported.
TEST_F(BrowserItemsTest, ACancelStopsTheHistoryStep) {
  LayInternetExplorerStores();
  scan({8, 7});
  cancelFlags = &cancel;
  cancelMarker = L"page[1].htm";  // the cache's file, after the visits in the list
  tydra::CTydraCleaningProcess clean(store, cancel);
  clean.SetProgress(&CancelAtMarker);
  clean.StartCleanProcess(1, store.ResultsToClean(1), 4);
  cancelFlags = nullptr;
  for (const std::wstring& text : cleanedTexts(recorder.calls))
    EXPECT_EQ(text.find(L"visited:"), std::wstring::npos) << plat::toUtf8(text);
  EXPECT_FALSE(plat::PathExists(cache + L"\\Content.IE5\\AB12CD34\\page[1].htm"));
  EXPECT_EQ(urls(history + L"\\History.IE5\\index.dat"),
            (std::vector<std::string>{"Visited: alice@http://a.example/", "Visited: alice@http://b.example/page"}));
}

// Without the store reader the stores' items find nothing; and a clean
// without a reader that reads (none installed, or one that cannot start,
// fails or never ends) deletes no file of a store it cannot edit: each store
// keeps its entries with their files, and the log says why. A file outside
// the stores' folders still goes.
class WithoutAStoreReader : public BrowserItemsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WithoutAStoreReader, NoFileOfAStoreGoes) {
  struct ReaderMissing {
    explicit ReaderMissing(const char* reader)
        : name(plat::SetUrlCacheReaderName(reader)), time(plat::SetUrlCacheReadTime(std::chrono::milliseconds(300))) {}
    ~ReaderMissing() {
      plat::SetUrlCacheReaderName(name);
      plat::SetUrlCacheReadTime(time);
    }
    std::string name;
    std::chrono::milliseconds time;
  };
  LayInternetExplorerStores();
  const std::wstring feed = local + L"\\Microsoft\\Feeds Cache\\feed.xml";
  file(feed);
  const std::string contentBefore = *plat::ReadWholeFile(cache + L"\\Content.IE5\\index.dat");
  const std::string cookiesBefore = *plat::ReadWholeFile(cookies + L"\\index.dat");
  if (std::string_view(GetParam()) == "no_such_reader") {  // the items know it is not there
    ReaderMissing missing(GetParam());
    EXPECT_EQ(scan({7, 8, 9}), std::vector<std::string>{});
  }
  EXPECT_EQ(scan({7, 9}).size(), 3u);  // the page, the feed and the tracker's cookie
  int cleaned = 0;
  tydra::CleanerLog log(L"C:\\log");
  tydra::InstallLibraryLog(&log);
  {
    ReaderMissing missing(GetParam());
    tydra::CTydraCleaningProcess clean(store, cancel);
    cleaned = clean.StartCleanProcess(1, store.ResultsToClean(1), 3);
  }
  EXPECT_EQ(cleaned, 1);
  EXPECT_FALSE(plat::PathExists(feed));
  EXPECT_TRUE(plat::FileExists(cache + L"\\Content.IE5\\AB12CD34\\page[1].htm"));
  EXPECT_TRUE(plat::FileExists(cookies + L"\\alice@tracker[1].txt"));
  EXPECT_EQ(plat::ReadWholeFile(cache + L"\\Content.IE5\\index.dat"), contentBefore);
  EXPECT_EQ(plat::ReadWholeFile(cookies + L"\\index.dat"), cookiesBefore);
  tydra::InstallLibraryLog(nullptr);
  const auto lines = testing_support::CleanerLogLines(L"C:\\log");
  for (const std::wstring& index : {cache + L"\\Content.IE5\\index.dat", cookies + L"\\index.dat"}) {
    EXPECT_EQ(testing_support::LinesWith(lines, {index, L"not read"}).size(), 1u) << plat::toUtf8(index);
    EXPECT_EQ(testing_support::LinesWith(lines, {index, L"files of its entries are kept"}).size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, WithoutAStoreReader,
                         ::testing::Values("no_such_reader", "unstartable_store_reader", "failing_store_reader",
                                           "endless_store_reader"));

// The caches and histories: each walk under its item, a store shared by
// several items scanned once under the first, Opera's profile never taken
// for its cache, and Maxthon's stores by its version.
TEST_F(BrowserItemsTest, CachesAndHistories) {
  const std::wstring cache = plat::SpecialFolderPath(plat::CSIDL_INTERNET_CACHE).value_or(L"");
  const std::wstring history = plat::SpecialFolderPath(plat::CSIDL_HISTORY).value_or(L"");
  ASSERT_FALSE(cache.empty() || history.empty());
  file(cache + L"\\Content.IE5\\AB12CD34\\page[1].htm");
  file(cache + L"\\Content.IE5\\index.dat");
  file(cache + L"\\Content.IE5\\desktop.ini");
  file(local + L"\\Microsoft\\Feeds Cache\\feed.xml");
  file(history + L"\\History.IE5\\MSHist012012\\container.dat");
  file(local + L"\\Microsoft\\Internet Explorer\\Recovery\\Active\\tab.dat");
  file(local + L"\\Microsoft\\Internet Explorer\\Recovery\\Active\\notes.txt");
  file(local + L"\\Mozilla\\Firefox\\Profiles\\p\\Cache\\0\\A1");
  file(local + L"\\Google\\Chrome\\User Data\\Default\\Cache\\data_1");
  file(roaming + L"\\Apple Computer\\Safari\\History.plist");
  file(roaming + L"\\Macromedia\\Flash Player\\#SharedObjects\\X1\\site\\settings.sol");
  file(roaming + L"\\Macromedia\\Flash Player\\#SharedObjects\\X1\\site\\readme.txt");
  file(roaming + L"\\Macromedia\\Flash Player\\macromedia.com\\support\\flashplayer\\sys\\settings.sol");
  file(roaming + L"\\Opera Software\\Opera Stable\\Bookmarks");
  file(roaming + L"\\Opera Software\\Opera Stable\\Login Data");
  file(local + L"\\Opera Software\\Opera Stable\\Cache\\f_000001");
  file(store.folders().temp + L"\\Maxthon3Cache\\Temp\\Webkit\\Cache\\blob");
  store.SetMaxthonMajorVersion(2);
  const std::vector<std::string> shared = scan({7, 8, 56, 57, 60, 61});
  std::vector<int> ids;
  for (const std::string& line : shared) ids.push_back(std::stoi(line));
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 7), 2);  // the page and the feed
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 8), 2);  // the history container and the recovery .dat
  EXPECT_EQ(ids.size(), 4u);                            // 56, 57, 60, 61 share those stores
  for (const std::string& line : shared) {
    EXPECT_EQ(line.find("index.dat"), std::string::npos);
    EXPECT_EQ(line.find("desktop.ini"), std::string::npos);
    EXPECT_EQ(line.find("notes.txt"), std::string::npos);
  }
  store.ClearSharedStoreFlags();
  EXPECT_EQ(scan({60}).size(), 2u);  // Maxthon 2's temporary files are Internet Explorer's
  store.SetMaxthonMajorVersion(3);
  EXPECT_EQ(scan({60}), std::vector<std::string>{"60 l\\temp\\maxthon3cache\\temp\\webkit\\cache\\blob"});
  EXPECT_EQ(scan({14, 19, 44, 50, 94}),
            (std::vector<std::string>{
                "14 l\\opera software\\opera stable\\cache\\f_000001", "19 l\\mozilla\\firefox\\profiles\\p\\cache\\0\\a1",
                "44 l\\google\\chrome\\user data\\default\\cache\\data_1", "50 r\\apple computer\\safari\\history.plist",
                "94 r\\macromedia\\flash player\\#sharedobjects\\x1\\site\\settings.sol",
                "94 r\\macromedia\\flash player\\macromedia.com\\support\\flashplayer\\sys\\settings.sol"}));
}

// The typed addresses are one store for items 10, 21 and 59: the first item
// records them, also while Internet Explorer runs.
TEST_F(BrowserItemsTest, TypedAddresses) {
  const std::wstring key = L"Software\\Microsoft\\Internet Explorer\\TypedURLs";
  root.SetHkcuValue(key, L"url1", plat::RegValue::String(L"http://typed/"));
  root.SetHkcuValue(key, L"url2", plat::RegValue::String(L"http://other/"));
  processes->Add(L"iexplore.exe");
  store.ClearResults();
  for (int id : {10, 21, 59}) store.ScanItem(id);
  ASSERT_EQ(store.Results(1).size(), 2u);
  for (const auto& item : store.Results(1)) {
    EXPECT_EQ(item->itemId, 10);
    EXPECT_EQ(item->kind, tydra::kRegistryItem);
    EXPECT_EQ(item->path(), key);
  }
  EXPECT_EQ(store.Results(1)[0]->extra(), L"http://typed/");
}
