/*
 * Drives CoreProperties through its setters and getters and compares the results with the stored
 * registry values and with the core. The fixture supplies a temporary root, a fixed clock and a UI
 * thread that moves only when told to. Many tests first call Run, which stores a last scan one
 * hour old and then starts the core; the others show what works from the settings alone. Core and
 * clock are shared by the whole process, so TearDown destroys the core before it takes the clock
 * away.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "base/settings.h"
#include "base/utilities.h"
#include "catalogue/download_mgr.h"
#include "platform/clock.h"
#include "platform/connection.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/manual_ui_thread.h"
#include "platform/registry.h"
#include "platform/shell_link.h"
#include "platform/text.h"
#include "service/core_properties.h"
#include "service/serv_core.h"
#include "support/temp_root.h"
#include "support/wine_prefix.h"

namespace fs = std::filesystem;
using testing_support::TempRoot;

namespace {

constexpr int64_t kNow = 1772323200;
constexpr wchar_t kProductKey[] = L"Software\\Kestrane\\Quenlo";

class PropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetClock(clock);
    SetStringSetting(L"ClientLink URL", L"http://127.0.0.1:1/");  // the CA exchange is refused at once
  }
  void TearDown() override {
    CServCore::Destroy();
    plat::SetClock(nullptr);
  }

  // A running core whose last scan was an hour ago, scans scheduled daily.
  void Run(bool noStartScan = true) {
    SetStringSetting(L"Machine ID", L"m-1");
    SetDwordSetting(L"Vexil Updatable", 0);
    // With daily scans the next one falls at kNow - 3600 + 86400, which is 82800 seconds ahead, so
    // no scan is due while a test runs.
    SetDwordSetting(L"Last Scan Time", static_cast<int32_t>(kNow - 3600));
    CRunCore::GetInstance()->InitCore(noStartScan);
    ASSERT_TRUE(CRunCore::GetInstance()->RunCore(ui.get()));
  }

  // The stored DWORD as a new process would read it from user.reg.
  std::optional<uint32_t> Stored(const wchar_t* name) {
    // Reopening makes the registry load again, so a value that was never written out would be
    // missing here.
    root.Reopen();
    auto value = plat::Root().registry().QueryValue(plat::HiveId::CurrentUser, kProductKey, name);
    // A missing value or one of another type gives nullopt, so a comparison with 0u also proves
    // that a zero was really stored.
    return value ? value->asDword() : std::nullopt;
  }
  std::optional<std::wstring> StoredText(const wchar_t* name) {
    root.Reopen();
    auto value = plat::Root().registry().QueryValue(plat::HiveId::CurrentUser, kProductKey, name);
    return value ? value->asString() : std::nullopt;
  }

  CoreProperties& props() { return *CoreProperties::GetInstance(); }
  // Dereferences the instance unchecked, so call it only after InitCore or Run.
  CServCore& core() { return *CServCore::GetInstance(); }

  // Declared first and so destroyed last, after the clock and the UI thread.
  TempRoot root;
  std::shared_ptr<plat::FakeClock> clock = std::make_shared<plat::FakeClock>(kNow);
  std::shared_ptr<plat::ManualUiThread> ui = std::make_shared<plat::ManualUiThread>();
};

}  // namespace

TEST_F(PropertiesTest, DefaultsOfAnEmptyMachine) {
  EXPECT_TRUE(props().IsScanScheduled());
  EXPECT_EQ(props().GetScanScheduleType(), CheckModeDaily);
  EXPECT_FALSE(props().IsScanOnStartup());
  // Scans are on by default, but without a core nothing has planned one, so the time is 0.
  EXPECT_EQ(props().GetNextScanTime(), 0);
  EXPECT_EQ(props().GetLastScanTime(), 0);
  EXPECT_FALSE(props().IsRunOnStartup());
  EXPECT_FALSE(props().GetDownloadHoldDownloads());
  EXPECT_EQ(props().GetDownloadTime(), 0);
  EXPECT_EQ(props().GetDownloadMaxDownloads(), 3);
  EXPECT_FALSE(props().IsDownloadBandwidthLimited());
  EXPECT_EQ(props().GetDownloadBandwidthLimit(), 5);
  EXPECT_TRUE(props().IsShowInMenu());
  EXPECT_FALSE(props().GetIsFarvaleFlag());
  EXPECT_EQ(props().GetInstallMode(), InstallModeNormal);
  EXPECT_EQ(props().GetAutoUpdateMode(), AutoUpdateNotify);
  EXPECT_EQ(props().GetDownloadFolder(), "");
  EXPECT_EQ(props().GetMachineId(), "");
  EXPECT_EQ(props().GetUiURL(), "");
}

TEST_F(PropertiesTest, TextsAreNarrowUtf8) {
  // The c of "chargements" is written \x63, because a plain c after \xA9 would be read as one more
  // hex digit.
  props().SetDownloadFolder("C:\\Users\\Zo\xC3\xAB\\T\xC3\xA9l\xC3\xA9\x63hargements");
  EXPECT_EQ(StoredText(L"Quenlo Download Folder"), L"C:\\Users\\Zoë\\Téléchargements");
  EXPECT_EQ(props().GetDownloadFolder(), "C:\\Users\\Zo\xC3\xAB\\T\xC3\xA9l\xC3\xA9\x63hargements");
  SetStringSetting(L"UI URL", L"http://127.0.0.1:8080/ui");
  SetStringSetting(L"HelpPage URL", L"http://127.0.0.1:8080/help");
  SetStringSetting(L"Machine ID", L"M-1");
  EXPECT_EQ(props().GetUiURL(), "http://127.0.0.1:8080/ui");
  EXPECT_EQ(props().GetHelpPageURL(), "http://127.0.0.1:8080/help");
  EXPECT_EQ(props().GetMachineId(), "M-1");
}

TEST_F(PropertiesTest, EverySetterWorksBeforeTheCoreRuns) {
  props().SetIsScanScheduled(false);
  props().SetScanScheduleType(CheckModeWeekly);
  props().SetScanOnStartup(true);
  props().SetDownloadHoldDownloads(true);
  props().SetDownloadTime(600);
  // The setters correct values even without a core: 0 downloads is stored as 1, and the bandwidth
  // limit of 2 below as 5.
  props().SetDownloadMaxDownloads(0);
  props().SetIsDownloadBandwidthLimited(true);
  props().SetDownloadBandwidthLimit(2);
  props().SetShowInMenu(false);
  props().SetInstallMode(InstallModeAutomatic);
  props().SetAutoUpdateMode(AutoUpdateAutomatic);
  EXPECT_EQ(Stored(L"Is Updates Scheduled"), 0u);
  EXPECT_EQ(Stored(L"Check for Updates"), 3u);
  EXPECT_EQ(Stored(L"Scan on Startup"), 1u);
  EXPECT_EQ(Stored(L"Hold Downloads"), 1u);
  EXPECT_EQ(Stored(L"Download Time"), 600u);
  EXPECT_EQ(Stored(L"Concurrent Downloads"), 1u);
  EXPECT_EQ(Stored(L"Download Bandwidth Limited"), 1u);
  EXPECT_EQ(Stored(L"Download Bandwidth Limit"), 5u);
  EXPECT_EQ(Stored(L"Show In Menu"), 0u);
  EXPECT_EQ(Stored(L"Install Mode"), 1u);
  EXPECT_EQ(Stored(L"Autoupdate Mode"), 1u);
  EXPECT_FALSE(props().IsScanScheduled());
  EXPECT_EQ(props().GetScanScheduleType(), CheckModeWeekly);
  EXPECT_EQ(props().GetNextScanTime(), 0);

  // A core that exists but does not run yet takes the flags and still has no schedule.
  CRunCore::GetInstance()->InitCore(false);
  props().SetIsScanScheduled(true);
  props().SetDownloadMaxDownloads(4);
  EXPECT_EQ(props().GetNextScanTime(), 0);
  EXPECT_EQ(Stored(L"Is Updates Scheduled"), 1u);
  // A core that has been made but not started already takes the new count.
  EXPECT_EQ(core().GetDownloadSettings().maxRunning, 4);
}

TEST_F(PropertiesTest, DownloadSettingsAreClampedStoredAndApplied) {
  Run();
  // Each input stands beside the value it must become. Limits below 5 rise to 5 and 12 is kept.
  // Counts below 1 become 1 and 6 is kept. Times are held between 0 and 1439, so -1 becomes 0 and
  // 2000 becomes 1439.
  const struct {
    int limit, storedLimit;
    int count, storedCount;
    int time, storedTime;
  } cases[] = {
      {1, 5, 0, 1, -1, 0},
      {5, 5, -4, 1, 2000, 1439},
      {0, 5, 1, 1, 0, 0},
      {-3, 5, 6, 6, 1439, 1439},
      {12, 12, 3, 3, 600, 600},
  };
  for (const auto& c : cases) {
    props().SetDownloadBandwidthLimit(c.limit);
    props().SetDownloadMaxDownloads(c.count);
    props().SetDownloadTime(c.time);
    EXPECT_EQ(Stored(L"Download Bandwidth Limit"), static_cast<uint32_t>(c.storedLimit)) << c.limit;
    EXPECT_EQ(Stored(L"Concurrent Downloads"), static_cast<uint32_t>(c.storedCount)) << c.count;
    EXPECT_EQ(Stored(L"Download Time"), static_cast<uint32_t>(c.storedTime)) << c.time;
    // The running core must hold the corrected value at once, not the one passed in.
    EXPECT_EQ(core().GetDownloadSettings().limit, c.storedLimit);
    EXPECT_EQ(core().GetDownloadSettings().maxRunning, c.storedCount);
    EXPECT_EQ(props().GetDownloadBandwidthLimit(), c.storedLimit);
    EXPECT_EQ(props().GetDownloadMaxDownloads(), c.storedCount);
  }
}

TEST_F(PropertiesTest, ADownloadFolderThatCannotBeWrittenIsRefused) {
  Run();
  // A good folder is set first, so a refusal has something to leave in place.
  ASSERT_TRUE(props().SetDownloadFolder("C:\\Mine"));
  const fs::path readOnly = root.Host(L"C:\\ReadOnly");
  fs::create_directories(readOnly);
  fs::permissions(readOnly, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // A process running as root can write whatever the mode bits say. The read-only case would then
  // be accepted, so it is added only where the bits take effect.
  const bool rootIgnoresModes = ::access(readOnly.c_str(), W_OK) == 0;
  struct Case {
    const char* folder;
    bool accepted;
  };
  // In the tab case "\\tab" is ordinary text, and the \t after it is a real tab character. The
  // percent sign, ampersand, quotes and accents further down are valid in Windows names and must
  // be accepted.
  std::vector<Case> cases = {
      {"Q:\\no such drive", false},
      {"C:\\..\\..\\etc", false},
      {"relative\\folder", false},
      {"", false},
      {"C:\\Mine\\New", true},
      // Names Windows cannot hold, where no installer could start.
      {"C:\\q\"uote", false},
      {"C:\\a<b", false},
      {"C:\\a>b", false},
      {"C:\\a|b", false},
      {"C:\\what?", false},
      {"C:\\st*r", false},
      {"C:\\a:b", false},
      {"C:\\tab\there", false},
      {"C:\\Setups 50% & more! ('x')", true},
      {"C:\\T\xC3\xA9l\xC3\xA9\x63hargements", true},
  };
  if (!rootIgnoresModes) cases.push_back({"C:\\ReadOnly", false});
  // The folder that must be in force, carried from case to case: only an accepted one replaces it.
  // The downloader reports it with a trailing backslash and the property without.
  std::string current = "C:\\Mine\\";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(props().SetDownloadFolder(c.folder), c.accepted);
    if (c.accepted) current = std::string(c.folder) + "\\";
    EXPECT_EQ(core().GetDownloader()->GetDownloadFolder(), current);
    EXPECT_EQ(props().GetDownloadFolder() + "\\", current);
  }
  // A refused name was never made on the host.
  for (const char* name : {"q\"uote", "a<b", "a>b", "a|b", "what?", "st*r", "a:b", "tab\there"})
    EXPECT_FALSE(fs::exists(root.path() / "drive_c" / name)) << name;
}

TEST(DownloadFolderOnAWinePrefix, FoldersThroughLinksOutOfTheRootAreRefused) {
  testing_support::WinePrefix prefix;
  CoreProperties& props = *CoreProperties::GetInstance();
  ASSERT_TRUE(props.SetDownloadFolder(plat::toUtf8(prefix.Profile() + L"\\Setups")));
  // Three ways out of the root: a new folder below a linked one, a linked folder itself, and drive
  // Z:, which in a Wine prefix leads to the host's root.
  for (const std::wstring& folder : {prefix.Profile() + L"\\Documents\\Setups", prefix.Profile() + L"\\Downloads",
                                     std::wstring(L"Z:\\tmp\\setups")}) {
    EXPECT_FALSE(props.SetDownloadFolder(plat::toUtf8(folder))) << plat::toUtf8(folder);
    EXPECT_EQ(props.GetDownloadFolder(), plat::toUtf8(prefix.Profile() + L"\\Setups"));
  }
  // Being refused is not enough: the check must also not have created anything on the far side of
  // a link.
  EXPECT_EQ(prefix.FilesOutside(), 0u);
  EXPECT_FALSE(fs::exists(prefix.home() / "Documents" / "Setups"));
  EXPECT_FALSE(fs::exists(prefix.hostRoot() / "tmp"));
}

TEST_F(PropertiesTest, RunningCoreFollowsTheDownloadFolderAndKnowsTheCaServer) {
  // SetUp has already stored the address, yet the property stays empty until a core exists to
  // supply it.
  EXPECT_EQ(props().GetCAServerURL(), "");
  Run();
  EXPECT_EQ(props().GetCAServerURL(), "http://127.0.0.1:1/");
  props().SetDownloadFolder("C:\\Later\\Downloads");
  EXPECT_EQ(core().GetDownloader()->GetDownloadFolder(), "C:\\Later\\Downloads\\");
  EXPECT_EQ(StoredText(L"Quenlo Download Folder"), L"C:\\Later\\Downloads");
}

TEST_F(PropertiesTest, SwitchingTheCapOffRepairsAZeroLimit) {
  Run();
  // Written straight to the settings, because the setter would raise 0 to 5.
  SetDwordSetting(L"Download Bandwidth Limit", 0);
  // Switching the cap on leaves the zero alone; only switching it off repairs it.
  props().SetIsDownloadBandwidthLimited(true);
  EXPECT_EQ(Stored(L"Download Bandwidth Limit"), 0u);
  EXPECT_TRUE(core().GetDownloadSettings().limited);
  props().SetIsDownloadBandwidthLimited(false);
  EXPECT_EQ(Stored(L"Download Bandwidth Limited"), 0u);
  EXPECT_EQ(Stored(L"Download Bandwidth Limit"), 5u);
  EXPECT_FALSE(core().GetDownloadSettings().limited);
  // Any other stored limit survives the switch, as 40 does here.
  SetDwordSetting(L"Download Bandwidth Limit", 40);
  props().SetIsDownloadBandwidthLimited(false);
  EXPECT_EQ(Stored(L"Download Bandwidth Limit"), 40u);
}

TEST_F(PropertiesTest, ScheduleFollowsTheSwitch) {
  Run();
  const int64_t last = kNow - 3600;
  ASSERT_TRUE(props().IsScanScheduled());
  ASSERT_EQ(props().GetNextScanTime(), last + 86400);
  EXPECT_EQ(props().GetLastScanTime(), last);

  props().SetIsScanScheduled(false);
  EXPECT_FALSE(props().IsScanScheduled());
  EXPECT_EQ(props().GetNextScanTime(), 0);
  EXPECT_EQ(Stored(L"Is Updates Scheduled"), 0u);

  props().SetIsScanScheduled(true);
  // Planned again from the last scan rather than from the moment of switching on, so the same time
  // comes back.
  EXPECT_EQ(props().GetNextScanTime(), last + 86400);
  EXPECT_EQ(Stored(L"Is Updates Scheduled"), 1u);

  // Puts the plan at a time the daily rule would not give, so an unwanted new calculation would
  // show.
  core().GetSchedule()->SetNowPlus(42);
  props().SetIsScanScheduled(true);  // no change: the plan stands
  EXPECT_EQ(props().GetNextScanTime(), kNow + 42);
}

TEST_F(PropertiesTest, ScheduleTypeSetsTheInterval) {
  Run();
  const int64_t last = kNow - 3600;
  props().SetScanScheduleType(CheckModeWeekly);
  EXPECT_EQ(props().GetScanScheduleType(), CheckModeWeekly);
  // 604800 seconds are seven days, again counted from the last scan.
  EXPECT_EQ(props().GetNextScanTime(), last + 604800);
  EXPECT_EQ(Stored(L"Check for Updates"), 3u);

  // 9 is outside the enum and is taken as CheckModeNone: 0 is stored and the plan is cleared.
  props().SetScanScheduleType(static_cast<CheckModeType>(9));
  EXPECT_EQ(props().GetScanScheduleType(), CheckModeNone);
  EXPECT_EQ(Stored(L"Check for Updates"), 0u);
  EXPECT_EQ(props().GetNextScanTime(), 0);

  props().SetIsScanScheduled(false);
  props().SetScanScheduleType(CheckModeEvery4Hours);
  EXPECT_EQ(props().GetNextScanTime(), 0);  // not scheduled: the schedule stays empty
  // The four-hour mode chosen while scans were off was kept, and switching on now applies it:
  // 14400 seconds after the last scan, or kNow + 10800.
  props().SetIsScanScheduled(true);
  EXPECT_EQ(props().GetNextScanTime(), last + 14400);
}

TEST_F(PropertiesTest, ModeSettersResetTheTickCounter) {
  Run();
  const struct {
    const char* name;
    std::function<void()> set;
  } setters[] = {
      {"install mode", [this] { props().SetInstallMode(InstallModeAutomatic); }},
      {"autoupdate mode", [this] { props().SetAutoUpdateMode(AutoUpdateOff); }},
      {"scheduled", [this] { props().SetIsScanScheduled(false); }},
      {"check mode", [this] { props().SetScanScheduleType(CheckModeDaily); }},
  };
  for (const auto& s : setters) {
    // The counter must be above zero first, or the check after the setter would prove nothing.
    // Moving the UI thread on by 2000 ms at the end of each round lets it count up again.
    ASSERT_NE(core().tick().counter(), 0u);
    s.set();
    EXPECT_EQ(core().tick().counter(), 0u) << s.name;
    ui->Advance(std::chrono::milliseconds(2000));
  }
}

TEST_F(PropertiesTest, AutoUpdateModeClearsADecline) {
  Run();
  core().SetSelfUpdateDeclined(true);
  // Off leaves the decline standing. Choosing automatic updates clears it.
  props().SetAutoUpdateMode(AutoUpdateOff);
  EXPECT_TRUE(core().IsSelfUpdateDeclined());
  props().SetAutoUpdateMode(AutoUpdateAutomatic);
  EXPECT_FALSE(core().IsSelfUpdateDeclined());
  EXPECT_EQ(Stored(L"Autoupdate Mode"), 1u);
  EXPECT_EQ(props().GetAutoUpdateMode(), AutoUpdateAutomatic);
}

TEST_F(PropertiesTest, ScanOnStartupIsTheRunsFlag) {
  Run(/*noStartScan=*/true);
  // Changed behind the running core, which was started without a scan. The property answers from
  // the core's own flag, so it stays false until the setter changes both.
  SetDwordSetting(L"Scan on Startup", 1);
  EXPECT_FALSE(props().IsScanOnStartup());
  props().SetScanOnStartup(true);
  EXPECT_TRUE(props().IsScanOnStartup());
  EXPECT_EQ(Stored(L"Scan on Startup"), 1u);
}

