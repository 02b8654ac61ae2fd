#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/restore_point.h"
#include "support/cleaner_root.h"

namespace fs = std::filesystem;
using testing_support::CleanerRoot;

namespace {

std::string Bytes(const fs::path& file) {
  std::stringstream out;
  out << std::ifstream(file, std::ios::binary).rdbuf();
  return out.str();
}

}  // namespace

TEST(HiveCopyRestorePoints, APointIsANumberedCopyOfBothHives) {
  CleanerRoot root;
  plat::SetClock(std::make_shared<plat::FakeClock>(1772927970));
  plat::HiveCopyRestorePoints points;
  root.SetHkcuValue(L"Software\\A", L"v", plat::RegValue::Dword(1));
  const std::string user = Bytes(root.path() / "user.reg"), system = Bytes(root.path() / "system.reg");
  const auto first = points.Begin(L"Before cleaning");
  ASSERT_EQ(first, 1);
  root.SetHkcuValue(L"Software\\A", L"v", plat::RegValue::Dword(2));  // later changes stay out of it
  EXPECT_TRUE(points.End(1));
  const fs::path folder = root.path() / "restore-points" / "1";
  EXPECT_EQ(Bytes(folder / "user.reg"), user);
  EXPECT_EQ(Bytes(folder / "system.reg"), system);
  EXPECT_EQ(Bytes(folder / "point.txt"),
            "Description=Before cleaning\r\nBegun=2026-03-07 23:59:30 UTC\r\nCompleted=2026-03-07 23:59:30 UTC\r\n");
  EXPECT_EQ(points.Begin(L"again"), 2);
  EXPECT_TRUE(points.Remove(2));
  EXPECT_FALSE(fs::exists(root.path() / "restore-points" / "2"));
  EXPECT_FALSE(points.End(2));
  EXPECT_FALSE(points.Remove(2));
  EXPECT_FALSE(points.Remove(0));
  plat::SetClock(nullptr);
}

TEST(HiveCopyRestorePoints, FailuresLeaveNothingAndTouchNothingOutside) {
  CleanerRoot root;
  plat::HiveCopyRestorePoints points;
  // A file where the folder of points should be: no point.
  std::ofstream(root.path() / "restore-points") << "in the way";
  EXPECT_FALSE(points.Begin(L"x"));
  fs::remove(root.path() / "restore-points");
  // A point folder that is a link out of the root is not a point to remove.
  fs::create_directories(root.path() / "restore-points");
  fs::create_directory_symlink(root.decoys() / "home", root.path() / "restore-points" / "7");
  const auto decoys = root.DecoyContents();
  EXPECT_FALSE(points.Remove(7));
  EXPECT_FALSE(points.End(7));
  EXPECT_EQ(root.DecoyContents(), decoys);
  // A link to the decoys numbered 7 is passed over: the next point is 8.
  EXPECT_EQ(points.Begin(L"x"), 8);
  // Hives that cannot be read: the begun folder is taken back.
  fs::remove(root.path() / "user.reg");
  fs::create_directory(root.path() / "user.reg");
  EXPECT_FALSE(points.Begin(L"y"));
  EXPECT_FALSE(fs::exists(root.path() / "restore-points" / "9"));
}
