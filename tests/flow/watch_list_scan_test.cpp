// The software scan over a machine root built by code: the inventory it
// takes, what a second scan confirms or reads again, and the entries the
// walk passes over.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "inventory/watch_list.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "support/limited_child.h"
#include "support/machine_fixture.h"
#include "support/open_watch.h"
#include "support/outside_folder.h"
#include "support/temp_root.h"
#include "support/wine_prefix.h"
#include "flow/watch_list_rows.h"

namespace {

using testing_support::MachineFixture;
using testing_support::Sz;
using watch_list_rows::ChildRow;
using watch_list_rows::FileRow;
using watch_list_rows::ParentRow;
using watch_list_rows::Row;
using watch_list_rows::RowsOf;

constexpr int64_t kNow = 1'300'000'000;

class SoftwareScanTest : public ::testing::Test {
 protected:
  SoftwareScanTest() { plat::SetClock(clock_); }
  ~SoftwareScanTest() override { plat::SetClock(nullptr); }

  // Products of every kind the scan knows.
  void BuildMachine() {
    const std::wstring programs = MachineFixture::CommonPrograms();
    // Foo: found through its folder in the Start menu.
    machine_.AddProgram(L"C:\\Apps\\Foo\\foo.exe", L"Foo");
    machine_.AddProgram(L"C:\\Apps\\Foo\\bin\\fooserv.exe", L"Foo Server");
    machine_.AddFile(L"C:\\Apps\\Foo\\readme.txt", "read me");
    machine_.AddShortcut(programs + L"\\Foo\\Foo.lnk", L"C:\\Apps\\Foo\\foo.exe");
    // Bar: a program folder with an App Paths entry written in quotes.
    machine_.AddProgram(pf_ + L"\\Bar\\bar.exe", L"Bar");
    machine_.AddProgram(pf_ + L"\\Bar\\tools\\barhelp.exe", L"Bar Helper");
    machine_.AddAppPath(L"bar.exe", Sz(L"\"" + pf_ + L"\\Bar\\bar.exe\""));
    // Baz: an Uninstall entry with a quoted display icon and an icon index.
    machine_.AddProgram(pf_ + L"\\Baz\\baz.exe", L"Baz");
    machine_.AddProgram(pf_ + L"\\Baz\\uninst.exe");
    machine_.AddUninstallEntry(L"Baz", {{L"DisplayName", Sz(L"Baz Suite")},
                                        {L"DisplayIcon", Sz(L"\"" + pf_ + L"\\Baz\\baz.exe\",0")},
                                        {L"UninstallString", Sz(L"\"" + pf_ + L"\\Baz\\uninst.exe\"")}});
    // Qux: an MSI product with its install location.
    machine_.AddProgram(pf_ + L"\\Qux\\qux.exe", L"Qux");
    machine_.AddUninstallEntry(kQuxCode, {{L"DisplayName", Sz(L"Qux")},
                                          {L"UninstallString", Sz(L"MsiExec.exe /X" + kQuxCode)},
                                          {L"InstallLocation", Sz(pf_ + L"\\Qux\\")}});
    // An MSI product that names no folder at all.
    machine_.AddUninstallEntry(L"{22222222-2222-2222-2222-222222222222}",
                               {{L"UninstallString", Sz(L"MsiExec.exe /X{22222222-2222-2222-2222-222222222222}")}});
    // A program directly in Program Files, on the user's Start menu and in App Paths.
    machine_.AddProgram(pf_ + L"\\tool.exe", L"Tool");
    machine_.AddShortcut(MachineFixture::UserStartMenu() + L"\\Tool.lnk", pf_ + L"\\tool.exe");
    machine_.AddAppPath(L"tool.exe", Sz(pf_ + L"\\tool.exe"));
    // A read-only program folder.
    machine_.AddProgram(pf_ + L"\\Locked\\locked.exe", L"Locked");
    machine_.SetReadOnly(pf_ + L"\\Locked", true);
    // A Windows program on the common Start menu.
    machine_.AddProgram(L"C:\\windows\\notepad.exe", L"Notepad");
    machine_.AddShortcut(MachineFixture::CommonStartMenu() + L"\\Notepad.lnk", L"C:\\windows\\notepad.exe");
    // Shared components.
    machine_.AddProgram(MachineFixture::CommonFiles() + L"\\Shared\\shared.exe", L"Shared Tools");
  }

