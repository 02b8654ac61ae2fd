// A thin object layer over SQLite through which the cleaner reads and edits
// browser databases: CppSQLite3DB (a connection), CppSQLite3Query (a result
// set) and CppSQLite3Exception (what both throw on every failure).
//
// A database is named by its Windows path; the platform layer resolves it to
// an existing regular file inside the machine root, so an open never creates
// a file and never reaches outside the root. A scan opens read-only in a way
// that leaves no file beside the database: a rollback-journal database with a
// plain read-only connection (which honours other connections' locks through
// the busy time-out), a WAL database as a private copy in memory of the file
// and its -wal log (what a browser committed but had not yet written back is
// seen; the caller asks for it only when the browser that owns it is not
// running). A clean opens read and write, without create.
//
// Threads: a connection and its queries belong to the thread that made them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace tydra {

// The wrapper's own error code.
inline constexpr int CPPSQLITE_ERROR = 1000;
// The busy time-out every connection of the cleaner waits for a lock.
inline constexpr int kBusyTimeoutMs = 10000;
// The time-out new connections take (kBusyTimeoutMs unless a test shortens it).
int DefaultBusyTimeout();
void SetDefaultBusyTimeout(int milliseconds);

class CppSQLite3Exception {
 public:
  // The message is "<code name>[<code>]: <detail>" (an empty detail when null).
  CppSQLite3Exception(int code, const char* detail);
  CppSQLite3Exception(const CppSQLite3Exception& other);
  CppSQLite3Exception& operator=(const CppSQLite3Exception&) = delete;
  virtual ~CppSQLite3Exception();

  int errorCode() const { return code_; }
  const char* errorMessage() const { return message_ ? message_ : ""; }
  // "SQLITE_BUSY" and so on; "CPPSQLITE_ERROR" for 1000, "UNKNOWN_ERROR" for
  // any code not in the table.
  static const char* errorCodeAsString(int code);

 private:
  int code_;
  char* message_;
};

class CppSQLite3Query {
 public:
  CppSQLite3Query() = default;
  CppSQLite3Query(sqlite3* db, sqlite3_stmt* statement, bool eof);
  CppSQLite3Query(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query(const CppSQLite3Query&) = delete;
  CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
  virtual ~CppSQLite3Query();

  bool eof() const { return eof_; }
  int NumFields() const { return columns_; }
  // The column of the current row as text (UTF-8 decoded); a NULL reads as
  // the empty string. Throws 1000 "Invalid field index requested" outside
  // the columns.
  std::wstring GetStringField(int column) const;
  int64_t GetInt64Field(int column) const;
  // Steps to the next row (eof() at the end). Throws on an error, after
  // finalizing the statement.
  void NextRow();
  void Finalize();

 private:
  void checkField(int column) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  bool eof_ = true;
  int columns_ = 0;
  bool ownsStatement_ = false;
};

class CppSQLite3DB {
 public:
  enum class Access { ReadForScan, ReadWrite };

  CppSQLite3DB() = default;
  CppSQLite3DB(const CppSQLite3DB&) = delete;
  CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
  virtual ~CppSQLite3DB();

  // Opens the database at the Windows path and sets the busy time-out.
  // Throws SQLITE_CANTOPEN when the layer does not give the file, or
  // SQLite's code and message when it cannot open it.
  void Open(const std::wstring& windowsPath, Access access);
  void Close();
  bool isOpen() const { return db_ != nullptr; }
  void SetBusyTimeout(int milliseconds);

  // Runs one statement; the rows it changed. Throws 1000 "Database not
  // open" without a connection, SQLite's code and message on an error.
  int ExecuteChanges(const std::string& sql);
  // Prepares the statement and takes its first step.
  CppSQLite3Query ExecuteQuery(const std::string& sql);

 private:
  void checkOpen() const;
  // Reads the WAL database and its log into the open in-memory connection.
  void LoadSnapshot(const std::wstring& windowsPath);

  sqlite3* db_ = nullptr;
  int busyTimeoutMs_ = DefaultBusyTimeout();
};

}  // namespace tydra
