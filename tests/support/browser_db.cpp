/*
 * Creates SQLite databases from fixed schemas, changes them and reads them back as plain text that
 * a test can compare with one string. A test usually starts with WriteDatabase, may add commits
 * with CommitToWal or block others with LockedDatabase, lets the code under test run, and then
 * asks QueryRows or the two check functions. The free functions open a connection per call and
 * close it before they return or throw, so they leave no lock behind; LockedDatabase keeps its
 * connection for its whole life. Failures to open or to run SQL surface as std::runtime_error.
 */
#include "support/browser_db.h"

#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

// SQLite accepts a reference to a table that is created later, as moz_places_metadata makes to the
// search queries, so the order of these statements works. Rows in moz_places_metadata have two
// limits to respect: the CHECK refuses a place that is its own referrer, and the unique index at
// the end refuses two rows with the same place_id and created_at. Deleting a place cascades to its
// metadata only on a connection that has foreign keys switched on.
const char* const kFirefoxPlacesSchema =
    "CREATE TABLE moz_origins ( id INTEGER PRIMARY KEY, prefix TEXT NOT NULL, host TEXT NOT NULL, frecency INTEGER "
    "NOT NULL, recalc_frecency INTEGER NOT NULL DEFAULT 0, alt_frecency INTEGER, recalc_alt_frecency INTEGER NOT NULL "
    "DEFAULT 0, UNIQUE (prefix, host) );"
    "CREATE TABLE moz_places (   id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR, rev_host LONGVARCHAR, "
    "visit_count INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0 NOT NULL, typed INTEGER DEFAULT 0 NOT NULL, frecency "
    "INTEGER DEFAULT -1 NOT NULL, last_visit_date INTEGER , guid TEXT, foreign_count INTEGER DEFAULT 0 NOT NULL, "
    "url_hash INTEGER DEFAULT 0 NOT NULL , description TEXT, preview_image_url TEXT, site_name TEXT, origin_id "
    "INTEGER REFERENCES moz_origins(id), recalc_frecency INTEGER NOT NULL DEFAULT 0, alt_frecency INTEGER, "
    "recalc_alt_frecency INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE moz_historyvisits (  id INTEGER PRIMARY KEY, from_visit INTEGER, place_id INTEGER, visit_date "
    "INTEGER, visit_type INTEGER, session INTEGER, source INTEGER DEFAULT 0 NOT NULL, triggeringPlaceId INTEGER);"
    "CREATE TABLE moz_inputhistory (  place_id INTEGER NOT NULL, input LONGVARCHAR NOT NULL, use_count INTEGER, "
    "PRIMARY KEY (place_id, input));"
    "CREATE TABLE moz_bookmarks (  id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER DEFAULT NULL, parent INTEGER, "
    "position INTEGER, title LONGVARCHAR, keyword_id INTEGER, folder_type TEXT, dateAdded INTEGER, lastModified "
    "INTEGER, guid TEXT, syncStatus INTEGER NOT NULL DEFAULT 0, syncChangeCounter INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE moz_bookmarks_deleted (  guid TEXT PRIMARY KEY, dateRemoved INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE moz_keywords (  id INTEGER PRIMARY KEY AUTOINCREMENT, keyword TEXT UNIQUE, place_id INTEGER, "
    "post_data TEXT);"
    "CREATE TABLE moz_anno_attributes (  id INTEGER PRIMARY KEY, name VARCHAR(32) UNIQUE NOT NULL);"
    "CREATE TABLE moz_annos (  id INTEGER PRIMARY KEY, place_id INTEGER NOT NULL, anno_attribute_id INTEGER, content "
    "LONGVARCHAR, flags INTEGER DEFAULT 0, expiration INTEGER DEFAULT 0, type INTEGER DEFAULT 0, dateAdded INTEGER "
    "DEFAULT 0, lastModified INTEGER DEFAULT 0);"
    "CREATE TABLE moz_items_annos (  id INTEGER PRIMARY KEY, item_id INTEGER NOT NULL, anno_attribute_id INTEGER, "
    "content LONGVARCHAR, flags INTEGER DEFAULT 0, expiration INTEGER DEFAULT 0, type INTEGER DEFAULT 0, dateAdded "
    "INTEGER DEFAULT 0, lastModified INTEGER DEFAULT 0);"
    "CREATE TABLE moz_meta (key TEXT PRIMARY KEY, value NOT NULL) WITHOUT ROWID ;"
    "CREATE TABLE moz_places_metadata (id INTEGER PRIMARY KEY, place_id INTEGER NOT NULL, referrer_place_id INTEGER, "
    "created_at INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL DEFAULT 0, total_view_time INTEGER NOT NULL "
    "DEFAULT 0, typing_time INTEGER NOT NULL DEFAULT 0, key_presses INTEGER NOT NULL DEFAULT 0, scrolling_time "
    "INTEGER NOT NULL DEFAULT 0, scrolling_distance INTEGER NOT NULL DEFAULT 0, document_type INTEGER NOT NULL "
    "DEFAULT 0, search_query_id INTEGER, FOREIGN KEY (place_id) REFERENCES moz_places(id) ON DELETE CASCADE, "
    "FOREIGN KEY (referrer_place_id) REFERENCES moz_places(id) ON DELETE CASCADE, FOREIGN KEY (search_query_id) "
    "REFERENCES moz_places_metadata_search_queries(id) ON DELETE CASCADE CHECK(place_id != referrer_place_id) );"
    "CREATE TABLE moz_places_metadata_search_queries ( id INTEGER PRIMARY KEY, terms TEXT NOT NULL UNIQUE );"
    "CREATE TABLE moz_previews_tombstones ( hash TEXT PRIMARY KEY ) WITHOUT ROWID;"
    "CREATE TABLE moz_places_extra (  place_id INTEGER PRIMARY KEY NOT NULL, sync_json TEXT, FOREIGN KEY (place_id) "
    "REFERENCES moz_places(id) ON DELETE CASCADE );"
    "CREATE TABLE moz_historyvisits_extra (  visit_id INTEGER PRIMARY KEY NOT NULL, sync_json TEXT, FOREIGN KEY "
    "(visit_id) REFERENCES moz_historyvisits(id) ON DELETE CASCADE );"
    "CREATE INDEX moz_places_url_hashindex ON moz_places (url_hash);"
    "CREATE INDEX moz_places_originidindex ON moz_places (origin_id);"
    "CREATE INDEX moz_historyvisits_placedateindex ON moz_historyvisits (place_id, visit_date);"
    "CREATE INDEX moz_bookmarks_itemindex ON moz_bookmarks (fk, type);"
    "CREATE UNIQUE INDEX moz_annos_placeattributeindex ON moz_annos (place_id, anno_attribute_id);"
    "CREATE UNIQUE INDEX moz_places_metadata_placecreated_uniqueindex ON moz_places_metadata (place_id, created_at);";

