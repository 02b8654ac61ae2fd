// The browser database tables whose rows the cleaner lists and deletes:
// history, downloads and cookies of Firefox, Chrome and Opera, Safari's cache
// and Maxthon's cookies.
//
// A scan lists the rows of one table as database results: one result per
// run of rows that show the same text (ignoring case), carrying the database
// path, the table and the ids of its rows, so an id is only ever applied to
// the database it came from. A cookie shows its host without the leading dot;
// cookies of kept sites are never listed. Places of Firefox that a bookmark
// points at are never listed. A database that cannot be opened or read
// (missing, locked past the busy time-out, corrupt) lists nothing at all and
// says why in the cleaner's log; one that stayed locked through its wait is
// named once in a scan, and its other tables are not waited for again in it.
//
// A clean deletes a result's rows in one transaction, each only when it
// still shows the result's text (so an id SQLite has given to a new row since
// the scan is never deleted), together with the rows of other tables that
// point at it. The database's journal or WAL is left to SQLite.
//
// Threads: the caller's (the scan's or the clean's worker).
#pragma once

#include <map>
#include <memory>
#include <span>
#include <set>
#include <string>
#include <vector>

#include "cleaner/global_function.h"

namespace tydra {

enum class BrowserTableId {
  FirefoxPlaces,     // places.sqlite, item 18
  FirefoxDownloads,  // downloads.sqlite, item 18
  FirefoxCookies,    // cookies.sqlite, item 20
  ChromeHistory,     // Default\History, item 46
  ChromeCookies,     // Default\Cookies, item 45
  OperaUrls,         // Opera Stable\History, item 15
  OperaSegments,     // Opera Stable\History, item 16
  OperaCookies,      // Opera Stable\Cookies, item 17
  SafariCache,       // Cache.db, item 49
  MaxthonCookies,    // Cookie.dat, item 62
};

// Adds the table's rows of the database at the Windows path as results of
// the table's item. The caller has made sure the browser that owns the
// database is not running. A database found locked earlier in this scan
// (CPPGlobalFunction::NoteLockedDatabase) is passed over.
void ReadDatabaseRows(CPPGlobalFunction& store, BrowserTableId table, const std::wstring& databasePath);

class CppSQLite3DB;

// The databases one clean edits. Each is opened once and its lock waited
// for once (the busy time-out); a database that cannot be opened or stays
// locked is not tried again in this clean: each later item of it is passed
// over as not cleaned, with a log line.
class DatabaseCleanSession {
 public:
  DatabaseCleanSession();
  ~DatabaseCleanSession();
  DatabaseCleanSession(const DatabaseCleanSession&) = delete;
  DatabaseCleanSession& operator=(const DatabaseCleanSession&) = delete;

  // Deletes the rows of a database result (kind kDatabaseRow). Returns the
  // rows deleted, 0 when none still showed the text, -1 when the database
  // could not be edited (then nothing was deleted).
  int DeleteRows(const CPrivacyItem& item, const std::vector<std::wstring>& keepList);
  // Deletes the rows of several results of one database in one transaction:
  // for each result, as above, what it deleted once the transaction is
  // committed (every one -1 when it could not be, and then nothing was
  // deleted).
  std::vector<int> DeleteRows(std::span<const CPrivacyItem* const> items, const std::vector<std::wstring>& keepList);

 private:
  // The open connection of the database, or null when it cannot be used.
  CppSQLite3DB* Connection(const std::wstring& databasePath);

  std::map<std::wstring, std::unique_ptr<CppSQLite3DB>> open_;  // by folded path
  std::set<std::wstring> unusable_;
};

// One result's rows in a session of their own.
int DeleteDatabaseRows(const CPrivacyItem& item, const std::vector<std::wstring>& keepList);

}  // namespace tydra
