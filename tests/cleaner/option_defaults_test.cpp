// The default options of the cleaner's first start, and later starts that
// leave the user's options alone.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "cleaner/global_function.h"
#include "cleaner/option_defaults.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "support/cleaner_root.h"

using testing_support::CleanerRoot;

namespace {

using Options = std::vector<std::pair<std::wstring, uint32_t>>;

// Reads the section straight from the registry, so the tests see what was stored and not what a
// store object holds. The order of the values is kept, and a value that is not a DWORD becomes 99,
// which can't be mistaken for an option's 0 or 1.
Options valuesOf(const std::wstring& section) {
  Options out;
  for (const auto& [name, value] : plat::Root().registry().Values(plat::HiveId::CurrentUser, tydra::OptionsKey(section)))
    out.emplace_back(name, value.asDword().value_or(99));
  return out;
}

// Returns the first match. The 99 for a missing key keeps "not written" apart from "written as 0",
// a difference several tests depend on.
uint32_t optionOf(const Options& options, const std::wstring& key) {
  for (const auto& [name, value] : options)
    if (name == key) return value;
  return 99;  // missing
}

class OptionDefaultsTest : public ::testing::Test {
 protected:
  // Each call is one start of the program: a new store is built, initialised and destroyed, and
  // only the root carries anything over to the next call. The store is given scan and cancel, so
  // they are declared first and outlive it.
  void StartCleaner() {
    tydra::CTydraScan scan;
    tydra::CancelFlags cancel;
    tydra::CPPGlobalFunction store(scan, cancel);
    store.Init();
  }
  // The Windows and Internet Explorer versions have to be set before StartCleaner, because the
  // defaults are chosen during Init.
  void SetWindows(const wchar_t* version) {
    root.SetHklmValue(L"Software\\Microsoft\\Windows NT\\CurrentVersion", L"CurrentVersion",
                      plat::RegValue::String(version));
  }
  void SetIe(const wchar_t* version) {
    root.SetHklmValue(L"Software\\Microsoft\\Internet Explorer", L"Version", plat::RegValue::String(version));
  }
  CleanerRoot root;
};

TEST_F(OptionDefaultsTest, Windows7WithOnlyInternetExplorer9) {
  SetWindows(L"6.1");
  SetIe(L"9.0.8112.16421");
  StartCleaner();
  // The lists are compared as vectors, so the order of the options counts as well as their values.
  // Internet Explorer 9 on Windows 6.1 gets the ie8_ keys.
  const Options internet = {{L"ie8_TempIntFileFolder", 1}, {L"ie8_HistoryVS", 1}, {L"ie8_Cookies", 1},
                            {L"ie8_AddBarHistory", 1},     {L"adobeflashplayer", 0}};
  const Options junk = {{L"jfTempFile", 1},       {L"jfReportLogFile", 1}, {L"jfThumbnail", 0},
                        {L"jfoldprefach", 0},     {L"jfrecentprgdocset", 0}, {L"jflogfileactive", 1},
                        {L"jfdotnet", 1},         {L"jfwpffont", 0},       {L"jfbackupcopiewin", 0},
                        {L"jfdownloadprgfile", 0}};
  const Options windows = {
      {L"wDochis", 1},           {L"winsys_searchautocomplete", 0}, {L"wFlushrecyclebin", 0},
      {L"wRuncmdhis", 1},        {L"wComdiahis", 0},                {L"wMspanrecfillis", 1},
      {L"wWorrecfillis", 1},     {L"winsys_otherexplorermrus", 1},  {L"winsys_taskbarjumplists", 1},
      {L"winsys_networkpasswords", 0}, {L"winsys_clipboard", 1},    {L"winsys_memorydumps", 1},
      {L"winsys_chkdskfilefragments", 1}, {L"winsys_windowslogfiles", 1}, {L"winsys_winerrorreporting", 0},
      {L"winsys_dnscache", 0},   {L"winsys_startmenushortcuts", 0}, {L"winsys_desktopshortcuts", 0}};
  const Options applications = {
      {L"app_prg_acrobatdistiller", 1},    {L"app_prg_adobeacrobat", 1},   {L"app_prg_adobephotoshopcss", 0},
      {L"app_prg_msofficepicturemanager", 1}, {L"app_prg_skype", 1},      {L"app_prg_utorrent", 1},
      {L"app_prg_microsoftsilverlight", 1}, {L"app_prg_windowsmediacenter", 1}, {L"app_prg_windowsmediaplayer", 1},
      {L"app_prg_adobeair", 0},            {L"app_prg_malwarebytesantimalware", 0}, {L"app_prg_windowsdefender", 1},
      {L"app_prg_winrar", 1},              {L"app_prg_gameexplorer", 0},   {L"app_prg_msmanagementconsole", 1},
      {L"app_prg_mssearch", 1},            {L"app_prg_regedit", 1},        {L"app_prg_remotedesktop", 1}};
  EXPECT_EQ(valuesOf(L"Section1"), internet);
  EXPECT_EQ(valuesOf(L"Section2"), junk);
  EXPECT_EQ(valuesOf(L"Section3"), windows);
  EXPECT_EQ(valuesOf(L"Section4"), applications);
  // The common section must hold the four groups one after another: 5 + 10 + 18 + 18 = 51 options,
  // in the order of Section1 to Section4.
  Options all = internet;
  for (const Options* group : {&junk, &windows, &applications}) all.insert(all.end(), group->begin(), group->end());
  EXPECT_EQ(valuesOf(tydra::kOptionsSection), all);
  // The first start also leaves this marker, stored as 0 outside the option sections.
  const auto marker = plat::Root().registry().QueryValue(plat::HiveId::CurrentUser, L"Software\\Sorvan\\Tydra\\PPOptions",
                                                         L"StartAppli_FirstTime");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->asDword(), 0u);
}