// The NOT NULL columns all have defaults, so a test row needs no more than an id and a name.
const char* const kFirefoxDownloadsSchema =
    "CREATE TABLE moz_downloads (id INTEGER PRIMARY KEY, name TEXT, source TEXT, target TEXT, tempPath TEXT, "
    "startTime INTEGER, endTime INTEGER, state INTEGER, referrer TEXT, entityID TEXT, currBytes INTEGER NOT NULL "
    "DEFAULT 0, maxBytes INTEGER NOT NULL DEFAULT -1, mimeType TEXT, preferredApplication TEXT, preferredAction "
    "INTEGER NOT NULL DEFAULT 0, autoResume INTEGER NOT NULL DEFAULT 0);";

// Counting from 0, the columns run id, name, value, host. Code that reads by position depends on
// this order.
const char* const kFirefoxCookiesOldSchema =
    "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, "
    "lastAccessed INTEGER, isSecure INTEGER, isHttpOnly INTEGER);";

// The extra column 1 shifts the rest: position 3 is now value and host is 4. The unique constraint
// spans name, host, path and originAttributes, but SQLite treats NULLs as distinct, so rows that
// leave path out do not collide.
const char* const kFirefoxCookiesSchema =
    "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL DEFAULT '', name TEXT, value "
    "TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, creationTime INTEGER, isSecure INTEGER, "
    "isHttpOnly INTEGER, inBrowserElement INTEGER DEFAULT 0, sameSite INTEGER DEFAULT 0, rawSameSite INTEGER "
    "DEFAULT 0, schemeMap INTEGER DEFAULT 0, CONSTRAINT moz_uniqueid UNIQUE (name, host, path, originAttributes));";

