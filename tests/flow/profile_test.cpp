/*
 * Checks how machine facts become the text of a profile: time stamps, processor, memory, screen,
 * system version, maker and model. The FactsTest cases plant values in the fixture's facts and in
 * the machine root's registry, then read them back through Wick_Profile and the free functions.
 * Found values can outlive a call, so cases that change a fact reset the caches first or count the
 * queries. The last test reads the host provider directly, then puts it behind the profile. Clock,
 * time zone and machine facts are process-wide, so tests that replace them must mind what they
 * leave behind.
 */
#include "base/profile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/log.h"
#include "base/settings.h"
#include "caapi_fixture.h"
#include "platform/clock.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/text.h"

using caapi_testing::FactsTest;

namespace {

constexpr wchar_t kProcessorKey[] = L"Hardware\\Description\\System\\CentralProcessor\\0";
constexpr wchar_t kCurrentVersion[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion";

// The assertion returns from this helper alone: a failed write marks the test as failed, but the
// calling test runs on.
void SetMachineValue(const wchar_t* key, const wchar_t* name, const plat::RegValue& value) {
  ASSERT_TRUE(plat::Root().registry().SetValue(plat::HiveId::LocalMachine, key, name, value));
}

// Runs the test body under a time zone and puts the old one back.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    // The text is copied at once, because the setenv below may invalidate the pointer getenv
    // returned.
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // The C library may keep the zone it has already parsed, so it has to be told after each
    // change of TZ.
    tzset();
  }
  ~TimeZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Empty optional means TZ was not set. That differs from a TZ set to an empty text, so the
  // destructor unsets the variable in that case.
  std::optional<std::string> old_;
};

}  // namespace

TEST(FormatIsoTime, LocalTimeWithTheOffsetOfThatMoment) {
  plat::SetClock(nullptr);
  // POSIX zone rules, so no zone database is needed.
  const struct {
    // POSIX counts the offset westward, so the sign is the reverse of the ISO one: CET-1 is +0100
    // and EST5 is -0500.
    const char* tz;
    // Seconds since 1970 in UTC. 1367411400 is 12:30 UTC on 1 May 2013, which two hours of summer
    // time turn into 14:30.
    int64_t time;
    const wchar_t* expected;
  } cases[] = {
      {"UTC0", 1367418600, L"2013-05-01T14:30:00+0000"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1367411400, L"2013-05-01T14:30:00+0200"},  // Berlin, summer
      // Berlin, a winter time: its own offset, whatever the season now.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1385892000, L"2013-12-01T11:00:00+0100"},
      {"EST5EDT,M3.2.0,M11.1.0", 1358258400, L"2013-01-15T09:00:00-0500"},  // New York, January
      {"<+0545>-5:45", 1372918500, L"2013-07-04T12:00:00+0545"},              // Kathmandu
      {"NST3:30NDT,M3.2.0,M11.1.0", 1358253000, L"2013-01-15T09:00:00-0330"},  // St. John's, January
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    TimeZone zone(c.tz);
    EXPECT_EQ(FormatIsoTime(c.time), c.expected);
  }
}

TEST(FormatIsoTime, ZeroMeansNow) {
  // The fake clock gives both the moment and the offset: 12:30 UTC plus 7200 seconds reads
  // 14:30+0200, with no TimeZone needed.
  plat::SetClock(std::make_shared<plat::FakeClock>(1367411400, 7200));
  EXPECT_EQ(FormatIsoTime(0), L"2013-05-01T14:30:00+0200");
  Wick_Profile profile;
  // A profile whose time stamp was not set also answers with the current time.
  EXPECT_EQ(profile.GetTimeStamp(), L"2013-05-01T14:30:00+0200");
  profile.SetTimeStamp(1367411400 + 86400);
  EXPECT_EQ(profile.GetTimeStamp(), L"2013-05-02T14:30:00+0200");
  plat::SetClock(nullptr);
}

