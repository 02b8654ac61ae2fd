/*
 * Exercises the wrapper around registry keys and the helpers for folders and the Windows version
 * on a simulated machine. Each test builds its own root, fills registry values or files through
 * it, calls the helper and then looks at the registry or the disk directly, so that side effects
 * are checked as well as return values. A key object is bound to a hive and an access mode, and
 * has to be opened before it is read or written. Much of the checking concerns what must not
 * happen: keys created by a read, or folders made outside the root.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "cleaner/system_helpers.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/special_folders.h"
#include "support/cleaner_root.h"

using testing_support::CleanerRoot;

namespace {

// Asks for the current root on each call, because each test sets up a machine of its own; do not
// keep the reference beyond the test.
plat::Registry& Registry() { return plat::Root().registry(); }

}  // namespace

TEST(RegistryKey, AReadNeverCreatesAndAReadWriteOpenCreatesWhenAsked) {
  CleanerRoot root;
  tydra::RegistryKey reader(plat::HiveId::CurrentUser, tydra::kKeyRead);
  // The create flag is set, but read access wins: nothing is made, not even the parent keys, as
  // the next line checks.
  EXPECT_FALSE(reader.Open(L"Software\\Sorvan\\Tydra\\A", true));
  EXPECT_FALSE(Registry().KeyExists(plat::HiveId::CurrentUser, L"Software\\Sorvan"));
  // Without a second argument the access allows writing. Even so, a missing key is created only
  // when Open is asked to.
  tydra::RegistryKey writer(plat::HiveId::CurrentUser);
  EXPECT_FALSE(writer.Open(L"Software\\Sorvan\\Tydra\\A", false));
  EXPECT_FALSE(Registry().KeyExists(plat::HiveId::CurrentUser, L"Software\\Sorvan"));
  EXPECT_TRUE(writer.Open(L"Software\\Sorvan\\Tydra\\A", true));
  EXPECT_TRUE(Registry().KeyExists(plat::HiveId::CurrentUser, L"Software\\Sorvan\\Tydra\\A"));
  // Key names match without regard to case, so the key the writer has just made is found in lower
  // case.
  EXPECT_TRUE(reader.Open(L"software\\sorvan\\tydra\\a", false));
  // A read-only key writes nothing; a closed one reads nothing.
  EXPECT_FALSE(reader.SetValue(L"v", plat::RegValue::Dword(1)));
  EXPECT_TRUE(writer.WriteLastCleanDns(L"12/07/2026"));
  EXPECT_EQ(Registry().QueryValue(plat::HiveId::CurrentUser, L"Software\\Sorvan\\Tydra\\A", L"LastCleanDNS"),
            plat::RegValue::String(L"12/07/2026"));
  writer.Close();
  // The value exists, as the check above has shown, so this failure comes from the closed key
  // alone.
  EXPECT_FALSE(writer.QueryValue(L"LastCleanDNS"));
}

TEST(RegistryKey, QueryStringTakesOnlyStrings) {
  CleanerRoot root;
  root.SetHkcuValue(L"Software\\K", L"sz", plat::RegValue::String(L"text"));
  root.SetHkcuValue(L"Software\\K", L"expand", plat::RegValue::String(L"%TEMP%", plat::REG_EXPAND_SZ));
  root.SetHkcuValue(L"Software\\K", L"dword", plat::RegValue::Dword(7));
  tydra::RegistryKey key(plat::HiveId::CurrentUser, tydra::kKeyRead);
  ASSERT_TRUE(key.Open(L"Software\\K", false));
  // A marker that shows a failed query leaves the caller's string alone, both for a value of the
  // wrong type and for a missing one.
  std::wstring out = L"unchanged";
  EXPECT_FALSE(key.QueryString(L"dword", out));
  EXPECT_FALSE(key.QueryString(L"missing", out));
  EXPECT_EQ(out, L"unchanged");
  EXPECT_TRUE(key.QueryString(L"sz", out));
  EXPECT_EQ(out, L"text");
  EXPECT_TRUE(key.QueryString(L"expand", out));
  // An expandable string is accepted too, but comes back with its variables unexpanded.
  EXPECT_EQ(out, L"%TEMP%");
}

TEST(RegistryKey, EnumeratesUninstallEntriesAndOptionValuesWithoutCreatingThem) {
  CleanerRoot root;
  root.SetHklmValue(L"Software\\Other", L"x", plat::RegValue::Dword(1));
  tydra::RegistryKey software(plat::HiveId::LocalMachine, tydra::kKeyRead);
  ASSERT_TRUE(software.Open(L"Software", false));
  std::vector<std::wstring> names;
  // The names are looked for in Uninstall below the opened key. While that sub-key is missing the
  // call fails, and it must not create it.
  EXPECT_FALSE(software.EnumerateSubkeys(names));
  EXPECT_FALSE(Registry().KeyExists(plat::HiveId::LocalMachine, L"Software\\Uninstall"));
  root.SetHklmValue(L"Software\\Uninstall\\Mozilla Firefox", L"UninstallString", plat::RegValue::String(L"x"));
  root.SetHklmValue(L"Software\\Uninstall\\Opera", L"UninstallString", plat::RegValue::String(L"y"));
  // The key opened before the entries were written sees them without being opened again.
  EXPECT_TRUE(software.EnumerateSubkeys(names));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Mozilla Firefox", L"Opera"}));
  root.SetOption(L"wDochis", 1);
  root.SetOption(L"bIecookies", 0);
  tydra::RegistryKey options(plat::HiveId::CurrentUser, tydra::kKeyRead);
  ASSERT_TRUE(options.Open(L"Software\\Sorvan\\Tydra\\PPOptions", false));
  // The list still holds the uninstall names, so it is emptied before the next comparison.
  names.clear();
  EXPECT_TRUE(options.EnumerateOptionValues(names));
  // Names come in the order in which the values were written, not sorted, and an option that is
  // off is listed too.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"wDochis", L"bIecookies"}));
}

TEST(SystemHelpers, FolderTreesAndTheApplicationDataFolder) {
  CleanerRoot root;
  EXPECT_TRUE(tydra::CreateFolderTree(L"C:\\one\\two\\three"));
  EXPECT_TRUE(plat::DirectoryExists(L"C:\\one\\two\\three"));
  // Creating a tree that already exists counts as success, so callers need not check first.
  EXPECT_TRUE(tydra::CreateFolderTree(L"C:\\one\\two\\three"));
  root.AddFile(L"C:\\file", "x");
  // A file in the way is a failure, both as the last part of the path and as a parent of it.
  EXPECT_FALSE(tydra::CreateFolderTree(L"C:\\file"));
  EXPECT_FALSE(tydra::CreateFolderTree(L"C:\\file\\below"));
  EXPECT_FALSE(tydra::CreateFolderTree(L"Z:\\outside"));  // drive Z: lies outside the root
  // The refused call must leave the files outside the root in place and add no folder among them.
  EXPECT_TRUE(root.DecoyContents().count("host/etc/hosts.log"));
  EXPECT_FALSE(std::filesystem::exists(root.decoys() / "host" / "outside"));

  const std::wstring expected = L"C:\\users\\" + plat::Root().userName() + L"\\AppData\\Roaming\\Sorvan\\Tydra";
  // The call also creates the folder it names, as the next check shows, so callers can write into
  // it straight away.
  EXPECT_EQ(tydra::GetAppDataFolder(), expected);
  EXPECT_TRUE(plat::DirectoryExists(expected));
  // Where the machine's shell folders say so (an XP layout), there.
  root.SetHkcuValue(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", L"AppData",
                    plat::RegValue::String(L"C:\\Documents and Settings\\me\\Application Data"));
  // The second answer differs from the first within one machine root, so the registry has to be
  // asked each time and the path not remembered.
  EXPECT_EQ(tydra::GetAppDataFolder(), L"C:\\Documents and Settings\\me\\Application Data\\Sorvan\\Tydra");
  EXPECT_TRUE(plat::DirectoryExists(L"C:\\Documents and Settings\\me\\Application Data\\Sorvan\\Tydra"));
  std::wstring folder;
  // A folder number that is not known gives false instead of a made-up path.
  EXPECT_FALSE(tydra::GetShellFolder(0x7777, folder));
}

TEST(SystemHelpers, A64BitMachineRootIsWow64) {
  CleanerRoot root;
  // The root starts as a 32-bit machine, so the change of the answer below comes from the edited
  // file.
  EXPECT_FALSE(tydra::IsWow64());
  std::string system = root.RootContents().at("system.reg");
  // Both marks are 11 characters long, so the header line is swapped in place and the rest of the
  // hive stays as it was.
  system.replace(system.find("#arch=win32"), 11, "#arch=win64");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the next call. The root is not rebuilt, so the architecture has to be read from the file
  // again.
  std::ofstream(root.path() / "system.reg", std::ios::binary) << system;
  EXPECT_TRUE(tydra::IsWow64());
  EXPECT_TRUE(tydra::Is64BitWindows());
  EXPECT_EQ(tydra::GetOsMajorVersion(), 6);
}