// Visits, sources, annotations and links refer to each other by plain id columns with no declared
// foreign keys. SQLite therefore neither cascades deletes here nor reports orphans in
// foreign_key_check; a test has to count the rows of the dependent tables itself. An INSERT
// without a column list must follow the order given here, for instance seven values for urls.
const char* const kChromiumHistorySchema =
    "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR);"
    "CREATE TABLE urls(id INTEGER PRIMARY KEY AUTOINCREMENT,url LONGVARCHAR,title LONGVARCHAR,visit_count INTEGER "
    "DEFAULT 0 NOT NULL,typed_count INTEGER DEFAULT 0 NOT NULL,last_visit_time INTEGER NOT NULL,hidden INTEGER "
    "DEFAULT 0 NOT NULL);"
    "CREATE TABLE visits(id INTEGER PRIMARY KEY AUTOINCREMENT,url INTEGER NOT NULL,visit_time INTEGER NOT "
    "NULL,from_visit INTEGER,external_referrer_url TEXT,transition INTEGER DEFAULT 0 NOT NULL,segment_id "
    "INTEGER,visit_duration INTEGER DEFAULT 0 NOT NULL,incremented_omnibox_typed_score BOOLEAN DEFAULT FALSE NOT "
    "NULL,opener_visit INTEGER,originator_cache_guid TEXT,originator_visit_id INTEGER,originator_from_visit "
    "INTEGER,originator_opener_visit INTEGER,is_known_to_sync BOOLEAN DEFAULT FALSE NOT "
    "NULL,consider_for_ntp_most_visited BOOLEAN DEFAULT FALSE NOT NULL,visited_link_id INTEGER DEFAULT 0 NOT "
    "NULL,app_id TEXT);"
    "CREATE TABLE visit_source(id INTEGER PRIMARY KEY,source INTEGER NOT NULL);"
    "CREATE TABLE keyword_search_terms (keyword_id INTEGER NOT NULL,url_id INTEGER NOT NULL,term LONGVARCHAR NOT "
    "NULL,normalized_term LONGVARCHAR NOT NULL);"
    "CREATE TABLE segments (id INTEGER PRIMARY KEY,name VARCHAR,url_id INTEGER NON NULL);"
    "CREATE TABLE segment_usage (id INTEGER PRIMARY KEY,segment_id INTEGER NOT NULL,time_slot INTEGER NOT "
    "NULL,visit_count INTEGER DEFAULT 0 NOT NULL);"
    "CREATE TABLE content_annotations (visit_id INTEGER PRIMARY KEY,visibility_score NUMERIC,floc_protected_score "
    "NUMERIC,categories VARCHAR,page_topics_model_version INTEGER,annotation_flags INTEGER NOT NULL,entities "
    "VARCHAR,related_searches VARCHAR,search_normalized_url VARCHAR,search_terms LONGVARCHAR,alternative_title "
    "VARCHAR,page_language VARCHAR,password_state INTEGER DEFAULT 0 NOT NULL,has_url_keyed_image BOOLEAN NOT NULL);"
    "CREATE TABLE context_annotations (visit_id INTEGER PRIMARY KEY,context_annotation_flags INTEGER NOT "
    "NULL,duration_since_last_visit INTEGER,page_end_reason INTEGER,total_foreground_duration INTEGER,browser_type "
    "INTEGER DEFAULT 0 NOT NULL,window_id INTEGER DEFAULT -1 NOT NULL,tab_id INTEGER DEFAULT -1 NOT NULL,task_id "
    "INTEGER DEFAULT -1 NOT NULL,root_task_id INTEGER DEFAULT -1 NOT NULL,parent_task_id INTEGER DEFAULT -1 NOT "
    "NULL,response_code INTEGER DEFAULT 0 NOT NULL);"
    "CREATE TABLE clusters (cluster_id INTEGER PRIMARY KEY AUTOINCREMENT,should_show_on_prominent_ui_surfaces "
    "BOOLEAN NOT NULL,label VARCHAR NOT NULL,raw_label VARCHAR NOT NULL,triggerability_calculated BOOLEAN NOT "
    "NULL,originator_cache_guid TEXT NOT NULL,originator_cluster_id INTEGER NOT NULL);"
    "CREATE TABLE clusters_and_visits (cluster_id INTEGER NOT NULL,visit_id INTEGER NOT NULL,score NUMERIC DEFAULT "
    "0 NOT NULL,engagement_score NUMERIC DEFAULT 0 NOT NULL,url_for_deduping LONGVARCHAR NOT NULL,normalized_url "
    "LONGVARCHAR NOT NULL,url_for_display LONGVARCHAR NOT NULL,interaction_state INTEGER DEFAULT 0 NOT NULL,PRIMARY "
    "KEY(cluster_id,visit_id))WITHOUT ROWID;"
    "CREATE TABLE cluster_visit_duplicates (visit_id INTEGER NOT NULL,duplicate_visit_id INTEGER NOT NULL,PRIMARY "
    "KEY(visit_id,duplicate_visit_id))WITHOUT ROWID;"
    "CREATE TABLE visited_links(id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,link_url_id INTEGER NOT "
    "NULL,top_level_url LONGVARCHAR NOT NULL,frame_url LONGVARCHAR NOT NULL,visit_count INTEGER DEFAULT 0 NOT NULL);"
    "CREATE INDEX visits_url_index ON visits (url);"
    "CREATE INDEX visits_from_index ON visits (from_visit);"
    "CREATE INDEX segments_url_id ON segments(url_id);"
    "CREATE INDEX keyword_search_terms_index2 ON keyword_search_terms (url_id);"
    "CREATE UNIQUE INDEX visited_links_index ON visited_links (link_url_id, top_level_url, frame_url);";