  // The inventory of BuildMachine, in map-path order. Sequence ids follow
  // the passes: the Start menus (the common Programs folder, being a system
  // folder itself, is walked only in its own third pass), the registry, then
  // the program folders.
  std::vector<Row> ExpectedInventory() const {
    const std::wstring foo = L"C:\\Apps\\Foo\\";
    const std::wstring bar = pf_ + L"\\Bar\\";
    const std::wstring baz = pf_ + L"\\Baz\\";
    const std::wstring qux = pf_ + L"\\Qux\\";
    const std::wstring shared = MachineFixture::CommonFiles() + L"\\Shared";
    const std::wstring bazUninstall = L"\"" + baz + L"uninst.exe\"";
    const std::wstring quxUninstall = L"MsiExec.exe /X" + kQuxCode;
    const std::wstring fooLink = MachineFixture::CommonPrograms() + L"\\Foo\\Foo.lnk";
    return {
        ParentRow(foo, 3, kFileNameMatch, foo + L"foo.exe"),
        ChildRow(foo + L"bin\\fooserv.exe", foo),
        ChildRow(foo + L"foo.exe", foo).WithShortcut(fooLink),
        ParentRow(bar, 6, kSingleAppPath, bar + L"bar.exe"),
        ChildRow(bar + L"bar.exe", bar).InAppPaths(),
        ChildRow(bar + L"tools\\barhelp.exe", bar),
        ParentRow(baz, 4, kFileNameMatch, baz + L"baz.exe").WithDisplay(L"Baz Suite", bazUninstall),
        ChildRow(baz + L"baz.exe", baz).WithDisplay(L"Baz Suite", bazUninstall),
        ChildRow(baz + L"uninst.exe", baz).WithDisplay(L"Baz Suite", bazUninstall),
        // Met below Program Files before its walk is refused: a folder
        // without programs, which the upload leaves out.
        ParentRow(MachineFixture::CommonFiles(), 8, kNoSignature, L"").Excluded(),
        ParentRow(shared, 7, kFileNameMatch, shared + L"\\shared.exe"),
        ChildRow(shared + L"\\shared.exe", shared),
        FileRow(pf_ + L"\\Locked\\locked.exe", 9),
        ParentRow(qux, 5, kFileNameMatch, qux + L"qux.exe").WithDisplay(L"Qux", quxUninstall),
        ChildRow(qux + L"qux.exe", qux).WithDisplay(L"Qux", quxUninstall),
        FileRow(pf_ + L"\\tool.exe", 2).InAppPaths().WithShortcut(MachineFixture::UserStartMenu() + L"\\Tool.lnk"),
        FileRow(L"C:\\windows\\notepad.exe", 1).Excluded().WithShortcut(MachineFixture::CommonStartMenu() +
                                                                          L"\\Notepad.lnk"),
    };
  }

  void ExpectInventory(const WatchList& list) const {
    const std::vector<Row> expected = ExpectedInventory();
    const std::vector<Row> actual = RowsOf(list);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << "row " << i;
    EXPECT_EQ(list.GetNextSequenceId(), 10u);
  }

