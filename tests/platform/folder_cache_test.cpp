// Lookups of Windows paths remember each folder's entries: every change made
// to the disk after a lookup must show in the next one, whether the folder
// changed long after it was listed or within the same timestamp tick.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/text.h"
#include "support/descriptor_limit.h"
#include "support/limited_child.h"
#include "support/open_watch.h"
#include "support/outside_folder.h"
#include "support/temp_root.h"
#include "support/wine_prefix.h"

namespace fs = std::filesystem;
using testing_support::OutsideFolder;
using testing_support::TempRoot;

namespace {

void write(const fs::path& file, const std::string& text = "x") {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// The on-disk name of the last component HostPath gives.
std::string spelledAs(const std::wstring& windowsPath) {
  auto host = plat::Root().HostPath(windowsPath);
  return host ? host->filename().string() : "<none>";
}

// The folders a change works on: the root's drive C, the root itself (for
// drive links) and a folder outside the root.
struct Places {
  fs::path root;
  fs::path c;
  fs::path outside;
};

struct Change {
  const char* name;
  std::function<void(const Places& at)> layOut;  // before the first lookups
  std::function<void(const Places& at)> change;  // after them
  std::function<void()> check;
};

// What lies at the Windows path is outside the root: never walked, never
// deleted.
void expectOutside(const std::wstring& folder, const std::wstring& file) {
  EXPECT_FALSE(plat::IsInsideRoot(folder));
  EXPECT_FALSE(plat::IsInsideRoot(file));
  EXPECT_TRUE(plat::ListDirectory(folder).empty());
  EXPECT_FALSE(plat::IsDeletablePath(file));
  EXPECT_FALSE(plat::DeleteFileAt(file));
  EXPECT_TRUE(plat::FileExists(file));  // still there, read where it lies
}

const Change kChanges[] = {
    {"a file made after a lookup of the folder", [](const Places& at) { write(at.c / "One" / "a.txt"); },
     [](const Places& at) { write(at.c / "One" / "New.TXT"); },
     [] {
       EXPECT_TRUE(plat::FileExists(L"C:\\one\\new.txt"));
       EXPECT_EQ(spelledAs(L"C:\\one\\new.txt"), "New.TXT");
     }},
    {"a file removed", [](const Places& at) { write(at.c / "Two" / "gone.txt"); },
     [](const Places& at) { fs::remove(at.c / "Two" / "gone.txt"); },
     [] { EXPECT_FALSE(plat::PathExists(L"C:\\Two\\gone.txt")); }},
    {"a file renamed in letter case only", [](const Places& at) { write(at.c / "Three" / "Tool.exe"); },
     [](const Places& at) { fs::rename(at.c / "Three" / "Tool.exe", at.c / "Three" / "TOOL.EXE"); },
     [] {
       EXPECT_EQ(spelledAs(L"C:\\Three\\tool.exe"), "TOOL.EXE");
       EXPECT_TRUE(plat::FileExists(L"C:\\Three\\Tool.exe"));
     }},
    {"a folder on the way renamed in letter case only", [](const Places& at) { write(at.c / "Four" / "Acme" / "a.txt"); },
     [](const Places& at) { fs::rename(at.c / "Four" / "Acme", at.c / "Four" / "ACME"); },
     [] {
       const auto host = plat::Root().HostPath(L"C:\\Four\\acme\\a.txt");
       ASSERT_TRUE(host);
       EXPECT_EQ(host->parent_path().filename(), "ACME");
       EXPECT_TRUE(plat::FileExists(L"C:\\Four\\acme\\a.txt"));
     }},
    {"a folder on the way replaced by another",
     [](const Places& at) { write(at.c / "Five" / "Acme" / "old.txt", "old"); },
     [](const Places& at) {
       fs::rename(at.c / "Five" / "Acme", at.c / "Five" / "Acme.bak");
       write(at.c / "Five" / "acme" / "new.txt", "new");
     },
     [] {
       EXPECT_FALSE(plat::PathExists(L"C:\\Five\\Acme\\old.txt"));
       EXPECT_EQ(plat::ReadWholeFile(L"C:\\Five\\Acme\\New.txt").value_or(""), "new");
     }},
    {"a file replaced by a folder of its name", [](const Places& at) { write(at.c / "Six" / "thing"); },
     [](const Places& at) {
       fs::remove(at.c / "Six" / "thing");
       fs::create_directory(at.c / "Six" / "Thing");
     },
     [] {
       EXPECT_TRUE(plat::DirectoryExists(L"C:\\Six\\thing"));
       EXPECT_FALSE(plat::FileExists(L"C:\\Six\\thing"));
     }},
    {"a link whose target goes away",
     [](const Places& at) {
       write(at.c / "Seven" / "target" / "a.txt");
       fs::create_directory_symlink("target", at.c / "Seven" / "Link");
     },
     [](const Places& at) { fs::rename(at.c / "Seven" / "target", at.c / "Seven" / "moved"); },
     [] {
       EXPECT_FALSE(plat::PathExists(L"C:\\Seven\\link"));
       EXPECT_FALSE(plat::PathExists(L"C:\\Seven\\link\\a.txt"));
     }},
    {"a folder on the way moved out of the root and replaced by a link to it",
     [](const Places& at) { write(at.c / "Eight" / "Dir" / "Sub" / "a.txt"); },
     [](const Places& at) {
       fs::rename(at.c / "Eight" / "Dir", at.outside / "Dir");
       fs::create_directory_symlink(at.outside / "Dir", at.c / "Eight" / "Dir");
     },
     // Outside the root names are taken as spelled on disk.
     [] { expectOutside(L"C:\\eight\\dir\\Sub", L"C:\\EIGHT\\DIR\\Sub\\a.txt"); }},
    {"a folder on the way replaced by a link into the root",
     [](const Places& at) {
       write(at.c / "Nine" / "Dir" / "old.txt");
       write(at.c / "Nine" / "Other" / "new.txt");
     },
     [](const Places& at) {
       fs::remove_all(at.c / "Nine" / "Dir");
       fs::create_directory_symlink("Other", at.c / "Nine" / "Dir");
     },
     [] {
       EXPECT_FALSE(plat::PathExists(L"C:\\Nine\\Dir\\old.txt"));
       EXPECT_TRUE(plat::FileExists(L"C:\\Nine\\dir\\NEW.txt"));
       EXPECT_TRUE(plat::IsInsideRoot(L"C:\\Nine\\Dir"));
       const auto listed = plat::ListDirectory(L"C:\\Nine\\Dir");
       ASSERT_EQ(listed.size(), 1u);
       EXPECT_EQ(listed[0].name, L"new.txt");
     }},
    {"a folder renamed over another on the way",
     [](const Places& at) {
       write(at.c / "Ten" / "A" / "Deep" / "a.txt");
       write(at.c / "Ten" / "B" / "Deep" / "b.txt");
     },
     [](const Places& at) {
       fs::remove_all(at.c / "Ten" / "A");
       fs::rename(at.c / "Ten" / "B", at.c / "Ten" / "A");
     },
     [] {
       EXPECT_FALSE(plat::PathExists(L"C:\\Ten\\A\\Deep\\a.txt"));
       EXPECT_TRUE(plat::FileExists(L"C:\\Ten\\a\\deep\\b.txt"));
       EXPECT_FALSE(plat::PathExists(L"C:\\Ten\\B\\Deep"));
     }},
    {"a drive link pointed elsewhere",
     [](const Places& at) {
       write(at.root / "first" / "Data" / "one.txt");
       write(at.root / "second" / "data" / "two.txt");
       fs::create_directory_symlink("../first", at.root / "dosdevices" / "e:");
     },
     [](const Places& at) {
       fs::remove(at.root / "dosdevices" / "e:");
       fs::create_directory_symlink("../second", at.root / "dosdevices" / "e:");
     },
     [] {
       EXPECT_FALSE(plat::PathExists(L"E:\\data\\one.txt"));
       EXPECT_TRUE(plat::FileExists(L"E:\\DATA\\two.txt"));
     }},
    {"the folder a drive link leads to moved out of the root and replaced by a link",
     [](const Places& at) {
       write(at.root / "third" / "Deep" / "x.txt");
       fs::create_directory_symlink("../third", at.root / "dosdevices" / "f:");
     },
     [](const Places& at) {
       fs::rename(at.root / "third", at.outside / "third");
       fs::create_directory_symlink(at.outside / "third", at.root / "third");
     },
     [] { expectOutside(L"F:\\Deep", L"F:\\Deep\\x.txt"); }},
};

const wchar_t* const kLookedUp[] = {
    L"C:\\one\\new.txt",        L"C:\\one\\a.txt",         L"C:\\Two\\gone.txt",         L"C:\\Three\\tool.exe",
    L"C:\\Four\\acme\\a.txt",   L"C:\\Five\\Acme\\old.txt", L"C:\\Five\\Acme\\New.txt",   L"C:\\Six\\thing",
    L"C:\\Seven\\link\\a.txt",  L"C:\\Seven\\link",        L"C:\\Eight\\Dir\\Sub\\a.txt", L"C:\\Nine\\Dir\\old.txt",
    L"C:\\Nine\\Dir\\new.txt",  L"C:\\Ten\\A\\Deep\\a.txt", L"C:\\Ten\\B\\Deep\\b.txt",  L"E:\\data\\one.txt",
    L"E:\\data\\two.txt",       L"F:\\Deep\\x.txt"};

void lookUpEverything() {
  for (const wchar_t* path : kLookedUp) {
    const std::wstring_view p(path);
    const std::wstring folder(p.substr(0, p.rfind(L'\\')));
    plat::PathExists(path);
    plat::FileExists(path);
    plat::DirectoryExists(path);
    plat::IsInsideRoot(path);
    plat::IsInsideRoot(folder);
    plat::ListDirectory(folder);
  }
}


class FolderCacheChanges : public ::testing::TestWithParam<bool> {};

// Lays every case out, looks everything up, then makes every change.
// Folders whose last change is older than a timestamp tick are trusted by
// their times alone (settled); the others must be looked at again.
void ChangeAfterTheLookups(const Places& at, bool settled) {
  for (const auto& change : kChanges) change.layOut(at);
  if (settled) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  lookUpEverything();
  for (const auto& change : kChanges) change.change(at);
}

TEST_P(FolderCacheChanges, EveryChangeShowsInTheNextLookup) {
  TempRoot t;
  OutsideFolder outside;
  ChangeAfterTheLookups({t.path(), t.path() / "drive_c", outside.path()}, GetParam());
  for (const auto& change : kChanges) {
    SCOPED_TRACE(change.name);
    change.check();
  }
}

// The names of one folder looked up together (as the watch list's load
// does) see every change as a lookup of each path alone does: asked first,
// on the listings the lookups before the change left.
TEST_P(FolderCacheChanges, NamesLookedUpWithTheirFolderSeeEveryChange) {
  TempRoot t;
  OutsideFolder outside;
  ChangeAfterTheLookups({t.path(), t.path() / "drive_c", outside.path()}, GetParam());
  for (const wchar_t* path : kLookedUp) {
    SCOPED_TRACE(plat::toUtf8(path));
    const std::wstring_view p(path);
    const size_t cut = p.rfind(L'\\');
    const std::vector<std::wstring_view> names = {p.substr(cut + 1), L"never-there.txt"};
    const auto presence = plat::PresenceInFolder(p.substr(0, cut), names);
    const auto& found = presence.names;
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].presence, plat::PathPresence(path));
    EXPECT_EQ(found[0].onDisk, found[0].presence == plat::Presence::Present ? spelledAs(path) : "");
    EXPECT_EQ(found[1].presence, plat::Presence::Absent);
    // The folder's own spelling on disk comes with a name found in it.
    if (found[0].presence == plat::Presence::Present) {
      EXPECT_EQ(presence.host, plat::ExistingHostPath(p.substr(0, cut)).value_or("(none)"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderCacheChanges, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Settled" : "JustChanged"; });

// On a kernel that stamps changes by a coarse clock, each file below is made
// within the timestamp tick of the lookup before it.
// Names looked up together must each be one name of the folder: anything
// that would name another path cannot be told. A missing folder or drive
// holds nothing.
TEST(FolderCache, NamesLookedUpTogetherAreEachOneName) {
  TempRoot t;
  write(t.path() / "drive_c" / "Dir" / "a.txt");
  write(t.path() / "drive_c" / "b.txt");
  const std::vector<std::wstring_view> names = {L"A.TXT", L"..\\b.txt", L"..", L".", L"", L"x/a.txt", L"missing"};
  const auto presence = plat::PresenceInFolder(L"C:\\dir", names);
  const auto& found = presence.names;
  ASSERT_EQ(found.size(), names.size());
  EXPECT_EQ(presence.host, plat::ExistingHostPath(L"C:\\dir").value_or("(none)"));
  EXPECT_EQ(presence.host.substr(presence.host.rfind('/')), "/Dir");
  EXPECT_EQ(found[0].presence, plat::Presence::Present);
  EXPECT_EQ(found[0].onDisk, "a.txt");
  for (size_t i = 1; i + 1 < names.size(); ++i) EXPECT_EQ(found[i].presence, plat::Presence::Unknown) << i;
  EXPECT_EQ(found.back().presence, plat::Presence::Absent);
  for (const wchar_t* folder : {L"C:\\Missing", L"Q:\\Dir", L"relative"}) {
    const auto none = plat::PresenceInFolder(folder, {L"a.txt"}).names;
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].presence, plat::Presence::Absent) << plat::toUtf8(folder);
  }
}

TEST(FolderCache, FilesMadeOneByOneInAFolderBeingLookedAtAreEachFound) {
  TempRoot t;
  const fs::path folder = t.path() / "drive_c" / "Busy";
  fs::create_directories(folder);
  for (int i = 0; i < 200; ++i) {
    const std::wstring name = L"C:\\busy\\file" + std::to_wstring(i) + L".txt";
    ASSERT_FALSE(plat::PathExists(name)) << i;
    write(folder / ("File" + std::to_string(i) + ".TXT"));
    ASSERT_TRUE(plat::FileExists(name)) << i;
  }
}

TEST(FolderCache, TheExactSpellingWinsAmongNamesThatDifferInCaseOnly) {
  TempRoot t;
  const fs::path folder = t.path() / "drive_c" / "Twins";
  write(folder / "a.txt", "lower");
  write(folder / "A.TXT", "upper");
  EXPECT_EQ(spelledAs(L"C:\\twins\\a.txt"), "a.txt");
  EXPECT_EQ(spelledAs(L"C:\\twins\\A.TXT"), "A.TXT");
  EXPECT_EQ(plat::ReadWholeFile(L"C:\\TWINS\\A.TXT").value_or(""), "upper");
  const std::string either = spelledAs(L"C:\\twins\\A.txt");
  EXPECT_TRUE(either == "a.txt" || either == "A.TXT") << either;
}

// Folders too: whichever twin a lookup met first, each exact spelling
// leads into its own folder.
TEST(FolderCache, TheExactSpellingWinsAmongFoldersThatDifferInCaseOnly) {
  for (const bool upperFirst : {false, true}) {
    SCOPED_TRACE(upperFirst ? "Foo looked up first" : "foo looked up first");
    TempRoot t;
    const fs::path folder = t.path() / "drive_c" / "Twins";
    write(folder / "foo" / "a.txt", "lower");
    write(folder / "Foo" / "a.txt", "upper");
    const wchar_t* first = upperFirst ? L"C:\\Twins\\Foo\\a.txt" : L"C:\\Twins\\foo\\a.txt";
    EXPECT_TRUE(plat::FileExists(first));
    EXPECT_EQ(plat::ReadWholeFile(L"C:\\Twins\\foo\\a.txt").value_or(""), "lower");
    EXPECT_EQ(plat::ReadWholeFile(L"C:\\twins\\Foo\\A.txt").value_or(""), "upper");
    EXPECT_EQ(plat::ListDirectory(L"C:\\Twins\\foo").size(), 1u);
  }
}

TEST(FolderCache, ADriveLinkPointedElsewhereIsFollowed) {
  TempRoot t;
  write(t.path() / "first" / "Data" / "one.txt");
  write(t.path() / "second" / "data" / "two.txt");
  const fs::path drive = t.path() / "dosdevices" / "d:";
  fs::create_directory_symlink("../first", drive);
  EXPECT_TRUE(plat::FileExists(L"D:\\data\\one.txt"));
  fs::remove(drive);
  fs::create_directory_symlink("../second", drive);
  EXPECT_FALSE(plat::PathExists(L"D:\\data\\one.txt"));
  EXPECT_TRUE(plat::FileExists(L"D:\\DATA\\two.txt"));
  fs::remove(drive);
  EXPECT_FALSE(plat::Root().HostPath(L"D:\\data\\two.txt").has_value());
}

TEST(FolderCache, MoreFoldersThanItKeepsStillResolve) {
  TempRoot t;
  const fs::path many = t.path() / "drive_c" / "Many";
  const size_t count = 5000;
  for (size_t i = 0; i < count; ++i) fs::create_directories(many / ("Folder" + std::to_string(i)));
  for (size_t i = 0; i < count; i += 7)
    EXPECT_TRUE(plat::DirectoryExists(L"C:\\many\\folder" + std::to_wstring(i))) << i;
  EXPECT_EQ(spelledAs(L"C:\\many\\FOLDER1"), "Folder1");
}

}  // namespace

namespace {

TEST(FolderCache, ABatchChecksEachFolderOnceAndStillFindsNamesMadeDuringIt) {
  TempRoot t;
  const fs::path folder = t.path() / "drive_c" / "Batch";
  write(folder / "old.txt");
  {
    plat::LookupBatch batch;
    EXPECT_TRUE(plat::FileExists(L"C:\\batch\\old.txt"));
    write(folder / "New.txt");
    EXPECT_TRUE(plat::FileExists(L"C:\\batch\\new.txt"));
    EXPECT_EQ(spelledAs(L"C:\\batch\\NEW.TXT"), "New.txt");
    fs::remove(folder / "old.txt");
  }
  // Outside the batch every lookup checks the folder again.
  EXPECT_FALSE(plat::PathExists(L"C:\\batch\\old.txt"));
  EXPECT_TRUE(plat::FileExists(L"C:\\batch\\new.txt"));
}

// In a batch, the folder whose entries are looked at one after another
// (the products under Program Files) is held open, and each entry is
// looked at by name in it: an entry not looked at yet is still seen as it
// is, whether it went, became a file or a link out of the root, or is new,
// and the folder looked at again from its path (listed anew) is held anew.
TEST(FolderCache, EntriesLookedAtInARowInABatchAreSeenAsTheyAre) {
  TempRoot t;
  OutsideFolder outside;
  const fs::path folder = t.path() / "drive_c" / "Row";
  for (int i = 0; i < 16; ++i) write(folder / ("Sub" + std::to_string(i)) / "a.txt");
  write(outside.path() / "a.txt");
  const auto path = [](int i) { return L"C:\\row\\sub" + std::to_wstring(i) + L"\\a.txt"; };
  constexpr int kLooked = 8, kAll = 17;
  std::vector<std::pair<plat::Presence, std::string>> seen;
  {
    plat::LookupBatch batch;
    for (int i = 0; i < kLooked; ++i) ASSERT_TRUE(plat::FileExists(path(i))) << i;
    fs::remove_all(folder / "Sub8");
    fs::remove_all(folder / "Sub9");
    write(folder / "Sub9", "a file");
    fs::remove_all(folder / "Sub10");
    fs::create_directory_symlink(outside.path(), folder / "Sub10");
    write(folder / "Sub16" / "a.txt");
    for (int i = kLooked; i < kAll; ++i)
      seen.emplace_back(plat::PathPresence(path(i)), plat::ExistingHostPath(path(i)).value_or("(none)"));
  }
  for (int i = kLooked; i < kAll; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i - kLooked].first, plat::PathPresence(path(i)));
    EXPECT_EQ(seen[i - kLooked].second, plat::ExistingHostPath(path(i)).value_or("(none)"));
    const bool gone = i == 8 || i == 9;
    EXPECT_EQ(seen[i - kLooked].first, gone ? plat::Presence::Absent : plat::Presence::Present);
  }
  EXPECT_FALSE(plat::IsInsideRoot(L"C:\\row\\sub10\\a.txt"));
}

// A folder's listing is handed out again only while the folder is as it was
// when the listing was taken, inside a batch too: each listing shows the
// folder as it is at that moment.
TEST(FolderCache, AListingIsHandedOutAgainOnlyWhileTheFolderIsUnchanged) {
  TempRoot t;
  const fs::path folder = t.path() / "drive_c" / "Kept";
  write(folder / "a.txt");
  write(folder / "b.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // settled: its times alone tell a change
  const auto names = [] {
    std::vector<std::pair<std::wstring, bool>> out;
    for (const auto& entry : plat::ListDirectory(L"C:\\kept")) out.emplace_back(entry.name, entry.isDirectory);
    return out;
  };
  using Names = std::vector<std::pair<std::wstring, bool>>;
  EXPECT_EQ(names(), (Names{{L"a.txt", false}, {L"b.txt", false}}));
  {
    plat::LookupBatch batch;
    EXPECT_TRUE(plat::FileExists(L"C:\\Kept\\a.txt"));
    EXPECT_EQ(names(), (Names{{L"a.txt", false}, {L"b.txt", false}}));
    fs::remove(folder / "b.txt");
    fs::create_directory(folder / "b.txt");
    write(folder / "C.txt");
    EXPECT_EQ(names(), (Names{{L"a.txt", false}, {L"b.txt", true}, {L"C.txt", false}}));
  }
  fs::rename(folder / "a.txt", folder / "d.txt");
  EXPECT_EQ(names(), (Names{{L"b.txt", true}, {L"C.txt", false}, {L"d.txt", false}}));
}

}  // namespace

namespace {

// A folder of the profile that Wine later turns into a link to the home
// folder must no longer be walked, though it was inside the root before.
TEST(FolderCache, AFolderReplacedByALinkOutOfTheRootIsOutsideAtOnce) {
  testing_support::WinePrefix prefix;
  const std::wstring folder = prefix.Profile() + L"\\Saved Games";
  const fs::path host = prefix.root().Host(folder);
  write(host / "inside.txt");
  EXPECT_TRUE(plat::IsInsideRoot(folder));
  EXPECT_EQ(plat::ListDirectory(folder).size(), 1u);
  write(prefix.home() / "Saved Games" / "outside.txt");
  fs::remove_all(host);
  fs::create_directory_symlink(prefix.home() / "Saved Games", host);
  EXPECT_FALSE(plat::IsInsideRoot(folder));
  EXPECT_TRUE(plat::ListDirectory(folder).empty());
  EXPECT_TRUE(plat::IsInsideRoot(prefix.Profile()));
  EXPECT_EQ(prefix.FilesOutside(), 1u);
}

// The profile lies inside the root, Documents links out of it: what lies
// under Documents is outside, however deep.
TEST(FolderCache, FoldersUnderALinkOutOfTheRootAreOutside) {
  testing_support::WinePrefix prefix;
  write(prefix.home() / "Documents" / "Letters" / "Old" / "a.txt");
  ASSERT_TRUE(plat::IsInsideRoot(prefix.Profile()));
  for (const wchar_t* folder : {L"\\Documents", L"\\documents\\Letters", L"\\Documents\\letters\\old"}) {
    SCOPED_TRACE(plat::toUtf8(folder));
    EXPECT_FALSE(plat::IsInsideRoot(prefix.Profile() + folder));
    EXPECT_TRUE(plat::ListDirectory(prefix.Profile() + folder).empty());
  }
  EXPECT_TRUE(plat::IsInsideRoot(prefix.Profile() + L"\\AppData"));
}

}  // namespace

namespace {

// A folder that cannot be listed is no empty folder: a name found in its
// exact spelling is still found, another spelling cannot be told (never
// "absent"), and the next lookup lists the folder again. So too when the
// lookups are told to list the folders ahead (`listAhead`).
void expectFailedListingIsNoEmptyFolder(const std::function<void()>& deny, const std::function<void()>& allow,
                                        bool listAhead) {
  SCOPED_TRACE(listAhead ? "listed ahead" : "not listed ahead");
  const auto ahead = [listAhead] {
    if (listAhead) plat::ListFoldersAhead({L"C:\\Tools", L"C:\\New"});
  };
  TempRoot t;
  const fs::path tools = t.path() / "drive_c" / "Tools";
  write(tools / "tool.exe");
  ASSERT_TRUE(plat::FileExists(L"C:\\TOOLS\\TOOL.EXE"));
  // Both folders change, so their listings must be taken again.
  write(tools / "other.txt");
  fs::create_directory(t.path() / "drive_c" / "New");
  testing_support::ExpectInLimitedChild(
      [&] {
        deny();
        ahead();
        const bool exact = plat::PathPresence(L"C:\\Tools\\tool.exe") == plat::Presence::Present &&
                           plat::FileExists(L"C:\\Tools\\tool.exe");
        const bool unknown = plat::PathPresence(L"C:\\TOOLS\\TOOL.EXE") == plat::Presence::Unknown &&
                             plat::PathPresence(L"C:\\Tools\\Missing.txt") == plat::Presence::Unknown &&
                             !plat::FileExists(L"C:\\TOOLS\\TOOL.EXE") && plat::ListDirectory(L"C:\\Tools").empty();
        allow();
        ahead();
        const bool again = plat::FileExists(L"C:\\TOOLS\\TOOL.EXE") &&
                           plat::PathPresence(L"C:\\Tools\\Missing.txt") == plat::Presence::Absent &&
                           plat::ListDirectory(L"C:\\Tools").size() == 2;
        if (!exact || !unknown || !again) std::fprintf(stderr, "exact %d unknown %d again %d\n", exact, unknown, again);
        return exact && unknown && again;
      },
      20, 1024, testing_support::ChildRoot::Parents);  // its cache holds the listings under test
}

TEST(FolderCache, AListingCutShortByTheDescriptorLimitIsNoEmptyFolder) {
  for (const bool listAhead : {false, true}) {
    std::unique_ptr<testing_support::NoNewDescriptors> limit;
    expectFailedListingIsNoEmptyFolder([&] { limit = std::make_unique<testing_support::NoNewDescriptors>(); },
                                       [&] { limit.reset(); }, listAhead);
  }
}

TEST(FolderCache, AFolderMadeUnreadableIsNoEmptyFolder) {
  // Root reads every folder: the check then runs as nobody, on a root any
  // user may pass through but whose Tools folder only its owner may read.
  const bool asRoot = ::geteuid() == 0;
  TempRoot* root = nullptr;
  for (const bool listAhead : {false, true}) {
    expectFailedListingIsNoEmptyFolder(
        [&] {
          (void)root;
          const fs::path tools = plat::Root().path() / "drive_c" / "Tools";
          fs::permissions(plat::Root().path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
          fs::permissions(tools, fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_exec |
                                     fs::perms::others_exec);
          if (asRoot && ::setegid(65534) != 0) std::perror("setegid");
          if (asRoot && ::seteuid(65534) != 0) std::perror("seteuid");
        },
        [&] {
          if (asRoot && (::seteuid(0) != 0 || ::setegid(0) != 0)) std::perror("seteuid");
          fs::permissions(plat::Root().path() / "drive_c" / "Tools", fs::perms::owner_all);
        },
        listAhead);
  }
}

// Folders under C:\Many each holding 40 names of 200 characters, about 17
// KiB of names: a budget of 1 MiB holds about 60 of them.
constexpr int kLongFolders = 120, kLongFiles = 40;
constexpr size_t kLongBudget = size_t{1} << 20;
const std::string kLongName(200, 'n');

fs::path layOutLongNames(const TempRoot& t) {
  const fs::path many = t.path() / "drive_c" / "Many";
  for (int f = 0; f < kLongFolders; ++f)
    for (int i = 0; i < kLongFiles; ++i) write(many / ("Folder" + std::to_string(f)) / (kLongName + std::to_string(i)));
  return many;
}

// The cache holds `name` in folder `f` of them.
void expectLongNameFound(plat::FolderCache& cache, int f, const std::string& name) {
  const auto found = cache.Resolve(L'c', {L"many", L"folder" + std::to_wstring(f), plat::fromUtf8(name)});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->known, plat::Resolution::Known::Present) << f;
}

// Past its byte budget the cache forgets the folders used longest ago,
// never all of them, and what it holds stays near the budget however long
// the names are.
TEST(FolderCache, MemoryIsBoundedByTheBytesOfTheNamesItHolds) {
  TempRoot t;
  layOutLongNames(t);
  plat::FolderCache cache((t.path() / "dosdevices").string(), fs::canonical(t.path()).string(), kLongBudget);
  size_t fewest = SIZE_MAX, most = 0;
  for (int round = 0; round < 2; ++round) {
    for (int f = 0; f < kLongFolders; ++f) {
      const auto listed = cache.List(L'c', {L"many", L"folder" + std::to_wstring(f)});
      ASSERT_TRUE(listed);
      ASSERT_EQ(listed->size(), size_t{kLongFiles});
      EXPECT_LE(cache.BytesHeld(), kLongBudget + kLongBudget / 8) << f;
      if (round == 1) fewest = std::min(fewest, cache.FoldersHeld());
      most = std::max(most, cache.FoldersHeld());
    }
  }
  EXPECT_GT(fewest, size_t{20});  // never dropped all at once
  EXPECT_LT(most, size_t{kLongFolders});
  expectLongNameFound(cache, 3, kLongName + "7");
}

// Listings taken ahead count against the budget like any: past it they are
// left to the lookups, which still answer.
TEST(FolderCache, ListingsAheadStayWithinTheBudget) {
  TempRoot t;
  layOutLongNames(t);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // settled: found names are trusted
  plat::FolderCache cache((t.path() / "dosdevices").string(), fs::canonical(t.path()).string(), kLongBudget);
  std::vector<plat::FolderCache::FolderPath> paths;
  for (int f = 0; f < kLongFolders; ++f) paths.push_back({L'c', {L"MANY", L"folder" + std::to_wstring(f)}});
  if (const std::function<void()> work = cache.AheadWork(paths)) work();
  EXPECT_LE(cache.BytesHeld(), kLongBudget);
  EXPECT_GT(cache.BytesHeld(), kLongBudget / 2);  // what fits was listed ahead
  for (int f = 0; f < kLongFolders; f += 11) expectLongNameFound(cache, f, kLongName + "7");
}

// A drive that leads out of the root (z: is "/" in a real prefix): lookups
// on it take names as spelled and list no folder there, and no walk starts
// in it.
TEST(FolderCache, NoFolderOutsideTheRootIsListed) {
  TempRoot t;
  OutsideFolder outside;
  write(outside.path() / "Etc" / "Sub" / "secret.txt", "secret");
  fs::create_directory_symlink(outside.path(), t.path() / "dosdevices" / "z:");
  testing_support::OpenWatch watch({outside.path(), outside.path() / "Etc", outside.path() / "Etc" / "Sub"});
  EXPECT_TRUE(plat::FileExists(L"Z:\\Etc\\Sub\\secret.txt"));
  EXPECT_FALSE(plat::PathExists(L"Z:\\etc\\sub\\SECRET.TXT"));
  EXPECT_TRUE(plat::DirectoryExists(L"Z:\\Etc\\Sub"));
  EXPECT_FALSE(plat::IsInsideRoot(L"Z:\\Etc\\Sub"));
  EXPECT_FALSE(plat::IsInsideRoot(L"Z:\\Etc\\Sub\\secret.txt"));
  for (const wchar_t* folder : {L"Z:\\", L"Z:\\Etc", L"Z:\\Etc\\Sub"}) EXPECT_TRUE(plat::ListDirectory(folder).empty());
  EXPECT_EQ(watch.Events(), 0u);
}

}  // namespace
