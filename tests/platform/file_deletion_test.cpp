// Deleting many files one after another through one open of their folder:
// each deletion is one DeleteFileAt would make, and whatever happens to the
// folder between two of them (swapped for a link, renamed, moved out of the
// root, a file turned into a folder), nothing outside the root is touched
// and nothing is removed through a path that leads elsewhere now.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/contained_delete.h"
#include "platform/descriptor.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/cleaner_root.h"

namespace fs = std::filesystem;
using testing_support::CleanerRoot;

namespace {

constexpr wchar_t kFolder[] = L"C:\\junk\\a";

std::wstring InFolder(const wchar_t* name) { return std::wstring(kFolder) + L"\\" + name; }

// What happens to C:\junk\a after its first file went, and what the
// deletion of each later file then gives.
struct Change {
  const char* name;
  std::function<void(CleanerRoot&)> change;
  bool secondDeleted;  // f2.tmp, named as on disk
  bool thirdDeleted;   // F3.TMP, named in another letter case
};

fs::path Host(CleanerRoot& root, const wchar_t* path) { return root.temp().Host(path); }

void SwapFor(CleanerRoot& root, const fs::path& target) {
  const fs::path folder = Host(root, kFolder);
  fs::rename(folder, folder.string() + ".aside");
  fs::create_directory_symlink(target, folder);
}

const Change kChanges[] = {
    {"nothing", [](CleanerRoot&) {}, true, true},
    // The open folder is no longer where it was: each file is looked up
    // afresh, and the link is refused as DeleteFileAt refuses it.
    {"swapped for a link out of the root", [](CleanerRoot& root) { SwapFor(root, root.decoys() / "same names"); },
     false, false},
    {"renamed, a link to another folder of the root in its place",
     [](CleanerRoot& root) { SwapFor(root, Host(root, L"C:\\other")); }, true, true},
    {"moved out of the root", [](CleanerRoot& root) { fs::rename(Host(root, kFolder), root.decoys() / "moved"); },
     false, false},
    {"a folder above it renamed",
     [](CleanerRoot& root) { fs::rename(Host(root, L"C:\\junk"), Host(root, L"C:\\junk2")); }, false, false},
    {"its file replaced by a folder",
     [](CleanerRoot& root) {
       fs::remove(Host(root, L"C:\\junk\\a\\f2.tmp"));
       fs::create_directory(Host(root, L"C:\\junk\\a\\f2.tmp"));
     },
     false, true},
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

class FileDeletionTest : public ::testing::TestWithParam<Change> {};

TEST_P(FileDeletionTest, RemovesFromTheOpenFolderOnlyWhileItIsWhereItWasOpened) {
  const Change& change = GetParam();
  CleanerRoot root;
  for (const wchar_t* name : {L"f1.tmp", L"f2.tmp", L"f3.tmp"}) root.AddFile(InFolder(name), "junk");
  // Where the folder may be sent or linked holds the same names.
  for (const fs::path& same : {root.decoys() / "same names", Host(root, L"C:\\other")}) {
    fs::create_directories(same);
    for (const char* name : {"f2.tmp", "f3.tmp"}) std::ofstream(same / name) << "keep";
  }
  const auto decoys = root.DecoyContents();
  plat::FileDeletion deletion;
  ASSERT_TRUE(deletion.Delete(InFolder(L"f1.tmp")));
  change.change(root);
  const auto movedOut = root.DecoyContents();
  EXPECT_EQ(deletion.Delete(InFolder(L"f2.tmp")), change.secondDeleted);
  EXPECT_EQ(deletion.Delete(InFolder(L"F3.TMP")), change.thirdDeleted);
  // What left the root is untouched outside it.
  EXPECT_EQ(root.DecoyContents(), movedOut);
  for (const auto& [name, bytes] : decoys) EXPECT_TRUE(movedOut.count(name)) << name;
  // What went is gone from where the paths lead now.
  if (change.secondDeleted) { EXPECT_FALSE(plat::PathExists(InFolder(L"f2.tmp"))); }
  if (change.thirdDeleted) { EXPECT_FALSE(plat::PathExists(InFolder(L"f3.tmp"))); }
}

INSTANTIATE_TEST_SUITE_P(Changes, FileDeletionTest, ::testing::ValuesIn(kChanges), [](const auto& info) {
  std::string name;
  for (const char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

// A name that is not one plain component of the open folder is refused as
// DeleteFileAt refuses it, or looked up as it looks it up; host names that
// no Windows path can name stay.
TEST(FileDeletion, ANameIsOnePlainComponentOfTheOpenFolder) {
  CleanerRoot root;
  root.AddFile(InFolder(L"first.tmp"), "junk");
  root.AddFile(InFolder(L"*.tmp"), "a file named with a star");
  root.AddFile(InFolder(L"line\nbreak.tmp"), "junk");
  root.AddFile(L"C:\\junk\\beside.tmp", "beside the folder");
  const fs::path folder = root.temp().Host(kFolder);
  std::ofstream(folder / "back\\slash.tmp") << "a host name Windows cannot hold";
  const auto decoys = root.DecoyContents();
  plat::FileDeletion deletion;
  ASSERT_TRUE(deletion.Delete(InFolder(L"first.tmp")));
  for (const wchar_t* refused : {L"", L".", L"..", L"..\\beside.tmp", L"*.tmp", L"?.tmp", L"back\\slash.tmp",
                                 L"missing.tmp"}) {
    SCOPED_TRACE(plat::toUtf8(refused));
    EXPECT_FALSE(deletion.Delete(InFolder(refused)));
  }
  EXPECT_TRUE(fs::exists(folder / "*.tmp"));
  EXPECT_TRUE(fs::exists(folder / "back\\slash.tmp"));
  EXPECT_TRUE(plat::FileExists(L"C:\\junk\\beside.tmp"));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(deletion.Delete(InFolder(L"line\nbreak.tmp")));
  EXPECT_FALSE(fs::exists(folder / "line\nbreak.tmp"));
  EXPECT_EQ(root.DecoyContents(), decoys);
}

// A link in the open folder is removed itself, never what it leads to.
TEST(FileDeletion, ALinkInTheOpenFolderIsRemovedItself) {
  CleanerRoot root;
  root.AddFile(InFolder(L"first.tmp"), "junk");
  root.AddLink(InFolder(L"to-document.tmp"), root.decoys() / "home" / "Documents" / "thesis.doc");
  root.AddLink(InFolder(L"to-home"), root.decoys() / "home");
  const auto decoys = root.DecoyContents();
  plat::FileDeletion deletion;
  ASSERT_TRUE(deletion.Delete(InFolder(L"first.tmp")));
  EXPECT_TRUE(deletion.Delete(InFolder(L"to-document.tmp")));
  EXPECT_TRUE(deletion.Delete(InFolder(L"to-home")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root.temp().Host(InFolder(L"to-home")))));
  EXPECT_EQ(root.DecoyContents(), decoys);
}

// The kernel's name of an open folder is where it lies now.
TEST(FileDeletion, AnOpenFolderIsStillWhereItWasOnlyUntilItMoves) {
  CleanerRoot root;
  const fs::path folder = fs::canonical(root.path()) / "held";
  fs::create_directories(folder);
  const plat::Descriptor open(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(open.get(), 0);
  EXPECT_TRUE(plat::FolderStillAt(open.get(), folder.native()));
  EXPECT_FALSE(plat::FolderStillAt(open.get(), folder.native() + "x"));
  EXPECT_FALSE(plat::FolderStillAt(open.get(), folder.parent_path().native()));
  EXPECT_FALSE(plat::FolderStillAt(-1, folder.native()));
  fs::rename(folder, folder.native() + ".moved");
  EXPECT_FALSE(plat::FolderStillAt(open.get(), folder.native()));
  EXPECT_TRUE(plat::FolderStillAt(open.get(), folder.native() + ".moved"));
}

}  // namespace
