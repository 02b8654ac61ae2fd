/*
 * Works out which cleaning options start on or off for this machine and writes them to the
 * registry. DefaultOptionGroups builds four groups in memory from the installed products and the
 * Windows version; "Section1" to "Section4" hold items of category 1, 2, 4 and 8, in that order.
 * BuildOptionList then stores the same entries twice: by section, and together in the one section
 * the scan reads. CheckFirstRun has to be asked before BuildOptionList, because those writes are
 * what end the first start.
 */
#include "cleaner/option_defaults.h"

#include <initializer_list>
#include <utility>

#include "cleaner/global_function.h"
#include "cleaner/system_helpers.h"
#include "platform/text.h"

namespace tydra {
namespace {

using Keys = std::initializer_list<const wchar_t*>;

std::wstring optionsRoot() { return std::wstring(kProductKey) + L"\\PPOptions"; }

// Appends one entry per key, all with the same value, which also fills the entry's shown default.
// Nothing looks for duplicates, so a group must not be given the same key twice.
void add(OptionGroup& group, Keys keys, int value) {
  for (const wchar_t* key : keys) group.entries.push_back({key, value, value});
}

void addPairs(OptionGroup& group, std::initializer_list<std::pair<const wchar_t*, int>> pairs) {
  for (const auto& [key, value] : pairs) group.entries.push_back({key, value, value});
}

OptionGroup internetGroup(const InstalledValues& in) {
  OptionGroup g{L"Section1", {}};
  // One of the two key sets is added, never both: 7 gives items 7 to 10, any other number, 0
  // included, gives items 56 to 59. The scan keeps a separate group for each set.
  if (in.ie == 7)
    add(g, {L"bIeTemintfilfol", L"bIeHisofVissites", L"bIecookies", L"bIeAddbarhis"}, 1);
  else
    add(g, {L"ie8_TempIntFileFolder", L"ie8_HistoryVS", L"ie8_Cookies", L"ie8_AddBarHistory"}, 1);
  if (in.netscape) add(g, {L"bNcache", L"bNAddbarpaghis", L"bNcookies"}, 1);
  if (in.opera) add(g, {L"bOcache", L"bOhisofvissit", L"bOHistypaddbar", L"bOcookies"}, 1);
  // Four items start on and seven off. All eleven share one group of the scan, which runs as soon
  // as one of them is on.
  if (in.firefox) {
    add(g, {L"bFBrohis", L"bFcache", L"bFcookies", L"efirefoxsession"}, 1);
    add(g,
        {L"efirefoxtestpiloterrorlog", L"efirefoxmaintenanceservice", L"efirefoxinstalllogff", L"efirefoxfirefoxupdate",
         L"efirefoxdumpfiles", L"efirefoxcrashreportff", L"efirefoxbookmarkbackup"},
        0);
  }
  if (in.aolExplorer) add(g, {L"bAAddbar", L"bAIntcachefol", L"bAHistory", L"bAAcqcookies"}, 1);
  if (in.chrome) {
    add(g, {L"googlechrome_Cache", L"googlechrome_Cookies", L"googlechrome_History", L"googlechrome_VisitedLinks"}, 1);
    add(g, {L"gchromeoptdatabases"}, 0);
  }
  if (in.safari) add(g, {L"Safari_Cookies", L"Safari_InternetCacheFolder", L"Safari_InternetHistory"}, 1);
  if (in.maxthon) add(g, {L"maxthon_TempIntFileFolder", L"maxthon_HistoryVS", L"maxthon_Cookies"}, 1);
  // Depends on no installed product; with every product flag off the group still has 4 + 1 = 5
  // entries.
  add(g, {L"adobeflashplayer"}, 0);
  return g;
}

OptionGroup junkGroup(int windowsMajor) {
  OptionGroup g{L"Section2", {}};
  addPairs(g, {{L"jfTempFile", 1}, {L"jfReportLogFile", 1}, {L"jfThumbnail", 0}});
  // Below 6 means older than Windows Vista. Version 5 gives 3 + 1 + 7 = 11 entries, version 10
  // leaves this one out and gives 10.
  if (windowsMajor < 6) add(g, {L"jfHotFix"}, 0);
  addPairs(g, {{L"jfoldprefach", 0},
               {L"jfrecentprgdocset", 0},
               {L"jflogfileactive", 1},
               {L"jfdotnet", 1},
               {L"jfwpffont", 0},
               {L"jfbackupcopiewin", 0},
               {L"jfdownloadprgfile", 0}});
  return g;
}

OptionGroup windowsGroup(int windowsMajor) {
  OptionGroup g{L"Section3", {}};
  add(g, {L"wDochis"}, 1);
  // Item 1 before Vista, item 104 from version 6 on, so the group has 18 entries either way.
  add(g, {windowsMajor < 6 ? L"wFindseahis" : L"winsys_searchautocomplete"}, 0);
  addPairs(g, {{L"wFlushrecyclebin", 0},
               {L"wRuncmdhis", 1},
               {L"wComdiahis", 0},
               {L"wMspanrecfillis", 1},
               {L"wWorrecfillis", 1},
               {L"winsys_otherexplorermrus", 1},
               {L"winsys_taskbarjumplists", 1},
               {L"winsys_networkpasswords", 0},
               {L"winsys_clipboard", 1},
               {L"winsys_memorydumps", 1},
               {L"winsys_chkdskfilefragments", 1},
               {L"winsys_windowslogfiles", 1},
               {L"winsys_winerrorreporting", 0},
               {L"winsys_dnscache", 0},
               {L"winsys_startmenushortcuts", 0},
               {L"winsys_desktopshortcuts", 0}});
  return g;
}

struct OfficeBlock {
  const wchar_t* name;
  Keys keys;
};

// The key lists only point to their arrays, which live as long as this table because they are
// written directly in its initializer; a block filled from a local list would be left dangling.
// The keys must match the item table letter for letter, "msofficeothertool_200" (item 147)
// included.
const OfficeBlock kOfficeBlocks[] = {
    {L"MS Office 2007",
     {L"mso07MS_Access", L"mso07MS_Excel", L"mso07MS_PowerPoint", L"mso07MS_Word", L"mso07MS_RecentFolder",
      L"msofficeothertool_2007"}},
    {L"MS Office 2003",
     {L"mSword03", L"mSaccess03", L"mSexcel03", L"mSpwp03", L"mSfropag03", L"msoffice_Win2003_RecentFolder",
      L"msofficeothertool_2003"}},
    {L"MS Office XP",
     {L"mSwordxp", L"mSaccessxp", L"mSexcelxp", L"mSpwpxp", L"mSfropagxp", L"msoffice_WinXP_RecentFolder",
      L"msofficeothertool_xp"}},
    {L"MS Office 2000",
     {L"mSword00", L"mSaccess00", L"mSexcel00", L"mSpwp00", L"mSfropag00", L"msoffice_Win2000_RecentFolder",
      L"msofficeothertool_200"}},
    {L"MS Office 97",
     {L"mSword97", L"mSaccess97", L"mSexcel97", L"mSpwp97", L"msoffice_Win97_RecentFolder", L"msofficeothertool_97"}},
    {L"MS Office 2010",
     {L"mso2010MS_Access", L"mso2010MS_Excel", L"mso2010MS_PowerPoint", L"mso2010MS_Word", L"mso2010MS_RecentFolder",
      L"msofficeothertool_2010"}},
    {L"MS Office 2013",
     {L"mso2013MS_Access", L"mso2013MS_Excel", L"mso2013MS_PowerPoint", L"mso2013MS_Word", L"mso2013MS_RecentFolder",
      L"msofficeothertool_2013"}},
};

OptionGroup applicationsGroup(const InstalledValues& in) {
  OptionGroup g{L"Section4", {}};
  // The whole name has to match, without regard to case. The names differ, so at most one block is
  // added; an empty or unlisted name adds none.
  for (const OfficeBlock& block : kOfficeBlocks)
    if (plat::equalsNoCase(block.name, in.officeVersionName)) add(g, block.keys, 1);
  // Added whether or not the programs are installed. Items 124 and 134, which the scan passes
  // over, get no default.
  addPairs(g, {{L"app_prg_acrobatdistiller", 1},
               {L"app_prg_adobeacrobat", 1},
               {L"app_prg_adobephotoshopcss", 0},
               {L"app_prg_msofficepicturemanager", 1},
               {L"app_prg_skype", 1},
               {L"app_prg_utorrent", 1},
               {L"app_prg_microsoftsilverlight", 1},
               {L"app_prg_windowsmediacenter", 1},
               {L"app_prg_windowsmediaplayer", 1},
               {L"app_prg_adobeair", 0},
               {L"app_prg_malwarebytesantimalware", 0},
               {L"app_prg_windowsdefender", 1},
               {L"app_prg_winrar", 1},
               {L"app_prg_gameexplorer", 0},
               {L"app_prg_msmanagementconsole", 1},
               {L"app_prg_mssearch", 1},
               {L"app_prg_regedit", 1},
               {L"app_prg_remotedesktop", 1}});
  if (in.yahooMessenger) add(g, {L"iMycache", L"iMychavoihis"}, 0);
  if (in.aim) add(g, {L"iMaolchahis", L"iMaolrecscrname"}, 0);
  if (in.msnMessenger) add(g, {L"iMmsnchalogrecfil"}, 0);
  return g;
}

}  // namespace

bool CheckFirstRun() {
  RegistryKey root(plat::HiveId::CurrentUser, kKeyRead);
  if (!root.Open(optionsRoot(), false)) return true;
  std::vector<std::wstring> names;
  // A key that cannot be enumerated counts as a first start, just like one without values.
  return !root.EnumerateOptionValues(names) || names.empty();
}

std::vector<OptionGroup> DefaultOptionGroups(const InstalledValues& installed, int windowsMajor) {
  return {internetGroup(installed), junkGroup(windowsMajor), windowsGroup(windowsMajor),
          applicationsGroup(installed)};
}

// With no optional product, no listed Office and version 10 there are 5 + 10 + 18 + 18 = 51
// entries, hence 102 writes.
void BuildOptionList(CPPGlobalFunction& store, const InstalledValues& installed, int windowsMajor) {
  const std::vector<OptionGroup> groups = DefaultOptionGroups(installed, windowsMajor);
  for (const OptionGroup& group : groups)
    for (const OptionDefault& entry : group.entries) store.WriteOptionDword(group.section, entry.key, entry.value);
  // This section is written last: a run that stops during the first loop leaves it without values,
  // so the next start still counts as the first.
  for (const OptionGroup& group : groups)
    for (const OptionDefault& entry : group.entries) store.WriteOptionDword(kOptionsSection, entry.key, entry.value);
}

void ClearFirstRunMarker() {
  RegistryKey root(plat::HiveId::CurrentUser);
  if (root.Open(optionsRoot(), false)) root.SetValue(L"StartAppli_FirstTime", plat::RegValue::Dword(0));
}

}  // namespace tydra
