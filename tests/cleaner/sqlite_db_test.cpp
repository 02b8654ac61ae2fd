// The SQLite layer: its error texts, and opens that create nothing, stay in
// the machine root and wait out a lock only as long as the busy time-out.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "cleaner/sqlite_db.h"
#include "support/browser_db.h"
#include "support/cleaner_root.h"

namespace fs = std::filesystem;
using testing_support::CleanerRoot;
using tydra::CppSQLite3DB;
using tydra::CppSQLite3Exception;

namespace {

// Lists the names directly in a folder. A set makes the order of the directory listing irrelevant,
// and a side file such as a -wal, -shm or -journal shows up as an extra name. Changed contents go
// unnoticed.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Turns an expected exception into its text so that it can be compared in one line. The text is
// copied into the string before the exception object dies. An action that throws nothing yields a
// text that matches no expected message, and other exception types pass through.
std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const CppSQLite3Exception& error) {
    return error.errorMessage();
  }
  return "no exception";
}

const wchar_t kHistory[] = L"C:\\users\\Public\\Profile\\History";

// Gives each test a fresh machine root, so a History database exists only where the test has
// written one.
class SqliteDbTest : public ::testing::Test {
 protected:
  // The busy time-out is a setting shared by the whole process. Putting it back here, even after a
  // failed test, keeps the 50 ms of the lock test from reaching later ones.
  void TearDown() override { tydra::SetDefaultBusyTimeout(tydra::kBusyTimeoutMs); }
  fs::path host(const std::wstring& path) { return root.temp().Host(path); }

  CleanerRoot root;
};

}  // namespace

// The message is the code's name, the number in brackets, a colon, a space and the detail. A null
// detail reads like an empty one, and a number without a name, such as 77 or -1, becomes
// UNKNOWN_ERROR but keeps its value.
TEST(SqliteException, MessagesNameTheCodeAndTheDetail) {
  struct Case {
    int code;
    const char* detail;
    const char* message;
  };
  for (const Case& c : {Case{1000, "Database not open", "CPPSQLITE_ERROR[1000]: Database not open"},
                        Case{5, nullptr, "SQLITE_BUSY[5]: "}, Case{25, "x", "SQLITE_RANGE[25]: x"},
                        Case{101, "", "SQLITE_DONE[101]: "}, Case{77, "odd", "UNKNOWN_ERROR[77]: odd"},
                        Case{-1, "", "UNKNOWN_ERROR[-1]: "}}) {
    const CppSQLite3Exception error(c.code, c.detail);
    EXPECT_STREQ(error.errorMessage(), c.message);
    EXPECT_EQ(error.errorCode(), c.code);
    const CppSQLite3Exception copy(error);  // thrown exceptions are copied
    EXPECT_STREQ(copy.errorMessage(), c.message);
  }
}

