// Browser database rows: what a scan lists from each browser's real schema,
// and a clean that deletes in one transaction exactly the listed rows that
// still show their text, keeps bookmarks and kept cookies, and leaves every
// database whole.
#include <gtest/gtest.h>

#include <filesystem>

#include "cleaner/browser_databases.h"
#include "cleaner/cleaner_log.h"
#include "cleaner/sqlite_db.h"
#include "platform/files.h"
#include "platform/text.h"
#include "progress_recorder.h"
#include "support/browser_db.h"
#include "support/cleaner_root.h"

namespace fs = std::filesystem;
using testing_support::CleanerRoot;
using testing_support::IntegrityCheck;
using testing_support::QueryRows;
using testing_support::WriteDatabase;
using tydra::BrowserTableId;

namespace {

// The trailing backslash matters, because path() only appends a name to it.
const wchar_t kProfile[] = L"C:\\users\\Public\\Browser\\";

// A result as "<item>:<text>:<ids>".
std::string describe(const tydra::CPrivacyItem& item) {
  // Row ids are joined by commas, with none before the first: item 45 with text a.com and rows 1
  // and 2 gives "45:a.com:1,2".
  std::string ids;
  for (long long id : item.rowIds()) ids += (ids.empty() ? "" : ",") + std::to_string(id);
  return std::to_string(item.itemId) + ":" + plat::toUtf8(item.path()) + ":" + ids;
}

// Databases are written and queried through host(), the file's real location, while the code under
// test is given the Windows path from path(). read() fills the store and clean() works on what it
// holds, so a test can change a database between the two.
class BrowserDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Progress goes to the recorder so that a test can show that a failed read reports nothing.
    store.SetCallbacks(&testing_support::ProgressRecorder::Progress, nullptr);
    store.cookieKeepList() = {L"google.com", L"login.live.com", L"mail.yahoo.com", L"www.bing.com", L"yahoo.com"};
  }
  // The default timeout outlives a test, and some tests shorten it to 50 or 200; without this the
  // later ones would inherit that.
  void TearDown() override { tydra::SetDefaultBusyTimeout(tydra::kBusyTimeoutMs); }

  std::wstring path(const std::wstring& name) { return kProfile + name; }
  fs::path host(const std::wstring& name) { return root.temp().Host(path(name)); }
  // The results of one read, described.
  std::vector<std::string> read(BrowserTableId table, const std::wstring& name) {
    // Earlier results are dropped, so the list describes one database only. Tests that need the
    // results of two databases together call ReadDatabaseRows directly.
    store.ClearResults();
    tydra::ReadDatabaseRows(store, table, path(name));
    std::vector<std::string> out;
    for (const auto& item : store.Results(1)) {
      EXPECT_EQ(item->kind, tydra::kDatabaseRow);
      // Each result must carry the path it was read from, since row ids mean nothing without their
      // database.
      EXPECT_EQ(item->databasePath(), path(name));
      out.push_back(describe(*item));
    }
    return out;
  }
  // Cleans every result of the last read; the rows each deleted.
  std::vector<int> clean() {
    // The counts follow the order of the results: 0 means that no row still qualified, -1 that the
    // database could not be cleaned. The results stay in the store, so calling this again repeats
    // the clean with the same, now outdated, row ids.
    std::vector<int> deleted;
    for (const auto& item : store.Results(1)) deleted.push_back(tydra::DeleteDatabaseRows(*item, store.cookieKeepList()));
    return deleted;
  }

  // Order matters in these members: store is built from scan and cancel, so both are declared
  // before it and outlive it.
  CleanerRoot root;
  tydra::CTydraScan scan;
  tydra::CancelFlags cancel;
  tydra::CPPGlobalFunction store{scan, cancel};
  testing_support::ProgressRecorder recorder;
};

// The first column, 11 to 16, is not the row id; the rows get ids 1 to 6 in the order they are
// inserted. Rows 1 and 2 are both a.com once the dot is dropped, 3 and 6 are on the keep list, 5
// has no host, and so a.com with 1,2 and b.com with 4 are left to list.
const std::string kChromeCookieRows =
    "INSERT INTO cookies VALUES(11,'.a.com','','n','v','',0,'/',0,0,0,0,0,0,0,0,0,0);"
    "INSERT INTO cookies VALUES(12,'a.com','','m','v','',0,'/',0,0,0,0,0,0,0,0,0,0);"
    "INSERT INTO cookies VALUES(13,'.google.com','','n','v','',0,'/',0,0,0,0,0,0,0,0,0,0);"
    "INSERT INTO cookies VALUES(14,'b.com','','n','v','',0,'/',0,0,0,0,0,0,0,0,0,0);"
    "INSERT INTO cookies VALUES(15,'','','n','v','',0,'/',0,0,0,0,0,0,0,0,0,0);"
    "INSERT INTO cookies VALUES(16,'www.bing.com','','n','v','',0,'/',0,0,0,0,0,0,0,0,0,0);";

}  // namespace