  const std::wstring kQuxCode = L"{11111111-1111-1111-1111-111111111111}";
  testing_support::TempRoot root_;
  MachineFixture machine_{root_};
  const std::wstring pf_ = MachineFixture::ProgramFiles();
  std::shared_ptr<plat::FakeClock> clock_ = std::make_shared<plat::FakeClock>(kNow);
};

TEST_F(SoftwareScanTest, TakesTheInventoryOfTheMachine) {
  BuildMachine();
  WatchList list;
  list.DoSoftwareScan();
  ExpectInventory(list);
  auto foo = std::static_pointer_cast<WatchListParentElement>(list.FindBySequenceId(3));
  EXPECT_EQ(foo->GetMenuFolder(), MachineFixture::CommonPrograms() + L"\\Foo\\");
  for (const auto& element : list.GetElements()) EXPECT_FALSE(element->NeedsInfo());
}

TEST_F(SoftwareScanTest, ASecondScanOfAnUnchangedMachineKeepsEverything) {
  BuildMachine();
  WatchList list;
  list.DoSoftwareScan();
  list.DoSoftwareScan();
  ExpectInventory(list);
}

TEST_F(SoftwareScanTest, ALaterScanConfirmsUnchangedFilesAndReadsChangedOnesAgain) {
  BuildMachine();
  WatchList list;
  list.DoSoftwareScan();
  const std::string toolMd5 =
      std::static_pointer_cast<WatchListFileElement>(list.FindBySequenceId(2))->GetMd5Id();
  clock_->Advance(400);
  machine_.AddProgram(pf_ + L"\\tool.exe", L"Tool", L"2.0");

  list.DoSoftwareScan();
  ExpectInventory(list);
  auto tool = std::static_pointer_cast<WatchListFileElement>(list.FindBySequenceId(2));
  EXPECT_EQ(tool->GetProductVersionString(), L"2.0");
  EXPECT_NE(tool->GetMd5Id(), toolMd5);
  EXPECT_FALSE(tool->IsStale());
  for (const auto& element : list.GetElements()) {
    if (element->IsParent() || element == tool) continue;
    // Confirmed by its digest, not read again: its fill is the first scan's.
    EXPECT_TRUE(element->IsStale()) << plat::toUtf8(element->GetTargetName());
    EXPECT_EQ(element->GetProductVersionString(), L"1.0");
  }
}

TEST_F(SoftwareScanTest, AScanAfterReloadingKeepsTheSequenceIds) {
  BuildMachine();
  const std::wstring db = L"C:\\users\\Public\\watchlist.db";
  {
    WatchList list;
    list.DoSoftwareScan();
    ASSERT_TRUE(list.SaveFile(db));
  }
  WatchList list;
  ASSERT_TRUE(list.LoadFile(db));
  list.DoSoftwareScan();
  ExpectInventory(list);
}

TEST_F(SoftwareScanTest, WhatIsGoneIsErasedAndNewProgramsGetNewIds) {
  BuildMachine();
  WatchList list;
  list.DoSoftwareScan();
  std::filesystem::remove(root_.Host(pf_ + L"\\tool.exe"));
  machine_.AddProgram(pf_ + L"\\New\\new.exe", L"New");
  clock_->Advance(400);
  list.DoSoftwareScan();
  EXPECT_EQ(list.FindElement(pf_ + L"\\tool.exe"), nullptr);
  EXPECT_EQ(list.FindBySequenceId(2), nullptr);
  auto added = list.FindElement(pf_ + L"\\New");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->GetSequenceNumber(), 10u);
}

TEST_F(SoftwareScanTest, AnEmptyTemporaryPathHidesNothing) {
  BuildMachine();
  WatchList::SystemFolders folders = WatchList::SystemFolders::OfMachine();
  folders.tempPath.clear();
  WatchList list(folders);
  list.DoSoftwareScan();
  ExpectInventory(list);
}

