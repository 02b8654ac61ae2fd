// Lookups of Windows paths remember each folder's entries: every change made
// to the disk after a lookup must show in the next one, whether the folder
// changed long after it was listed or within the same timestamp tick.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/text.h"
#include "support/temp_root.h"
#include "support/wine_prefix.h"

namespace fs = std::filesystem;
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

struct Change {
  const char* name;
  std::function<void(const fs::path& c)> layOut;  // before the first lookups
  std::function<void(const fs::path& c)> change;  // after them
  std::function<void()> check;
};

const Change kChanges[] = {
    {"a file made after a lookup of the folder", [](const fs::path& c) { write(c / "One" / "a.txt"); },
     [](const fs::path& c) { write(c / "One" / "New.TXT"); },
     [] {
       EXPECT_TRUE(plat::FileExists(L"C:\\one\\new.txt"));
       EXPECT_EQ(spelledAs(L"C:\\one\\new.txt"), "New.TXT");
     }},
    {"a file removed", [](const fs::path& c) { write(c / "Two" / "gone.txt"); },
     [](const fs::path& c) { fs::remove(c / "Two" / "gone.txt"); },
     [] { EXPECT_FALSE(plat::PathExists(L"C:\\Two\\gone.txt")); }},
    {"a file renamed in letter case only", [](const fs::path& c) { write(c / "Three" / "Tool.exe"); },
     [](const fs::path& c) { fs::rename(c / "Three" / "Tool.exe", c / "Three" / "TOOL.EXE"); },
     [] {
       EXPECT_EQ(spelledAs(L"C:\\Three\\tool.exe"), "TOOL.EXE");
       EXPECT_TRUE(plat::FileExists(L"C:\\Three\\Tool.exe"));
     }},
    {"a folder on the way renamed in letter case only", [](const fs::path& c) { write(c / "Four" / "Acme" / "a.txt"); },
     [](const fs::path& c) { fs::rename(c / "Four" / "Acme", c / "Four" / "ACME"); },
     [] {
       const auto host = plat::Root().HostPath(L"C:\\Four\\acme\\a.txt");
       ASSERT_TRUE(host);
       EXPECT_EQ(host->parent_path().filename(), "ACME");
       EXPECT_TRUE(plat::FileExists(L"C:\\Four\\acme\\a.txt"));
     }},
    {"a folder on the way replaced by another",
     [](const fs::path& c) { write(c / "Five" / "Acme" / "old.txt", "old"); },
     [](const fs::path& c) {
       fs::rename(c / "Five" / "Acme", c / "Five" / "Acme.bak");
       write(c / "Five" / "acme" / "new.txt", "new");
     },
     [] {
       EXPECT_FALSE(plat::PathExists(L"C:\\Five\\Acme\\old.txt"));
       EXPECT_EQ(plat::ReadWholeFile(L"C:\\Five\\Acme\\New.txt").value_or(""), "new");
     }},
    {"a file replaced by a folder of its name", [](const fs::path& c) { write(c / "Six" / "thing"); },
     [](const fs::path& c) {
       fs::remove(c / "Six" / "thing");
       fs::create_directory(c / "Six" / "Thing");
     },
     [] {
       EXPECT_TRUE(plat::DirectoryExists(L"C:\\Six\\thing"));
       EXPECT_FALSE(plat::FileExists(L"C:\\Six\\thing"));
     }},
    {"a link whose target goes away",
     [](const fs::path& c) {
       write(c / "Seven" / "target" / "a.txt");
       fs::create_directory_symlink("target", c / "Seven" / "Link");
     },
     [](const fs::path& c) { fs::rename(c / "Seven" / "target", c / "Seven" / "moved"); },
     [] {
       EXPECT_FALSE(plat::PathExists(L"C:\\Seven\\link"));
       EXPECT_FALSE(plat::PathExists(L"C:\\Seven\\link\\a.txt"));
     }},
};

void lookUpEverything() {
  for (const wchar_t* path : {L"C:\\one\\new.txt", L"C:\\one\\a.txt", L"C:\\Two\\gone.txt", L"C:\\Three\\tool.exe",
                              L"C:\\Four\\acme\\a.txt", L"C:\\Five\\Acme\\old.txt", L"C:\\Five\\Acme\\New.txt",
                              L"C:\\Six\\thing", L"C:\\Seven\\link\\a.txt", L"C:\\Seven\\link"}) {
    plat::PathExists(path);
    plat::FileExists(path);
    plat::DirectoryExists(path);
    plat::ListDirectory(plat::JoinPath(path, L".."));
  }
}

class FolderCacheChanges : public ::testing::TestWithParam<bool> {};

TEST_P(FolderCacheChanges, EveryChangeShowsInTheNextLookup) {
  const bool settled = GetParam();
  TempRoot t;
  const fs::path c = t.path() / "drive_c";
  for (const auto& change : kChanges) change.layOut(c);
  // Folders whose last change is older than a timestamp tick are trusted by
  // their times alone; the others must be looked at again.
  if (settled) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  lookUpEverything();
  for (const auto& change : kChanges) change.change(c);
  for (const auto& change : kChanges) {
    SCOPED_TRACE(change.name);
    change.check();
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderCacheChanges, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Settled" : "JustChanged"; });

// On a kernel that stamps changes by a coarse clock, each file below is made
// within the timestamp tick of the lookup before it.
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
  const size_t count = plat::FolderCache::kMaxFolders + 10;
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
