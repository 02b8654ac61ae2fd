// The broken-shortcut items on a machine root holding sound and broken
// shortcuts, start-menu order keys and the clean that follows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "cleaner/cleaning_process.h"
#include "cleaner/global_function.h"
#include "platform/drive_type.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/shell_link.h"
#include "platform/text.h"
#include "item_scan_fixture.h"
#include "support/wine_shell_links.h"

#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Registry keys whose values tell the scan where the Programs folders lie; the machine-wide one
// and the user's one are read from HKLM and HKCU under the same key path.
constexpr wchar_t kShellFolders[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
// Below this key the sub-keys mirror the folders below Programs: the key Games stands for a folder
// Games in either Programs folder.
constexpr wchar_t kOrder[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MenuOrder\\Start Menu\\Programs";
constexpr wchar_t kCommon[] = L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
constexpr wchar_t kUser[] = L"C:\\users\\me\\Start Menu\\Programs";
// Item 117 is tested on this folder, item 116 on the two Programs folders above and on the order
// keys.
constexpr wchar_t kDesk[] = L"C:\\Desk";

// A machine with both Programs folders, a Desktop and one existing program. The tests add
// shortcuts and order keys to it and compare the whole result list of an item, so one surplus or
// missing path fails them.
class ShortcutItemsTest : public ItemScanTest {
 protected:
  void SetUp() override {
    root.SetHklmValue(kShellFolders, L"Common Programs", plat::RegValue::String(kCommon));
    // Registered with a trailing backslash, while the expected paths are built from kUser without
    // one, so a doubled separator in a result would fail the comparison.
    root.SetHkcuValue(kShellFolders, L"Programs", plat::RegValue::String(std::wstring(kUser) + L"\\"));
    root.SetHkcuValue(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", L"Desktop",
                      plat::RegValue::String(kDesk));
    // Gives D: a known removable type. E: and Q: are left without an entry, because tests need
    // drives that do not exist.
    root.SetHklmValue(L"Software\\Wine\\Drives", L"d:", plat::RegValue::String(L"floppy"));
    // The one program that shortcuts may point at and still be sound; C:\gone is never created.
    root.AddFile(L"C:\\Program Files\\App\\app.exe", "MZ");
    root.AddFolder(kCommon);
    root.AddFolder(kUser);
    root.AddFolder(kDesk);
  }
  // Writes a real shell link, creating its folder first. The ASSERT leaves only this helper when
  // it fails, so the calling test runs on without the shortcut.
  void Link(const std::wstring& at, const std::wstring& target) {
    plat::ShellLink link;
    link.target = target;
    // Cuts at the last backslash: C:\Desk\s0.lnk gives the folder C:\Desk.
    root.AddFolder(at.substr(0, at.find_last_of(L'\\')));
    ASSERT_TRUE(plat::WriteShellLink(at, link)) << plat::toUtf8(at);
  }
  // Init runs before each scan, so a test can scan, change the machine and scan again. The 4 is
  // the category the results of both items are filed under, the same one the clean test reads with
  // Results(4).
  std::vector<std::wstring> Scan(int id) {
    store.Init();
    return ScanItem(id, 4);
  }
};

// Drive letters match in either case: "d:" is asked for as 'd' and "q:" as 'Q'. Q: turns from
// NoRoot to Remote as soon as its value is written, so the answer has to come from the registry at
// the time of the call.
TEST_F(ShortcutItemsTest, DriveTypesComeFromWineDrivesAndTheMappedDrives) {
  EXPECT_EQ(plat::GetDriveType(L'C'), plat::DriveType::Fixed);
  EXPECT_EQ(plat::GetDriveType(L'd'), plat::DriveType::Removable);
  EXPECT_EQ(plat::GetDriveType(L'Q'), plat::DriveType::NoRoot);
  root.SetHklmValue(L"Software\\Wine\\Drives", L"q:", plat::RegValue::String(L"network"));
  EXPECT_EQ(plat::GetDriveType(L'Q'), plat::DriveType::Remote);
}

// Only a target missing from a fixed drive makes a shortcut broken, in
// either item: removable, absent and network drives may come back, and the
// Installer's icon cache is Windows Installer's own.
TEST_F(ShortcutItemsTest, OnlyATargetGoneFromAFixedDriveIsBroken) {
  // A folder is as good a target as a file. The Installer icon is never created here, so it is
  // missing from a fixed drive too and only its path keeps its shortcut out of the results.
  const struct {
    const wchar_t* target;
    bool broken;
  } cases[] = {
      {L"C:\\Program Files\\App\\app.exe", false},
      {L"C:\\Program Files\\App", false},
      {L"C:\\gone\\x.exe", true},
      {L"D:\\x.exe", false},  // removable
      {L"E:\\x.exe", false},  // no such drive
      {L"C:\\windows\\Installer\\{90120000-0011-0000-0000-0000000FF1CE}\\icon.exe", false},
  };
  // Has to stand before the scans, or N: would be an absent drive and the network case would go
  // untested.
  root.SetHklmValue(L"Software\\Wine\\Drives", L"n:", plat::RegValue::String(L"network"));
  std::vector<std::wstring> broken116, broken117;
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives the names s0.lnk to s5.lnk, one for each case. The only broken target is
    // the third, so each item is expected to offer just its s2.lnk.
    const std::wstring name = L"\\s" + std::to_wstring(n++) + L".lnk";
    // The same target goes on the Desktop and into a start-menu sub-folder, so items 117 and 116
    // judge identical cases.
    Link(std::wstring(kDesk) + name, c.target);
    Link(std::wstring(kUser) + L"\\Sub" + name, c.target);
    if (c.broken) {
      broken117.push_back(std::wstring(kDesk) + name);
      broken116.push_back(std::wstring(kUser) + L"\\Sub" + name);
    }
  }
  // Not entered in broken117, so offering it would make the Desktop scan fail.
  Link(std::wstring(kDesk) + L"\\net.lnk", L"N:\\share\\x.exe");
  EXPECT_EQ(Scan(117), broken117);
  EXPECT_EQ(Scan(116), broken116);
}

// Shortcuts as Windows writes them, with the target only in the narrow code
// page of the machine: working ones are never offered, whatever that code
// page (Western quotes, Cyrillic); the broken one among them is.
TEST_F(ShortcutItemsTest, WorkingShortcutsWithNarrowPathsAreNeverOffered) {
  // The folder names as they must come out of the narrow bytes: under code page 1252 the byte 92
  // is U+2019 and 80 is U+20AC.
  const std::wstring quoteGame = L"C:\\Program Files\\Tom\u2019s Game \u20AC\\game.exe";
  const std::wstring cyrillicGame = L"C:\\Program Files\\\u0418\u0433\u0440\u0430\\game.exe";
  root.AddFile(quoteGame, "MZ");
  root.AddFile(cyrillicGame, "MZ");
  // Stores prepared bytes instead of calling WriteShellLink as Link does, because the test needs a
  // target that is present in narrow form only.
  const auto shortcut = [&](const std::wstring& at, const std::string& narrowTarget) {
    root.AddFile(at, testing_support::NarrowPathShortcut(narrowTarget));
  };
  shortcut(std::wstring(kDesk) + L"\\quote.lnk", "C:\\Program Files\\Tom\x92s Game \x80\\game.exe");
  shortcut(std::wstring(kUser) + L"\\Games\\quote.lnk", "C:\\Program Files\\Tom\x92s Game \x80\\game.exe");
  // Same folder but a file that does not exist. It shows that the decoded path is really looked up
  // and that narrow shortcuts are not simply skipped.
  shortcut(std::wstring(kDesk) + L"\\gone.lnk", "C:\\Program Files\\Tom\x92s Game \x80\\gone.exe");
  EXPECT_EQ(Scan(117), std::vector<std::wstring>{std::wstring(kDesk) + L"\\gone.lnk"});
  EXPECT_TRUE(Scan(116).empty());

  // Under 1251 the byte 80 is U+0402 instead of the euro sign. The decoded folder no longer
  // exists, so the quote shortcuts that were sound a moment ago now count as broken.
  root.SetHklmValue(L"System\\CurrentControlSet\\Control\\Nls\\Codepage", L"ACP", plat::RegValue::String(L"1251"));
  // The bytes C8 E3 F0 E0 are U+0418 U+0433 U+0440 U+0430 in 1251, which is the folder of
  // cyrillicGame, so this shortcut must stay out of the results.
  shortcut(std::wstring(kDesk) + L"\\cyrillic.lnk", "C:\\Program Files\\\xC8\xE3\xF0\xE0\\game.exe");
  shortcut(std::wstring(kUser) + L"\\Games\\cyrillic.lnk", "C:\\Program Files\\\xC8\xE3\xF0\xE0\\game.exe");
  // The extra parentheses around the vector are needed: the preprocessor would otherwise split the
  // macro's arguments at the comma inside the braces.
  EXPECT_EQ(Scan(117), (std::vector<std::wstring>{std::wstring(kDesk) + L"\\gone.lnk",
                                                  std::wstring(kDesk) + L"\\quote.lnk"}));  // cp1251 reads it otherwise
  EXPECT_EQ(Scan(116), std::vector<std::wstring>{std::wstring(kUser) + L"\\Games\\quote.lnk"});
}

// Each shortcut here has its own reason to be passed over: a missing write permission, content
// that does not parse, and a place reached only through a link that leaves the machine root.
TEST_F(ShortcutItemsTest, ReadOnlyUnreadableAndLinkedShortcutsAreNeverOffered) {
  Link(std::wstring(kCommon) + L"\\ro.lnk", L"C:\\gone\\a.exe");
  fs::permissions(root.temp().Host(std::wstring(kCommon) + L"\\ro.lnk"), fs::perms::owner_write,
                  fs::perm_options::remove);
  root.AddFile(std::wstring(kCommon) + L"\\junk.lnk", "not a shortcut");
  // Written inside the root first, since Link takes machine paths, then moved out to the decoys by
  // its host path. Its target is gone, so only the linked folder keeps it from being offered.
  Link(std::wstring(kCommon) + L"\\Moved\\broken.lnk", L"C:\\gone\\b.exe");
  fs::rename(root.temp().Host(std::wstring(kCommon) + L"\\Moved"), root.decoys() / "moved");
  root.AddLink(std::wstring(kCommon) + L"\\outside", root.decoys() / "moved");
  EXPECT_TRUE(Scan(116).empty());
}

// A key is orphaned when neither Programs folder has the matching sub-folder. A result names the
// parent key and the orphan, joined by a bar.
TEST_F(ShortcutItemsTest, OrphanOrderKeysAreOfferedAndLiveOnesExamined) {
  // One live folder is in the user's menu and one in the common menu, so both have to be consulted
  // before a key is called an orphan.
  root.AddFolder(std::wstring(kUser) + L"\\Games");
  root.AddFolder(std::wstring(kCommon) + L"\\Tools\\Deep");
  const std::wstring order = kOrder;
  root.SetHkcuValue(order + L"\\Games", L"Order", plat::RegValue::String(L"x"));
  // Its parent is live and it is not, so the scan must descend into live keys; the result is the
  // Games key, a bar and Old.
  root.SetHkcuValue(order + L"\\Games\\Old", L"Order", plat::RegValue::String(L"x"));
  root.SetHkcuValue(order + L"\\Tools\\Deep", L"Order", plat::RegValue::String(L"x"));
  // Only the topmost orphan is offered. Nested goes with Gone and gets no result of its own.
  root.SetHkcuValue(order + L"\\Gone\\Nested", L"Order", plat::RegValue::String(L"x"));
  // No such folder exists, yet neither this key nor Stale is expected: the Wow6432Node branch is
  // left alone.
  root.SetHkcuValue(order + L"\\Wow6432Node\\Stale", L"Order", plat::RegValue::String(L"x"));
  EXPECT_EQ(Scan(116), (std::vector<std::wstring>{order + L"\\Games|Old", order + L"|Gone"}));

  // Unknown program folders would make every key look orphaned.
  plat::Root().registry().DeleteValue(plat::HiveId::LocalMachine, kShellFolders, L"Common Programs");
  // Even Gone, an orphan a moment ago, is no longer offered once one of the two Programs folders
  // is unknown.
  EXPECT_TRUE(Scan(116).empty());
}

// The clean takes the shortcut and the start-menu folder it leaves empty,
// never the Desktop or a Programs folder itself, nor a read-only or system
// folder, and the orphan key with its sub-keys.
TEST_F(ShortcutItemsTest, CleanRemovesEmptiedSubFoldersButNeverTheRoots) {
  Link(std::wstring(kUser) + L"\\Old App\\app.lnk", L"C:\\gone\\app.exe");
  // The shortcut is written first and the folder is marked as a system folder afterwards.
  Link(std::wstring(kUser) + L"\\System App\\app.lnk", L"C:\\gone\\app.exe");
  const std::string systemAttribute = "0x4";  // as Wine keeps FILE_ATTRIBUTE_SYSTEM
  // Needs a temporary folder on a file system with user extended attributes; without them the
  // ASSERT ends the test here.
  ASSERT_EQ(setxattr(root.temp().Host(std::wstring(kUser) + L"\\System App").c_str(), "user.DOSATTRIB",
                     systemAttribute.data(), systemAttribute.size(), 0),
            0);
  // A read-only folder: only a process that may still delete in it (root) gets this far.
  const bool readOnlyCase = geteuid() == 0;
  if (readOnlyCase) {
    // The shortcut has to be in place before the folder loses its write permission.
    Link(std::wstring(kUser) + L"\\Read-only App\\app.lnk", L"C:\\gone\\app.exe");
    fs::permissions(root.temp().Host(std::wstring(kUser) + L"\\Read-only App"), fs::perms::owner_write,
                    fs::perm_options::remove);
  }
  // Five results are the shortcuts in Old App and System App, top.lnk, desk.lnk and the key Gone,
  // which covers Nested. The read-only folder adds the sixth when the test runs as root.
  const size_t expected = readOnlyCase ? 6 : 5;
  Link(std::wstring(kUser) + L"\\top.lnk", L"C:\\gone\\top.exe");
  // The only entry on the Desktop, so the clean leaves that folder empty and the check below shows
  // that it is kept all the same.
  Link(std::wstring(kDesk) + L"\\desk.lnk", L"C:\\gone\\desk.exe");
  root.SetHkcuValue(std::wstring(kOrder) + L"\\Gone\\Nested", L"Order", plat::RegValue::String(L"x"));
  store.Init();
  // Both items file into category 4, so the list is emptied once before the two scans and not
  // between them.
  store.ClearResults();
  store.ScanItem(116);
  store.ScanItem(117);
  ASSERT_EQ(store.Results(4).size(), expected);
  tydra::CTydraCleaningProcess clean(store, cancel);
  // The clean returns how many results it dealt with. Shortcuts in protected folders count as
  // well, because only their folders are kept.
  EXPECT_EQ(clean.StartCleanProcess(4, store.ResultsToClean(4), static_cast<int>(expected)), static_cast<int>(expected));
  EXPECT_FALSE(plat::PathExists(std::wstring(kUser) + L"\\Old App"));
  EXPECT_TRUE(plat::DirectoryExists(std::wstring(kUser) + L"\\System App"));
  EXPECT_FALSE(plat::PathExists(std::wstring(kUser) + L"\\System App\\app.lnk"));
  if (readOnlyCase) { EXPECT_TRUE(plat::DirectoryExists(std::wstring(kUser) + L"\\Read-only App")); }
  EXPECT_TRUE(plat::DirectoryExists(kUser));
  EXPECT_TRUE(plat::DirectoryExists(kDesk));
  // The key still holds a sub-key when its turn comes, so the delete has to take the whole branch.
  EXPECT_FALSE(plat::Root().registry().KeyExists(plat::HiveId::CurrentUser, std::wstring(kOrder) + L"\\Gone"));
}

}  // namespace