TEST_F(SoftwareScanTest, TheWalkPassesOverSomeEntriesAndKeepsTheirSiblings) {
  machine_.AddProgram(pf_ + L"\\Odd\\" + std::wstring(240, L'a') + L".exe");  // the full path is too long
  machine_.AddProgram(pf_ + L"\\Odd\\zed.exe");
  machine_.AddProgram(pf_ + L"\\Scratch\\scratch.exe");  // in the temporary folder
  machine_.AddProgram(L"C:\\Elsewhere\\elsewhere.exe");
  std::filesystem::create_directory_symlink(root_.Host(L"C:\\Elsewhere"), root_.Host(pf_) / "Linked");
  ASSERT_EQ(::mkfifo((root_.Host(pf_ + L"\\Odd") / "pipe.exe").c_str(), 0644), 0);  // would block a reader
  WatchList::SystemFolders folders = WatchList::SystemFolders::OfMachine();
  folders.tempPath = pf_ + L"\\Scratch\\";
  WatchList list(folders);
  list.DoSoftwareScan();
  EXPECT_NE(list.FindElement(pf_ + L"\\Odd\\zed.exe"), nullptr);
  EXPECT_EQ(list.FindElement(pf_ + L"\\Odd\\" + std::wstring(240, L'a') + L".exe"), nullptr);
  EXPECT_EQ(list.FindElement(pf_ + L"\\Scratch\\scratch.exe"), nullptr);
  EXPECT_EQ(list.FindElement(pf_ + L"\\Linked"), nullptr);
  EXPECT_EQ(list.FindElement(L"C:\\Elsewhere\\elsewhere.exe"), nullptr);
  EXPECT_EQ(list.FindElement(pf_ + L"\\Odd\\pipe.exe"), nullptr);
}

// Host names no Windows name can be (a backslash, dots that climb), each
// as a folder holding a program and as a program itself, beside a plain
// product: the scan ends in bounded memory and every element names a path
// below the folder walked, the plain product under its own path.
TEST_F(SoftwareScanTest, HostileNamesNeitherTrapTheWalkNorNameAnotherFolder) {
  machine_.AddProgram(pf_ + L"\\Plain\\plain.exe", L"Plain");
  machine_.AddProgram(L"C:\\Decoy\\x.exe");
  const std::string program = plat::ReadWholeFile(L"C:\\Decoy\\x.exe").value_or("");
  const std::filesystem::path hostile = root_.Host(pf_) / "Hostile";
  for (const char* name : {"\\", ".\\", "a\\..", "..\\..", "..\\..\\Program Files"}) {
    for (const std::filesystem::path& file : {hostile / name / "x.exe", hostile / (std::string(name) + ".exe")}) {
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << program;
    }
  }
  testing_support::ExpectInLimitedChild(
      [&] {
        WatchList list;
        list.DoSoftwareScan();
        bool plainFound = false, allBelow = true;
        for (const Row& row : RowsOf(list)) {
          const std::wstring& path = row.target;
          plainFound = plainFound || path == pf_ + L"\\Plain\\plain.exe";
          const bool below = path.find(L"\\..") == std::wstring::npos && path.find(L"\\.\\") == std::wstring::npos &&
                             path.find(L"\\\\", 2) == std::wstring::npos &&
                             path.find(L"Hostile\\") == std::wstring::npos;
          if (!below) std::fprintf(stderr, "%s\n", plat::toUtf8(path).c_str());
          allBelow = allBelow && below;
        }
        return plainFound && allBelow;
      },
      60, 1024);
}

// A link to a file outside the root, met by the walk or named by a
// shortcut, is never opened; a link that stays inside the root is read.
TEST_F(SoftwareScanTest, AFileThatReallyLiesOutsideTheRootIsNeverOpened) {
  testing_support::OutsideFolder decoys;
  machine_.AddProgram(L"C:\\Decoy\\evil.exe", L"Evil");
  machine_.AddProgram(L"C:\\Apps\\Good\\good.exe", L"Good");
  const std::filesystem::path evil = decoys.path() / "evil.exe";
  std::filesystem::rename(root_.Host(L"C:\\Decoy\\evil.exe"), evil);
  const std::filesystem::path linked = root_.Host(pf_) / "Linked";
  std::filesystem::create_directories(linked);
  std::filesystem::create_symlink(evil, linked / "evil.exe");
  std::filesystem::create_symlink(root_.Host(L"C:\\Apps\\Good\\good.exe"), linked / "good.exe");
  std::filesystem::create_directory_symlink(decoys.path(), root_.path() / "dosdevices" / "z:");
  machine_.AddShortcut(MachineFixture::CommonPrograms() + L"\\Evil.lnk", L"Z:\\evil.exe");
  machine_.AddAppPath(L"evil.exe", Sz(L"Z:\\evil.exe"));
  testing_support::OpenWatch watch({evil});
  WatchList list;
  list.DoSoftwareScan();
  EXPECT_EQ(watch.Events(), 0u);
  EXPECT_EQ(list.FindElement(pf_ + L"\\Linked\\evil.exe"), nullptr);
  EXPECT_EQ(list.FindElement(L"Z:\\evil.exe"), nullptr);
  const auto good = list.FindElement(pf_ + L"\\Linked\\good.exe");
  ASSERT_NE(good, nullptr);
  EXPECT_FALSE(std::static_pointer_cast<WatchListFileElement>(good)->NeedsInfo());
}

