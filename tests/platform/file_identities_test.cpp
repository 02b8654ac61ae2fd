// The identities of many files of one folder, taken through one open of the
// folder, against GetFileIdentity of each path: the same answer for every
// kind of entry and every kind of folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_identities.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/outside_folder.h"
#include "support/temp_root.h"

namespace fs = std::filesystem;
using testing_support::OutsideFolder;
using testing_support::TempRoot;

namespace {

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// What a rescan meets in a product folder, and what it should never be
// misled by.
class FileIdentitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path foo = root_.Host(L"C:\\Program Files") / "Foo";
    Write(foo / "Tool.EXE", "tool");
    Write(foo / "Café.exe", "accented");
    Write(foo / "Twin.exe", "upper");
    Write(foo / "twin.exe", "lower");
    Write(foo / "Sub" / "inner.exe", "inner");
    Write(outside_.path() / "decoy.exe", "outside the root");
    fs::create_symlink("Tool.EXE", foo / "inside-link.exe");
    fs::create_symlink(outside_.path() / "decoy.exe", foo / "outside-link.exe");
    fs::create_symlink("nothing-here.exe", foo / "dangling.exe");
    // A folder of the root that is a link to another one, and one that
    // leads out of the root (as Wine links Documents into the home folder).
    fs::create_directory_symlink(foo, foo.parent_path() / "Linked Foo");
    Write(outside_.path() / "Tool.exe", "outside tool");
    fs::create_directory_symlink(outside_.path(), root_.Host(L"C:\\") / "Outside");
  }

  OutsideFolder outside_;
  TempRoot root_;
};

TEST_F(FileIdentitiesTest, EachNameHasTheIdentityItsPathHas) {
  const std::vector<std::wstring> names = {
      L"Tool.EXE",         L"tool.exe",     L"TOOL.exe",         L"Café.exe",     L"CAFé.EXE",
      L"Twin.exe",         L"twin.exe",     L"TWIN.EXE",         L"missing.exe",  L"inside-link.exe",
      L"outside-link.exe", L"dangling.exe", L"Sub",              L"sub",          L"Sub\\inner.exe",
      L"..",               L".",            L"",                 L"decoy.exe",    L"..\\Foo\\Tool.EXE",
  };
  const std::vector<std::wstring> folders = {
      L"C:\\Program Files\\Foo",          L"c:\\program files\\FOO",      L"C:\\Program Files\\Linked Foo",
      L"C:\\Outside",                     L"C:\\Program Files\\Gone",     L"C:\\Program Files\\Foo\\Tool.EXE",
      L"C:\\Program Files\\Foo\\Sub",     L"C:/Program Files/Foo",        L"Q:\\Nowhere",
      L"relative\\folder",
  };
  const std::vector<std::wstring_view> views(names.begin(), names.end());
  for (const std::wstring& folder : folders) {
    SCOPED_TRACE(plat::toUtf8(folder));
    const auto identities = plat::FileIdentitiesIn(folder, views);
    ASSERT_EQ(identities.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      const auto alone = plat::GetFileIdentity(folder + L"\\" + names[i]);
      EXPECT_EQ(identities[i], alone) << plat::toUtf8(names[i]);
      EXPECT_EQ(plat::FileIdentitiesIn(folder, {views[i]}).at(0), alone) << plat::toUtf8(names[i]) << ", asked alone";
    }
  }
}

// The answers above are equal because they are right, not because both
// find nothing.
TEST_F(FileIdentitiesTest, WhatIsFoundIsTheFileTheNameLeadsTo) {
  const fs::path foo = root_.Host(L"C:\\Program Files") / "Foo";
  const auto identities = plat::FileIdentitiesIn(
      L"C:\\PROGRAM FILES\\foo",
      {L"tool.exe", L"inside-link.exe", L"outside-link.exe", L"dangling.exe", L"twin.exe", L"Twin.exe", L"SUB"});
  const auto inodeOf = [](const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
  };
  ASSERT_TRUE(identities[0] && identities[1] && identities[2] && identities[4] && identities[5] && identities[6]);
  EXPECT_EQ(identities[0]->inode, inodeOf(foo / "Tool.EXE"));
  EXPECT_EQ(identities[0]->size, 4u);
  EXPECT_EQ(identities[1], identities[0]) << "a link is followed";
  EXPECT_EQ(identities[2]->inode, inodeOf(outside_.path() / "decoy.exe")) << "as GetFileIdentity follows it";
  EXPECT_FALSE(identities[3]) << "a link to nothing";
  EXPECT_EQ(identities[4]->inode, inodeOf(foo / "twin.exe")) << "the exact spelling first";
  EXPECT_EQ(identities[5]->inode, inodeOf(foo / "Twin.exe"));
  EXPECT_EQ(identities[6]->inode, inodeOf(foo / "Sub"));
}

// Outside the root no folder is listed: a name is found in its exact
// spelling alone.
TEST_F(FileIdentitiesTest, AFolderOutsideTheRootIsLookedAtByItsPath) {
  const auto identities =
      plat::FileIdentitiesIn(L"C:\\Outside", {L"Tool.exe", L"decoy.exe", L"none.exe", L"tool.exe"});
  ASSERT_TRUE(identities[0] && identities[1]);
  EXPECT_EQ(identities[0]->size, std::string("outside tool").size());
  EXPECT_FALSE(identities[2]);
  EXPECT_FALSE(identities[3]);
}

TEST_F(FileIdentitiesTest, NoNamesGiveNoIdentities) {
  EXPECT_TRUE(plat::FileIdentitiesIn(L"C:\\Program Files\\Foo", {}).empty());
}

}  // namespace
