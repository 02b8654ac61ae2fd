// The machine root's part of the user's trash: what a .trashinfo names, how
// a host path maps back to a drive of the root, and that listing and
// removing reach exactly the root's entries and nothing else of the trash
// or of the host.
#include "platform/user_trash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/text.h"
#include "support/outside_folder.h"
#include "support/scoped_environment.h"
#include "support/temp_root.h"

namespace fs = std::filesystem;
using testing_support::ScopedEnvironment;
using testing_support::TempRoot;

namespace {

// An absolute XDG_DATA_HOME decides the folder, with Trash added to it. A relative value is
// ignored as if it were unset, and the folder then falls back to .local/share/Trash under HOME.
TEST(UserTrash, TheTrashFolderFollowsXdgDataHome) {
  {
    ScopedEnvironment data("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(plat::UserTrashFolder(), fs::path("/srv/data/Trash"));
  }
  // The first override has ended with its block, so only this relative value is in force here.
  // HOME is set as well, so the expected path does not depend on who runs the test.
  ScopedEnvironment relative("XDG_DATA_HOME", "not/absolute");
  ScopedEnvironment home("HOME", "/srv/home");
  EXPECT_EQ(plat::UserTrashFolder(), fs::path("/srv/home/.local/share/Trash"));
}

// Each row gives the text of a .trashinfo and the host path expected from it, where nullopt means
// the whole text is refused. Decoding happens once: `a%20file%25.txt` becomes `a file%.txt`. An
// escape that is malformed, cut short or a zero byte spoils the path instead of being kept as
// written.
TEST(UserTrash, TrashInfoNamesAnAbsolutePercentDecodedPath) {
  const struct {
    const char* name;
    const char* text;
    std::optional<std::string> path;
  } cases[] = {
      {"Wine's", "[Trash Info]\nPath=/p/dosdevices/c:/a%20file%25.txt\nDeletionDate=2026-12-13T23:57:47\n",
       "/p/dosdevices/c:/a file%.txt"},
      {"carriage returns", "[Trash Info]\r\nPath=/p/%C3%BCber.txt\r\n", "/p/\xC3\xBC" "ber.txt"},
      {"relative", "[Trash Info]\nPath=p/a.txt\n", std::nullopt},
      {"a bad escape", "[Trash Info]\nPath=/p/%zz\n", std::nullopt},
      {"a cut escape", "[Trash Info]\nPath=/p/%4\n", std::nullopt},
      {"an escaped zero", "[Trash Info]\nPath=/p/a%00b\n", std::nullopt},
      {"a parent step", "[Trash Info]\nPath=/p/dosdevices/c:/../../etc/passwd\n", std::nullopt},
      {"another group first", "[Desktop Entry]\nPath=/p/a\n", std::nullopt},
      {"the key in another group", "[Trash Info]\n[Other]\nPath=/p/a\n", std::nullopt},
      {"no path", "[Trash Info]\nDeletionDate=2026-12-13T23:57:47\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::TrashInfoPath(c.text), c.path) << c.name;
}

// Builds a machine root beside a host folder that holds the user's home and trash. Drives c: and
// d: stay inside the root, while e:, z: and the Documents link lead out of it, so a test can tell
// entries of the root from those that merely pass through it.
class RootTrash : public ::testing::Test {
 protected:
  RootTrash() {
    fs::create_directories(root.path() / "drive_d");
    // The link is relative and resolves from dosdevices, so `../drive_d` is the folder made just
    // above. The dosdevices folder must exist already, since creating a link makes no parents.
    fs::create_directory_symlink("../drive_d", root.path() / "dosdevices" / "d:");
    fs::create_directory_symlink(outside.path(), root.path() / "dosdevices" / "e:");
    fs::create_directory_symlink("/", root.path() / "dosdevices" / "z:");
    fs::create_directories(outside.path() / "home");
    fs::create_directory_symlink(outside.path() / "home", root.path() / "drive_c" / "users" / "Documents");
    // This file stands for the user's own data. A removal that followed a link into the home
    // folder would delete it, which the listing test checks at its end.
    std::ofstream(outside.path() / "home" / "keep.txt") << "the user's";
    fs::create_directories(trash() / "files");
    fs::create_directories(trash() / "info");
  }
  fs::path trash() const { return outside.path() / "data" / "Trash"; }
  // Leaves the drive link unresolved, the way Wine spells such paths. `rest` is appended as plain
  // text, so it needs its own leading slash, and an empty one names the drive itself.
  std::string device(const char* letter, const std::string& rest) const {
    return (root.path() / "dosdevices" / letter).string() + rest;
  }
  // An entry: its .trashinfo naming `path` (percent-encoded as given), and
  // its file unless `bytes` is null.
  void Trash(const std::string& name, const std::string& path, const char* bytes) const {
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the code under test reads it.
    std::ofstream(trash() / "info" / (name + ".trashinfo")) << "[Trash Info]\nPath=" << path
                                                            << "\nDeletionDate=2026-12-13T23:57:47\n";
    if (bytes) std::ofstream(trash() / "files" / name) << bytes;
  }
  // True while either half of the entry is left, so a false answer proves that both the file and
  // its info are gone. The link itself is looked at, so a dangling one still counts.
  bool InTrash(const std::string& name) const {
    return fs::exists(fs::symlink_status(trash() / "files" / name)) ||
           fs::exists(fs::symlink_status(trash() / "info" / (name + ".trashinfo")));
  }

  TempRoot root;
  testing_support::OutsideFolder outside;
  // Must stay declared after `outside`, whose path it uses. The variable points at the parent of
  // trash(), which makes that folder the one the platform code finds.
  ScopedEnvironment data{"XDG_DATA_HOME", (outside.path() / "data").c_str()};
};

// A file of drive C: maps to the same Windows path whether it is spelled through dosdevices or
// through drive_c. The z: row is refused even though its target lies inside the root, because the
// drive it is named through is the whole host.
TEST_F(RootTrash, HostPathsMapBackThroughTheDrivesOfTheRoot) {
  const struct {
    std::string host;
    std::optional<std::wstring> windows;
  } cases[] = {
      {device("c:", "/docs/a file.txt"), L"C:\\docs\\a file.txt"},
      {(root.path() / "drive_c" / "docs" / "a.txt").string(), L"C:\\docs\\a.txt"},
      {device("d:", "/x.txt"), L"D:\\x.txt"},
      {device("z:", (root.path() / "drive_c" / "a.txt").string()), std::nullopt},  // Z: is the host
      {device("e:", "/x.txt"), std::nullopt},                                    // a drive outside the root
      {device("c:", "/users/Documents/keep.txt"), std::nullopt},                 // a folder that links out
      {device("c:", ""), std::nullopt},                                          // the drive itself
      {device("c:", "/a\\b.txt"), std::nullopt},                                 // no Windows name
      {"/elsewhere/a.txt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::RootPathOfHostPath(c.host), c.windows) << c.host;
}

TEST_F(RootTrash, ListsAndRemovesOnlyTheRootsEntries) {
  Trash("a.txt", device("c:", "/docs/a.txt"), "12345");
  fs::create_directories(trash() / "files" / "folder" / "inner");
  std::ofstream(trash() / "files" / "folder" / "one.txt") << "abc";
  std::ofstream(trash() / "files" / "folder" / "inner" / "two.txt") << "defg";
  // The folder counts 3 + 4 = 7 bytes. Following this link would add the 10 bytes of keep.txt and
  // make it 17, and removing through it would delete the user's file.
  fs::create_directory_symlink(outside.path() / "home", trash() / "files" / "folder" / "home");
  Trash("folder", device("c:", "/docs/folder"), nullptr);
  Trash("stray.txt", device("c:", "/docs/stray.txt"), nullptr);  // its file went already
  Trash("elsewhere.txt", "/srv/elsewhere.txt", "x");
  Trash("host.txt", device("z:", "/tmp/host.txt"), "x");
  // An info that is a link to one naming the root is not the entry's own.
  Trash("decoy", device("c:", "/decoy.txt"), nullptr);
  fs::rename(trash() / "info" / "decoy.trashinfo", outside.path() / "decoy.trashinfo");
  fs::create_symlink(outside.path() / "decoy.trashinfo", trash() / "info" / "linked.trashinfo");
  // With its file present, the entry lacks nothing but an info of its own, so the link is the only
  // reason left to skip it.
  std::ofstream(trash() / "files" / "linked") << "x";

  std::vector<std::tuple<std::string, std::wstring, uint64_t>> listed;
  for (const auto& e : plat::ListRootTrash()) listed.emplace_back(e.name, e.originalPath, e.size);
  // The comparison covers order as well as content, so the listing has to come back in this
  // sequence. An entry whose file is missing is still listed, with size 0.
  EXPECT_EQ(listed, (std::vector<std::tuple<std::string, std::wstring, uint64_t>>{
                        {"a.txt", L"C:\\docs\\a.txt", 5},
                        {"folder", L"C:\\docs\\folder", 7},
                        {"stray.txt", L"C:\\docs\\stray.txt", 0}}));

  EXPECT_FALSE(plat::RemoveRootTrashEntry("a.txt", L"C:\\docs\\other.txt"));  // not what the scan saw
  // A name has to be a single plain component. This one and the next would otherwise reach beside
  // the files and info folders.
  EXPECT_FALSE(plat::RemoveRootTrashEntry("..", L"C:\\docs\\a.txt"));
  EXPECT_FALSE(plat::RemoveRootTrashEntry("info/a.txt", L"C:\\docs\\a.txt"));
  // The path matches what the linked info says, so a refusal here can come only from the info
  // being a link.
  EXPECT_FALSE(plat::RemoveRootTrashEntry("linked", L"C:\\decoy.txt"));
  EXPECT_TRUE(InTrash("a.txt"));
  // Name and path go back just as they were listed, since a removal succeeds only while the info
  // still names that path.
  for (const auto& [name, path, size] : listed) EXPECT_TRUE(plat::RemoveRootTrashEntry(name, path)) << name;
  for (const char* gone : {"a.txt", "folder", "stray.txt"}) EXPECT_FALSE(InTrash(gone)) << gone;
  for (const char* kept : {"elsewhere.txt", "host.txt", "linked"}) EXPECT_TRUE(InTrash(kept)) << kept;
  EXPECT_TRUE(fs::exists(outside.path() / "home" / "keep.txt"));
  EXPECT_TRUE(fs::exists(outside.path() / "decoy.trashinfo"));
}

// Here the info is genuine and names the root, but `files` itself leads elsewhere. Listing and
// removing must both give up, or the removal would delete a user's file of the same name.
TEST_F(RootTrash, ATrashWhoseFoldersAreLinksIsNotTouched) {
  fs::create_directories(outside.path() / "elsewhere");
  std::ofstream(outside.path() / "elsewhere" / "a.txt") << "the user's";
  Trash("a.txt", device("c:", "/docs/a.txt"), nullptr);
  // The real folder has to go first, because a link cannot be created over an existing name.
  fs::remove_all(trash() / "files");
  fs::create_directory_symlink(outside.path() / "elsewhere", trash() / "files");
  EXPECT_TRUE(plat::ListRootTrash().empty());
  EXPECT_FALSE(plat::RemoveRootTrashEntry("a.txt", L"C:\\docs\\a.txt"));
  EXPECT_TRUE(fs::exists(outside.path() / "elsewhere" / "a.txt"));
  EXPECT_TRUE(InTrash("a.txt"));
}

}  // namespace