TEST_F(SoftwareScanTest, ShortcutsToFoldersOrNowhereAreIgnoredAndAnyCaseIsAShortcut) {
  const std::wstring menu = MachineFixture::CommonPrograms() + L"\\Odd";
  machine_.AddProgram(L"C:\\Apps\\Up\\up.exe", L"Up");
  machine_.AddShortcut(menu + L"\\Folder.lnk", L"C:\\Apps\\Up");
  machine_.AddShortcut(menu + L"\\Missing.lnk", L"C:\\Apps\\Gone\\gone.exe");
  machine_.AddShortcut(menu + L"\\Up.LNK", L"C:\\Apps\\Up\\up.exe");
  machine_.AddFile(menu + L"\\Broken.lnk", "not a shortcut");
  machine_.AddFolder(L"C:\\Apps\\Plain");
  WatchList list;
  list.DoSoftwareScan();
  const std::vector<Row> expected = {
      ParentRow(L"C:\\Apps\\Up\\", 1, kFileNameMatch, L"C:\\Apps\\Up\\up.exe"),
      ChildRow(L"C:\\Apps\\Up\\up.exe", L"C:\\Apps\\Up\\").WithShortcut(menu + L"\\Up.LNK"),
  };
  EXPECT_EQ(RowsOf(list), expected);
}

TEST_F(SoftwareScanTest, FoldersAreWalkedInTheOrderWindowsListsThem) {
  for (const wchar_t* name : {L"_Tools", L"alpha", L"Zed"}) machine_.AddProgram(pf_ + L"\\" + name + L"\\x.exe");
  WatchList list;
  list.DoSoftwareScan();
  EXPECT_EQ(list.FindElement(pf_ + L"\\alpha")->GetSequenceNumber(), 1u);
  EXPECT_EQ(list.FindElement(pf_ + L"\\Zed")->GetSequenceNumber(), 2u);
  EXPECT_EQ(list.FindElement(pf_ + L"\\_Tools")->GetSequenceNumber(), 3u);
}

TEST_F(SoftwareScanTest, AStartMenuFolderIsNeverAProductButAProgramFolderIs) {
  const std::wstring menuGame = MachineFixture::CommonPrograms() + L"\\Games\\game.exe";
  machine_.AddProgram(menuGame, L"Game");
  machine_.AddProgram(pf_ + L"\\Game\\game.exe", L"Game");
  WatchList list;
  list.DoSoftwareScan();
  const std::vector<Row> expected = {
      ParentRow(pf_ + L"\\Game", 2, kFileNameMatch, pf_ + L"\\Game\\game.exe"),
      ChildRow(pf_ + L"\\Game\\game.exe", pf_ + L"\\Game"),
      FileRow(menuGame, 1),
  };
  EXPECT_EQ(RowsOf(list), expected);
}

// A folder the walk no longer takes as a product (now read-only) goes with
// all its files; the program found in it again is a new, independent
// product that the upload carries.
TEST_F(SoftwareScanTest, AFolderThatIsNoLongerAProductComesBackAsAnIndependentFile) {
  machine_.AddProgram(pf_ + L"\\App\\app.exe", L"App");
  WatchList list;
  list.DoSoftwareScan();
  ASSERT_EQ(RowsOf(list), (std::vector<Row>{ParentRow(pf_ + L"\\App", 1, kFileNameMatch, pf_ + L"\\App\\app.exe"),
                                            ChildRow(pf_ + L"\\App\\app.exe", pf_ + L"\\App")}));
  machine_.SetReadOnly(pf_ + L"\\App", true);
  list.DoSoftwareScan();
  list.DoSoftwareScan();
  EXPECT_EQ(RowsOf(list), std::vector<Row>{FileRow(pf_ + L"\\App\\app.exe", 2)});
  EXPECT_EQ(list.GetSortedElements(), list.GetElements());
}

