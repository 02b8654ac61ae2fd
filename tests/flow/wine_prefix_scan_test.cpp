// The software scan on a prefix that Wine made: shortcuts and Uninstall
// entries that lead into the home folder or through z: name single files,
// never folders to walk, and FIFOs or devices where files are expected
// neither hang nor exhaust the scan.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "inventory/file_element.h"
#include "inventory/watch_list.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "support/limited_child.h"
#include "support/machine_fixture.h"
#include "support/wine_prefix.h"

namespace fs = std::filesystem;
using testing_support::MachineFixture;
using testing_support::Sz;

namespace {

class WinePrefixScanTest : public ::testing::Test {
 protected:
  WinePrefixScanTest() { plat::SetClock(clock_); }
  ~WinePrefixScanTest() override { plat::SetClock(nullptr); }

  void AddHomeProgram(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "MZ";
  }

  testing_support::WinePrefix prefix_;
  MachineFixture machine_{prefix_.root()};
  std::shared_ptr<plat::FakeClock> clock_ = std::make_shared<plat::FakeClock>(1'300'000'000);
};

TEST_F(WinePrefixScanTest, WalksNeverStartOutsideTheRoot) {
  const std::wstring documents = prefix_.Profile() + L"\\Documents";
  // In the home folder: a program a Start-menu shortcut names, beside others.
  // Its real location is outside the root, so it is never opened either.
  machine_.AddProgram(documents + L"\\Tools\\tool.exe", L"Tool");
  AddHomeProgram(prefix_.home() / "Documents" / "Tools" / "other.exe");
  AddHomeProgram(prefix_.home() / "Documents" / "Tools" / "deep" / "deep.exe");
  machine_.AddShortcut(MachineFixture::UserStartMenu() + L"\\Programs\\Tools\\Tool.lnk", documents + L"\\Tools\\tool.exe");
  // Uninstall entries naming folders out of the root.
  AddHomeProgram(prefix_.home() / "Documents" / "Big" / "big.exe");
  machine_.AddUninstallEntry(L"Big", {{L"DisplayName", Sz(L"Big")}, {L"InstallLocation", Sz(documents + L"\\Big\\")}});
  AddHomeProgram(prefix_.home() / "Music" / "Player" / "player.exe");
  machine_.AddUninstallEntry(L"Player", {{L"DisplayName", Sz(L"Player")},
                                         {L"DisplayIcon", Sz(L"Z:\\home\\user\\Music\\Player\\player.exe,0")}});
  machine_.AddProgram(MachineFixture::ProgramFiles() + L"\\App\\app.exe", L"App");

  WatchList list;
  list.DoSoftwareScan();
  EXPECT_NE(list.FindElement(MachineFixture::ProgramFiles() + L"\\App\\app.exe"), nullptr);
  for (const std::wstring& walked :
       {documents + L"\\Tools\\tool.exe", documents + L"\\Tools\\other.exe", documents + L"\\Tools\\deep\\deep.exe", documents + L"\\Big\\big.exe",
        std::wstring(L"Z:\\home\\user\\Music\\Player\\player.exe")})
    EXPECT_TRUE(list.FindElement(walked) == nullptr) << plat::toUtf8(walked);
}

TEST_F(WinePrefixScanTest, FifosAndDevicesWhereFilesAreExpectedNeitherHangNorGrow) {
  const std::wstring menu = MachineFixture::CommonPrograms();
  const std::wstring app = MachineFixture::ProgramFiles() + L"\\App\\app.exe";
  const std::wstring known = MachineFixture::ProgramFiles() + L"\\Known\\known.exe";
  machine_.AddProgram(app, L"App");
  machine_.AddProgram(known, L"Known");
  machine_.AddFolder(menu + L"\\Odd");
  ASSERT_EQ(mkfifo(prefix_.root().Host(menu + L"\\Odd\\Pipe.lnk").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", prefix_.root().Host(menu + L"\\Odd\\Zero.lnk"));
  testing_support::ExpectInLimitedChild(
      [&] {
        WatchList list;
        list.DoSoftwareScan();
        if (!list.FindElement(known)) return false;
        // A FIFO where a known program was: the next scan verifies it.
        fs::remove(prefix_.root().Host(known));
        if (mkfifo(prefix_.root().Host(known).c_str(), 0644) != 0) return false;
        clock_->Advance(400);
        list.DoSoftwareScan();
        return list.FindElement(app) && !list.FindElement(known);
      },
      30, 2048);
}

}  // namespace