// What each reader lists from its browser's schema: one result per run of
// rows of one text, a cookie host without its dot, kept sites and empty
// texts left out.
TEST_F(BrowserDatabaseTest, EachTableListsItsRows) {
  // A case pairs a schema and its rows with the results expected from them, each written as
  // describe() writes it.
  struct Case {
    const char* name;
    BrowserTableId table;
    const char* schema;
    std::string rows;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"Chrome cookies", BrowserTableId::ChromeCookies, testing_support::kChromiumCookiesSchema, kChromeCookieRows,
       {"45:a.com:1,2", "45:b.com:4"}},
      {"Chrome history", BrowserTableId::ChromeHistory, testing_support::kChromiumHistorySchema,
       "INSERT INTO urls VALUES(1,'http://a/',NULL,2,0,0,0);INSERT INTO urls VALUES(2,'HTTP://A/',NULL,1,0,0,0);"
       "INSERT INTO urls VALUES(3,'http://never/',NULL,0,0,0,0);INSERT INTO urls VALUES(4,'http://b/',NULL,1,0,0,0);",
       {"46:http://a/:1,2", "46:http://b/:4"}},
      {"Firefox cookies (Firefox 3)", BrowserTableId::FirefoxCookies, testing_support::kFirefoxCookiesOldSchema,
       "INSERT INTO moz_cookies VALUES(1,'n','1.2.3','.example.org','/',0,0,0,0);"
       "INSERT INTO moz_cookies VALUES(2,'n','v',NULL,'/',0,0,0,0);"
       "INSERT INTO moz_cookies VALUES(3,'n','v','.mail.yahoo.com','/',0,0,0,0);",
       {"20:example.org:1"}},
      {"Firefox cookies", BrowserTableId::FirefoxCookies, testing_support::kFirefoxCookiesSchema,
       "INSERT INTO moz_cookies(id,originAttributes,name,value,host,path) VALUES(7,'^userContextId=1','n','v',"
       "'.example.org','/');"
       "INSERT INTO moz_cookies(id,originAttributes,name,value,host,path) VALUES(8,'','n','v','google.com','/');",
       {"20:example.org:7"}},
      {"Firefox downloads", BrowserTableId::FirefoxDownloads, testing_support::kFirefoxDownloadsSchema,
       "INSERT INTO moz_downloads(id,name,source) VALUES(1,'setup.exe','http://x/setup.exe');"
       "INSERT INTO moz_downloads(id,name,source) VALUES(2,'','http://x/');",
       {"18:setup.exe:1"}},
      {"Opera history", BrowserTableId::OperaUrls, testing_support::kChromiumHistorySchema,
       "INSERT INTO urls VALUES(5,'http://o/',NULL,1,0,0,0);", {"15:http://o/:5"}},
      {"Opera typed addresses", BrowserTableId::OperaSegments, testing_support::kChromiumHistorySchema,
       "INSERT INTO segments VALUES(3,'http://o/',5);", {"16:http://o/:3"}},
      {"Opera cookies", BrowserTableId::OperaCookies, testing_support::kChromiumCookiesSchema, kChromeCookieRows,
       {"17:a.com:1,2", "17:b.com:4"}},
      {"Safari cache", BrowserTableId::SafariCache, testing_support::kSafariCacheSchema,
       "INSERT INTO cfurl_cache_response(entry_ID,request_key) VALUES(4,'http://s/a.css');"
       "INSERT INTO cfurl_cache_response(entry_ID,request_key) VALUES(9,'http://s/b.js');",
       {"49:http://s/a.css:4", "49:http://s/b.js:9"}},
      {"Maxthon cookies", BrowserTableId::MaxthonCookies, testing_support::kChromiumCookiesOldSchema,
       "INSERT INTO cookies VALUES(1300,'.m.com','n','v','/',0,0,0,0,1,1,1,'');"
       "INSERT INTO cookies VALUES(1301,'m.com','n2','v','/',0,0,0,0,1,1,1,'');"
       "INSERT INTO cookies VALUES(1302,'.yahoo.com','n','v','/',0,0,0,0,1,1,1,'');",
       {"62:m.com:1300,1301"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a file of its own, because several share a schema and creating the same
    // tables twice in one database would fail.
    const std::wstring name = L"db" + std::to_wstring(++n);
    WriteDatabase(host(name), std::string(c.schema) + c.rows);
    EXPECT_EQ(read(c.table, name), c.expected);
  }
}

// Firefox places: visited places that no bookmark points at are listed; the
// clean removes them with their visits and input history, in the same
// database, and keeps the bookmarked place, its bookmark and visits.
TEST_F(BrowserDatabaseTest, BookmarkedPlacesAreNeverListedNorDeleted) {
  // The four places differ in what speaks for them: 1 has a visit count and a visit, 2 has both
  // and a bookmark, 3 has a count of 0 but a visit row, and 4 has neither count nor visit.
  WriteDatabase(host(L"places.sqlite"),
                std::string(testing_support::kFirefoxPlacesSchema) +
                    "INSERT INTO moz_places(id,url,visit_count) VALUES(1,'http://visited/',3);"
                    "INSERT INTO moz_places(id,url,visit_count) VALUES(2,'http://bookmarked/',5);"
                    "INSERT INTO moz_places(id,url,visit_count) VALUES(3,'http://embedded/',0);"
                    "INSERT INTO moz_places(id,url,visit_count) VALUES(4,'http://unvisited/',0);"
                    "INSERT INTO moz_historyvisits(id,place_id,visit_date) VALUES(1,1,10);"
                    "INSERT INTO moz_historyvisits(id,place_id,visit_date) VALUES(2,2,11);"
                    "INSERT INTO moz_historyvisits(id,place_id,visit_date) VALUES(3,3,12);"
                    "INSERT INTO moz_inputhistory VALUES(1,'vis',1);"
                    "INSERT INTO moz_bookmarks(id,type,fk,parent,title) VALUES(1,2,NULL,0,'root');"
                    "INSERT INTO moz_bookmarks(id,type,fk,parent,title) VALUES(2,1,2,1,'Kept');",
                /*wal=*/true);
  // Place 3 is listed on the strength of its visit row alone, so the visit count by itself does
  // not decide. Place 4 was never visited and is no history.
  EXPECT_EQ(read(BrowserTableId::FirefoxPlaces, L"places.sqlite"),
            (std::vector<std::string>{"18:http://visited/:1", "18:http://embedded/:3"}));
  // The count is of places only; the visits and input history removed with them are not added to
  // it.
  EXPECT_EQ(clean(), (std::vector<int>{1, 1}));
  const fs::path db = host(L"places.sqlite");
  EXPECT_EQ(IntegrityCheck(db), "ok");
  // QueryRows joins rows with a semicolon, so this reads as places 2 and 4 remaining.
  EXPECT_EQ(QueryRows(db, "select id from moz_places order by id"), "2;4");
  EXPECT_EQ(QueryRows(db, "select place_id from moz_historyvisits"), "2");
  EXPECT_EQ(QueryRows(db, "select count(*) from moz_inputhistory"), "0");
  EXPECT_EQ(QueryRows(db, "select fk from moz_bookmarks where id = 2"), "2");
}

// A forged result naming a bookmarked place or a kept site's cookie deletes
// nothing either.
TEST_F(BrowserDatabaseTest, TheCleanChecksEveryRowAgain) {
  WriteDatabase(host(L"places.sqlite"), std::string(testing_support::kFirefoxPlacesSchema) +
                                             "INSERT INTO moz_places(id,url,visit_count) VALUES(2,'http://b/',5);"
                                             "INSERT INTO moz_bookmarks(id,type,fk,parent) VALUES(2,1,2,1);");
  WriteDatabase(host(L"Cookies"), std::string(testing_support::kChromiumCookiesSchema) + kChromeCookieRows);
  // These results are put into the store by hand and never went through the reader, so only the
  // checks made by the clean itself can stop them.
  store.AddDatabaseRow(18, L"http://b/", path(L"places.sqlite"), L"moz_places", {2});
  // Row 3 holds .google.com, which does match the text google.com, so the keep list is the only
  // thing that protects it.
  store.AddDatabaseRow(45, L"google.com", path(L"Cookies"), L"cookies", {3});
  store.AddDatabaseRow(45, L"b.com", path(L"Cookies"), L"cookies", {1, 4});  // row 1 shows a.com
  // The third result is cleaned in part: row 4 shows b.com and goes, while row 1 shows a.com and
  // stays. One row that no longer matches does not hold back the others.
  EXPECT_EQ(clean(), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(QueryRows(host(L"places.sqlite"), "select count(*) from moz_places"), "1");
  // Only id 4 is missing from the six.
  EXPECT_EQ(QueryRows(host(L"Cookies"), "select rowid from cookies order by rowid"), "1;2;3;5;6");
}

// Row ids freed by a clean and given to new rows are not deleted by a second
// clean of the same results.
TEST_F(BrowserDatabaseTest, AReusedRowIdIsNeverDeleted) {
  WriteDatabase(host(L"History"), std::string(testing_support::kChromiumHistorySchema) +
                                       "INSERT INTO urls VALUES(1,'http://old/',NULL,1,0,0,0);");
  read(BrowserTableId::ChromeHistory, L"History");
  EXPECT_EQ(clean(), std::vector<int>{1});
  // No schema is given this time: the statement runs on the existing file, where id 1 is free
  // again after the clean.
  WriteDatabase(host(L"History"), "INSERT INTO urls VALUES(1,'http://new/',NULL,1,0,0,0);");
  EXPECT_EQ(clean(), std::vector<int>{0});
  EXPECT_EQ(QueryRows(host(L"History"), "select url from urls"), "http://new/");
}

// Two profiles with the same row ids: each clean deletes in its own database.
TEST_F(BrowserDatabaseTest, RowIdsApplyOnlyToTheirOwnDatabase) {
  // Both databases start with identical rows and ids, so a clean that opened the wrong one would
  // find rows to work on rather than fail.
  for (const wchar_t* profile : {L"a\\cookies.sqlite", L"b\\cookies.sqlite"})
    WriteDatabase(host(profile), std::string(testing_support::kFirefoxCookiesSchema) +
                                     "INSERT INTO moz_cookies(id,name,host) VALUES(1,'n','.x.com');"
                                     "INSERT INTO moz_cookies(id,name,host) VALUES(2,'n','.y.com');");
  // The reader is called directly because read() would clear the first profile's results before
  // the second is read.
  tydra::ReadDatabaseRows(store, BrowserTableId::FirefoxCookies, path(L"a\\cookies.sqlite"));
  // With both hosts now the same, profile b yields one result for rows 1 and 2, where profile a
  // yields two.
  WriteDatabase(host(L"b\\cookies.sqlite"), "UPDATE moz_cookies SET host = '.z.com';");
  tydra::ReadDatabaseRows(store, BrowserTableId::FirefoxCookies, path(L"b\\cookies.sqlite"));
  std::vector<std::string> listed;
  for (const auto& item : store.Results(1)) listed.push_back(describe(*item) + "@" + plat::toUtf8(item->databasePath()));
  const std::string a = plat::toUtf8(path(L"a\\cookies.sqlite")), b = plat::toUtf8(path(L"b\\cookies.sqlite"));
  EXPECT_EQ(listed, (std::vector<std::string>{"20:x.com:1@" + a, "20:y.com:2@" + a, "20:z.com:1,2@" + b}));
  // Two results of one row each in a, then one result of two rows in b. A mix-up of databases
  // would find texts that do not match and lower these numbers.
  EXPECT_EQ(clean(), (std::vector<int>{1, 1, 2}));
  EXPECT_EQ(QueryRows(host(L"a\\cookies.sqlite"), "select count(*) from moz_cookies"), "0");
  EXPECT_EQ(QueryRows(host(L"b\\cookies.sqlite"), "select count(*) from moz_cookies"), "0");
}

// The rows that point at a deleted URL or cache entry go with it.
TEST_F(BrowserDatabaseTest, DependentRowsGoInTheSameTransaction) {
  // URL 2 has a visit count of 0, so it is not listed, and its visit must survive. Segment usage
  // points at segment 7 rather than at a URL, so it can be found only through the segment, which
  // has to be looked up before that is deleted.
  WriteDatabase(host(L"History"), std::string(testing_support::kChromiumHistorySchema) +
                                       "INSERT INTO urls VALUES(1,'http://a/',NULL,1,0,0,0);"
                                       "INSERT INTO urls VALUES(2,'http://kept/',NULL,0,0,0,0);"
                                       "INSERT INTO visits(id,url,visit_time) VALUES(1,1,5);"
                                       "INSERT INTO visits(id,url,visit_time) VALUES(2,2,6);"
                                       "INSERT INTO segments VALUES(7,'a',1);INSERT INTO segment_usage VALUES(1,7,0,1);"
                                       "INSERT INTO keyword_search_terms VALUES(1,1,'q','q');");
  WriteDatabase(host(L"Cache.db"), std::string(testing_support::kSafariCacheSchema) +
                                        "INSERT INTO cfurl_cache_response(entry_ID,request_key) VALUES(4,'http://s/');"
                                        "INSERT INTO cfurl_cache_blob_data(entry_ID) VALUES(4);"
                                        "INSERT INTO cfurl_cache_receiver_data(entry_ID) VALUES(4);");
  tydra::ReadDatabaseRows(store, BrowserTableId::ChromeHistory, path(L"History"));
  tydra::ReadDatabaseRows(store, BrowserTableId::SafariCache, path(L"Cache.db"));
  // One URL and one cache entry; the dependent rows are not counted.
  EXPECT_EQ(clean(), (std::vector<int>{1, 1}));
  EXPECT_EQ(QueryRows(host(L"History"), "select url from visits"), "2");
  // Adding up the counts lets one query cover three tables: the sum is zero only when each of them
  // is empty.
  EXPECT_EQ(QueryRows(host(L"History"), "select (select count(*) from segments) + (select count(*) from "
                                        "segment_usage) + (select count(*) from keyword_search_terms)"),
            "0");
  EXPECT_EQ(QueryRows(host(L"Cache.db"), "select (select count(*) from cfurl_cache_blob_data) + (select count(*) "
                                         "from cfurl_cache_receiver_data)"),
            "0");
  EXPECT_EQ(IntegrityCheck(host(L"History")), "ok");
}

// A database held locked by its browser is waited for once in a clean: its
// other items are passed over as not cleaned, each with a log line, while
// the other databases are cleaned; the next clean tries it again.
TEST_F(BrowserDatabaseTest, ALockedDatabaseIsWaitedForOnceInAClean) {
  // A short wait keeps the test quick, since the lock is held for the whole of the first clean.
  tydra::SetDefaultBusyTimeout(200);
  WriteDatabase(host(L"History"), std::string(testing_support::kChromiumHistorySchema) +
                                       "INSERT INTO urls VALUES(1,'http://a/',NULL,1,0,0,0);"
                                       "INSERT INTO urls VALUES(2,'http://b/',NULL,1,0,0,0);"
                                       "INSERT INTO urls VALUES(3,'http://c/',NULL,1,0,0,0);");
  WriteDatabase(host(L"Cookies"), std::string(testing_support::kChromiumCookiesSchema) + kChromeCookieRows);
  // History is read first, so its three results stand ahead of the two for the cookies and the
  // locked database is met before the one that can be cleaned.
  tydra::ReadDatabaseRows(store, BrowserTableId::ChromeHistory, path(L"History"));
  tydra::ReadDatabaseRows(store, BrowserTableId::ChromeCookies, path(L"Cookies"));
  tydra::CleanerLog log(L"C:\\log");
  // The library log keeps pointing at this local object until it is taken out again below, which
  // must happen before the object goes out of scope.
  tydra::InstallLibraryLog(&log);
  std::vector<int> deleted;
  {
    testing_support::LockedDatabase lock(host(L"History"));
    // The session is what remembers, from one item to the next, that a database was found locked.
    // The clean() helper has no session and could not show this.
    tydra::DatabaseCleanSession session;
    for (const auto& item : store.Results(1)) deleted.push_back(session.DeleteRows(*item, store.cookieKeepList()));
  }
  tydra::InstallLibraryLog(nullptr);
  // The three History items fail, and then a.com loses two rows and b.com one: a locked database
  // does not end the clean for the others.
  EXPECT_EQ(deleted, (std::vector<int>{-1, -1, -1, 2, 1}));
  const auto text = plat::ReadWholeFile(log.CurrentPath());
  ASSERT_TRUE(text);
  // The log is stored as UTF-16LE, so it is converted before any text is searched for.
  const std::wstring lines = plat::fromUtf16le(*text);
  const auto count = [&lines](const std::wstring& part) {
    size_t n = 0;
    // The search resumes one character after each match, which would also count overlapping
    // matches; the parts looked for here cannot overlap themselves.
    for (size_t at = lines.find(part); at != std::wstring::npos; at = lines.find(part, at + 1)) ++n;
    return n;
  };
  // Only the first item ran into the lock and waited. The other two were passed over without
  // another attempt and have the "Not cleaned" lines, so three failures give one line of the first
  // kind and two of the second.
  EXPECT_EQ(count(L"SQLITE_BUSY"), 1u);
  EXPECT_EQ(count(L"Not cleaned"), 2u);
  EXPECT_EQ(QueryRows(host(L"History"), "select count(*) from urls"), "3");

  // A new session starts without the memory of the lock, which has been released by now, so the
  // same result is cleaned.
  tydra::DatabaseCleanSession next;
  EXPECT_EQ(next.DeleteRows(*store.Results(1).front(), store.cookieKeepList()), 1);
}

// Every row of the browsers' real schemas that points at a deleted URL,
// place or visit goes with it (so no visited address stays behind in text),
// and what other rows still need stays: the databases are whole and
// "pragma foreign_key_check" finds nothing.
TEST_F(BrowserDatabaseTest, NoRowPointsAtADeletedRowAfterAClean) {
  // Visit 10 belongs to the URL that goes, 20 and 21 to the one that stays. Visit 20 also came
  // through link 2, which lies on the page that goes, so it must be kept but lose that reference.
  // The pair in cluster_visit_duplicates joins a kept visit to a deleted one and cannot stay.
  WriteDatabase(host(L"History"),
                std::string(testing_support::kChromiumHistorySchema) +
                    "INSERT INTO urls VALUES(1,'http://gone/',NULL,1,0,0,0);"
                    "INSERT INTO urls VALUES(2,'http://kept/',NULL,0,0,0,0);"
                    "INSERT INTO visits(id,url,visit_time,visited_link_id) VALUES(10,1,5,0);"
                    "INSERT INTO visits(id,url,visit_time,visited_link_id) VALUES(20,2,6,2);"
                    "INSERT INTO visits(id,url,visit_time,visited_link_id) VALUES(21,2,7,3);"
                    "INSERT INTO visit_source VALUES(10,1);INSERT INTO visit_source VALUES(20,1);"
                    "INSERT INTO content_annotations(visit_id,annotation_flags,search_terms,has_url_keyed_image) "
                    "VALUES(10,0,'secret search',0);"
                    "INSERT INTO content_annotations(visit_id,annotation_flags,has_url_keyed_image) VALUES(20,0,0);"
                    "INSERT INTO context_annotations(visit_id,context_annotation_flags) VALUES(10,0);"
                    "INSERT INTO context_annotations(visit_id,context_annotation_flags) VALUES(20,0);"
                    "INSERT INTO clusters_and_visits(cluster_id,visit_id,url_for_deduping,normalized_url,"
                    "url_for_display) VALUES(1,10,'http://gone/','http://gone/','gone');"
                    "INSERT INTO cluster_visit_duplicates VALUES(20,10);"
                    "INSERT INTO visited_links VALUES(1,1,'http://kept/','http://kept/',1);"    // the URL as a link
                    "INSERT INTO visited_links VALUES(2,2,'http://gone/','http://gone/',1);"    // a link on its page
                    "INSERT INTO visited_links VALUES(3,2,'http://kept/','http://kept/',1);");  // neither: stays
  // Place 3 is kept by its bookmark, while 1 and 2 go. Origin 2 is shared by places 2 and 3, and
  // search query 2 by metadata rows 2 and 3, so neither may be removed merely because one of its
  // users is. Visit 2 and metadata row 2 belong to place 3 but refer to place 1.
  WriteDatabase(host(L"places.sqlite"),
                std::string(testing_support::kFirefoxPlacesSchema) +
                    "INSERT INTO moz_origins(id,prefix,host,frecency) VALUES(1,'http://','gone.example',1);"
                    "INSERT INTO moz_origins(id,prefix,host,frecency) VALUES(2,'http://','shared.example',1);"
                    "INSERT INTO moz_places(id,url,visit_count,origin_id) VALUES(1,'http://gone.example/',1,1);"
                    "INSERT INTO moz_places(id,url,visit_count,origin_id) VALUES(2,'http://shared.example/a',1,2);"
                    "INSERT INTO moz_places(id,url,visit_count,origin_id) VALUES(3,'http://shared.example/b',1,2);"
                    "INSERT INTO moz_bookmarks(id,type,fk,parent) VALUES(5,1,3,1);"
                    "INSERT INTO moz_historyvisits(id,place_id,visit_date) VALUES(1,1,1);"
                    "INSERT INTO moz_historyvisits(id,place_id,visit_date,triggeringPlaceId) VALUES(2,3,2,1);"
                    "INSERT INTO moz_historyvisits(id,place_id,visit_date) VALUES(3,2,3);"
                    "INSERT INTO moz_historyvisits_extra VALUES(1,'{}');INSERT INTO moz_historyvisits_extra VALUES(2,'{}');"
                    "INSERT INTO moz_places_extra VALUES(1,'{}');INSERT INTO moz_places_extra VALUES(3,'{}');"
                    "INSERT INTO moz_annos(id,place_id,content) VALUES(1,1,'note');"
                    "INSERT INTO moz_places_metadata_search_queries VALUES(1,'only gone');"
                    "INSERT INTO moz_places_metadata_search_queries VALUES(2,'also kept');"
                    "INSERT INTO moz_places_metadata(id,place_id,referrer_place_id,created_at,search_query_id) "
                    "VALUES(1,1,NULL,1,1);"
                    "INSERT INTO moz_places_metadata(id,place_id,referrer_place_id,created_at,search_query_id) "
                    "VALUES(2,3,1,2,2);"
                    "INSERT INTO moz_places_metadata(id,place_id,referrer_place_id,created_at,search_query_id) "
                    "VALUES(3,3,NULL,3,2);",
                /*wal=*/true);
  tydra::ReadDatabaseRows(store, BrowserTableId::ChromeHistory, path(L"History"));
  tydra::ReadDatabaseRows(store, BrowserTableId::FirefoxPlaces, path(L"places.sqlite"));
  std::vector<std::string> listed;
  for (const auto& item : store.Results(1)) listed.push_back(describe(*item));
  // Place 3 has a visit and a visit count as well; its bookmark alone keeps it off the list.
  EXPECT_EQ(listed, (std::vector<std::string>{"46:http://gone/:1", "18:http://gone.example/:1",
                                              "18:http://shared.example/a:2"}));
  EXPECT_EQ(clean(), (std::vector<int>{1, 1, 1}));

  const fs::path chrome = host(L"History");
  // Columns are joined with a bar. Visit 20 has its link reset to 0, the value Chrome's rows use
  // here for no link, and visit 21 keeps link 3.
  EXPECT_EQ(QueryRows(chrome, "select id, visited_link_id from visits order by id"), "20|0;21|3");
  // Each of these tables held one row for visit 10 and one for visit 20, so a lone 20 shows both
  // that the right row went and that its neighbour did not.
  for (const char* query : {"select id from visit_source", "select visit_id from content_annotations",
                            "select visit_id from context_annotations"})
    EXPECT_EQ(QueryRows(chrome, query), "20") << query;
  EXPECT_EQ(QueryRows(chrome, "select count(*) from clusters_and_visits"), "0");
  EXPECT_EQ(QueryRows(chrome, "select count(*) from cluster_visit_duplicates"), "0");
  EXPECT_EQ(QueryRows(chrome, "select id from visited_links"), "3");
  // The address is searched for as text in every column queried, since a row may hold the deleted
  // page's address without pointing at its id, as link 2 did.
  EXPECT_EQ(QueryRows(chrome, "select count(*) from (select url from urls union all select top_level_url from "
                              "visited_links union all select frame_url from visited_links) where url like '%gone%'"),
            "0");
  EXPECT_EQ(IntegrityCheck(chrome), "ok");

  const fs::path places = host(L"places.sqlite");
  EXPECT_EQ(QueryRows(places, "select id from moz_places"), "3");
  // The kept visit stays, and only its pointer to the deleted place is cleared.
  EXPECT_EQ(QueryRows(places, "select id, triggeringPlaceId from moz_historyvisits"), "2|NULL");
  EXPECT_EQ(QueryRows(places, "select visit_id from moz_historyvisits_extra"), "2");
  EXPECT_EQ(QueryRows(places, "select place_id from moz_places_extra"), "3");
  EXPECT_EQ(QueryRows(places, "select count(*) from moz_annos"), "0");
  // Metadata is treated differently from visits: row 2 goes entirely because its referrer was
  // deleted, although its own place is kept. Only row 3 is left.
  EXPECT_EQ(QueryRows(places, "select id, referrer_place_id from moz_places_metadata"), "3|NULL");
  // Query 2 survives the loss of metadata row 2 because row 3 still uses it; query 1 had no user
  // but row 1.
  EXPECT_EQ(QueryRows(places, "select terms from moz_places_metadata_search_queries"), "also kept");
  // gone.example lost its only place. The other origin still has place 3.
  EXPECT_EQ(QueryRows(places, "select host from moz_origins"), "shared.example");
  // An empty answer means that no row breaks a foreign key.
  EXPECT_EQ(testing_support::ForeignKeyCheck(places), "");
  EXPECT_EQ(IntegrityCheck(places), "ok");
}

// History that a browser committed to its WAL file but never wrote back (it
// was killed) is listed and cleaned like the rest; the scan reads it without
// making any file beside the database.
TEST_F(BrowserDatabaseTest, HistoryInTheWalFileIsFoundWithoutAFileMade) {
  const fs::path db = host(L"places.sqlite");
  WriteDatabase(db, std::string(testing_support::kFirefoxPlacesSchema) +
                        "INSERT INTO moz_places(id,url,visit_count) VALUES(1,'http://old/',1);",
                /*wal=*/true);
  // The second write both adds a row and changes an old one, so a reader that saw only the main
  // file would miss place 2 and show place 1 under its old address.
  testing_support::CommitToWal(db, "INSERT INTO moz_places(id,url,visit_count) VALUES(2,'http://newest/',1);"
                                   "UPDATE moz_places SET url = 'http://renamed/' WHERE id = 1;");
  // Without a WAL file left behind, the rest of the test would prove nothing about reading one.
  ASSERT_TRUE(fs::exists(db.string() + "-wal"));
  // SQLite normally makes this shared-memory file again when it opens a WAL database; with it
  // gone, the comparison below shows whether the scan did.
  fs::remove(db.string() + "-shm");
  const auto before = root.MachineContents();
  EXPECT_EQ(read(BrowserTableId::FirefoxPlaces, L"places.sqlite"),
            (std::vector<std::string>{"18:http://renamed/:1", "18:http://newest/:2"}));
  // The whole machine root is compared, so a file made anywhere in it by the scan would show.
  EXPECT_EQ(root.MachineContents(), before);
  // The clean, unlike the scan, does write, and it too must take the WAL's rows into account: both
  // addresses it checks exist only there.
  EXPECT_EQ(clean(), (std::vector<int>{1, 1}));
  EXPECT_EQ(QueryRows(db, "select count(*) from moz_places"), "0");
  EXPECT_EQ(IntegrityCheck(db), "ok");
}

// A corrupt, locked or missing database lists nothing and reports nothing;
// a clean of a locked or vanished one deletes nothing and creates nothing.
TEST_F(BrowserDatabaseTest, AnUnreadableDatabaseGivesNothing) {
  tydra::SetDefaultBusyTimeout(50);
  // The file starts with SQLite's real 16-byte signature, so it is not turned away at first sight
  // as something else. The NUL that ends the signature is added separately because a string built
  // from a literal stops at one.
  root.AddFile(path(L"corrupt"), std::string("SQLite format 3") + '\0' + std::string(4000, '\x5a'));
  EXPECT_TRUE(read(BrowserTableId::ChromeHistory, L"corrupt").empty());
  EXPECT_TRUE(read(BrowserTableId::ChromeHistory, L"missing").empty());
  // SQLite can create a missing file when it opens one, which would leave an empty database in the
  // user's profile.
  EXPECT_FALSE(fs::exists(host(L"missing")));

  WriteDatabase(host(L"History"), std::string(testing_support::kChromiumHistorySchema) +
                                       "INSERT INTO urls VALUES(1,'http://a/',NULL,1,0,0,0);");
  {
    testing_support::LockedDatabase lock(host(L"History"));
    // The read gives up after the short timeout and leaves the store empty, rather than keeping
    // results from before.
    EXPECT_TRUE(read(BrowserTableId::ChromeHistory, L"History").empty());
  }
  // Checked ahead of the successful read below, so it covers the corrupt, missing and locked cases
  // and no others.
  EXPECT_TRUE(recorder.calls.empty());
  // This read finds the database unlocked and fills the store, giving the two cleans that follow a
  // result to work on.
  read(BrowserTableId::ChromeHistory, L"History");
  {
    testing_support::LockedDatabase lock(host(L"History"));
    // -1 tells a database that could not be cleaned from one where no row matched, which would
    // give 0.
    EXPECT_EQ(clean(), std::vector<int>{-1});
  }
  EXPECT_EQ(QueryRows(host(L"History"), "select count(*) from urls"), "1");
  fs::remove(host(L"History"));
  // The result outlives its file, so the clean is asked for a database that no longer exists. It
  // must fail without bringing back an empty one.
  EXPECT_EQ(clean(), std::vector<int>{-1});
  EXPECT_FALSE(fs::exists(host(L"History")));
}
