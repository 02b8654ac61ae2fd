/*
 * Wraps SQLite's C interface so that handles are released by destructors and error codes become
 * exceptions. A connection is opened either on the file itself or, when scanning a WAL database,
 * on an empty in-memory database that is then filled with the file and its log merged.
 * ExecuteQuery hands out a query already standing on its first row, so callers test eof() before
 * reading and call NextRow after each row. Error text belongs to the connection, so it is copied
 * into the exception before that connection is closed.
 */
#include "cleaner/sqlite_db.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "cleaner/wal_snapshot.h"
#include "platform/database_file.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tydra {
namespace {

// Read when a CppSQLite3DB object is constructed, not when it opens a file, so a change reaches
// only objects made later.
std::atomic<int> defaultBusyTimeout{kBusyTimeoutMs};

// Bytes 18 and 19 of the header are 2 for a database in WAL mode.
bool isWalDatabase(const std::wstring& windowsPath) {
  // Twenty bytes are just enough to reach offsets 18 and 19. A file that is shorter or cannot be
  // read counts as not WAL, and Open then tries it as a plain database.
  const auto reader = plat::FileReader::Open(windowsPath);
  const auto header = reader ? reader->ReadAt(0, 20) : std::nullopt;
  return header && header->size() == 20 && (*header)[18] == 2 && (*header)[19] == 2;
}

// The bound of a WAL database (with its log) that a scan reads into memory.
constexpr size_t kSnapshotLimit = size_t{512} << 20;

}  // namespace

int DefaultBusyTimeout() { return defaultBusyTimeout.load(); }
void SetDefaultBusyTimeout(int milliseconds) { defaultBusyTimeout = milliseconds; }

// Code 5 with "database is locked" becomes "SQLITE_BUSY[5]: database is locked". The text comes
// from SQLite's allocator, which gives null when memory runs out; errorMessage() turns that into
// an empty string.
CppSQLite3Exception::CppSQLite3Exception(int code, const char* detail)
    : code_(code), message_(sqlite3_mprintf("%s[%d]: %s", errorCodeAsString(code), code, detail ? detail : "")) {}

// The text is duplicated because each object frees its own message in the destructor; a shared
// pointer would be freed twice.
CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& other)
    : code_(other.code_), message_(sqlite3_mprintf("%s", other.errorMessage())) {}

CppSQLite3Exception::~CppSQLite3Exception() { sqlite3_free(message_); }

const char* CppSQLite3Exception::errorCodeAsString(int code) {
  static const char* const kNames[] = {
      "SQLITE_OK",       "SQLITE_ERROR",     "SQLITE_INTERNAL", "SQLITE_PERM",     "SQLITE_ABORT",
      "SQLITE_BUSY",     "SQLITE_LOCKED",    "SQLITE_NOMEM",    "SQLITE_READONLY", "SQLITE_INTERRUPT",
      "SQLITE_IOERR",    "SQLITE_CORRUPT",   "SQLITE_NOTFOUND", "SQLITE_FULL",     "SQLITE_CANTOPEN",
      "SQLITE_PROTOCOL", "SQLITE_EMPTY",     "SQLITE_SCHEMA",   "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
      "SQLITE_MISMATCH", "SQLITE_MISUSE",    "SQLITE_NOLFS",    "SQLITE_AUTH",     "SQLITE_FORMAT",
      "SQLITE_RANGE"};
  // The position in the table is the code itself, 0 to 25, so the order of the names must not
  // change. Code 5 gives "SQLITE_BUSY", while 26 goes on to the switch and gives "UNKNOWN_ERROR".
  if (code >= 0 && code < static_cast<int>(std::size(kNames))) return kNames[code];
  switch (code) {
    case 100: return "SQLITE_ROW";
    case 101: return "SQLITE_DONE";
    case CPPSQLITE_ERROR: return "CPPSQLITE_ERROR";
    default: return "UNKNOWN_ERROR";
  }
}

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* statement, bool eof)
    : db_(db), statement_(statement), eof_(eof), columns_(sqlite3_column_count(statement)), ownsStatement_(true) {}

// The member defaults apply before the assignment runs, so it finds no owned statement to
// finalize.
CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept { *this = std::move(other); }

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
  if (this != &other) {
    // The statement held so far is released before its pointer is overwritten. The source ends up
    // as an empty query at eof, so its destructor finalizes nothing.
    if (ownsStatement_) sqlite3_finalize(statement_);
    db_ = std::exchange(other.db_, nullptr);
    statement_ = std::exchange(other.statement_, nullptr);
    eof_ = std::exchange(other.eof_, true);
    columns_ = std::exchange(other.columns_, 0);
    ownsStatement_ = std::exchange(other.ownsStatement_, false);
  }
  return *this;
}

CppSQLite3Query::~CppSQLite3Query() {
  if (ownsStatement_) sqlite3_finalize(statement_);
}

void CppSQLite3Query::checkField(int column) const {
  // Tested before the range because columns_ keeps its value after the statement is finalized, so
  // a valid index alone does not prove there is a row to read.
  if (!statement_) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
  if (column < 0 || column >= columns_) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field index requested");
}