TEST_F(FactsTest, ProfileValuesAndTheSysInfoSwitch) {
  SetMachineValue(kProcessorKey, L"Identifier", plat::RegValue::String(L"x86 Family 6 Model 85 Stepping 7"));
  SetMachineValue(kProcessorKey, L"~MHz", plat::RegValue::Dword(2400));  // the name's case differs
  Wick_Profile profile;
  EXPECT_TRUE(profile.GetIncludeSysInfo());
  EXPECT_EQ(profile.GetWindowsFolder(), L"C:\\windows");
  EXPECT_EQ(profile.GetScreenResolution(), L"1280x1024");
  EXPECT_EQ(profile.GetProcessorCount(), L"4");
  // The revision packs model and stepping into one number: 85 * 256 + 7 = 21767.
  EXPECT_EQ(profile.GetProcessorInfo(), L"Level 6, Revision 21767, ~2400 MHZ");
  EXPECT_EQ(profile.GetProcessorIdentifier(), L"x86 Family 6 Model 85 Stepping 7");
  EXPECT_EQ(profile.GetOsVersionString(), L"6.1 Service Pack 1 (Build 7601)");  // the build's low 16 bits
  // Bytes, here 8 * 2^30, a value that does not fit in 32 bits.
  EXPECT_EQ(profile.GetPhysicalMemory(), L"8589934592");

  // Switched on the same object that just gave full answers, so the getters must heed the switch
  // at each call.
  profile.SetIncludeSysInfo(false);
  for (const std::wstring& value :
       {profile.GetWindowsFolder(), profile.GetScreenResolution(), profile.GetProcessorCount(),
        profile.GetProcessorInfo(), profile.GetProcessorIdentifier(), profile.GetOsVersionString(),
        profile.GetPhysicalMemory()})
    EXPECT_EQ(value, L"");
  // The time stamp and the free functions below do not depend on the switch.
  EXPECT_FALSE(profile.GetTimeStamp().empty());
  EXPECT_EQ(GetComputerManufacturer(), L"Kestrane Labs");
  EXPECT_EQ(GetComputerModel(), L"KL-7");
  EXPECT_EQ(TrimOsCaption(), L"Windows 7 Professional");
}

