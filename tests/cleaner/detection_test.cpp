// Which products the cleaner finds installed, from the machine root's HKLM
// and Program Files, and the versions it reads from their program files.
#include <gtest/gtest.h>

#include <functional>

#include "cleaner/detection.h"
#include "platform/machine_root.h"
#include "platform/text.h"
#include "support/cleaner_root.h"
#include "support/pe_builder.h"

using testing_support::CleanerRoot;

namespace {

// Ends in a backslash so that a subkey name can be appended directly, as with kAppPaths.
constexpr wchar_t kUninstall[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr wchar_t kAppPaths[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

// A program file whose version resource gives these versions.
std::string programFile(const std::wstring& fileVersion, const std::wstring& productVersion) {
  // The string table's name is its translation pair in hex: 0x409 and 0x4b0 give 040904b0. Change
  // one and the other has to follow, or a reader that goes by the translation no longer finds the
  // strings.
  testing_support::VersionContent content;
  content.tables = {{L"040904b0", {{L"FileVersion", fileVersion}, {L"ProductVersion", productVersion}}}};
  content.translations = std::vector<std::pair<uint16_t, uint16_t>>{{0x409, 0x4b0}};
  return testing_support::BuildPeWithVersion(content);
}

plat::RegValue text(const std::wstring& value) { return plat::RegValue::String(value); }

// One machine and what must be found on it. lay fills the root before detection runs; expect
// changes only the fields that should differ from a default InstalledValues. The whole struct is
// compared, so a product found by mistake fails the case too.
struct DetectionCase {
  const char* name;
  std::function<void(CleanerRoot&)> lay;
  std::function<void(tydra::InstalledValues&)> expect;  // changes from "nothing installed"
};

// Where a product is found but no version can be read, the expected value is 1; otherwise it is
// the major version.
const DetectionCase kCases[] = {
    {"NothingInstalled", [](CleanerRoot&) {}, [](tydra::InstalledValues&) {}},
    {"IeServiceVersionWinsWhenHigher",
     [](CleanerRoot& r) {
       // The major versions must be compared as numbers: 11 is higher than 9, but as text "9"
       // sorts after "11".
       r.SetHklmValue(L"Software\\Microsoft\\Internet Explorer", L"Version", text(L"9.11.9600.16384"));
       r.SetHklmValue(L"Software\\Microsoft\\Internet Explorer", L"svcVersion", text(L"11.0.9600.16384"));
     },
     [](tydra::InstalledValues& v) { v.ie = 11; }},
    {"IeVersionAlone",
     [](CleanerRoot& r) { r.SetHklmValue(L"Software\\Microsoft\\Internet Explorer", L"Version", text(L"8.0.7601")); },
     [](tydra::InstalledValues& v) { v.ie = 8; }},
    {"IeFolderAloneGivesOne",
     [](CleanerRoot& r) { r.AddFile(L"C:\\Program Files\\Internet Explorer\\iexplore.exe", "MZ"); },
     [](tydra::InstalledValues& v) { v.ie = 1; }},
    {"OperaFolderWithoutItsProgramDoesNotCount",
     [](CleanerRoot& r) { r.AddFile(L"C:\\Program Files\\Opera Stable\\readme.txt", "x"); },
     [](tydra::InstalledValues&) {}},
    {"OperaFolderByPrefixWithItsProgram",
     [](CleanerRoot& r) { r.AddFile(L"C:\\Program Files\\Opera Stable\\Opera.exe", "MZ"); },
     [](tydra::InstalledValues& v) { v.opera = 1; }},
    {"OperaUninstallSubkeyByPrefix",
     [](CleanerRoot& r) { r.SetHklmValue(std::wstring(kUninstall) + L"Opera 12.16", L"DisplayName", text(L"Opera")); },
     [](tydra::InstalledValues& v) { v.opera = 1; }},
    {"FirefoxVersionFromItsProgram",
     [](CleanerRoot& r) {
       // The Path value names the folder, and the version comes from firefox.exe inside it:
       // 24.0.0.5001 gives 24.
       r.SetHklmValue(std::wstring(kAppPaths) + L"firefox.exe", L"Path", text(L"C:\\Program Files\\Mozilla Firefox"));
       r.AddFile(L"C:\\Program Files\\Mozilla Firefox\\firefox.exe", programFile(L"24.0.0.5001", L"24.0"));
     },
     [](tydra::InstalledValues& v) { v.firefox = 24; }},
    {"FirefoxUninstallSubkeyAloneGivesOne",
     [](CleanerRoot& r) {
       // No program file is laid, so the version in the subkey's name is not used and the result
       // is 1.
       r.SetHklmValue(std::wstring(kUninstall) + L"Mozilla Firefox 24.0 (x86 en-US)", L"DisplayName", text(L"F"));
     },
     [](tydra::InstalledValues& v) { v.firefox = 1; }},
    {"MaxthonFromAQuotedUninstallCommand",
     [](CleanerRoot& r) {
       // The folder is taken from the path between the quotes, which itself contains a space, and
       // the /S switch is left out. Maxthon.exe is then looked up beside Uninstall.exe, and
       // 3.4.5.2000 gives 3.
       r.SetHklmValue(std::wstring(kUninstall) + L"Maxthon3", L"UninstallString",
                      text(L"\"C:\\Program Files\\Maxthon3\\Uninstall.exe\" /S"));
       r.AddFile(L"C:\\Program Files\\Maxthon3\\Maxthon.exe", programFile(L"3.4.5.2000", L"3.4.5.2000"));
     },
     [](tydra::InstalledValues& v) { v.maxthon = 3; }},
    {"OlderOfficeGenerationWins",
     [](CleanerRoot& r) {
       // Word is from generation 12 and Excel from 14. The expected name belongs to 12, so the
       // higher version does not win here, unlike with Internet Explorer above.
       r.SetHklmValue(std::wstring(kAppPaths) + L"Winword.exe", L"Path", text(L"C:\\Program Files\\Office12"));
       r.AddFile(L"C:\\Program Files\\Office12\\WINWORD.EXE", programFile(L"12.0.4518.1014", L"12.0"));
       r.SetHklmValue(std::wstring(kAppPaths) + L"excel.exe", L"Path", text(L"C:\\Program Files\\Office14"));
       r.AddFile(L"C:\\Program Files\\Office14\\excel.exe", programFile(L"14.0.4760.1000", L"14.0"));
     },
     [](tydra::InstalledValues& v) { v.officeVersionName = L"MS Office 2007"; }},
    {"ChromeOfTheUserOnly",
     [](CleanerRoot& r) {
       // Nothing is laid under Program Files or HKLM, so the copy in the user's local application
       // data has to be enough. The user name is asked for when the lambda runs, after the test
       // has made its CleanerRoot.
       r.AddFile(L"C:\\users\\" + plat::Root().userName() +
                     L"\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe",
                 "MZ");
     },
     [](tydra::InstalledValues& v) { v.chrome = 1; }},
    {"SkypeAndUTorrentNeedTheirPrograms",
     [](CleanerRoot& r) {
       // Only the file's presence matters: "MZ" alone carries no version, and the result is 1.
       r.AddFile(L"C:\\Program Files\\Skype\\Phone\\Skype.exe", "MZ");
       r.AddFolder(L"C:\\Program Files\\uTorrent\\uTorrent.exe");  // a folder, not the program
     },
     [](tydra::InstalledValues& v) { v.skype = 1; }},
    {"SeaMonkeyUnderItsMakersFolder",
     [](CleanerRoot& r) { r.AddFile(L"C:\\Program Files\\mozilla.org\\SeaMonkey\\seamonkey.exe", "MZ"); },
     [](tydra::InstalledValues& v) { v.seaMonkey = 1; }},
    {"MessengersFromKeysAndFolders",
     [](CleanerRoot& r) {
       r.SetHklmValue(std::wstring(kUninstall) + L"Yahoo! Messenger", L"DisplayVersion", text(L"11.5.0.228"));
       r.AddFolder(L"C:\\Program Files\\AIM");
       r.AddFile(L"C:\\Program Files\\Windows Live\\Messenger\\msnmsgr.exe", "MZ");
     },
     [](tydra::InstalledValues& v) {
       v.yahooMessenger = 11;
       v.aim = 1;
       v.msnMessenger = 1;
     }},
    // A 32-bit machine never reads the Wow6432Node keys.
    {"NoWowKeysOnA32BitMachine",
     [](CleanerRoot& r) {
       // Either key would set a field if it were read, so the empty expectation shows that both
       // were left alone.
       r.SetHklmValue(L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Netscape", L"DisplayName",
                      text(L"Netscape"));
       r.SetHklmValue(L"Software\\Wow6432Node\\Microsoft\\Internet Explorer", L"Version", text(L"8.0"));
     },
     [](tydra::InstalledValues&) {}},
};

class DetectionTest : public ::testing::TestWithParam<DetectionCase> {};

// The root has to be laid before Run, because detection reads the machine at that moment and
// values() reports what it found then.
TEST_P(DetectionTest, FindsWhatTheMachineHas) {
  CleanerRoot root;
  GetParam().lay(root);
  tydra::InstallDetection detection;
  detection.Run();
  tydra::InstalledValues expected;
  GetParam().expect(expected);
  EXPECT_EQ(detection.values(), expected);
  // Holds for every case, since they all describe a 32-bit machine.
  EXPECT_FALSE(detection.isWow64());
}

// The case name becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DetectionTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST that does not use the fixture class. It can share the name because the
// parameterised suite is registered as Cases/DetectionTest.
TEST(DetectionTest, LongUninstallNamesArePassedOverWithoutHidingLaterOnes) {
  CleanerRoot root;
  // The name is 251 characters long, within the registry's limit of 255 for a key name. It sorts
  // before "Netscape Navigator", so a listing in name order meets it first, and a loop that
  // stopped at a name too long for it would miss Netscape.
  root.SetHklmValue(std::wstring(kUninstall) + L"A" + std::wstring(250, L'x'), L"DisplayName", text(L"long"));
  root.SetHklmValue(std::wstring(kUninstall) + L"Netscape Navigator", L"DisplayName", text(L"Netscape"));
  tydra::InstallDetection detection;
  detection.Run();
  EXPECT_EQ(detection.values().netscape, 1);
}

TEST(FileVersionTest, MajorVersionsOfProgramFiles) {
  CleanerRoot root;
  // The two versions differ on purpose, so that reading the wrong string shows: the file version
  // gives 14 and the product version 7.
  root.AddFile(L"C:\\p\\app.exe", programFile(L"14.0.1", L"7.2"));
  // Has the first two bytes of a program but no version resource, and must give the same "0" as a
  // missing file.
  root.AddFile(L"C:\\p\\plain.exe", "MZ not a real image");
  EXPECT_EQ(tydra::GetFileMajorVersion(L"C:\\p\\app.exe"), L"14");
  EXPECT_EQ(tydra::GetProductMajorVersion(L"C:\\p\\app.exe"), 7);
  EXPECT_EQ(tydra::GetFileMajorVersion(L"C:\\p\\plain.exe"), L"0");
  EXPECT_EQ(tydra::GetFileMajorVersion(L"C:\\p\\missing.exe"), L"0");
  EXPECT_EQ(tydra::GetProductMajorVersion(L"C:\\p\\missing.exe"), 0);
  tydra::CFileVersionInfo info;
  // An ASSERT, since the strings below mean nothing unless the file was loaded.
  ASSERT_TRUE(info.Load(L"C:\\p\\app.exe"));
  EXPECT_EQ(info.GetString(L"ProductVersion"), L"7.2");
  // A string that the resource does not hold comes back empty.
  EXPECT_EQ(info.GetString(L"CompanyName"), L"");
}

}  // namespace
