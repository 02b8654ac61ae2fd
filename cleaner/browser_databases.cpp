#include "cleaner/browser_databases.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cleaner/cleaner_log.h"
#include "cleaner/sqlite_db.h"
#include "platform/text.h"

namespace tydra {
namespace {

struct BrowserTable {
  BrowserTableId which;
  int itemId;
  const char* table;
  const char* query;  // what the scan reads
  int idField;        // the query's columns of the row id and of the shown text
  int textField;
  const char* idColumn;  // the columns the clean finds and checks a row by
  const char* textColumn;
  bool cookieHost;           // the text is a cookie's host
  const char* keepCondition;  // rows never deleted (SQL condition) or null
  std::vector<const char*> dependents;  // run on the rows that go (QUENLO_GONE) before they go
};

// The rows that go in one transaction are listed in a table of the
// connection's own temporary database; the statements that remove what
// points at them run once for all of them.
#define QUENLO_GONE "(select id from temp.quenlo_gone)"

// The rows of Chromium's history that point at the URLs that go: their
// visits and what points at them (their source, annotations and clusters),
// the visited links of the URLs and those recorded on their pages (which
// keep the URL as text), their search terms and their segments. Visits of
// other URLs that name a visited link going with them lose that reference
// (0 is none).
#define QUENLO_VISITS_OF_URLS "(select id from visits where url in " QUENLO_GONE ")"
#define QUENLO_LINKS_OF_URLS                                                                      \
  "(select id from visited_links where link_url_id in " QUENLO_GONE " or top_level_url in (select " \
  "url from urls where id in " QUENLO_GONE ") or frame_url in (select url from urls where id in " QUENLO_GONE "))"
const std::vector<const char*> kChromiumUrlDependents{
    "delete from visit_source where id in " QUENLO_VISITS_OF_URLS,
    "delete from content_annotations where visit_id in " QUENLO_VISITS_OF_URLS,
    "delete from context_annotations where visit_id in " QUENLO_VISITS_OF_URLS,
    "delete from clusters_and_visits where visit_id in " QUENLO_VISITS_OF_URLS,
    "delete from cluster_visit_duplicates where visit_id in " QUENLO_VISITS_OF_URLS
    " or duplicate_visit_id in " QUENLO_VISITS_OF_URLS,
    "update visits set visited_link_id = 0 where visited_link_id in " QUENLO_LINKS_OF_URLS,
    "delete from visited_links where id in " QUENLO_LINKS_OF_URLS,
    "delete from visits where url in " QUENLO_GONE,
    "delete from keyword_search_terms where url_id in " QUENLO_GONE,
    "delete from segment_usage where segment_id in (select id from segments where url_id in " QUENLO_GONE ")",
    "delete from segments where url_id in " QUENLO_GONE,
};
#undef QUENLO_VISITS_OF_URLS
#undef QUENLO_LINKS_OF_URLS

// The rows of Firefox's places database that point at the places that go:
// their visits (and their extra data), input history, annotations, page
// metadata (as page or as referrer) with the search queries only that
// metadata used, their extra data and their origins when no other place
// has them. Visits of other places that they triggered lose that reference.
const std::vector<const char*> kFirefoxPlaceDependents{
    "delete from moz_historyvisits_extra where visit_id in (select id from moz_historyvisits where place_id in "
    QUENLO_GONE ")",
    "delete from moz_historyvisits where place_id in " QUENLO_GONE,
    "update moz_historyvisits set triggeringPlaceId = null where triggeringPlaceId in " QUENLO_GONE,
    "delete from moz_inputhistory where place_id in " QUENLO_GONE,
    "delete from moz_annos where place_id in " QUENLO_GONE,
    "delete from moz_places_metadata_search_queries where id in (select search_query_id from moz_places_metadata "
    "where place_id in " QUENLO_GONE " or referrer_place_id in " QUENLO_GONE ") and id not in (select "
    "search_query_id from moz_places_metadata where search_query_id not null and place_id not in " QUENLO_GONE
    " and (referrer_place_id is null or referrer_place_id not in " QUENLO_GONE "))",
    "delete from moz_places_metadata where place_id in " QUENLO_GONE " or referrer_place_id in " QUENLO_GONE,
    "delete from moz_places_extra where place_id in " QUENLO_GONE,
    "delete from moz_origins where id in (select origin_id from moz_places where id in " QUENLO_GONE ") and not "
    "exists (select 1 from moz_places where origin_id = moz_origins.id and id not in " QUENLO_GONE ")",
};

const std::array<BrowserTable, 10>& tables() {
  static const std::array<BrowserTable, 10> kTables{{
      {BrowserTableId::FirefoxPlaces, 18, "moz_places",
       "select id, url from moz_places where (visit_count > 0 or id in (select place_id from moz_historyvisits)) "
       "and id not in (select fk from moz_bookmarks where fk not null)",
       0, 1, "id", "url", false, "id in (select fk from moz_bookmarks where fk not null)", kFirefoxPlaceDependents},
      {BrowserTableId::FirefoxDownloads, 18, "moz_downloads", "select id, name from moz_downloads", 0, 1, "id",
       "name", false, nullptr, {}},
      {BrowserTableId::FirefoxCookies, 20, "moz_cookies", "select id, host from moz_cookies", 0, 1, "id", "host",
       true, nullptr, {}},
      {BrowserTableId::ChromeHistory, 46, "urls", "select url,id from urls where visit_count > 0", 1, 0, "id", "url",
       false, nullptr, kChromiumUrlDependents},
      {BrowserTableId::ChromeCookies, 45, "cookies", "select rowid,host_key,name,value  from cookies", 0, 1, "rowid",
       "host_key", true, nullptr, {}},
      {BrowserTableId::OperaUrls, 15, "urls", "select * from urls", 0, 1, "id", "url", false, nullptr,
       kChromiumUrlDependents},
      {BrowserTableId::OperaSegments, 16, "segments", "select * from segments", 0, 1, "id", "name", false, nullptr,
       {"delete from segment_usage where segment_id in " QUENLO_GONE}},
      {BrowserTableId::OperaCookies, 17, "cookies", "select rowid, host_key from cookies", 0, 1, "rowid",
       "host_key", true, nullptr, {}},
      {BrowserTableId::SafariCache, 49, "cfurl_cache_response", "select * from cfurl_cache_response", 0, 4,
       "entry_ID", "request_key", false, nullptr,
       {"delete from cfurl_cache_blob_data where entry_ID in " QUENLO_GONE,
        "delete from cfurl_cache_receiver_data where entry_ID in " QUENLO_GONE}},
      {BrowserTableId::MaxthonCookies, 62, "cookies", "select * from cookies", 0, 1, "creation_utc", "host_key",
       true, nullptr, {}},
  }};
  return kTables;
}

const BrowserTable& tableOf(BrowserTableId which) {
  for (const BrowserTable& table : tables())
    if (table.which == which) return table;
  return tables().front();
}

const BrowserTable* findTable(int itemId, const std::wstring& name) {
  for (const BrowserTable& table : tables())
    if (table.itemId == itemId && plat::fromUtf8(table.table) == name) return &table;
  return nullptr;
}

// The text a row shows: a cookie's host loses its leading dot.
std::wstring shownText(const BrowserTable& table, std::wstring text) {
  if (table.cookieHost && !text.empty() && text.front() == L'.') text.erase(0, 1);
  return text;
}

// Whether a row may be listed or deleted: it shows some text, and a cookie
// is not of a kept site.
bool mayGo(const BrowserTable& table, const std::wstring& text, const std::vector<std::wstring>& keepList) {
  if (text.empty()) return false;
  return !table.cookieHost || !CPPGlobalFunction::IsCookieKept(keepList, text);
}

struct Run {
  std::wstring text;
  std::vector<long long> ids;
};

// The runs of rows of equal text, in the order the query gives them.
std::vector<Run> readRuns(const BrowserTable& table, const std::wstring& databasePath,
                          const std::vector<std::wstring>& keepList) {
  CppSQLite3DB db;
  db.Open(databasePath, CppSQLite3DB::Access::ReadForScan);
  CppSQLite3Query query = db.ExecuteQuery(table.query);
  std::vector<Run> runs;
  for (; !query.eof(); query.NextRow()) {
    const std::wstring text = shownText(table, query.GetStringField(table.textField));
    if (!mayGo(table, text, keepList)) continue;
    const long long id = query.GetInt64Field(table.idField);
    if (runs.empty() || !plat::equalsNoCase(runs.back().text, text))
      runs.push_back({text, {}});
    runs.back().ids.push_back(id);
  }
  query.Finalize();
  return runs;
}

// Runs a statement on a table that an older schema may not have: a missing
// table or column (SQLITE_ERROR) is nothing to delete.
void runDependent(CppSQLite3DB& db, const std::string& sql) {
  try {
    db.ExecuteChanges(sql);
  } catch (const CppSQLite3Exception& error) {
    if (error.errorCode() != SQLITE_ERROR) throw;
  }
}

// Whether the row still shows the text and may go; then it is listed to go.
bool listRowToGo(CppSQLite3DB& db, const BrowserTable& table, long long id, const std::wstring& text,
                 const std::vector<std::wstring>& keepList) {
  std::string check = std::string("select ") + table.textColumn + " from " + table.table + " where " +
                      table.idColumn + " = " + std::to_string(id);
  if (table.keepCondition) check += std::string(" and not (") + table.keepCondition + ")";
  CppSQLite3Query query = db.ExecuteQuery(check);
  if (query.eof()) return false;
  const std::wstring now = shownText(table, query.GetStringField(0));
  query.Finalize();
  if (!plat::equalsNoCase(now, text) || !mayGo(table, now, keepList)) return false;
  return db.ExecuteChanges("insert or ignore into temp.quenlo_gone values (" + std::to_string(id) + ")") > 0;
}

// Deletes the rows listed to go from the table, with what points at them.
void deleteListedRows(CppSQLite3DB& db, const BrowserTable& table) {
  for (const char* dependent : table.dependents) runDependent(db, dependent);
  db.ExecuteChanges(std::string("delete from ") + table.table + " where " + table.idColumn + " in " QUENLO_GONE);
  db.ExecuteChanges("delete from temp.quenlo_gone");
}

#undef QUENLO_GONE

}  // namespace

void ReadDatabaseRows(CPPGlobalFunction& store, BrowserTableId which, const std::wstring& databasePath) {
  const BrowserTable& table = tableOf(which);
  if (store.WasLockedInThisScan(databasePath)) return;  // its wait is over for this scan
  std::vector<Run> runs;
  try {
    runs = readRuns(table, databasePath, store.cookieKeepList());
  } catch (const CppSQLite3Exception& error) {
    const std::wstring reason = plat::fromUtf8(error.errorMessage());
    const bool locked = error.errorCode() == SQLITE_BUSY || error.errorCode() == SQLITE_LOCKED;
    if (!locked)
      WriteLog(L"ReadDatabaseRows " + databasePath + L": " + reason);
    else if (!store.NoteLockedDatabase(databasePath))
      WriteLog(L"ReadDatabaseRows " + databasePath + L" stayed locked through its wait: " + reason);
    return;
  }
  const std::wstring tableName = plat::fromUtf8(table.table);
  for (Run& run : runs) store.AddDatabaseRow(table.itemId, run.text, databasePath, tableName, std::move(run.ids));
}

int DeleteDatabaseRows(const CPrivacyItem& item, const std::vector<std::wstring>& keepList) {
  DatabaseCleanSession session;
  return session.DeleteRows(item, keepList);
}

DatabaseCleanSession::DatabaseCleanSession() = default;
DatabaseCleanSession::~DatabaseCleanSession() = default;

CppSQLite3DB* DatabaseCleanSession::Connection(const std::wstring& databasePath) {
  const std::wstring key = plat::foldCase(databasePath);
  if (unusable_.count(key)) {
    WriteLog(L"Not cleaned, the database could not be opened or locked earlier in this clean: " + databasePath);
    return nullptr;
  }
  auto& db = open_[key];
  if (db) return db.get();
  db = std::make_unique<CppSQLite3DB>();
  try {
    db->Open(databasePath, CppSQLite3DB::Access::ReadWrite);
    // Waits for the browser's lock once; a clean that cannot have it passes
    // every item of this database over instead of waiting again for each.
    db->ExecuteChanges("begin immediate");
    db->ExecuteChanges("rollback");
    return db.get();
  } catch (const CppSQLite3Exception& error) {
    WriteLog(L"DeleteDatabaseRows " + databasePath + L": " + plat::fromUtf8(error.errorMessage()));
    open_.erase(key);
    unusable_.insert(key);
    return nullptr;
  }
}

int DatabaseCleanSession::DeleteRows(const CPrivacyItem& item, const std::vector<std::wstring>& keepList) {
  const CPrivacyItem* const one[] = {&item};
  return DeleteRows(one, keepList).front();
}

std::vector<int> DatabaseCleanSession::DeleteRows(std::span<const CPrivacyItem* const> items,
                                                  const std::vector<std::wstring>& keepList) {
  std::vector<int> deleted(items.size(), -1);
  std::vector<const BrowserTable*> tables(items.size());
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i]->kind == kDatabaseRow) tables[i] = findTable(items[i]->itemId, items[i]->table());
  if (std::find_if(tables.begin(), tables.end(), [](const BrowserTable* t) { return t; }) == tables.end())
    return deleted;
  const std::wstring& databasePath = items.front()->databasePath();
  CppSQLite3DB* db = Connection(databasePath);
  if (!db) return deleted;
  try {
    db->ExecuteChanges("create temp table if not exists quenlo_gone (id integer primary key)");
    db->ExecuteChanges("delete from temp.quenlo_gone");
    db->ExecuteChanges("begin immediate");
    // Each table's rows are checked and listed, then go at once.
    std::vector<bool> done(items.size());
    for (size_t first = 0; first < items.size(); ++first) {
      if (!tables[first] || done[first]) continue;
      for (size_t i = first; i < items.size(); ++i) {
        if (tables[i] != tables[first]) continue;
        done[i] = true;
        const std::wstring shown = items[i]->path();
        deleted[i] = 0;
        for (long long id : items[i]->rowIds())
          deleted[i] += listRowToGo(*db, *tables[i], id, shown, keepList) ? 1 : 0;
      }
      deleteListedRows(*db, *tables[first]);
    }
    db->ExecuteChanges("commit");
    return deleted;
  } catch (const CppSQLite3Exception& error) {
    WriteLog(L"DeleteDatabaseRows " + databasePath + L": " + plat::fromUtf8(error.errorMessage()));
    try {
      db->ExecuteChanges("rollback");
    } catch (const CppSQLite3Exception&) {
    }
    if (error.errorCode() == SQLITE_BUSY) unusable_.insert(plat::foldCase(databasePath));
    return std::vector<int>(items.size(), -1);
  }
}

}  // namespace tydra
