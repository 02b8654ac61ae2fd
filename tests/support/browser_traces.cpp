/*
 * Plants browser histories, cookies, caches and session files under a test machine's root and
 * later checks what became of them. AddBrowserTraces writes the files and returns their host paths
 * in a BrowserTraces, which the two Expect functions take after the cleaner has run. Most stores
 * hold a row that should go beside one that should stay, and the checks name these rows by id,
 * host or url, so the inserted data and the expectations must change together. The databases are
 * recognised by file name alone.
 */
#include "support/browser_traces.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/special_folders.h"
#include "support/browser_db.h"

namespace testing_support {
namespace {

// An unresolved folder becomes an empty string, and paths built on it would then start at a
// backslash.
std::wstring folder(int csidl) { return plat::SpecialFolderPath(csidl).value_or(L""); }

}  // namespace

BrowserTraces AddBrowserTraces(CleanerRoot& root) {
  const std::wstring roaming = folder(plat::CSIDL_APPDATA), local = folder(plat::CSIDL_LOCAL_APPDATA);
  BrowserTraces traces;
  // Writes one database and records its host path, so whatever goes through here is also opened by
  // both Expect functions.
  const auto database = [&](const std::wstring& path, const std::string& sql, bool wal = false) {
    const auto host = root.temp().Host(path);
    WriteDatabase(host, sql, wal);
    traces.databases.push_back(host);
  };
  const std::wstring firefox = roaming + L"\\Mozilla\\Firefox\\Profiles\\x1y2.default";
  // Place 1 is only visited; place 2 is also bookmarked, through fk 2. Both metadata rows involve
  // place 1, once as the place and once as the referrer, so neither can stay when place 1 goes
  // without leaving a dangling reference.
  database(firefox + L"\\places.sqlite",
           std::string(kFirefoxPlacesSchema) +
               "INSERT INTO moz_origins(id,prefix,host,frecency) VALUES(1,'http://','visited',1);"
               "INSERT INTO moz_origins(id,prefix,host,frecency) VALUES(2,'http://','bookmarked',1);"
               "INSERT INTO moz_places(id,url,visit_count,origin_id) VALUES(1,'http://visited/',2,1);"
               "INSERT INTO moz_places(id,url,visit_count,origin_id) VALUES(2,'http://bookmarked/',9,2);"
               "INSERT INTO moz_historyvisits(id,place_id,visit_date) VALUES(1,1,1);"
               "INSERT INTO moz_historyvisits(id,place_id,visit_date) VALUES(2,2,2);"
               "INSERT INTO moz_places_metadata(id,place_id,referrer_place_id,created_at) VALUES(1,1,2,1);"
               "INSERT INTO moz_places_metadata(id,place_id,referrer_place_id,created_at) VALUES(2,2,1,2);"
               "INSERT INTO moz_bookmarks(id,type,fk,parent,title) VALUES(1,1,2,0,'kept');",
           true);
  database(firefox + L"\\cookies.sqlite", std::string(kFirefoxCookiesSchema) +
                                              "INSERT INTO moz_cookies(id,name,host) VALUES(1,'a','.tracker.net');"
                                              "INSERT INTO moz_cookies(id,name,host) VALUES(2,'b','.google.com');");
  database(firefox + L"\\downloads.sqlite",
           std::string(kFirefoxDownloadsSchema) + "INSERT INTO moz_downloads(id,name) VALUES(1,'setup.exe');");
  root.AddFile(firefox + L"\\sessionstore.js", "{}");
  const std::wstring firefoxLocal = local + L"\\Mozilla\\Firefox\\Profiles\\x1y2.default";
  // Only the files of this loop enter modernFiles, which must no longer exist after cleaning.
  // Their content is a mere marker, since nothing but their existence is checked.
  for (const std::wstring& file : {firefox + L"\\sessionstore.jsonlz4", firefox + L"\\sessionstore-backups\\recovery.jsonlz4",
                                   firefoxLocal + L"\\cache2\\entries\\0A1B2C3D4E5F"}) {
    root.AddFile(file, "mozLz40");
    traces.modernFiles.push_back(root.temp().Host(file));
  }
  const std::wstring chrome = local + L"\\Google\\Chrome\\User Data\\Default";
  // The rows form a chain on id 1: the visit points at the url, the source and annotation at the
  // visit, the link at the url. Removing just the url would leave the others behind.
  database(chrome + L"\\History",
           std::string(kChromiumHistorySchema) + "INSERT INTO urls VALUES(1,'http://chrome/',NULL,1,0,0,0);"
                                                 "INSERT INTO visits(id,url,visit_time) VALUES(1,1,1);"
                                                 "INSERT INTO visit_source VALUES(1,0);"
                                                 "INSERT INTO context_annotations(visit_id,context_annotation_flags) "
                                                 "VALUES(1,0);"
                                                 "INSERT INTO visited_links VALUES(1,1,'http://chrome/','',1);");
  // The profile folder and its Network folder each get a database. Both files are called Cookies,
  // so one name test in the checks covers the two.
  for (const wchar_t* cookies : {L"\\Cookies", L"\\Network\\Cookies"})
    database(chrome + cookies,
             std::string(kChromiumCookiesSchema) +
                 "INSERT INTO cookies VALUES(1,'.tracker.net','','n','v','',0,'/',0,0,0,0,0,0,0,0,0,0);"
                 "INSERT INTO cookies VALUES(2,'.yahoo.com','','n','v','',0,'/',0,0,0,0,0,0,0,0,0,0);");
  // An empty journal is not a hot one, so SQLite has nothing to roll back when it opens History
  // beside it.
  root.AddFile(chrome + L"\\History-journal", "");
  root.AddFile(chrome + L"\\Login Data-journal", "a hot journal of a database that stays");
  database(local + L"\\Apple Computer\\Safari\\Cache.db",
           std::string(kSafariCacheSchema) + "INSERT INTO cfurl_cache_response(entry_ID,request_key) VALUES(1,'http://s/');");
  // These two are text, so they are kept apart from traces.databases, whose entries are opened
  // with SQLite.
  traces.cookiesPlist = root.temp().Host(roaming + L"\\Apple Computer\\Safari\\Cookies\\Cookies.plist");
  traces.cookiesTxt = root.temp().Host(roaming + L"\\Mozilla\\Profiles\\default\\abc.slt\\cookies.txt");
  // Tabs and line ends matter here and in cookies.txt, because the cleaned files are compared byte
  // for byte.
  root.AddFile(roaming + L"\\Apple Computer\\Safari\\Cookies\\Cookies.plist",
               "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<array>\n"
               "\t<dict><key>Domain</key><string>.tracker.net</string></dict>\n"
               "\t<dict><key>Domain</key><string>.google.com</string></dict>\n</array>\n</plist>\n");
  root.AddFile(roaming + L"\\Mozilla\\Profiles\\default\\abc.slt\\cookies.txt",
               ".tracker.net\tTRUE\t/\tFALSE\t0\tn\tv\n.google.com\tTRUE\t/\tFALSE\t0\tn\tv\n");
  return traces;
}

// Checks what has to survive. These conditions already hold for the freshly planted data, so
// passing does not show that anything was cleaned; the function below does that. A database that
// has disappeared makes QueryRows throw, which fails the test.
void ExpectBrowserTracesKept(const BrowserTraces& traces) {
  for (const auto& database : traces.databases) {
    EXPECT_EQ(IntegrityCheck(database), "ok") << database;
    const std::string name = database.filename().string();
    if (name == "places.sqlite") {
      EXPECT_EQ(QueryRows(database, "select url from moz_places where id = 2"), "http://bookmarked/");
      EXPECT_EQ(QueryRows(database, "select count(*) from moz_bookmarks"), "1");
    } else if (name == "cookies.sqlite") {
      EXPECT_EQ(QueryRows(database, "select host from moz_cookies where id = 2"), ".google.com");
    } else if (name == "Cookies") {
      EXPECT_EQ(QueryRows(database, "select host_key from cookies where creation_utc = 2"), ".yahoo.com");
    }
  }
}

void ExpectBrowserTracesCleaned(const BrowserTraces& traces) {
  // Reads in binary so line ends are compared as stored. A missing file yields an empty string and
  // fails the comparison.
  const auto bytes = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  for (const auto& database : traces.databases) {
    const std::string name = database.filename().string();
    if (name == "places.sqlite") {
      // The remaining visit belongs to the bookmarked place, which keeps its history row while
      // place 1 and its visit go.
      EXPECT_EQ(QueryRows(database, "select count(*) from moz_historyvisits"), "1");
      EXPECT_EQ(QueryRows(database, "select id from moz_places"), "2");
      EXPECT_EQ(QueryRows(database, "select host from moz_origins"), "bookmarked");
      EXPECT_EQ(QueryRows(database, "select count(*) from moz_places_metadata"), "0");
      // Catches rows that still point at the deleted place, such as metadata with place 1 as the
      // referrer.
      EXPECT_EQ(QueryRows(database, "PRAGMA foreign_key_check"), "");
    }
    if (name == "cookies.sqlite") { EXPECT_EQ(QueryRows(database, "select id from moz_cookies"), "2"); }
    if (name == "downloads.sqlite") { EXPECT_EQ(QueryRows(database, "select count(*) from moz_downloads"), "0"); }
    if (name == "History") {
      // Counts cannot be negative, so a sum of 0 means that all four tables are empty.
      EXPECT_EQ(QueryRows(database, "select (select count(*) from urls) + (select count(*) from visit_source) + "
                                    "(select count(*) from context_annotations) + (select count(*) from visited_links)"),
                "0");
    }
    if (name == "Cookies") { EXPECT_EQ(QueryRows(database, "select creation_utc from cookies"), "2"); }
    if (name == "Cache.db") { EXPECT_EQ(QueryRows(database, "select count(*) from cfurl_cache_response"), "0"); }
  }
  for (const auto& file : traces.modernFiles) EXPECT_FALSE(std::filesystem::exists(file)) << file;
  // The tracker's line goes together with its line end.
  EXPECT_EQ(bytes(traces.cookiesTxt), ".google.com\tTRUE\t/\tFALSE\t0\tn\tv\n");
  // Only the dict element is cut out; the tab before it and the line end after it remain, which
  // gives the line holding a lone tab.
  EXPECT_EQ(bytes(traces.cookiesPlist), "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<array>\n\t\n"
                                        "\t<dict><key>Domain</key><string>.google.com</string></dict>\n</array>\n</plist>\n");
}

}  // namespace testing_support