std::wstring CppSQLite3Query::GetStringField(int column) const {
  checkField(column);
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return text ? plat::fromUtf8(text) : std::wstring();
}

int64_t CppSQLite3Query::GetInt64Field(int column) const {
  checkField(column);
  return sqlite3_column_int64(statement_, column);
}

void CppSQLite3Query::NextRow() {
  if (!statement_) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_DONE) {
    eof_ = true;
  } else if (rc == SQLITE_ROW) {
    eof_ = false;
  } else {
    // The pointer is cleared while finalizing, so neither the destructor nor Finalize can release
    // the statement again. Later field reads and steps then throw the null pointer error.
    sqlite3_finalize(std::exchange(statement_, nullptr));
    ownsStatement_ = false;
    throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
  }
}

// Does nothing on an empty or already finalized query. Unlike the destructor, it reports a failure
// code from SQLite by throwing, after ownership has been given up.
void CppSQLite3Query::Finalize() {
  if (!ownsStatement_ || !statement_) return;
  const int rc = sqlite3_finalize(std::exchange(statement_, nullptr));
  ownsStatement_ = false;
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
}

CppSQLite3DB::~CppSQLite3DB() { Close(); }

void CppSQLite3DB::Open(const std::wstring& windowsPath, Access access) {
  Close();
  const auto host = plat::DatabaseHostPath(windowsPath);
  if (!host) throw CppSQLite3Exception(SQLITE_CANTOPEN, "unable to open database file");
  const bool snapshot = access == Access::ReadForScan && isWalDatabase(windowsPath);
  const std::string name = snapshot ? std::string(":memory:") : *host;
  // Only a plain scan opens read-only. The in-memory database is opened for writing because
  // LoadSnapshot has yet to fill it, and the image loaded there is marked read-only instead. No
  // case passes the create flag, so a missing file is an error.
  const int flags = access == Access::ReadForScan && !snapshot ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can return a handle even when opening fails. Its message is copied first, then the
    // handle is closed; closing a null handle does nothing.
    const CppSQLite3Exception error(rc, db ? sqlite3_errmsg(db) : nullptr);
    sqlite3_close(db);
    throw error;
  }
  db_ = db;
  sqlite3_busy_timeout(db_, busyTimeoutMs_);
  if (snapshot) LoadSnapshot(windowsPath);
}

void CppSQLite3DB::LoadSnapshot(const std::wstring& windowsPath) {
  const auto database = plat::ReadWholeFile(windowsPath, kSnapshotLimit);
  // A missing log counts as an empty one, but a log that exists and cannot be read fails the open,
  // since committed changes could be missing from the copy.
  const auto wal = plat::FileExists(windowsPath + L"-wal") ? plat::ReadWholeFile(windowsPath + L"-wal", kSnapshotLimit)
                                                           : std::optional<std::string>(std::string());
  if (!database || !wal) {
    Close();
    throw CppSQLite3Exception(SQLITE_CANTOPEN, "unable to read the database and its log");
  }
  const std::string image = ApplyWriteAheadLog(*database, *wal);
  // The buffer must come from SQLite's allocator because SQLite frees it on close. At least 1 byte
  // is requested, as a request for 0 returns null and would look like exhausted memory.
  auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(image.size() ? image.size() : 1));
  if (!copy) {
    Close();
    throw CppSQLite3Exception(SQLITE_NOMEM, "out of memory");
  }
  std::copy(image.begin(), image.end(), copy);
  // SQLite owns the copy from here, also when it refuses it.
  const int rc = sqlite3_deserialize(db_, "main", copy, static_cast<sqlite3_int64>(image.size()),
                                     static_cast<sqlite3_int64>(image.size()),
                                     SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
  if (rc != SQLITE_OK) {
    const CppSQLite3Exception error(rc, sqlite3_errmsg(db_));
    Close();
    throw error;
  }
}

void CppSQLite3DB::Close() {
  // With sqlite3_close_v2 a query that is still alive does not make the close fail; SQLite delays
  // the release until its statement is finalized. Clearing db_ makes a repeated Close harmless.
  if (db_) sqlite3_close_v2(std::exchange(db_, nullptr));
}

void CppSQLite3DB::SetBusyTimeout(int milliseconds) {
  // Kept in the object as well, so a later Open applies the same value to its new connection.
  busyTimeoutMs_ = milliseconds;
  if (db_) sqlite3_busy_timeout(db_, busyTimeoutMs_);
}

void CppSQLite3DB::checkOpen() const {
  if (!db_) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open");
}

int CppSQLite3DB::ExecuteChanges(const std::string& sql) {
  checkOpen();
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    // The exception takes its own copy of the text, so SQLite's buffer can be freed before the
    // throw.
    const CppSQLite3Exception failure(rc, error);
    sqlite3_free(error);
    throw failure;
  }
  return sqlite3_changes(db_);
}

CppSQLite3Query CppSQLite3DB::ExecuteQuery(const std::string& sql) {
  checkOpen();
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
  // SQL without a statement, such as empty text, prepares successfully to a null statement;
  // NextRow then throws the null pointer error.
  CppSQLite3Query query(db_, statement, true);
  query.NextRow();
  return query;
}

}  // namespace tydra