// A shortcut in a program folder makes the folder adopt a program whose
// path sorts before the folder's: the file keeps that structure.
TEST_F(SoftwareScanTest, ReloadingKeepsAChildWhosePathSortsBeforeItsParent) {
  machine_.AddProgram(L"C:\\Apps\\App\\app.exe", L"App");
  machine_.AddShortcut(pf_ + L"\\Tools\\App.lnk", L"C:\\Apps\\App\\app.exe");
  const std::wstring db = L"C:\\users\\Public\\watchlist.db";
  WatchList list;
  list.DoSoftwareScan();
  const std::vector<Row> scanned = RowsOf(list);
  ASSERT_EQ(scanned, (std::vector<Row>{ChildRow(L"C:\\Apps\\App\\app.exe", pf_ + L"\\Tools")
                                           .WithShortcut(pf_ + L"\\Tools\\App.lnk"),
                                       ParentRow(pf_ + L"\\Tools", 1, kFirstMenuItem, L"C:\\Apps\\App\\app.exe")}));
  ASSERT_TRUE(list.SaveFile(db));

  WatchList back;
  ASSERT_TRUE(back.LoadFile(db));
  EXPECT_EQ(RowsOf(back), scanned);
  auto tools = std::static_pointer_cast<WatchListParentElement>(back.FindBySequenceId(1));
  EXPECT_NE(tools->GetSignatureChild(), nullptr);
  clock_->Advance(400);
  back.DoSoftwareScan();
  EXPECT_EQ(RowsOf(back), scanned);
}

// watchlist.db keeps texts of at most 1,023 bytes: a longer uninstall
// command comes back cut, and the next scan gives it whole again from the
// registry before anything runs it. A whole text is never replaced.
TEST_F(SoftwareScanTest, AnUninstallCommandCutOnStoringIsFilledAgainByTheNextScan) {
  const std::wstring longCommand = L"\"" + pf_ + L"\\Long\\uninst.exe\" " + std::wstring(1086, L'x') + L" /S";
  ASSERT_EQ(longCommand.size(), 1124u);
  machine_.AddProgram(pf_ + L"\\Long\\long.exe", L"Long");
  machine_.AddProgram(pf_ + L"\\Long\\uninst.exe");
  machine_.AddUninstallEntry(L"Long", {{L"DisplayName", Sz(L"Long")},
                                       {L"InstallLocation", Sz(pf_ + L"\\Long")},
                                       {L"UninstallString", Sz(longCommand)}});
  const std::wstring db = L"C:\\users\\Public\\watchlist.db";
  {
    WatchList list;
    list.DoSoftwareScan();
    ASSERT_EQ(list.FindBySequenceId(1)->GetUninstallString(), longCommand);
    ASSERT_TRUE(list.SaveFile(db));
  }
  WatchList list;
  ASSERT_TRUE(list.LoadFile(db));
  const auto parent = list.FindBySequenceId(1);
  ASSERT_EQ(parent->GetUninstallString(), longCommand.substr(0, 1023));
  scanInfo other;
  other.displayName = L"Other";
  parent->ApplyScanInfo(other);
  EXPECT_EQ(parent->GetDisplayName(), L"Long") << "a whole text is kept";

  clock_->Advance(400);
  list.DoSoftwareScan();
  EXPECT_EQ(parent->GetUninstallString(), longCommand);
  for (const auto& child : std::static_pointer_cast<WatchListParentElement>(parent)->GetChildren()) {
    EXPECT_EQ(child->GetUninstallString(), longCommand) << plat::toUtf8(child->GetTargetName());
  }
}