TEST_F(OptionDefaultsTest, WindowsXpWithInternetExplorer7) {
  SetWindows(L"5.1");
  SetIe(L"7.0.5730.13");
  StartCleaner();
  const Options options = valuesOf(tydra::kOptionsSection);
  // These four replace the ie8_ keys of the Windows 7 test and are on by default.
  for (const wchar_t* key : {L"bIeTemintfilfol", L"bIeHisofVissites", L"bIecookies", L"bIeAddbarhis"})
    EXPECT_EQ(optionOf(options, key), 1u) << plat::toUtf8(key);
  EXPECT_EQ(optionOf(options, L"jfHotFix"), 0u);
  EXPECT_EQ(optionOf(options, L"wFindseahis"), 0u);
  // 99 shows that the keys of the newer system were not written at all; an option merely switched
  // off would read 0.
  EXPECT_EQ(optionOf(options, L"ie8_Cookies"), 99u);
  EXPECT_EQ(optionOf(options, L"winsys_searchautocomplete"), 99u);
}

TEST_F(OptionDefaultsTest, LaterStartsKeepTheUsersOptionsAndAnEmptiedListComesBack) {
  StartCleaner();
  // One default is switched off and one key outside the defaults is added, so both overwriting and
  // removing would show in the comparison below.
  root.SetOption(L"jfTempFile", 0);
  root.SetOption(L"jfJunkF", 1);
  const auto before = root.RootContents();
  StartCleaner();
  EXPECT_EQ(root.RootContents(), before);  // nothing written at all

  // valuesOf returns a copy, so deleting values inside the loop does not disturb the iteration.
  // The first-start marker lies elsewhere and survives, so it is the empty list that brings the
  // defaults back.
  for (const auto& [name, value] : valuesOf(tydra::kOptionsSection))
    plat::Root().registry().DeleteValue(plat::HiveId::CurrentUser, tydra::OptionsKey(tydra::kOptionsSection), name);
  StartCleaner();
  const Options options = valuesOf(tydra::kOptionsSection);
  // The fresh default 1 replaces the user's earlier 0, which was deleted with the rest of the
  // list.
  EXPECT_EQ(optionOf(options, L"jfTempFile"), 1u);
  EXPECT_EQ(optionOf(options, L"jfJunkF"), 99u);  // never part of the defaults
}

// The groups are computed from a filled-in InstalledValues, so this test needs neither a root nor
// a registry.
TEST(OptionGroupsTest, InstalledProductsChooseTheirGroups) {
  tydra::InstalledValues installed;
  installed.officeVersionName = L"MS Office 2007";
  installed.firefox = 24;
  installed.chrome = 1;
  installed.yahooMessenger = 11;
  const auto groups = tydra::DefaultOptionGroups(installed, 6);
  ASSERT_EQ(groups.size(), 4u);
  // Picks the keys with the given value and keeps their order, so the on and off options of a
  // group can be checked separately.
  const auto keysOf = [](const tydra::OptionGroup& group, int value) {
    std::vector<std::wstring> keys;
    for (const auto& entry : group.entries)
      if (entry.value == value) keys.push_back(entry.key);
    return keys;
  };
  // The off options follow the products: first Firefox, then Chrome, and the Flash entry last.
  EXPECT_EQ(keysOf(groups[0], 0),
            (std::vector<std::wstring>{L"efirefoxtestpiloterrorlog", L"efirefoxmaintenanceservice",
                                       L"efirefoxinstalllogff", L"efirefoxfirefoxupdate", L"efirefoxdumpfiles",
                                       L"efirefoxcrashreportff", L"efirefoxbookmarkbackup", L"gchromeoptdatabases",
                                       L"adobeflashplayer"}));
  const auto applicationsOn = keysOf(groups[3], 1);
  // Without this assertion, begin() + 6 could point past the end of a shorter list.
  ASSERT_GE(applicationsOn.size(), 6u);
  EXPECT_EQ(std::vector<std::wstring>(applicationsOn.begin(), applicationsOn.begin() + 6),
            (std::vector<std::wstring>{L"mso07MS_Access", L"mso07MS_Excel", L"mso07MS_PowerPoint", L"mso07MS_Word",
                                       L"mso07MS_RecentFolder", L"msofficeothertool_2007"}));
  EXPECT_EQ(keysOf(groups[3], 0).back(), L"iMychavoihis");
  // With Office 2007 as the installed version, no key of the 2010 set may appear, whether on or
  // off.
  for (const auto& entry : groups[3].entries) EXPECT_EQ(entry.key.find(L"mso2010"), std::wstring::npos);
}

}  // namespace
