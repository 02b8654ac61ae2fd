/*
 * Checks how Windows-style paths turn into host paths inside a Wine prefix, and that file
 * operations on them stay within it. Each test that touches the disk builds its own TempRoot, then
 * works either through the root object's mapping calls or through the plat file functions, which
 * take only a Windows path and no root. Host-side std::filesystem calls set up links and files and
 * check the results independently of those functions.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/text.h"
#include "support/temp_root.h"

namespace fs = std::filesystem;
using testing_support::TempRoot;

TEST(MachineRoot, CreatesTheWinePrefixLayout) {
  TempRoot t;
  EXPECT_TRUE(fs::is_symlink(t.path() / "dosdevices" / "c:"));
  EXPECT_TRUE(fs::is_regular_file(t.path() / "user.reg"));
  EXPECT_TRUE(fs::is_regular_file(t.path() / "system.reg"));
  EXPECT_TRUE(fs::is_directory(t.path() / "drive_c" / "Program Files"));
  EXPECT_TRUE(plat::DirectoryExists(L"C:\\users\\" + t.root().userName() + L"\\AppData\\Roaming"));
}

TEST(MachineRoot, DefaultPathFollowsWinePrefix) {
  const char* old = std::getenv("WINEPREFIX");
  // Copied because the later setenv and unsetenv calls may invalidate the pointer from getenv;
  // after them, old is only tested for null.
  const std::string saved = old ? old : "";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("WINEPREFIX", "/tmp/some-prefix", 1);
  EXPECT_EQ(plat::MachineRoot::DefaultPath(), fs::path("/tmp/some-prefix"));
  // HOME is consulted only when WINEPREFIX is absent, so it has to go before the second
  // expectation.
  unsetenv("WINEPREFIX");
  setenv("HOME", "/tmp/some-home", 1);
  EXPECT_EQ(plat::MachineRoot::DefaultPath(), fs::path("/tmp/some-home/.wine"));
  setenv("HOME", home.c_str(), 1);
  if (old) setenv("WINEPREFIX", saved.c_str(), 1);
}

TEST(MachineRoot, MapsWindowsPathsCaseInsensitively) {
  TempRoot t;
  fs::create_directories(t.path() / "drive_c" / "Program Files" / "Acme Tools");
  std::ofstream(t.path() / "drive_c" / "Program Files" / "Acme Tools" / "Tool.EXE") << "x";

  // Files that exist take their on-disk spelling, while parts not yet on disk keep the caller's.
  // In the third case x was never created, so "x\.." must cancel without it.
  const struct {
    const wchar_t* windows;
    const char* host;  // relative to drive_c; nullptr = does not map
  } cases[] = {
      {L"C:\\Program Files\\Acme Tools\\Tool.EXE", "Program Files/Acme Tools/Tool.EXE"},
      {L"c:\\PROGRAM FILES\\acme tools\\tool.exe", "Program Files/Acme Tools/Tool.EXE"},
      {L"C:/program files/Acme Tools/./x/../Tool.exe", "Program Files/Acme Tools/Tool.EXE"},
      {L"C:\\Program Files\\Acme Tools\\New Folder\\new.txt", "Program Files/Acme Tools/New Folder/new.txt"},
      {L"C:\\", ""},
      {L"C:\\..\\..\\etc\\passwd", nullptr},
      {L"relative\\path", nullptr},
      {L"\\\\server\\share\\file", nullptr},
      {L"Q:\\nowhere", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::toUtf8(c.windows));
    auto host = t.root().HostPath(c.windows);
    // An empty host string is not null: it stands for drive_c itself, the expected result for
    // "C:\".
    if (!c.host) {
      EXPECT_FALSE(host.has_value());
      continue;
    }
    ASSERT_TRUE(host.has_value());
    // Both sides are resolved because the mapped path may run through the "c:" link; the weak form
    // also accepts "New Folder", which does not exist.
    EXPECT_EQ(fs::weakly_canonical(*host), fs::weakly_canonical(t.path() / "drive_c" / c.host));
  }
}

TEST(MachineRoot, WindowsPathIsTheReverseMapping) {
  TempRoot t;
  auto host = t.root().HostPath(L"C:\\Program Files");
  ASSERT_TRUE(host);
  EXPECT_EQ(t.root().WindowsPath(*host), L"C:\\Program Files");
  // A host path that no drive reaches gives an empty string, not an error.
  EXPECT_EQ(t.root().WindowsPath("/etc"), L"");
}

TEST(MachineRoot, RefusesToWriteOutsideTheRoot) {
  TempRoot outside;  // another folder the root below must never touch
  // Built after outside, since the plat calls below must resolve against this root, where the two
  // links are placed.
  TempRoot t;
  const fs::path victim = outside.path() / "victim.txt";
  std::ofstream(victim) << "keep";
  // A drive and a folder link that both lead out of the root.
  fs::create_directory_symlink(outside.path(), t.path() / "dosdevices" / "z:");
  fs::create_directory_symlink(outside.path(), t.path() / "drive_c" / "escape");

  for (const wchar_t* path : {L"Z:\\victim.txt", L"C:\\escape\\victim.txt"}) {
    SCOPED_TRACE(plat::toUtf8(path));
    // Also proves that the path resolves, so the refusals below cannot be put down to a missing
    // file.
    EXPECT_TRUE(plat::FileExists(path));  // reading through a drive is allowed
    EXPECT_FALSE(plat::WriteFileAtomic(path, "gone"));
    EXPECT_FALSE(plat::DeleteFileAt(path));
    EXPECT_FALSE(plat::MoveFileTo(path, L"C:\\moved.txt"));
    EXPECT_FALSE(plat::MoveFileTo(L"C:\\windows\\win.ini", path));
  }
  EXPECT_FALSE(plat::CreateDirectoryTree(L"C:\\escape\\newdir"));
  std::ifstream in(victim);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
  EXPECT_FALSE(fs::exists(outside.path() / "newdir"));
}

TEST(Files, AtomicWriteReplacesWholeOrNotAtAll) {
  TempRoot t;
  const std::wstring file = L"C:\\data\\list.db";
  ASSERT_TRUE(plat::CreateDirectoryTree(L"C:\\data"));
  ASSERT_TRUE(plat::WriteFileAtomic(file, "first"));
  ASSERT_TRUE(plat::WriteFileAtomic(file, "second"));
  EXPECT_EQ(plat::ReadWholeFile(file).value_or(""), "second");
  // A write into a missing folder fails and leaves nothing behind.
  EXPECT_FALSE(plat::WriteFileAtomic(L"C:\\missing\\list.db", "x"));
  // A folder where the file should be: the write fails, the folder stays.
  ASSERT_TRUE(plat::CreateDirectoryTree(L"C:\\data\\blocked"));
  EXPECT_FALSE(plat::WriteFileAtomic(L"C:\\data\\blocked", "x"));
  EXPECT_TRUE(plat::DirectoryExists(L"C:\\data\\blocked"));
  const auto entries = plat::ListDirectory(L"C:\\data");
  // The two are list.db and blocked; a temporary left by the failed write over blocked would make
  // three.
  ASSERT_EQ(entries.size(), 2u);  // no temporary file left over
}

TEST(Files, ListsEntriesSortedWithoutRegardToCase) {
  TempRoot t;
  for (const char* name : {"b.txt", "A.txt", "c.txt"}) t.WriteFile(plat::fromUtf8(std::string("C:\\list\\") + name), "");
  // The link's target is a folder, yet the entry must be reported as a link and not as a
  // directory.
  fs::create_directory_symlink("/", t.Host(L"C:\\list") / "Link");
  const auto entries = plat::ListDirectory(L"c:\\LIST");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, L"A.txt");
  EXPECT_EQ(entries[1].name, L"b.txt");
  EXPECT_EQ(entries[2].name, L"c.txt");
  // Ordering by character code would put "Link" before "b.txt", as capitals come first.
  EXPECT_EQ(entries[3].name, L"Link");
  EXPECT_TRUE(entries[3].isLink);
  EXPECT_FALSE(entries[3].isDirectory);
}

TEST(Files, JoinPathUsesOneSeparator) {
  EXPECT_EQ(plat::JoinPath(L"C:\\a", L"b"), L"C:\\a\\b");
  // A separator already ending the folder is not doubled, and the name may span several
  // components.
  EXPECT_EQ(plat::JoinPath(L"C:\\a\\", L"b\\c"), L"C:\\a\\b\\c");
  // A name that would start again at the root, climb or name the folder
  // itself is refused, never turned into another path.
  for (const wchar_t* name : {L"\\b", L"\\", L".\\", L"a\\..", L"..\\..", L"b\\", L"a\\\\b", L"."})
    EXPECT_EQ(plat::JoinPath(L"C:\\a\\", name), L"") << plat::toUtf8(name);
  // With no folder, the name comes back without a leading separator, so it stays relative.
  EXPECT_EQ(plat::JoinPath(L"", L"b"), L"b");
}
