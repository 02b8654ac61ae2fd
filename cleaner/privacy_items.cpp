/*
 * Holds the fixed table that ties each item number to its option key, display text and category,
 * and answers lookups by number. FindItem is the one place that checks the range and touches the
 * table; GetItemCategory goes through it and turns a missing row into category 0. The table is
 * constant and filled at compile time, so both lookups need no setup and may be called in any
 * order and from any thread.
 */
#include "cleaner/privacy_items.h"

#include <array>
#include <cstddef>

namespace tydra {
namespace {

// A row's position is its id; the number behind it is only a reading aid. The scan passes name
// items by these numbers, so a row put in the middle would shift every later item onto the wrong
// option: new rows go at the end, together with a higher kItemCount. Too many rows do not compile,
// but too few do, and leave rows with null keys at the end. Categories do not follow id ranges: 43
// has 8, 44 has 1 and 51 has 8 again. Display keys repeat (IDS_COOKIES stands in rows 9 and 13,
// among others), so only the option key tells items apart.
constexpr std::array<PrivacyItemRow, kItemCount> kItems{{
    {L"wDochis", L"IDS_DOCUMENT_HISTORY", 4},  // 0
    {L"wFindseahis", L"IDS_FIND_SEARCH_HISTORY", 4},  // 1
    {L"wFlushrecyclebin", L"IDS_FLUSH_RECYCLE_BIN", 4},  // 2
    {L"wRuncmdhis", L"IDS_RUN_COMMAND_HISTORY", 4},  // 3
    {L"wComdiahis", L"IDS_COMMON_DIALOG_HISTORY", 4},  // 4
    {L"wMspanrecfillis", L"IDS_PAINT_RECENT_FILES", 4},  // 5
    {L"wWorrecfillis", L"IDS_WORDPAD_RECENT_FILES", 4},  // 6
    {L"bIeTemintfilfol", L"IDS_TEMP_INTERNET_FILES_FOLDER", 1},  // 7
    {L"bIeHisofVissites", L"IDS_HISTORY_OF_VISITED_SITES", 1},  // 8
    {L"bIecookies", L"IDS_COOKIES", 1},  // 9
    {L"bIeAddbarhis", L"IDS_ADDRESS_BAR_HISTORY", 1},  // 10
    {L"bNcache", L"IDS_CACHE", 1},  // 11
    {L"bNAddbarpaghis", L"IDS_ADDRESS_BAR_PAGE_HISTORY", 1},  // 12
    {L"bNcookies", L"IDS_COOKIES", 1},  // 13
    {L"bOcache", L"IDS_CACHE", 1},  // 14
    {L"bOhisofvissit", L"IDS_HISTORY_OF_VISITED_SITES", 1},  // 15
    {L"bOHistypaddbar", L"IDS_TYPED_ADDRESS_HISTORY", 1},  // 16
    {L"bOcookies", L"IDS_COOKIES", 1},  // 17
    {L"bFBrohis", L"IDS_BROWSING_HISTORY", 1},  // 18
    {L"bFcache", L"IDS_CACHE", 1},  // 19
    {L"bFcookies", L"IDS_COOKIES", 1},  // 20
    {L"bAAddbar", L"IDS_ADDRESS_BAR_HISTORY", 1},  // 21
    {L"bAIntcachefol", L"IDS_INTERNET_CACHE_FOLDER", 1},  // 22
    {L"bAHistory", L"IDS_HISTORY_OF_VISITED_SITES", 1},  // 23
    {L"bAAcqcookies", L"IDS_COOKIES", 1},  // 24
    {L"mSword03", L"IDS_WORD_2003", 8},  // 25
    {L"mSaccess03", L"IDS_ACCESS_2003", 8},  // 26
    {L"mSexcel03", L"IDS_EXCEL_2003", 8},  // 27
    {L"mSpwp03", L"IDS_POWERPOINT_2003", 8},  // 28
    {L"mSfropag03", L"IDS_FRONTPAGE_2003", 8},  // 29
    {L"mSwordxp", L"IDS_WORD_XP", 8},  // 30
    {L"mSaccessxp", L"IDS_ACCESS_XP", 8},  // 31
    {L"mSexcelxp", L"IDS_EXCEL_XP", 8},  // 32
    {L"mSpwpxp", L"IDS_POWERPOINT_XP", 8},  // 33
    {L"mSfropagxp", L"IDS_FRONTPAGE_XP", 8},  // 34
    {L"mSword00", L"IDS_WORD_2000", 8},  // 35
    {L"mSaccess00", L"IDS_ACCESS_2000", 8},  // 36
    {L"mSexcel00", L"IDS_EXCEL_2000", 8},  // 37
    {L"mSpwp00", L"IDS_POWERPOINT_2000", 8},  // 38
    {L"mSfropag00", L"IDS_FRONTPAGE_2000", 8},  // 39
    {L"mSword97", L"IDS_WORD_97", 8},  // 40
    {L"mSaccess97", L"IDS_ACCESS_97", 8},  // 41
    {L"mSexcel97", L"IDS_EXCEL_97", 8},  // 42
    {L"mSpwp97", L"IDS_POWERPOINT_97", 8},  // 43
    {L"googlechrome_Cache", L"IDS_GC_CACHE", 1},  // 44
    {L"googlechrome_Cookies", L"IDS_GC_COOKIES", 1},  // 45
    {L"googlechrome_History", L"IDS_GC_HISTORY", 1},  // 46
    {L"googlechrome_VisitedLinks", L"IDS_GC_VISITED_LINKS", 1},  // 47
    {L"Safari_Cookies", L"IDS_SAFARI_COOKIES", 1},  // 48
    {L"Safari_InternetCacheFolder", L"IDS_SAFARI_CACHE_FOLDER", 1},  // 49
    {L"Safari_InternetHistory", L"IDS_SAFARI_HISTORY", 1},  // 50
    {L"mso07MS_Access", L"IDS_ACCESS_2007", 8},  // 51
    {L"mso07MS_Excel", L"IDS_EXCEL_2007", 8},  // 52
    {L"mso07MS_PowerPoint", L"IDS_POWERPOINT_2007", 8},  // 53
    {L"mso07MS_Word", L"IDS_WORD_2007", 8},  // 54
    {L"mso07MS_RecentFolder", L"IDS_OFFICE_2007_RECENT_FOLDER", 8},  // 55
    {L"ie8_TempIntFileFolder", L"IDS_TEMP_INTERNET_FILES_FOLDER", 1},  // 56
    {L"ie8_HistoryVS", L"IDS_HISTORY_OF_VISITED_SITES", 1},  // 57
    {L"ie8_Cookies", L"IDS_COOKIES", 1},  // 58
    {L"ie8_AddBarHistory", L"IDS_ADDRESS_BAR_HISTORY", 1},  // 59
    {L"maxthon_TempIntFileFolder", L"IDS_TEMP_INTERNET_FILES_FOLDER", 1},  // 60
    {L"maxthon_HistoryVS", L"IDS_HISTORY_OF_VISITED_SITES", 1},  // 61
    {L"maxthon_Cookies", L"IDS_COOKIES", 1},  // 62
    {L"msoffice_Win2003_RecentFolder", L"IDS_OFFICE_RECENT_FOLDER", 8},  // 63
    {L"msoffice_WinXP_RecentFolder", L"IDS_OFFICE_RECENT_FOLDER", 8},  // 64
    {L"msoffice_Win2000_RecentFolder", L"IDS_OFFICE_RECENT_FOLDER", 8},  // 65
    {L"msoffice_Win97_RecentFolder", L"IDS_OFFICE_RECENT_FOLDER", 8},  // 66
    {L"mso2010MS_Access", L"IDS_ACCESS_2010", 8},  // 67
    {L"mso2010MS_Excel", L"IDS_EXCEL_2010", 8},  // 68
    {L"mso2010MS_PowerPoint", L"IDS_POWERPOINT_2010", 8},  // 69
    {L"mso2010MS_Word", L"IDS_WORD_2010", 8},  // 70
    {L"mso2010MS_RecentFolder", L"IDS_OFFICE_2010_RECENT_FOLDER", 8},  // 71
    {L"mso2013MS_Access", L"IDS_ACCESS_2013", 8},  // 72
    {L"mso2013MS_Excel", L"IDS_EXCEL_2013", 8},  // 73
    {L"mso2013MS_PowerPoint", L"IDS_POWERPOINT_2013", 8},  // 74
    {L"mso2013MS_Word", L"IDS_WORD_2013", 8},  // 75
    {L"mso2013MS_RecentFolder", L"IDS_OFFICE_2013_RECENT_FOLDER", 8},  // 76
    {L"jfTempFile", L"IDS_TREE_JF_TEMPF", 2},  // 77
    {L"jfJunkF", L"IDS_TREE_JF_JUNKF", 2},  // 78
    {L"jfEmptyFolder", L"IDS_TREE_JF_EMPTY_FOLDER", 2},  // 79
    {L"jfRecyclebin", L"IDS_TREE_JF_RECYCLE_BIN", 0},  // 80
    {L"jfReportLogFile", L"IDS_TREE_JF_REPORT_LOG_FILES", 2},  // 81
    {L"jfThumbnail", L"IDS_TREE_JF_THUMBNAILS", 2},  // 82
    {L"jfHotFix", L"IDS_TREE_JF_HOTFIX", 2},  // 83
    {L"jfoldprefach", L"IDS_TREE_JF_OLD_PREFETCH", 2},  // 84
    {L"efirefoxsession", L"IDS_FF_SESSION", 1},  // 85
    {L"efirefoxtestpiloterrorlog", L"IDS_FF_TESTPILOT_ERROR_LOG", 1},  // 86
    {L"efirefoxmaintenanceservice", L"IDS_FF_MAINTENANCE_SERVICE", 1},  // 87
    {L"efirefoxinstalllogff", L"IDS_FF_INSTALL_LOG", 1},  // 88
    {L"efirefoxfirefoxupdate", L"IDS_FF_UPDATE", 1},  // 89
    {L"efirefoxdumpfiles", L"IDS_FF_DUMP_FILES", 1},  // 90
    {L"efirefoxcrashreportff", L"IDS_FF_CRASH_REPORTS", 1},  // 91
    {L"efirefoxbookmarkbackup", L"IDS_FF_BOOKMARK_BACKUPS", 1},  // 92
    {L"gchromeoptdatabases", L"IDS_GC_OPTIONAL_DATABASES", 1},  // 93
    {L"adobeflashplayer", L"IDS_ADOBE_FLASH_PLAYER", 1},  // 94
    {L"jfrecentprgdocset", L"IDS_TREE_JF_RECENT_PROGRAM_DOCS", 2},  // 95
    {L"jflogfileactive", L"IDS_TREE_JF_ACTIVE_LOG_FILES", 2},  // 96
    {L"jfcaches", L"IDS_TREE_JF_CACHES", 0},  // 97
    {L"jfdotnet", L"IDS_TREE_JF_DOTNET", 2},  // 98
    {L"jfwpffont", L"IDS_TREE_JF_WPF_FONT_CACHE", 2},  // 99
    {L"jfbackupcopiewin", L"IDS_TREE_JF_WINDOWS_BACKUP_COPIES", 2},  // 100
    {L"jfdownloadprgfile", L"IDS_TREE_JF_DOWNLOADED_PROGRAM_FILES", 2},  // 101
    {L"jftempinternetfile", L"IDS_TREE_JF_TEMP_INTERNET_FILES", 0},  // 102
    {L"jfofflinewebpage", L"IDS_TREE_JF_OFFLINE_WEB_PAGES", 0},  // 103
    {L"winsys_searchautocomplete", L"IDS_WINSYS_SEARCHAUTOCOMPLETE", 4},  // 104
    {L"winsys_otherexplorermrus", L"IDS_WINSYS_OTHEREXPLORERMRUS", 4},  // 105
    {L"winsys_thumbnailcache", L"IDS_WINSYS_THUMBNAILCACHE", 4},  // 106
    {L"winsys_taskbarjumplists", L"IDS_WINSYS_TASKBARJUMPLISTS", 4},  // 107
    {L"winsys_networkpasswords", L"IDS_WINSYS_NETWORKPASSWORDS", 4},  // 108
    {L"winsys_clipboard", L"IDS_WINSYS_CLIPBOARD", 4},  // 109
    {L"winsys_memorydumps", L"IDS_WINSYS_MEMORYDUMPS", 4},  // 110
    {L"winsys_chkdskfilefragments", L"IDS_WINSYS_CHKDSKFILEFRAGMENTS", 4},  // 111
    {L"winsys_windowslogfiles", L"IDS_WINSYS_WINDOWSLOGFILES", 4},  // 112
    {L"winsys_winerrorreporting", L"IDS_WINSYS_WINERRORREPORTING", 4},  // 113
    {L"winsys_dnscache", L"IDS_WINSYS_DNSCACHE", 4},  // 114
    {L"winsys_fontcache", L"IDS_WINSYS_FONTCACHE", 4},  // 115
    {L"winsys_startmenushortcuts", L"IDS_WINSYS_STARTMENUSHORTCUTS", 4},  // 116
    {L"winsys_desktopshortcuts", L"IDS_WINSYS_DESKTOPSHORTCUTS", 4},  // 117
    {L"app_prg_acrobatdistiller", L"IDS_APP_PRG_ACROBATDISTILLER", 8},  // 118
    {L"app_prg_adobeacrobat", L"IDS_APP_PRG_ADOBEACROBAT", 8},  // 119
    {L"app_prg_adobephotoshopcss", L"IDS_APP_PRG_ADOBEPHOTOSHOPCSS", 8},  // 120
    {L"app_prg_msofficepicturemanager", L"IDS_APP_PRG_MSOFFICEPICTUREMANAGER", 8},  // 121
    {L"app_prg_skype", L"IDS_APP_PRG_SKYPE", 8},  // 122
    {L"app_prg_utorrent", L"IDS_APP_PRG_UTORRENT", 8},  // 123
    {L"app_prg_adobeflashplayer", L"IDS_APP_PRG_ADOBEFLASHPLAYER", 8},  // 124
    {L"app_prg_microsoftsilverlight", L"IDS_APP_PRG_MICROSOFTSILVERLIGHT", 8},  // 125
    {L"app_prg_windowsmediacenter", L"IDS_APP_PRG_WINDOWSMEDIACENTER", 8},  // 126
    {L"app_prg_windowsmediaplayer", L"IDS_APP_PRG_WINDOWSMEDIAPLAYER", 8},  // 127
    {L"app_prg_adobeair", L"IDS_APP_PRG_ADOBEAIR", 8},  // 128
    {L"app_prg_malwarebytesantimalware", L"IDS_APP_PRG_MALWAREBYTESANTIMALWARE", 8},  // 129
    {L"app_prg_windowsdefender", L"IDS_APP_PRG_WINDOWSDEFENDER", 8},  // 130
    {L"app_prg_winrar", L"IDS_APP_PRG_WINRAR", 8},  // 131
    {L"app_prg_gameexplorer", L"IDS_APP_PRG_GAMEEXPLORER", 8},  // 132
    {L"app_prg_msmanagementconsole", L"IDS_APP_PRG_MSMANAGEMENTCONSOLE", 8},  // 133
    {L"app_prg_mspaint", L"IDS_APP_PRG_MSPAINT", 8},  // 134
    {L"app_prg_mssearch", L"IDS_APP_PRG_MSSEARCH", 8},  // 135
    {L"app_prg_regedit", L"IDS_APP_PRG_REGEDIT", 8},  // 136
    {L"app_prg_remotedesktop", L"IDS_APP_PRG_REMOTEDESKTOP", 8},  // 137
    {L"iMycache", L"IDS_CACHE", 8},  // 138
    {L"iMychavoihis", L"IDS_IM_CHAT_VOICE_HISTORY", 8},  // 139
    {L"iMaolchahis", L"IDS_IM_AOL_CHAT_HISTORY", 8},  // 140
    {L"iMaolrecscrname", L"IDS_IM_AOL_RECENT_SCREEN_NAMES", 8},  // 141
    {L"iMmsnchalogrecfil", L"IDS_IM_MSN_CHAT_LOGS", 8},  // 142
    {L"jfinclude_file_folder", L"IDS_JFINCLUDE_FILE_FOLDER", 2},  // 143
    {L"msofficeothertool_2007", L"IDS_OFFICE_OTHER_TOOLS_2007", 8},  // 144
    {L"msofficeothertool_2003", L"IDS_OFFICE_OTHER_TOOLS_2003", 8},  // 145
    {L"msofficeothertool_xp", L"IDS_OFFICE_OTHER_TOOLS_XP", 8},  // 146
    {L"msofficeothertool_200", L"IDS_OFFICE_OTHER_TOOLS_2000", 8},  // 147
    {L"msofficeothertool_97", L"IDS_OFFICE_OTHER_TOOLS_97", 8},  // 148
    {L"msofficeothertool_2010", L"IDS_OFFICE_OTHER_TOOLS_2010", 8},  // 149
    {L"msofficeothertool_2013", L"IDS_OFFICE_OTHER_TOOLS_2013", 8},  // 150
}};

}  // namespace

// The returned pointer leads into the constant table: it stays valid for the whole run, the caller
// must not free it, and the same id gives the same address each time. Callers have to test for
// null before they read a key, as GetItemCategory does.
const PrivacyItemRow* FindItem(int id) {
  // Both bounds are tested before the cast, and the order matters: -1 turned into size_t would
  // become a huge index, and the array's operator[] does not check it. Id 150 gives the last row,
  // 151 and -1 give null.
  return id >= 0 && id < kItemCount ? &kItems[static_cast<size_t>(id)] : nullptr;
}

// The answer 0 has two meanings: the id is out of range, or the row itself has no category, as
// with items 80, 97, 102 and 103. A caller that must tell them apart asks FindItem, which returns
// a row for 80 but null for 151. The other rows give a single bit, 1, 2, 4 or 8, the same numbers
// ScanCategory takes.
int GetItemCategory(int id) {
  const PrivacyItemRow* row = FindItem(id);
  // Item 94 gives 1 from its row; 151 has no row and gives 0, so no caller needs a range check of
  // its own.
  return row ? row->category : 0;
}

}  // namespace tydra
