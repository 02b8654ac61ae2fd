// The watch list's keys, path rules and membership: map paths, the
// blacklist, the Windows-folder exclusion, inserting, erasing and the scan's
// clean-up steps.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inventory/watch_list.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/machine_fixture.h"
#include "support/temp_root.h"

namespace {

using testing_support::MachineFixture;

// The tests run one WatchList over a machine laid out under a temporary root. The first group
// hands it path texts and checks the key or the verdict that comes back. The rest create elements
// through the list, link them with AdoptChild, and then erase by path, by element or through a
// clean-up step. They look at the list from several sides, as an element without a sequence number
// counts as a member but is absent from the sorted map. The folders set here are plain texts, so
// the path rules can be tested without asking the shell.
WatchList::SystemFolders Folders() {
  WatchList::SystemFolders folders;
  folders.blacklist = {L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu", L"C:\\Program Files"};
  folders.windowsDir = L"C:\\windows";
  folders.tempPath = L"C:\\temp\\";
  return folders;
}

// machine_ is built on root_ and members are built in the order they are declared, so root_ has to
// stay first. It is also destroyed last, after the machine that refers to it.
class WatchListTest : public ::testing::Test {
 protected:
  testing_support::TempRoot root_;
  MachineFixture machine_{root_};
  WatchList list_{Folders()};
};

// Every element in the sorted map is one of the list's, under its own id.
void ExpectConsistent(const WatchList& list) {
  // Only sequenced elements are visited, since the sorted map holds no others. The loop catches an
  // erase or insert that changed one index and left another behind.
  for (const auto& element : list.GetSortedElements()) {
    EXPECT_TRUE(list.Contains(*element)) << plat::toUtf8(element->GetTargetName());
    // Pointers are compared, not paths, so a different element under the same id fails the check.
    EXPECT_EQ(list.FindBySequenceId(static_cast<int32_t>(element->GetSequenceNumber())), element);
  }
}

// The map path is the key under which two spellings of one file must meet. The first two rows show
// it: both end as c:\program files\app\app.exe. A closing backslash is dropped, whether or not the
// folder exists.
TEST_F(WatchListTest, MapPathIsTheLongFormInLowerCase) {
  machine_.AddFile(L"C:\\Program Files\\App\\APP.EXE", "x");
  machine_.AddFile(L"C:\\Ärger\\Datei.exe", "x");
  // With "C:\" in front the path has 273 characters. The first 260 are lowered, which is the drive
  // part and 257 of the letters, and the last 13 stay capitals.
  const std::wstring deep(270, L'D');
  const struct {
    std::wstring path;
    std::wstring mapPath;
  } cases[] = {
      {L"C:\\Program Files\\App\\APP.EXE", L"c:\\program files\\app\\app.exe"},
      {L"c:\\PROGRAM FILES\\app\\app.exe", L"c:\\program files\\app\\app.exe"},
      {L"C:\\Program Files\\App\\", L"c:\\program files\\app"},
      {L"C:\\Missing\\Dir\\X.EXE", L"c:\\missing\\dir\\x.exe"},
      {L"C:\\Missing\\Dir\\", L"c:\\missing\\dir"},
      // Only ASCII letters are lowered; the disk's spelling is taken first.
      {L"C:\\ärger\\datei.exe", L"c:\\Ärger\\datei.exe"},
      {L"C:\\Öl\\X.exe", L"c:\\Öl\\x.exe"},
      // Beyond 260 characters the case stays.
      {L"C:\\" + deep, L"c:\\" + std::wstring(257, L'd') + std::wstring(13, L'D')},
      {L"", L""},
  };
  for (const auto& c : cases) {
    // The two rows with umlauts differ in where the capital comes from. Ärger is on the disk, so
    // the typed ä becomes the stored Ä, while Öl is not there and keeps the Ö as typed.
    EXPECT_EQ(WatchList::CreateMapPath(c.path), c.mapPath) << plat::toUtf8(c.path);
  }
}

// The loader asks for the map paths of many files at once, a folder's files
// together: each answer is what PathExists and CreateMapPath say of the path
// alone, whatever the spelling, the folders mixed, and paths that are not in
// their full form.
TEST_F(WatchListTest, MapPathsOfPresentFilesAreThoseOfEachPathAlone) {
  // Several files share one folder and others lie elsewhere, so the batch has to change folders
  // and come back without mixing up their contents.
  machine_.AddFile(L"C:\\Program Files\\App\\APP.EXE", "x");
  machine_.AddFile(L"C:\\Program Files\\App\\Help.chm", "x");
  machine_.AddFile(L"C:\\Program Files\\Other\\tool.exe", "x");
  machine_.AddFile(L"C:\\Ärger\\Datei.exe", "x");
  machine_.AddFile(L"C:\\top.exe", "x");
  machine_.AddFolder(L"C:\\Program Files\\App\\Sub");
  std::error_code ec;
  // The link's target is relative, so it resolves inside the link's own folder, to APP.EXE. Links
  // are made on the host's file system, hence the translated path.
  std::filesystem::create_symlink("APP.EXE", root_.Host(L"C:\\Program Files\\App\\Linked.exe"), ec);
  ASSERT_FALSE(ec);
  // Creating a link does not need its target, so this name is in the folder's listing although
  // nothing can be opened through it. A batch that trusted the listing alone would report it as
  // present.
  std::filesystem::create_symlink("nowhere.exe", root_.Host(L"C:\\Program Files\\App\\Dangling.exe"), ec);
  ASSERT_FALSE(ec);
  const std::vector<std::wstring> paths = {
      L"C:\\Program Files\\App\\APP.EXE", L"c:\\program files\\APP\\app.exe", L"C:\\Program Files\\App\\help.CHM",
      L"C:\\Program Files\\App\\missing.exe", L"C:\\Program Files\\App\\Sub", L"C:\\Program Files\\App\\linked.exe",
      L"C:\\Program Files\\App\\Dangling.exe", L"C:\\Program Files\\Other\\TOOL.exe",
      L"C:\\Program Files\\App\\APP.EXE",  // the first folder again, after another
      L"C:\\ärger\\datei.exe", L"C:\\Missing\\x.exe", L"C:\\top.exe", L"C:/Program Files/App/APP.EXE",
      L"C:\\Program Files\\..\\Program Files\\App\\APP.EXE", L"C:\\Program Files\\App\\\\APP.EXE",
      L"C:\\Program Files\\App\\", L"Q:\\App\\x.exe", L"relative\\x.exe", L""};
  // The views point into the strings of paths, which must stay alive and unchanged during the
  // call. The result has one entry for each path, in the same order, and an entry without a value
  // means the path is not there.
  const auto mapPaths = WatchList::MapPathsOfPresent(std::vector<std::wstring_view>(paths.begin(), paths.end()));
  ASSERT_EQ(mapPaths.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(plat::toUtf8(paths[i]));
    // The single-path functions serve as the measure, so a row added to the table needs no
    // expected value of its own.
    if (!plat::PathExists(paths[i])) {
      EXPECT_FALSE(mapPaths[i].has_value());
      continue;
    }
    ASSERT_TRUE(mapPaths[i].has_value());
    EXPECT_EQ(*mapPaths[i], WatchList::CreateMapPath(paths[i]));
  }
  // These three are also checked against fixed answers, so that a mistake shared by the batch and
  // the single-path functions would still show.
  EXPECT_EQ(mapPaths[1], std::optional<std::wstring>(L"c:\\program files\\app\\app.exe"));
  // A link's key is its own name in the disk's spelling, not the name of the file it leads to.
  EXPECT_EQ(mapPaths[5], std::optional<std::wstring>(L"c:\\program files\\app\\linked.exe"));
  EXPECT_FALSE(mapPaths[6].has_value()) << "a link that leads nowhere";
}

// An entry stands for that one folder and not for what lies below it: C:\Program Files is
// blacklisted, C:\Program Files\Foo is not. D:\Tools is in no entry and is caught only because it
// sits directly under a drive.
TEST_F(WatchListTest, BlacklistHoldsSystemFoldersInAnySpelling) {
  const struct {
    std::wstring path;
    bool blacklisted;
  } cases[] = {
      {L"C:\\", true},
      {L"D:\\Tools", true},  // directly under a drive
      {L"C:\\Program Files", true},
      {L"C:\\Program Files\\", true},
      {L"c:\\PROGRAM FILES", true},
      {L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\", true},
      {L"C:\\Program Files\\Foo", false},
      {L"C:\\Program Files\\Foo\\", false},
      {L"C:\\Apps\\Foo\\", false},
  };
  for (const auto& c : cases) EXPECT_EQ(list_.IsBlacklisted(c.path), c.blacklisted) << plat::toUtf8(c.path);
}

TEST_F(WatchListTest, WindowsFolderRules) {
  const struct {
    std::wstring path;
    bool inWindows;
    bool excluded;
  } cases[] = {
      {L"C:\\windows\\notepad.exe", true, true},
      {L"C:\\WINDOWS\\System32\\calc.exe", true, true},
      {L"\\WINDOWS\\x.exe", true, true},
      {L"C:\\WINDOWSAPPS\\x.exe", true, true},  // the prefix is all that counts
      {L"C:\\windows\\IEXPLORE.EXE", true, false},
      {L"C:\\windows\\system32\\msimn.exe", true, false},
      {L"C:\\Program Files\\x.exe", false, false},
      {L"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(list_.IsInWindowsDir(c.path), c.inWindows) << plat::toUtf8(c.path);
    EXPECT_EQ(list_.IsExcludedPath(c.path), c.excluded) << plat::toUtf8(c.path);
  }
}

// The file name part is that of the full path the text makes, whatever the
// text is: a display name, a path that ends in "." or "..", a name after a
// drive letter with no backslash, a share's root.
TEST(WellKnownExecutable, IsJudgedByTheFullPathsFileName) {
  const struct {
    std::wstring text;
    bool wellKnown;
  } cases[] = {
      {L"C:\\Program Files\\Internet Explorer\\iexplore.exe", true},
      {L"C:/Program Files/Outlook Express/MSIMN.EXE", true},
      {L"iexplore.exe", true},
      {L"C:iexplore.exe", true},
      {L"C:\\x\\iexplore.exe\\.", true},
      {L"C:\\x\\msimn.exe\\y\\..", true},
      {L"C:\\x\\iexplore.exe\\", false},
      {L"\\\\server\\iexplore.exe", false},
      {L"Internet Explorer", false},
      {L"Product 7 (remove only)", false},
      {L"C:\\x\\iexplore.exe.bak", false},
      {L"C:\\iexplore.exe:stream", false},
      {L"", false},
      {L"..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWellKnownExecutable(c.text), c.wellKnown) << plat::toUtf8(c.text);
}

// Every text begins with the empty text, so a plain prefix test would put each path in the Windows
// and temp folders. An unset folder must match nothing instead. The last path lies two levels deep
// to stay clear of the rule for folders directly under a drive.
TEST_F(WatchListTest, EmptySystemFoldersMatchNothing) {
  WatchList bare{WatchList::SystemFolders{}};
  EXPECT_FALSE(bare.IsInWindowsDir(L"C:\\Program Files\\x.exe"));
  EXPECT_FALSE(bare.IsInTempFolder(L"C:\\Program Files\\x.exe"));
  EXPECT_FALSE(bare.IsBlacklisted(L"C:\\Program Files\\Foo"));
}

TEST_F(WatchListTest, MachineFoldersComeFromTheShell) {
  const auto folders = WatchList::SystemFolders::OfMachine();
  for (const std::wstring& folder : {MachineFixture::CommonStartMenu(), MachineFixture::UserStartMenu(),
                                     MachineFixture::CommonPrograms(), MachineFixture::ProgramFiles(),
                                     MachineFixture::CommonFiles()}) {
    // Each folder only has to be somewhere in the blacklist; its order and any further entries are
    // left open.
    EXPECT_NE(std::find(folders.blacklist.begin(), folders.blacklist.end(), folder), folders.blacklist.end())
        << plat::toUtf8(folder);
  }
  EXPECT_EQ(folders.windowsDir, L"C:\\windows");
  // The temp path carries a closing backslash and the Windows folder does not, the same forms that
  // Folders() uses.
  EXPECT_EQ(folders.tempPath, MachineFixture::TempFolder() + L"\\");
}

TEST_F(WatchListTest, CreatedElementsAreFoundSequencedAndExcludedAsTheirPathSays) {
  // The second argument decides whether the file gets a sequence number. The files passed true
  // take 1, 2 and 3, the parent takes 4, and the child passed false keeps 0 and uses up no number.
  auto independent = list_.CreateFileElement(L"C:\\Apps\\a.exe", true);
  auto child = list_.CreateFileElement(L"C:\\Apps\\b.exe", false);
  auto system = list_.CreateFileElement(L"C:\\windows\\notepad.exe", true);
  auto browser = list_.CreateFileElement(L"C:\\windows\\iexplore.exe", true);
  auto parent = list_.CreateParentElement(L"C:\\Apps\\Foo\\");
  // Creation can return null, so all five are checked before the lines below use them.
  ASSERT_TRUE(independent && child && system && browser && parent);
  EXPECT_EQ(independent->GetSequenceNumber(), 1u);
  EXPECT_EQ(child->GetSequenceNumber(), 0u);
  EXPECT_EQ(system->GetSequenceNumber(), 2u);
  EXPECT_EQ(parent->GetSequenceNumber(), 4u);
  EXPECT_TRUE(system->IsExcluded());
  EXPECT_FALSE(browser->IsExcluded());
  EXPECT_FALSE(independent->IsExcluded());
  // A new element already counts as found, so a clean-up right after its creation does not take it
  // for one the scan missed.
  EXPECT_TRUE(independent->IsFound() && child->IsFound() && parent->IsFound());
  EXPECT_EQ(list_.GetSortedElements().size(), 4u);  // all but the unsequenced file
  EXPECT_EQ(list_.GetNextSequenceId(), 5u);

  // A parent inside the Windows folder is not created at all, unlike the file notepad.exe above,
  // which is created and marked as excluded.
  EXPECT_EQ(list_.CreateParentElement(L"C:\\windows\\Tools"), nullptr);
  EXPECT_EQ(list_.FindOrCreateParentElement(L"C:\\Apps\\a.exe"), nullptr);  // a file's path
  // Another case and a missing backslash still give the key c:\apps\foo, so the existing parent
  // comes back and no second one is made.
  EXPECT_EQ(list_.FindOrCreateParentElement(L"c:\\apps\\foo"), parent);
  ExpectConsistent(list_);
}

TEST_F(WatchListTest, ADuplicateMapPathIsRefusedAndTheFirstStays) {
  auto first = list_.CreateFileElement(L"C:\\Apps\\App.exe", true);
  // Both spellings give the key c:\apps\app.exe. The caller gets null, not the element that is
  // already there, and has to look that one up itself.
  EXPECT_EQ(list_.CreateFileElement(L"c:\\APPS\\app.EXE", true), nullptr);
  EXPECT_FALSE(list_.InsertElement(std::make_shared<WatchListFileElement>(L"C:\\Apps\\app.exe")));
  // An empty path gives an empty key, which is refused even though no other element uses it.
  EXPECT_FALSE(list_.InsertElement(std::make_shared<WatchListFileElement>(L"")));
  EXPECT_EQ(list_.GetCount(), 1u);
  EXPECT_EQ(list_.FindElement(L"C:\\APPS\\APP.EXE"), first);
  EXPECT_EQ(list_.GetNextSequenceId(), 2u);  // the refused element spent no id
}

// The two paths differ, so both elements are accepted although they claim the same id. The lookup
// by id then answers with the one that came first.
TEST_F(WatchListTest, ADoubledSequenceIdKeepsItsFirstElement) {
  auto a = std::make_shared<WatchListFileElement>(L"C:\\Apps\\a.exe");
  auto b = std::make_shared<WatchListFileElement>(L"C:\\Apps\\b.exe");
  a->SetSequenceNumber(5);
  b->SetSequenceNumber(5);
  ASSERT_TRUE(list_.InsertElement(a));
  ASSERT_TRUE(list_.InsertElement(b));
  EXPECT_EQ(list_.FindBySequenceId(5), a);
  // Removing b must leave the id entry alone, because it belongs to a. Erasing by number without
  // comparing the element would make a unreachable by its id.
  EXPECT_TRUE(list_.RemoveElement(L"C:\\Apps\\b.exe"));
  EXPECT_EQ(list_.FindBySequenceId(5), a);
  EXPECT_TRUE(list_.RemoveElement(L"C:\\Apps\\a.exe"));
  EXPECT_EQ(list_.FindBySequenceId(5), nullptr);
  EXPECT_FALSE(list_.RemoveElement(L"C:\\Apps\\a.exe"));
}

TEST_F(WatchListTest, ErasingAParentErasesItsChildrenWhereverTheySort) {
  auto parent = list_.CreateParentElement(L"C:\\Apps\\Zed\\");
  // The key c:\apps\alpha\a.exe lies outside the parent's folder and ahead of c:\apps\zed. An
  // erase that relied on the path prefix, or only walked forward from the parent, would miss it.
  auto outside = list_.CreateFileElement(L"C:\\Apps\\Alpha\\a.exe", false);  // sorts before the parent
  auto inside = list_.CreateFileElement(L"C:\\Apps\\Zed\\z.exe", false);
  auto other = list_.CreateFileElement(L"C:\\Apps\\other.exe", true);
  EXPECT_EQ(list_.AdoptChild(parent, outside), WatchList::Adoption::Adopted);
  EXPECT_EQ(list_.AdoptChild(parent, inside), WatchList::Adoption::Adopted);
  EXPECT_EQ(list_.AdoptChild(parent, inside), WatchList::Adoption::AlreadyChild);
  EXPECT_EQ(list_.ParentOf(*outside), parent);

  ASSERT_TRUE(list_.RemoveElement(L"C:\\Apps\\Zed"));
  EXPECT_EQ(list_.GetCount(), 1u);
  EXPECT_EQ(list_.GetSortedElements(), std::vector<WatchList::ElementPtr>{other});
  // The test's own pointers keep the erased children alive, so their link to the parent has to be
  // cleared; otherwise it would still name an element that has left the list.
  EXPECT_EQ(outside->GetParent(), nullptr);
  EXPECT_EQ(inside->GetParent(), nullptr);
  EXPECT_EQ(list_.ParentOf(*inside), nullptr);
  // Held by a reader, the erased parent is still whole.
  EXPECT_EQ(parent->GetTargetName(), L"C:\\Apps\\Zed\\");
  // Adoption needs both sides in the list. Here other is still a member and the erased parent is
  // not, and that is enough to refuse.
  EXPECT_EQ(list_.AdoptChild(parent, other), WatchList::Adoption::NotInList);
  ExpectConsistent(list_);
}

TEST_F(WatchListTest, ErasingAChildUnlinksItFromItsParent) {
  auto parent = list_.CreateParentElement(L"C:\\Apps\\Foo");
  auto child = list_.CreateFileElement(L"C:\\Apps\\Foo\\foo.exe", false);
  list_.AdoptChild(parent, child);
  ASSERT_TRUE(list_.RemoveElement(L"C:\\Apps\\Foo\\foo.exe"));
  // The count drops with the child, but a parent left without children stays in the list until it
  // is erased itself.
  EXPECT_EQ(parent->GetChildCount(), 0u);
  EXPECT_TRUE(list_.Contains(*parent));
  // By the element itself.
  EXPECT_FALSE(list_.RemoveElement(*child));
  EXPECT_TRUE(list_.RemoveElement(*parent));
  EXPECT_EQ(list_.GetCount(), 0u);
}

TEST_F(WatchListTest, RemoveUnscannedErasesAFolderNotMetWithAllItsFiles) {
  auto lost = list_.CreateParentElement(L"C:\\Apps\\Lost");
  auto met = list_.CreateFileElement(L"C:\\Apps\\Elsewhere\\met.exe", false);
  auto unmet = list_.CreateFileElement(L"C:\\Apps\\Lost\\unmet.exe", false);
  auto kept = list_.CreateFileElement(L"C:\\Apps\\kept.exe", true);
  list_.AdoptChild(lost, met);
  list_.AdoptChild(lost, unmet);
  // Creation marked all four as found. The flags are cleared first, and the two set again play the
  // part of what a scan met.
  list_.ClearFoundFlags();
  met->SetFound(true);
  kept->SetFound(true);

  list_.RemoveUnscanned();
  EXPECT_FALSE(list_.Contains(*lost));
  EXPECT_FALSE(list_.Contains(*unmet));
  EXPECT_FALSE(list_.Contains(*met)) << "an unsequenced child left alone would never be uploaded";
  // Both views are compared because the unsequenced files appear only in GetElements; one left
  // behind would not show in the sorted map.
  EXPECT_EQ(list_.GetElements(), std::vector<WatchList::ElementPtr>{kept});
  EXPECT_EQ(list_.GetSortedElements(), std::vector<WatchList::ElementPtr>{kept});
}

TEST_F(WatchListTest, VerifyListErasesWhatVanishedAndKeepsWhatIsThere) {
  // Adding the file also makes the folder C:\Apps\Foo, so parent and there both exist on the disk.
  // The other three elements have nothing behind them.
  machine_.AddFile(L"C:\\Apps\\Foo\\foo.exe", "foo");
  auto parent = list_.CreateParentElement(L"C:\\Apps\\Foo");
  auto there = list_.CreateFileElement(L"C:\\Apps\\Foo\\foo.exe", false);
  auto gone = list_.CreateFileElement(L"C:\\Apps\\gone.exe", true);
  auto goneParent = list_.CreateParentElement(L"C:\\Apps\\GoneToo");
  auto goneChild = list_.CreateFileElement(L"C:\\Apps\\GoneToo\\x.exe", false);
  list_.AdoptChild(parent, there);
  list_.AdoptChild(goneParent, goneChild);

  list_.VerifyList();
  EXPECT_TRUE(list_.Contains(*parent));
  EXPECT_TRUE(list_.Contains(*there));
  EXPECT_FALSE(list_.Contains(*gone));
  EXPECT_FALSE(list_.Contains(*goneParent));
  // The list must end up without this child whichever way it goes, as a missing file or together
  // with its missing parent.
  EXPECT_FALSE(list_.Contains(*goneChild));
  ExpectConsistent(list_);
}

TEST_F(WatchListTest, UpdateExclusionsLooksAtDisplayNameTargetAndProductName) {
  auto byName = list_.CreateFileElement(L"C:\\Apps\\a.exe", true);
  auto plain = list_.CreateFileElement(L"C:\\Apps\\b.exe", true);
  // The target stays in C:\Apps, so only the display name can bring about the exclusion. The
  // second element has no such name and shows that the update does not mark everything.
  byName->SetDisplayName(L"C:\\WINDOWS\\a.exe");
  list_.UpdateExclusions();
  EXPECT_TRUE(byName->IsExcluded());
  EXPECT_FALSE(plain->IsExcluded());
}

}  // namespace
