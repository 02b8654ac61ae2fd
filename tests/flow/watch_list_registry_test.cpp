// The registry step of the scan: the folder an Uninstall entry names, the
// data it leaves on the elements, App Paths entries and both registry views.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "flow/watch_list_rows.h"
#include "inventory/registry_scan.h"
#include "inventory/watch_list.h"
#include "platform/text.h"
#include "support/machine_fixture.h"
#include "support/temp_root.h"

namespace {

using testing_support::ExpandSz;
using testing_support::MachineFixture;
using testing_support::RegValues;
using testing_support::Sz;
using testing_support::TempRoot;

// The product folders that carry an Uninstall entry's display name.
std::vector<std::wstring> NamedFolders(const WatchList& list) {
  // The folders keep the order of GetSortedElements, and the tests compare the result exactly,
  // spelling and trailing backslash included. A folder whose display name is empty is left out, so
  // a row that expects no folder passes even when the scan listed one for another reason.
  std::vector<std::wstring> folders;
  for (const auto& element : list.GetSortedElements()) {
    if (element->IsParent() && !element->GetDisplayName().empty()) folders.push_back(element->GetTargetName());
  }
  return folders;
}

// Both programs exist on the machine, so the rows differ only in how the command is written.
// rundll32.exe is there on purpose: its row with a full path yields no folder although the file
// can be found, which a missing file would not prove.
TEST(GetUninstallDirectoryTest, TakesTheProgramOfTheCommand) {
  TempRoot root;
  MachineFixture machine(root);
  machine.AddProgram(L"C:\\Program Files\\Foo\\Uninst.exe");
  machine.AddProgram(L"C:\\windows\\system32\\rundll32.exe");
  WatchList list;
  // The expected folder is compared letter by letter. A quoted command gives the folder as the
  // command spells it, also when the closing quote is missing; an unquoted one gives it in lower
  // case, "c:\program files\foo". The third row leaves the uninstall command empty, so its folder
  // can only come from the quiet command.
  const struct {
    std::wstring uninstall;
    std::wstring quiet;
    std::wstring folder;
  } cases[] = {
      {L"\"C:\\Program Files\\Foo\\Uninst.exe\" /S", L"", L"C:\\Program Files\\Foo"},
      {L"C:\\Program Files\\Foo\\Uninst.exe /S", L"", L"c:\\program files\\foo"},
      {L"", L"C:\\Program Files\\Foo\\Uninst.exe /quiet", L"c:\\program files\\foo"},
      {L"\"C:\\Program Files\\Foo\\Uninst.exe", L"", L"C:\\Program Files\\Foo"},  // never closed
      {L"MsiExec.exe /X{12345678-1234-1234-1234-123456789012}", L"", L""},
      {L"rundll32.exe foo.dll,Uninstall", L"", L""},  // relative
      {L"C:\\windows\\system32\\rundll32.exe shell32.dll", L"", L""},
      {L"\"C:\\Program Files\\Foo\\Missing.exe\"", L"", L""},
      {L"C:\\Program Files\\Foo\\uninstall.bat", L"", L""},
      {L"", L"", L""},
  };
  for (const auto& c : cases) {
    scanInfo info;
    info.uninstallString = c.uninstall;
    info.quietUninstallString = c.quiet;
    // The message joins both commands, since a row may have only one of them and the uninstall
    // command alone would print as nothing.
    EXPECT_EQ(GetUninstallDirectory(info, list), c.folder) << plat::toUtf8(c.uninstall + L" | " + c.quiet);
  }
}

TEST(RegistryScanTest, AnUninstallEntryNamesItsFolderByIconLocationOrCommand) {
  const std::wstring prod = L"C:\\Apps\\Prod";
  // This folder lies under the Windows folder and really holds icon.ico once the loop has set up
  // the machine. An icon or install location there is therefore passed over because of where it
  // lies, not because it is missing.
  const std::wstring installer = L"C:\\windows\\Installer\\{0F0F0F0F-0000-0000-0000-000000000000}";
  // The ending of the folder tells which value named it. A display icon such as
  // "C:\Apps\Prod\prod.exe",0 loses its quotes and index and is cut after the last backslash,
  // giving "C:\Apps\Prod\". An install location keeps the ending it was written with, and an
  // uninstall command gives "C:\Apps\Prod" without one.
  const struct {
    const char* name;
    RegValues values;
    std::wstring folder;  // the product folder walked; empty for none
  } cases[] = {
      {"quoted display icon with an index", {{L"DisplayIcon", Sz(L"\"" + prod + L"\\prod.exe\",0")}}, prod + L"\\"},
      {"display icon with an index", {{L"DisplayIcon", Sz(prod + L"\\prod.exe,1")}}, prod + L"\\"},
      {"display icon without a folder, then the install location",
       {{L"DisplayIcon", Sz(L"prod.exe,0")}, {L"InstallLocation", Sz(prod)}}, prod},
      {"display icon of an MSI product, then the install location",
       {{L"DisplayIcon", Sz(installer + L"\\icon.ico")}, {L"InstallLocation", Sz(prod)}}, prod},
      {"display icon in a missing folder, then the uninstall command",
       {{L"DisplayIcon", Sz(L"C:\\Gone\\x.exe")}, {L"UninstallString", Sz(L"\"" + prod + L"\\prod.exe\" /u")}},
       prod},
      {"an MSI product code alone", {{L"UninstallString", Sz(L"MsiExec.exe /X{0F0F0F0F-0000-0000-0000-000000000000}")}},
       L""},
      {"an MSI product code with its install location",
       {{L"UninstallString", Sz(L"MsiExec.exe /X{0F0F0F0F-0000-0000-0000-000000000000}")},
        {L"InstallLocation", Sz(prod + L"\\")}},
       prod + L"\\"},
      {"a quoted install location", {{L"InstallLocation", Sz(L"\"" + prod + L"\"")}}, prod},
      {"an install location to expand", {{L"InstallLocation", ExpandSz(L"%SystemDrive%\\Apps\\Prod")}}, prod},
      {"an install location in the Windows folder", {{L"InstallLocation", Sz(installer)}}, L""},
      {"a program folder itself", {{L"InstallLocation", Sz(L"C:\\Program Files\\")}}, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own root and machine: an entry or folder left from the row before could
    // name a folder that the current row does not expect.
    TempRoot root;
    MachineFixture machine(root);
    machine.AddProgram(prod + L"\\prod.exe", L"Prod");
    machine.AddFile(installer + L"\\icon.ico", "icon");
    // The rows are const, so the values are copied before the display name is added. Without that
    // name NamedFolders would skip the folder, and each row that expects one would fail.
    RegValues values = c.values;
    values.push_back({L"DisplayName", Sz(L"Prod Suite")});
    machine.AddUninstallEntry(L"Prod", values);
    WatchList list;
    list.DoSoftwareScan();
    // An empty folder in the row stands for an empty list, not for a list that holds one empty
    // string.
    const std::vector<std::wstring> expected =
        c.folder.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{c.folder};
    EXPECT_EQ(NamedFolders(list), expected);
    // Checked for each row, but aimed at the last one: an entry that names the program folder
    // itself must not turn that whole folder into a product. NamedFolders alone would miss it if
    // it were listed without a display name.
    EXPECT_EQ(list.FindElement(L"C:\\Program Files"), nullptr);
  }
}

TEST(RegistryScanTest, TheFirstEntryInKeyOrderFillsTheFieldsOfAFolder) {
  TempRoot root;
  MachineFixture machine(root);
  machine.AddProgram(L"C:\\Apps\\Prod\\prod.exe", L"Prod");
  // Stored in this order; read as Windows lists keys: "Alpha" first.
  machine.AddUninstallEntry(L"beta", {{L"DisplayName", Sz(L"Beta")},
                                      {L"InstallLocation", Sz(L"C:\\Apps\\Prod")},
                                      {L"UninstallString", Sz(L"C:\\Apps\\Prod\\prod.exe /uninstall")}});
  // Alpha has no uninstall command, while both entries have a display name and the same install
  // location. This lets the checks below tell filling field by field from taking one entry whole.
  machine.AddUninstallEntry(L"Alpha", {{L"DisplayName", Sz(L"Alpha")}, {L"InstallLocation", Sz(L"C:\\Apps\\Prod")}});
  WatchList list;
  list.DoSoftwareScan();
  auto parent = list.FindElement(L"C:\\Apps\\Prod");
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->GetDisplayName(), L"Alpha");
  // The command comes from beta, the later entry: a field that Alpha left empty is still filled,
  // while the display name Alpha set is not replaced.
  EXPECT_EQ(parent->GetUninstallString(), L"C:\\Apps\\Prod\\prod.exe /uninstall");
  EXPECT_EQ(parent->GetInstallPath(), L"C:\\Apps\\Prod");
  EXPECT_EQ(list.FindElement(L"C:\\Apps\\Prod\\prod.exe")->GetDisplayName(), L"Alpha");
}

TEST(RegistryScanTest, AFolderWalkedAlreadyOnlyGetsTheEntrysData) {
  using namespace watch_list_rows;
  TempRoot root;
  MachineFixture machine(root);
  const std::wstring prod = L"C:\\Apps\\Prod\\";
  const std::wstring link = MachineFixture::CommonPrograms() + L"\\Prod\\Prod.lnk";
  machine.AddProgram(prod + L"prod.exe", L"Prod");
  machine.AddProgram(prod + L"helper.exe", L"Helper");
  // The shortcut leads to helper.exe and the App Paths entry to prod.exe, so each mark must land
  // on its own program. If both led to one file, marks set on the wrong child could go unseen.
  machine.AddShortcut(link, prod + L"helper.exe");
  machine.AddUninstallEntry(L"Prod", {{L"DisplayName", Sz(L"Prod Suite")}, {L"InstallLocation", Sz(prod)}});
  machine.AddAppPath(L"prod.exe", Sz(prod + L"prod.exe"));
  // This program is never added to the machine. The rows below hold nothing for it, so an App
  // Paths entry whose file is missing must leave no element.
  machine.AddAppPath(L"gone.exe", Sz(L"C:\\Apps\\Gone\\gone.exe"));
  WatchList list;
  list.DoSoftwareScan();
  // The whole list is compared, so a folder walked a second time into extra elements would show up
  // here. The entry's display name reaches the folder and both programs, while the shortcut and
  // App Paths marks stay on one program each.
  const std::vector<Row> expected = {
      ParentRow(prod, 1, kSingleAppPath, prod + L"prod.exe").WithDisplay(L"Prod Suite", L""),
      ChildRow(prod + L"helper.exe", prod).WithDisplay(L"Prod Suite", L"").WithShortcut(link),
      ChildRow(prod + L"prod.exe", prod).WithDisplay(L"Prod Suite", L"").InAppPaths(),
  };
  EXPECT_EQ(RowsOf(list), expected);
}

TEST(RegistryScanTest, AnAppPathsProgramIsFoundByAnyWritingOfItsPath) {
  TempRoot root;
  MachineFixture machine(root);
  machine.AddProgram(L"C:\\Program Files\\Exp\\exp.exe", L"Exp");
  machine.AddProgram(L"C:\\Apps\\Quoted\\quoted.exe", L"Quoted");
  machine.AddAppPath(L"exp.exe", ExpandSz(L"%ProgramFiles%\\Exp\\exp.exe"));
  machine.AddAppPath(L"quoted.exe", Sz(L"\"C:\\Apps\\Quoted\\quoted.exe\""));
  WatchList list;
  list.DoSoftwareScan();
  for (const wchar_t* path : {L"C:\\Program Files\\Exp\\exp.exe", L"C:\\Apps\\Quoted\\quoted.exe"}) {
    // The cast gives null both when nothing is found and when the element is not a file, so the
    // check below covers the two cases before the file is used.
    auto file = std::dynamic_pointer_cast<WatchListFileElement>(list.FindElement(path));
    ASSERT_NE(file, nullptr) << plat::toUtf8(path);
    EXPECT_TRUE(file->IsInAppPaths());
    EXPECT_EQ(list.ParentOf(*file)->GetSignatureType(), kSingleAppPath);
  }
}

TEST(RegistryScanTest, BothViewsOfASixtyFourBitMachineAreRead) {
  TempRoot root;
  MachineFixture machine(root);
  machine.MakeWin64();
  machine.AddProgram(L"C:\\Apps\\Old\\old.exe", L"Old");
  machine.AddProgram(L"C:\\Apps\\New\\new.exe", L"New");
  machine.AddUninstallEntry(L"Old", {{L"DisplayName", Sz(L"Old")}, {L"InstallLocation", Sz(L"C:\\Apps\\Old")}},
                            plat::RegView::Wow32);
  machine.AddUninstallEntry(L"New", {{L"DisplayName", Sz(L"New")}, {L"InstallLocation", Sz(L"C:\\Apps\\New")}},
                            plat::RegView::Native);
  // Reading is checked before the scan, so a view that was not read fails here and is not mistaken
  // for a fault in the walk.
  ASSERT_EQ(ReadRegistryEntries(MachineFixture::kUninstallKey).size(), 2u);
  WatchList list;
  list.DoSoftwareScan();
  // Old comes first although New sorts before it by name: the folder from the Wow32 view precedes
  // the one from the native view.
  EXPECT_EQ(NamedFolders(list), (std::vector<std::wstring>{L"C:\\Apps\\Old", L"C:\\Apps\\New"}));
}

TEST(RegistryScanTest, OneKeySeenInBothViewsIsReadOnce) {
  TempRoot root;
  MachineFixture machine(root);
  machine.AddUninstallEntry(L"Zed", {{L"DisplayName", Sz(L"Zed")}});
  machine.AddUninstallEntry(L"alpha", {{L"DisplayName", Sz(L"Alpha")}});
  // The three names tell the possible orders apart. Upper-cased they are ALPHA, ZED and _UNDER,
  // and "_" (0x5F) follows "Z" (0x5A). Lower-cased, "_" would come before "a" (0x61) and _under
  // would be first; compared as written, Zed would come first and alpha last.
  machine.AddUninstallEntry(L"_under", {{L"DisplayName", Sz(L"Under")}});
  std::vector<std::wstring> names;
  for (const RegistryEntry& entry : ReadRegistryEntries(MachineFixture::kUninstallKey)) names.push_back(entry.name);
  // By upper-cased name, as Windows enumerates keys: "_" sorts after letters.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"alpha", L"Zed", L"_under"}));
}

// A product that both views list under one name, with values that differ
// (an installer of each kind), is one product.
TEST(RegistryScanTest, OneNameInBothViewsIsOneProduct) {
  TempRoot root;
  MachineFixture machine(root);
  machine.MakeWin64();
  machine.AddProgram(L"C:\\Apps\\Seven\\7zFM.exe", L"7-Zip");
  machine.AddProgram(L"C:\\Apps\\Seven64\\7zFM.exe", L"7-Zip");
  machine.AddUninstallEntry(L"7-Zip", {{L"DisplayName", Sz(L"7-Zip 9.20")}, {L"InstallLocation", Sz(L"C:\\Apps\\Seven")}},
                            plat::RegView::Wow32);
  // The key differs from the other view's in the case of one letter, so the names must be matched
  // without regard to case for the two to count as one.
  machine.AddUninstallEntry(L"7-zip",
                            {{L"DisplayName", Sz(L"7-Zip 9.20 (x64)")}, {L"InstallLocation", Sz(L"C:\\Apps\\Seven64")}},
                            plat::RegView::Native);
  const std::vector<RegistryEntry> entries = ReadRegistryEntries(MachineFixture::kUninstallKey);
  ASSERT_EQ(entries.size(), 1u);
  // The values of the Wow32 view are kept. The native entry's are not merged in, which is why
  // Seven64 is not among the named folders below although its program exists.
  EXPECT_EQ(entries[0].Text(L"DisplayName"), L"7-Zip 9.20");
  WatchList list;
  list.DoSoftwareScan();
  EXPECT_EQ(NamedFolders(list), (std::vector<std::wstring>{L"C:\\Apps\\Seven"}));
}

// A folder that an Uninstall entry spells its own way (another case of a
// letter beyond ASCII, a ".." on the way) keys the files
// its walk meets by their long form, as any other way to them does: each is
// found under its own spelling, in the folder found under the folder's.
TEST(RegistryScanTest, FilesOfAFolderSpelledOtherwiseAreKeyedByTheirLongForm) {
  TempRoot root;
  MachineFixture machine(root);
  const std::wstring folder = L"C:\\Apps\\\u00c4rger";
  machine.AddProgram(folder + L"\\\u00c4rger.exe", L"Aerger");
  machine.AddProgram(folder + L"\\bin\\Hilfe.exe", L"Hilfe");
  machine.AddUninstallEntry(L"Aerger", {{L"DisplayName", Sz(L"Aerger")},
                                        {L"InstallLocation", Sz(L"c:\\APPS\\x\\..\\\u00e4RGER\\")}});
  WatchList list;
  list.DoSoftwareScan();
  const auto parent = list.FindElement(folder);
  ASSERT_NE(parent, nullptr);
  for (const std::wstring& path : {folder + L"\\\u00c4rger.exe", folder + L"\\bin\\Hilfe.exe"}) {
    const auto file = std::dynamic_pointer_cast<WatchListFileElement>(list.FindElement(path));
    ASSERT_NE(file, nullptr) << plat::toUtf8(path);
    // Hilfe.exe lies one level down in bin and still belongs to the product folder, not to a
    // folder element of its own.
    EXPECT_EQ(list.ParentOf(*file), parent) << plat::toUtf8(path);
  }
  // One folder and two programs. An element kept a second time under the entry's own spelling
  // would raise the count, which the lookups above would not notice.
  EXPECT_EQ(list.GetCount(), 3u);
}

}  // namespace