TEST_F(PropertiesTest, RunAtLogonShortcut) {
  const std::wstring user = plat::JoinPath(GetUserStartupFolder(), L"Quenlo.lnk");
  const std::wstring common = plat::JoinPath(GetCommonStartupFolder(), L"Quenlo.lnk");

  props().SetRunOnStartup(true);
  EXPECT_TRUE(props().IsRunOnStartup());
  auto link = plat::ReadShellLink(user);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->target, GetModulePath());
  EXPECT_EQ(link->arguments, L"/HIDEWINDOW");
  EXPECT_FALSE(plat::PathExists(common));

  // An existing shortcut is kept as it is.
  root.WriteFile(user, "the user's own");
  props().SetRunOnStartup(true);
  EXPECT_EQ(plat::ReadWholeFile(user), "the user's own");

  // Switching off deletes the file whatever it contains, even one that was not written here.
  props().SetRunOnStartup(false);
  EXPECT_FALSE(plat::PathExists(user));
  EXPECT_FALSE(props().IsRunOnStartup());

  // Only in the common folder still counts, and switching off removes it too.
  root.WriteFile(common, "installed for all users");
  // This file is no real shortcut, so the answer depends on the file being there and not on what
  // is in it.
  EXPECT_TRUE(props().IsRunOnStartup());
  props().SetRunOnStartup(false);
  EXPECT_FALSE(plat::PathExists(common));
  EXPECT_FALSE(props().IsRunOnStartup());
}