TEST_F(FactsTest, ProcessorInfoParts) {
  const struct {
    const char* name;
    int type;
    // Empty means the registry has no clock value at all, unlike the case where it has one of the
    // wrong type.
    std::optional<plat::RegValue> mhz;
    const wchar_t* expected;
  } cases[] = {
      {"x86 with clock", 586, plat::RegValue::Dword(2400), L"Level 6, Revision 21767, ~2400 MHZ"},
      {"x86 without clock", 586, std::nullopt, L"Level 6, Revision 21767"},
      {"other processor with clock", 0, plat::RegValue::Dword(2400), L", ~2400 MHZ"},
      {"clock stored as text", 586, plat::RegValue::String(L"2400"), L"Level 6, Revision 21767"},
      {"neither", 0, std::nullopt, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the clock of the case before; otherwise "x86 without clock" would still find 2400.
    // The result is ignored, as there may be nothing to delete.
    plat::Root().registry().DeleteValue(plat::HiveId::LocalMachine, kProcessorKey, L"~MHZ");
    if (c.mhz) SetMachineValue(kProcessorKey, L"~MHZ", *c.mhz);
    facts->processor->type = c.type;
    // The clock part brings its own comma, so it shows as ", ~2400 MHZ" when level and revision
    // are left out.
    EXPECT_EQ(Wick_Profile().GetProcessorInfo(), c.expected);
  }
}

TEST_F(FactsTest, AFactThatCannotBeFoundIsEmptyNeverAnErrorCode) {
  facts->memory.reset();
  facts->screen.reset();
  facts->processor.reset();
  facts->osVersion.reset();
  facts->windowsFolder.reset();
  Wick_Profile profile;
  EXPECT_EQ(profile.GetPhysicalMemory(), L"");
  EXPECT_EQ(profile.GetScreenResolution(), L"");
  EXPECT_EQ(profile.GetProcessorCount(), L"");
  EXPECT_EQ(profile.GetProcessorInfo(), L"");
  EXPECT_EQ(profile.GetOsVersionString(), L"");
  EXPECT_EQ(profile.GetWindowsFolder(), L"");
  // The identifier comes from the registry rather than from the facts, and this test writes none.
  EXPECT_EQ(profile.GetProcessorIdentifier(), L"");
}

// Outer spaces go first, then the word with its following space. "Microsoftware" therefore stays
// whole, and a Microsoft at the end is kept.
TEST_F(FactsTest, CaptionLosesOnlyALeadingMicrosoft) {
  const struct {
    const wchar_t* caption;
    const wchar_t* expected;
  } cases[] = {
      {L"Microsoft Windows 7 Professional ", L"Windows 7 Professional"},
      {L"  Microsoft Windows XP", L"Windows XP"},
      {L"Windows 7 Ultimate", L"Windows 7 Ultimate"},
      {L"Microsoftware OS", L"Microsoftware OS"},
      {L"Windows by Microsoft ", L"Windows by Microsoft"},
  };
  for (const auto& c : cases) {
    // Without this a caption kept from an earlier case could answer for the new one.
    ResetProfileCaches();
    facts->caption = c.caption;
    EXPECT_EQ(TrimOsCaption(), c.expected);
  }
}

TEST_F(FactsTest, AMissingFactIsLoggedAndAskedForAgainAFoundOneIsKept) {
  SetDwordSetting(setting::GenerateLogFile.name, 1);
  // The switch is loaded after the setting is written, so that the misses below reach the log.
  LoadLogSwitch();
  facts->manufacturer.reset();
  facts->model = L"";
  EXPECT_EQ(GetComputerManufacturer(), L"");
  EXPECT_EQ(GetComputerManufacturer(), L"");
  EXPECT_EQ(facts->manufacturerQueries, 2);

  facts->manufacturer = L"Dell Inc.";
  EXPECT_EQ(GetComputerManufacturer(), L"Dell Inc.");
  EXPECT_EQ(GetComputerManufacturer(), L"Dell Inc.");
  // Two misses and one hit make three queries; the fourth call is answered from the kept value.
  EXPECT_EQ(facts->manufacturerQueries, 3);  // kept once found
  // An empty model is asked for on every use; the manufacturer never doubles.
  EXPECT_EQ(GetComputerModel(), L"");
  // An empty text counts as not found, just like a missing value, so it is neither kept nor left
  // unlogged.
  EXPECT_EQ(GetComputerModel(), L"");
  EXPECT_EQ(GetComputerManufacturer(), L"Dell Inc.");

  const std::wstring logPath = CurrentLogPath();
  CVtLog::StopLogging();
  std::ifstream in(root.Host(logPath), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  size_t lines = 0;
  const std::string line = "IEnumWbemClassObject Next failed for Manufacturer and model. Error code = 0x";
  // Each step moves past the match just found; without it find would return the same place
  // forever. The text stops before the code's digits, so the count holds for whatever code is
  // logged.
  for (size_t at = 0; (at = text.str().find(line, at)) != std::string::npos; at += line.size()) ++lines;
  EXPECT_EQ(lines, 4u);  // two for the manufacturer, two for the model
}

TEST_F(FactsTest, TheHostProviderReadsTheMachineRoot) {
  plat::HostMachineFacts host;
  // With no version values written yet, the provider falls back to 6.1 build 7601, while the
  // caption has no fallback.
  auto defaults = host.OsVersion();
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->major, 6);
  EXPECT_EQ(defaults->minor, 1);
  EXPECT_EQ(defaults->build, 7601);
  EXPECT_EQ(host.OsCaption(), std::nullopt);
  EXPECT_EQ(host.WindowsFolder(), L"C:\\windows");

  SetMachineValue(kCurrentVersion, L"CurrentVersion", plat::RegValue::String(L"5.1"));
  SetMachineValue(kCurrentVersion, L"CurrentBuildNumber", plat::RegValue::String(L"2600"));
  SetMachineValue(kCurrentVersion, L"CSDVersion", plat::RegValue::String(L"Service Pack 3"));
  SetMachineValue(kCurrentVersion, L"ProductName", plat::RegValue::String(L"Windows XP"));
  SetMachineValue(L"HARDWARE\\DESCRIPTION\\System\\BIOS", L"SystemManufacturer",
                  plat::RegValue::String(L"Kestrane Labs"));
  SetMachineValue(L"HARDWARE\\DESCRIPTION\\System\\BIOS", L"SystemProductName", plat::RegValue::String(L"KL-7"));
  // The same provider object sees the new values, so it reads the registry again at each call.
  auto xp = host.OsVersion();
  ASSERT_TRUE(xp);
  EXPECT_EQ(xp->major, 5);
  EXPECT_EQ(xp->minor, 1);
  EXPECT_EQ(xp->build, 2600);
  EXPECT_EQ(xp->servicePack, L"Service Pack 3");
  // The provider puts "Microsoft " before ProductName; TrimOsCaption takes it off again further
  // down.
  EXPECT_EQ(host.OsCaption(), L"Microsoft Windows XP");
  EXPECT_EQ(host.Manufacturer(), L"Kestrane Labs");
  EXPECT_EQ(host.Model(), L"KL-7");

  // The version numbers of newer systems take precedence over the text.
  SetMachineValue(kCurrentVersion, L"CurrentMajorVersionNumber", plat::RegValue::Dword(10));
  // Zero is a real minor version here. Taken as missing, it would leave the 1 of "5.1".
  SetMachineValue(kCurrentVersion, L"CurrentMinorVersionNumber", plat::RegValue::Dword(0));
  EXPECT_EQ(host.OsVersion()->major, 10);
  EXPECT_EQ(host.OsVersion()->minor, 0);

  auto processor = host.Processor();
  ASSERT_TRUE(processor);
  // These come from the machine running the test, so only lower bounds can be checked.
  EXPECT_GE(processor->count, 1);
  EXPECT_GT(host.PhysicalMemory().value_or(0), 0u);
  plat::SetScreenSize({1920, 1080});
  EXPECT_EQ(host.Screen()->width, 1920);
  EXPECT_EQ(host.Screen()->height, 1080);

  // Through the profile, from the root's registry.
  plat::SetMachineFacts(nullptr);
  // Drops what was kept under the fixture's facts, so the values below are asked for afresh.
  ResetProfileCaches();
  EXPECT_EQ(TrimOsCaption(), L"Windows XP");
  EXPECT_EQ(GetComputerManufacturer(), L"Kestrane Labs");
  // A mix of both sources: 10.0 from the numeric values, service pack and build from the texts
  // written earlier.
  EXPECT_EQ(Wick_Profile().GetOsVersionString(), L"10.0 Service Pack 3 (Build 2600)");
  EXPECT_EQ(Wick_Profile().GetScreenResolution(), L"1920x1080");
}