// A crypto library whose configuration refuses the digests (here: only
// FIPS-approved providers, none loaded) costs the digests, not the scan.
TEST_F(SoftwareScanTest, ADigestThatCannotBeMadeLeavesItEmptyAndTheScanGoesOn) {
  BuildMachine();
  WatchList list;
  ASSERT_EQ(EVP_set_default_properties(nullptr, "fips=yes"), 1);
  list.DoSoftwareScan();
  ASSERT_EQ(EVP_set_default_properties(nullptr, ""), 1);
  ExpectInventory(list);
  for (const auto& element : list.GetElements()) {
    if (element->IsParent()) continue;
    const auto& file = static_cast<const WatchListFileElement&>(*element);
    EXPECT_FALSE(file.NeedsInfo());
    EXPECT_EQ(file.GetMd5Id(), "");
    EXPECT_EQ(file.GetSha256Id(), "");
    EXPECT_FALSE(file.GetFixedFileVersion().empty()) << "the version resource is still read";
  }
}

// On a prefix that Wine made (64-bit, its own folder spelling, profile
// folders linked into the home folder): one product per Uninstall name in
// both registry views, and a folder that adopted a program through a
// shortcut keeps it through watchlist.db and the next scan.
class WinePrefixInventoryTest : public ::testing::Test {
 protected:
  WinePrefixInventoryTest() { plat::SetClock(clock); }
  ~WinePrefixInventoryTest() override { plat::SetClock(nullptr); }

  testing_support::WinePrefix prefix;
  MachineFixture machine{prefix.root()};
  std::shared_ptr<plat::FakeClock> clock = std::make_shared<plat::FakeClock>(kNow);
};

TEST_F(WinePrefixInventoryTest, ComesBackWholeFromWatchlistDbAndTheNextScan) {
  const size_t outside = prefix.FilesOutside();
  const std::wstring pf = MachineFixture::ProgramFiles();
  machine.AddProgram(pf + L"\\App\\app.exe", L"App");
  machine.AddUninstallEntry(L"App", {{L"DisplayName", Sz(L"App")}, {L"InstallLocation", Sz(pf + L"\\App")}},
                            plat::RegView::Wow32);
  machine.AddUninstallEntry(L"App", {{L"DisplayName", Sz(L"App (x64)")}, {L"InstallLocation", Sz(pf + L"\\App")}});
  machine.AddProgram(L"C:\\Apps\\Helper\\helper.exe", L"Helper");
  machine.AddShortcut(pf + L"\\Tools\\Helper.lnk", L"C:\\Apps\\Helper\\helper.exe");
  const std::wstring db = prefix.Profile() + L"\\AppData\\Roaming\\watchlist.db";

  WatchList list;
  list.DoSoftwareScan();
  const std::vector<Row> scanned = RowsOf(list);
  const std::vector<Row> expected = {
      ChildRow(L"C:\\Apps\\Helper\\helper.exe", pf + L"\\Tools").WithShortcut(pf + L"\\Tools\\Helper.lnk"),
      // Wine's empty shared-component folders: products without programs.
      ParentRow(L"C:\\Program Files (x86)\\Common Files", 4, kNoSignature, L"").Excluded(),
      ParentRow(pf + L"\\App", 1, kFileNameMatch, pf + L"\\App\\app.exe").WithDisplay(L"App", L""),
      ChildRow(pf + L"\\App\\app.exe", pf + L"\\App").WithDisplay(L"App", L""),
      ParentRow(pf + L"\\Common Files", 2, kNoSignature, L"").Excluded(),
      ParentRow(pf + L"\\Tools", 3, kFirstMenuItem, L"C:\\Apps\\Helper\\helper.exe"),
  };
  EXPECT_EQ(scanned, expected);
  ASSERT_TRUE(list.SaveFile(db));

  WatchList back;
  ASSERT_TRUE(back.LoadFile(db));
  EXPECT_EQ(RowsOf(back), scanned);
  clock->Advance(400);
  back.DoSoftwareScan();
  EXPECT_EQ(RowsOf(back), scanned);
  EXPECT_EQ(prefix.FilesOutside(), outside);
}

}  // namespace