// Keyed by the url text, so a page has one row; the other columns are nullable or have defaults
// and may be left out of an insert.
const char* const kChromiumTopSitesSchema =
    "CREATE TABLE thumbnails (url LONGVARCHAR PRIMARY KEY,url_rank INTEGER,title LONGVARCHAR,thumbnail "
    "BLOB,redirects LONGVARCHAR,boring_score DOUBLE DEFAULT 1.0,good_clipping INTEGER DEFAULT 0,at_top INTEGER "
    "DEFAULT 0,last_updated INTEGER DEFAULT 0,load_completed INTEGER DEFAULT 0,last_forced INTEGER DEFAULT 0);";

// creation_utc is the primary key, so two test cookies need different creation times even when
// their hosts differ. The flags are called secure, httponly and persistent here and gain an is_
// prefix in the newer table.
const char* const kChromiumCookiesOldSchema =
    "CREATE TABLE cookies (creation_utc INTEGER NOT NULL UNIQUE PRIMARY KEY,host_key TEXT NOT NULL,name TEXT NOT "
    "NULL,value TEXT NOT NULL,path TEXT NOT NULL,expires_utc INTEGER NOT NULL,secure INTEGER NOT NULL,httponly "
    "INTEGER NOT NULL,last_access_utc INTEGER NOT NULL,has_expires INTEGER NOT NULL DEFAULT 1,persistent INTEGER "
    "NOT NULL DEFAULT 1,priority INTEGER NOT NULL DEFAULT 1,encrypted_value BLOB DEFAULT '');";

// creation_utc may repeat here; uniqueness rests on host, top frame site, name, path, source
// scheme and source port together. Every column is NOT NULL without a default, so an insert has to
// supply all of them.
const char* const kChromiumCookiesSchema =
    "CREATE TABLE cookies(creation_utc INTEGER NOT NULL,host_key TEXT NOT NULL,top_frame_site_key TEXT NOT "
    "NULL,name TEXT NOT NULL,value TEXT NOT NULL,encrypted_value BLOB NOT NULL,path TEXT NOT NULL,expires_utc "
    "INTEGER NOT NULL,is_secure INTEGER NOT NULL,is_httponly INTEGER NOT NULL,last_access_utc INTEGER NOT "
    "NULL,has_expires INTEGER NOT NULL,is_persistent INTEGER NOT NULL,priority INTEGER NOT NULL,samesite INTEGER "
    "NOT NULL,source_scheme INTEGER NOT NULL,source_port INTEGER NOT NULL,last_update_utc INTEGER NOT NULL,UNIQUE "
    "(host_key, top_frame_site_key, name, path, source_scheme, source_port));";

// The three tables each use entry_ID as their key, without a declared foreign key, so removing a
// response row does not remove the blob and receiver rows by itself. time_stamp fills itself in
// when an insert leaves it out.
const char* const kSafariCacheSchema =
    "CREATE TABLE cfurl_cache_response(entry_ID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, version INTEGER, "
    "hash_value INTEGER, storage_policy INTEGER, request_key TEXT UNIQUE, time_stamp NOT NULL DEFAULT "
    "CURRENT_TIMESTAMP, partition TEXT);"
    "CREATE TABLE cfurl_cache_blob_data(entry_ID INTEGER PRIMARY KEY, response_object BLOB, request_object BLOB, "
    "proto_props BLOB, user_info BLOB);"
    "CREATE TABLE cfurl_cache_receiver_data(entry_ID INTEGER PRIMARY KEY, isDataOnFS INTEGER, receiver_data BLOB);";

