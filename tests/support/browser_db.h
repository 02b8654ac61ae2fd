// Browser databases for the cleaner's tests, made with the browsers' real
// schemas on the host file system of a test's machine root, and the checks
// made on them afterwards.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace testing_support {

// The schemas, as the browsers create them.
// places.sqlite of today's Firefox (ESR 115 and later): moz_places and every
// table that points at a place or a visit (moz_origins, moz_places_metadata ...).
extern const char* const kFirefoxPlacesSchema;
extern const char* const kFirefoxDownloadsSchema;  // moz_downloads
extern const char* const kFirefoxCookiesOldSchema;  // moz_cookies of Firefox 3: the host is column 3
extern const char* const kFirefoxCookiesSchema;    // moz_cookies of today: originAttributes is column 1
// History of today's Chromium: urls, visits and every table that points at
// them (visit_source, the annotations, clusters, visited_links ...).
extern const char* const kChromiumHistorySchema;
extern const char* const kChromiumTopSitesSchema;  // thumbnails
extern const char* const kChromiumCookiesOldSchema;  // cookies keyed by creation_utc (Maxthon 3, old Opera)
extern const char* const kChromiumCookiesSchema;   // cookies of today, without a key column
extern const char* const kSafariCacheSchema;       // cfurl_cache_response and its blob tables

// Creates the database at the host path (and its folders) and runs the SQL
// in it; `wal` leaves it in WAL mode, as Firefox keeps places.sqlite.
void WriteDatabase(const std::filesystem::path& file, const std::string& sql, bool wal = false);
// The rows of a query, each row's columns joined with "|" and the rows with
// ";" (NULL reads as "NULL").
std::string QueryRows(const std::filesystem::path& file, const std::string& sql);
// "ok" when SQLite finds the database whole.
std::string IntegrityCheck(const std::filesystem::path& file);
// The rows of "pragma foreign_key_check" (empty: no row points at a missing one).
std::string ForeignKeyCheck(const std::filesystem::path& file);
// Runs the SQL in a WAL database and leaves what it committed in the -wal
// file, not yet written back, as a browser that was killed leaves it.
void CommitToWal(const std::filesystem::path& file, const std::string& sql);

// A connection that holds the database under an exclusive lock while it lives.
class LockedDatabase {
 public:
  explicit LockedDatabase(const std::filesystem::path& file);
  ~LockedDatabase();
  LockedDatabase(const LockedDatabase&) = delete;
  LockedDatabase& operator=(const LockedDatabase&) = delete;

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace testing_support
