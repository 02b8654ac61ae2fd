// The registry while a wineserver serves the machine root: the server writes
// its own copy of the hives when it saves and when it ends, and no change of
// ours is lost to it. Tested with a stand-in for the server, and with the
// real wineserver where Wine is installed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/wineserver.h"
#include "support/temp_root.h"
#include "support/wine_prefix.h"
#include "support/wineserver_standin.h"

namespace fs = std::filesystem;
using plat::HiveId;
using plat::RegValue;
using testing_support::WinePrefix;
using testing_support::WineserverStandIn;

namespace {

constexpr wchar_t kProduct[] = L"Software\\Kestrane\\Quenlo";

// Our changes of one run: a new value, a changed one, a deleted one, a new
// key in HKLM and a deleted key.
void MakeChanges(plat::Registry& registry) {
  ASSERT_TRUE(registry.SetValue(HiveId::CurrentUser, kProduct, L"Machine ID", RegValue::String(L"m-42")));
  ASSERT_TRUE(registry.SetValue(HiveId::CurrentUser, L"Environment", L"TMP", RegValue::String(L"C:\\Scratch")));
  ASSERT_TRUE(registry.DeleteValue(HiveId::CurrentUser, L"Environment", L"TEMP"));
  ASSERT_TRUE(registry.CreateKey(HiveId::LocalMachine, L"Software\\Kestrane\\Quenlo\\Installed"));
  ASSERT_TRUE(registry.DeleteKey(HiveId::CurrentUser, L"Software\\Wine"));
}

void ExpectChanges(plat::Registry& registry) {
  EXPECT_EQ(registry.QueryValue(HiveId::CurrentUser, kProduct, L"Machine ID"), RegValue::String(L"m-42"));
  EXPECT_EQ(registry.QueryValue(HiveId::CurrentUser, L"Environment", L"TMP"), RegValue::String(L"C:\\Scratch"));
  EXPECT_FALSE(registry.QueryValue(HiveId::CurrentUser, L"Environment", L"TEMP"));
  EXPECT_TRUE(registry.KeyExists(HiveId::LocalMachine, L"Software\\Kestrane\\Quenlo\\Installed"));
  EXPECT_FALSE(registry.KeyExists(HiveId::CurrentUser, L"Software\\Wine"));
  // What Wine wrote and we did not touch stays.
  EXPECT_EQ(registry.QueryValue(HiveId::LocalMachine, L"Software\\Microsoft\\Windows NT\\CurrentVersion",
                                L"ProductName"),
            RegValue::String(L"Microsoft Windows 7"));
}

// The hives as the next start of the program reads them.
void ExpectChangesOnDisk(const WinePrefix& prefix) {
  plat::Registry fresh(prefix.path() / "user.reg", prefix.path() / "system.reg");
  ExpectChanges(fresh);
}

TEST(Wineserver, IsFoundFromThePrefixsDeviceAndInode) {
  WinePrefix prefix;
  EXPECT_FALSE(plat::WineserverServes(prefix.path()));
  {
    WineserverStandIn server(prefix.path());
    EXPECT_TRUE(plat::WineserverServes(prefix.path()));
    WinePrefix other;
    EXPECT_FALSE(plat::WineserverServes(other.path()));
  }
  EXPECT_FALSE(plat::WineserverServes(prefix.path()));
}

TEST(Wineserver, ChangesSurviveTheServersSavesAndItsEnd) {
  WinePrefix prefix;
  plat::Registry& registry = prefix.root().root().registry();
  WineserverStandIn server(prefix.path());
  MakeChanges(registry);
  server.Save();  // drops our changes from the files
  ExpectChanges(registry);
  ExpectChangesOnDisk(prefix);
  server.Save();
  server.End();
  ExpectChanges(registry);
  ExpectChangesOnDisk(prefix);
  EXPECT_FALSE(fs::exists(prefix.path() / "user.reg.held"));
  EXPECT_FALSE(fs::exists(prefix.path() / "system.reg.held"));
}

TEST(Wineserver, ChangesOfARunThatEndsFirstReachTheNextRun) {
  WinePrefix prefix;
  WineserverStandIn server(prefix.path());
  MakeChanges(prefix.root().root().registry());
  prefix.root().Reopen();  // the program ends and starts again, the server still runs
  server.End();
  prefix.root().Reopen();
  ExpectChanges(prefix.root().root().registry());
  ExpectChangesOnDisk(prefix);
}

TEST(Wineserver, WithoutAServerNothingIsHeld) {
  WinePrefix prefix;
  MakeChanges(prefix.root().root().registry());
  ASSERT_TRUE(prefix.root().root().registry().Flush());
  EXPECT_FALSE(fs::exists(prefix.path() / "user.reg.held"));
  ExpectChangesOnDisk(prefix);
}

// Runs a wine tool for the prefix and waits for it.
int RunWine(const fs::path& prefix, const std::string& arguments) {
  const std::string command = "WINEPREFIX='" + prefix.string() + "' WINEDEBUG=-all wineserver " + arguments;
  return std::system(command.c_str());
}

TEST(Wineserver, TheRealServerLosesNoChange) {
  if (std::system("command -v wineserver > /dev/null 2>&1") != 0) GTEST_SKIP() << "Wine is not installed";
  WinePrefix prefix;
  plat::Registry& registry = prefix.root().root().registry();
  ASSERT_EQ(RunWine(prefix.path(), "-p"), 0);  // a persistent server, as a running program keeps one
  // Ends the server and removes the folder it made in the temporary folder.
  struct Stop {
    fs::path prefix;
    ~Stop() {
      RunWine(prefix, "-k");
      RunWine(prefix, "-w");
      std::string name;
      std::getline(std::ifstream(prefix / "wineserver"), name);
      std::error_code ec;
      if (name.starts_with("wine-")) fs::remove_all(fs::temp_directory_path() / name, ec);
    }
  } stop{prefix.path()};
  for (int i = 0; i < 1000 && !plat::WineserverServes(prefix.path()); ++i) usleep(10000);
  ASSERT_TRUE(plat::WineserverServes(prefix.path()));
  MakeChanges(registry);
  ASSERT_EQ(RunWine(prefix.path(), "-k"), 0);  // the server saves its copy and ends
  RunWine(prefix.path(), "-w");
  EXPECT_FALSE(plat::WineserverServes(prefix.path()));
  ExpectChanges(registry);
  ExpectChangesOnDisk(prefix);
}

}  // namespace