namespace {

// The caller owns the returned handle and must close it. SQLite reads the file lazily, so a file
// that is not a database can pass here and fail at the first statement instead.
sqlite3* openOrThrow(const fs::path& file, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it has to be closed as well;
    // closing a null one does nothing.
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + file.string());
  }
  return db;
}

// Runs the statements in order and stops at the first that fails. Without an explicit transaction
// each one commits on its own, so those before the failure stay in the file.
void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // Copied into a string before the buffer is freed, with "?" standing for a message SQLite did
    // not supply.
    const std::string text = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error("SQL failed: " + text + " in " + sql);
  }
}

}  // namespace

// An existing file is opened and added to, not replaced, so writing the same schema twice throws
// on the first CREATE TABLE.
void WriteDatabase(const fs::path& file, const std::string& sql, bool wal) {
  fs::create_directories(file.parent_path());
  sqlite3* db = openOrThrow(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  try {
    // Set before the other SQL because the journal mode cannot change to WAL inside a transaction.
    // The mode is stored in the database file and so outlasts this connection.
    if (wal) exec(db, "PRAGMA journal_mode=WAL;");
    exec(db, sql);
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  // As the last connection to close, this one writes the -wal content back into the main file, so
  // the data is complete there although the file stays in WAL mode.
  sqlite3_close(db);
}

std::string QueryRows(const fs::path& file, const std::string& sql) {
  // Read-only without the create flag: a database that was deleted raises an error here instead of
  // coming back as a new, empty one.
  sqlite3* db = openOrThrow(file, SQLITE_OPEN_READONLY);
  std::string out;
  // A lambda without captures converts to the C function pointer SQLite expects, so the output
  // string travels through the void pointer. The rows (1, NULL) and (2, 'a') come out as
  // "1|NULL;2|a".
  const auto collect = [](void* target, int columns, char** values, char**) {
    std::string& text = *static_cast<std::string*>(target);
    if (!text.empty()) text += ';';
    for (int i = 0; i < columns; ++i) {
      if (i) text += '|';
      text += values[i] ? values[i] : "NULL";
    }
    // Any other value would make SQLite abort the query.
    return 0;
  };
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), collect, &out, &error);
  // Both are released before the result code is looked at, so the throw below leaks nothing.
  // Freeing a null message is harmless.
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("query failed: " + sql);
  return out;
}

// Problems come back as rows joined with ";". This check does not cover foreign key violations,
// which is why the next function exists.
std::string IntegrityCheck(const fs::path& file) { return QueryRows(file, "PRAGMA integrity_check"); }

// Each violation reads as table, rowid, parent table and constraint number, joined with "|".
std::string ForeignKeyCheck(const fs::path& file) { return QueryRows(file, "PRAGMA foreign_key_check"); }

// The file must exist and already be in WAL mode, for example through WriteDatabase with wal set;
// in another journal mode the commits would go straight into the main file.
void CommitToWal(const fs::path& file, const std::string& sql) {
  sqlite3* db = openOrThrow(file, SQLITE_OPEN_READWRITE);
  // Normally the last connection to close checkpoints the log and deletes it. This switch keeps
  // the -wal file in place after the close below.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  try {
    // The other route back into the main file is the automatic checkpoint after a commit once the
    // log grows large enough. The setting belongs to this connection only.
    exec(db, "PRAGMA wal_autocheckpoint=0;");
    exec(db, sql);
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
}

// The lock is taken at once, not at the first write. Other connections cannot write while it is
// held; in WAL mode they can still read, in the rollback journal modes they cannot.
LockedDatabase::LockedDatabase(const fs::path& file) : db_(openOrThrow(file, SQLITE_OPEN_READWRITE)) {
  exec(db_, "BEGIN EXCLUSIVE");
}

LockedDatabase::~LockedDatabase() {
  // Calls SQLite directly because exec throws, and an exception leaving a destructor ends the
  // program. This class wrote nothing, so the rollback only gives up the lock.
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
}

}  // namespace testing_support