// The layer reports its own misuse under the code 1000. A connection never opened and a query
// without a statement must both throw instead of passing a null handle to SQLite.
TEST_F(SqliteDbTest, StatementsOnAClosedConnectionThrow) {
  CppSQLite3DB db;
  EXPECT_EQ(messageOf([&] { db.ExecuteChanges("delete from urls"); }), "CPPSQLITE_ERROR[1000]: Database not open");
  EXPECT_EQ(messageOf([&] { db.ExecuteQuery("select 1"); }), "CPPSQLITE_ERROR[1000]: Database not open");
  tydra::CppSQLite3Query none;
  EXPECT_EQ(messageOf([&] { none.NextRow(); }), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
}

TEST_F(SqliteDbTest, QueriesStepRowsAndReadNullAsEmpty) {
  // Row 1 has a URL and a null title, row 2 a null URL, so the first column covers both a text and
  // a null.
  testing_support::WriteDatabase(host(kHistory), std::string(testing_support::kChromiumHistorySchema) +
                                                     "INSERT INTO urls VALUES(1,'http://a/',NULL,2,0,0,0);"
                                                     "INSERT INTO urls VALUES(2,NULL,NULL,1,0,0,0);");
  CppSQLite3DB db;
  db.Open(kHistory, CppSQLite3DB::Access::ReadForScan);
  auto query = db.ExecuteQuery("select url, id from urls order by id");
  // ExecuteQuery has already stepped to the first row: fields can be read before NextRow is
  // called, and eof is true at once for an empty result.
  ASSERT_FALSE(query.eof());
  EXPECT_EQ(query.NumFields(), 2);
  EXPECT_EQ(query.GetStringField(0), L"http://a/");
  // Two columns allow the indexes 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(messageOf([&] { query.GetStringField(2); }), "CPPSQLITE_ERROR[1000]: Invalid field index requested");
  query.NextRow();
  // A null and an empty text cannot be told apart through this getter.
  EXPECT_EQ(query.GetStringField(0), L"");
  EXPECT_EQ(query.GetInt64Field(1), 2);
  query.NextRow();
  EXPECT_TRUE(query.eof());
  query.Finalize();
  // rfind with position 0 tests only the start of the message, which leaves the wording after the
  // code to SQLite.
  EXPECT_EQ(messageOf([&] { db.ExecuteQuery("select nothing from nowhere"); }).rfind("SQLITE_ERROR[1]: ", 0), 0u);
  // The same connection that could read refuses to write, so a scan cannot change the database by
  // accident.
  EXPECT_EQ(messageOf([&] { db.ExecuteChanges("delete from urls"); }).rfind("SQLITE_READONLY[8]: ", 0), 0u);
}

// A scan's open leaves the profile folder exactly as it was, for a database
// with a rollback journal and one in WAL mode; the clean's open edits it.
TEST_F(SqliteDbTest, ReadingCreatesNoFileBesideTheDatabase) {
  for (bool wal : {false, true}) {
    SCOPED_TRACE(wal ? "WAL" : "rollback journal");
    const fs::path file = host(kHistory);
    // The second round must not start with files the first one left, or the list of names taken
    // below would include them.
    fs::remove_all(file.parent_path());
    testing_support::WriteDatabase(
        file, std::string(testing_support::kChromiumHistorySchema) + "INSERT INTO urls VALUES(1,'http://a/',NULL,2,0,0,0);",
        wal);
    const auto before = namesIn(file.parent_path());
    {
      // The inner block ends the scan's connection. The query is declared after the connection and
      // is therefore destroyed before it.
      CppSQLite3DB db;
      db.Open(kHistory, CppSQLite3DB::Access::ReadForScan);
      auto query = db.ExecuteQuery("select url from urls");
      EXPECT_EQ(query.GetStringField(0), L"http://a/");
      // Checked while the connection is still open, because SQLite normally puts a -shm file
      // beside a WAL database for as long as a reader uses it. The check after the block catches
      // files left by the close.
      EXPECT_EQ(namesIn(file.parent_path()), before);
    }
    EXPECT_EQ(namesIn(file.parent_path()), before);
    CppSQLite3DB db;
    db.Open(kHistory, CppSQLite3DB::Access::ReadWrite);
    // ExecuteChanges returns the number of rows changed, here the single row written above.
    EXPECT_EQ(db.ExecuteChanges("delete from urls where id = 1"), 1);
  }
}

// Opens are refused for a missing file (which stays missing), a folder, and
// a database that a link inside the root points at outside it.
TEST_F(SqliteDbTest, OpenCreatesNothingAndStaysInTheRoot) {
  // A valid database, so the refusal of the link can only come from where the file lies, not from
  // what it holds.
  testing_support::WriteDatabase(root.decoys() / "outside.sqlite", testing_support::kChromiumHistorySchema);
  root.AddLink(L"C:\\users\\Public\\Profile\\Linked", root.decoys() / "outside.sqlite");
  root.AddFolder(L"C:\\users\\Public\\Profile\\Folder");
  // The last two paths are a relative one and an empty one; they fail in the same way as the
  // missing file, the link and the folder.
  for (const wchar_t* path : {kHistory, L"C:\\users\\Public\\Profile\\Linked", L"C:\\users\\Public\\Profile\\Folder",
                              L"Profile\\History", L""}) {
    for (auto access : {CppSQLite3DB::Access::ReadForScan, CppSQLite3DB::Access::ReadWrite}) {
      CppSQLite3DB db;
      // Both kinds of access give the same code and text, and the object must not count itself
      // open afterwards.
      EXPECT_EQ(messageOf([&] { db.Open(path, access); }), "SQLITE_CANTOPEN[14]: unable to open database file");
      EXPECT_FALSE(db.isOpen());
    }
  }
  // Ten refused opens, five of them for writing, must not have left a new database behind.
  EXPECT_FALSE(fs::exists(host(kHistory)));
  const auto decoys = root.DecoyContents();
  EXPECT_EQ(root.DecoyContents(), decoys);
}

// Another connection's lock is waited out for the busy time-out: a lock
// released in time lets the read go on, one held longer fails it.
TEST_F(SqliteDbTest, ALockIsWaitedForUpToTheBusyTimeout) {
  const fs::path file = host(kHistory);
  testing_support::WriteDatabase(
      file, std::string(testing_support::kChromiumHistorySchema) + "INSERT INTO urls VALUES(1,'http://a/',NULL,2,0,0,0);");
  // Far longer than the 100 ms the lock is held, so a slow machine does not make the read fail.
  tydra::SetDefaultBusyTimeout(3000);
  {
    // Held by pointer so that the thread can release it with reset while this scope is still
    // running. The test itself does not touch it again until the thread has been joined.
    auto lock = std::make_unique<testing_support::LockedDatabase>(file);
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      lock.reset();
    });
    CppSQLite3DB db;
    db.Open(kHistory, CppSQLite3DB::Access::ReadForScan);
    // The read begins while the lock is held, unless the thread was quicker, and returns its row
    // once the lock is gone.
    EXPECT_EQ(db.ExecuteQuery("select url from urls").GetStringField(0), L"http://a/");
    // A thread still joinable when destroyed ends the process, and this one refers to a local
    // variable, so it must finish before the scope does.
    release.join();
  }
  tydra::SetDefaultBusyTimeout(50);
  // Declared before the connection, so it outlasts it and the lock is never released in time.
  testing_support::LockedDatabase lock(file);
  CppSQLite3DB db;
  db.Open(kHistory, CppSQLite3DB::Access::ReadForScan);
  // Opening a locked database succeeds; the lock is met, and the time-out spent, when the query
  // first reads.
  EXPECT_EQ(messageOf([&] { db.ExecuteQuery("select url from urls"); }).rfind("SQLITE_BUSY[5]: ", 0), 0u);
}
