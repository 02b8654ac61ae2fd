// The Windows trace items: Explorer's and DirectX's most-recently-used
// lists, jump lists, stored FTP accounts, the clipboard, memory dumps,
// chkdsk fragments, Windows log files and error reports. The DNS resolver
// cache (114) does not exist in a machine root: that item has no scanner and
// finds nothing.
#include <string>

#include "cleaner/cleaner_log.h"
#include "cleaner/global_function.h"
#include "cleaner/items/item_scanners.h"
#include "cleaner/language.h"
#include "platform/clipboard.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tydra {
namespace {

constexpr plat::HiveId kUser = plat::HiveId::CurrentUser;
constexpr plat::HiveId kMachine = plat::HiveId::LocalMachine;

void scanOtherExplorerMrus(CPPGlobalFunction& store, int id) {
  const std::wstring explorer = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";
  for (const wchar_t* key : {L"ComDlg32", L"FindComputerMRU", L"PrnPortsMRU", L"Map Network Drive MRU",
                             L"ComputerDescriptions", L"Wallpaper\\MRU", L"TypedPaths"})
    store.ScanRegistryValues(kUser, explorer + key, id);
  const wchar_t* direct3d = L"Software\\Microsoft\\Direct3D\\MostRecentApplication";
  store.AddRegistryValueIfExists(kMachine, direct3d, L"Name", id);
  store.AddRegistryValueIfExists(kUser, direct3d, L"Name", id);
  store.ScanRegistryValues(kUser, L"Software\\Microsoft\\DirectDraw\\MostRecentApplication", id);
  for (const wchar_t* name : {L"Id", L"Name"})
    store.AddRegistryValueIfExists(kUser, L"Software\\Microsoft\\DirectInput\\MostRecentApplication", name, id);
}

void scanJumpLists(CPPGlobalFunction& store, int id) {
  store.ScanFolder(PathUnder(store.folders().roaming, L"\\Microsoft\\Windows\\Recent\\AutomaticDestinations"), 0, 0, id);
}

void scanFtpAccounts(CPPGlobalFunction& store, int id) {
  store.ScanRegistryValues(kUser, L"Software\\Microsoft\\Ftp\\Accounts", id);
  store.ScanRegistryKey(kUser, L"Software\\Microsoft\\Ftp\\Accounts", 0, id);
}

// The clipboard of the display the program runs on, which Windows programs
// under Wine share: one result when more than one format holds data. Without
// a display (or with one that does not answer) it finds nothing, and the
// log says why.
void scanClipboard(CPPGlobalFunction& store, int id) {
  const plat::ClipboardFormats formats = plat::CurrentClipboard().Formats();
  if (formats.status != plat::ClipboardStatus::kRead) {
    WriteLog(L"Clipboard not read: " + plat::fromUtf8(formats.reason));
    return;
  }
  if (formats.count > 1)
    store.AddItem(kFileItem, id, ClipboardDataText(), L"", plat::HiveId::CurrentUser, 0, false, 0, L"");
}

void scanMemoryDumps(CPPGlobalFunction& store, int id) {
  const BaseFolders& f = store.folders();
  AddExistingFile(store, PathUnder(f.windows, L"\\memory.dmp"), id);
  store.ScanFolderByNameAndExtension(PathUnder(f.windows, L"\\MiniDump"), L"*", L".dmp", 1, id);
  store.ScanFolderByNameAndExtension(PathUnder(f.local, L"\\CrashDumps"), L"*", L".dmp", 1, id);
}

// The files chkdsk saved in the root of the Windows folder's drive
// ("FILE0000.CHK"). The drive root itself is never a walk's root, so its
// entries are looked at one by one.
void scanChkdskFragments(CPPGlobalFunction& store, int id) {
  const std::wstring& windows = store.folders().windows;
  if (windows.size() < 2 || windows[1] != L':') return;
  const std::wstring drive = windows.substr(0, 2) + L"\\";
  for (const plat::DirEntry& entry : plat::ListDirectory(drive)) {
    if (store.scanCancelled()) return;
    const std::wstring name = plat::foldCase(entry.name);
    if (entry.isDirectory || entry.isLink || !name.ends_with(L".chk") || name.find(L"file") == std::wstring::npos)
      continue;
    store.AddFileIfExists(drive + entry.name, id);
  }
}

void scanWindowsLogFiles(CPPGlobalFunction& store, int id) {
  const BaseFolders& f = store.folders();
  const std::wstring& w = f.windows;
  auto walk = [&](const std::wstring& folder, const wchar_t* extension) {
    store.ScanFolderByNameAndExtension(folder, L"*", extension, 1, id);
  };
  walk(w, L".log");
  walk(w, L".bak");
  store.ScanFolderByNameAndExtension(w, L"*", L"log.txt", 0, id);
  store.ScanFolderByExtension(PathUnder(w, L"\\Microsoft.NET"), {L".log"}, 1, L"", id);
  for (const wchar_t* file : {L"\\inf\\setupapi.app.log", L"\\inf\\setupapi.dev.log",
                              L"\\Panther\\UnattendGC\\setupact.log", L"\\Panther\\UnattendGC\\setuperr.log",
                              L"\\Panther\\setupact.log", L"\\Panther\\setuperr.log"})
    AddExistingFile(store, PathUnder(w, file), id);
  walk(PathUnder(w, L"\\ModemLogs"), L".txt");
  AddExistingFile(store, PathUnder(w, L"\\Performance\\WinSAT\\winsat.log"), id);
  walk(PathUnder(w, L"\\Debug"), L".log");
  walk(PathUnder(w, L"\\Debug\\UserMode"), L".log");
  walk(PathUnder(w, L"\\Debug\\UserMode"), L".bak");
  // The task scheduler's log, unless the scheduler keeps it open (read-only
  // is how a held file shows in a machine root).
  const std::wstring schedule = PathUnder(w, L"\\SchedLgU.txt");
  const auto info = schedule.empty() ? std::nullopt : plat::GetFileInfo(schedule);
  if (info && !info->isDirectory && !info->readOnly) store.AddFileIfExists(schedule, id);
  walk(PathUnder(w, L"\\security\\logs"), L".log");
  walk(PathUnder(w, L"\\security\\logs"), L".old");
  walk(PathUnder(w, L"\\SoftwareDistribution"), L".log");
  for (const std::wstring& root :
       {PathUnder(w, L"\\Logs"), PathUnder(w, L"\\ServiceProfiles\\LocalService\\AppData"),
        PathUnder(w, L"\\ServiceProfiles\\NetworkService\\AppData"), PathUnder(f.local, L"\\Microsoft\\Windows"),
        PathUnder(f.roaming, L"\\Microsoft\\Windows")})
    store.ScanFolderByExtension(root, {L".log"}, 1, L"", id);
  walk(PathUnder(f.local, L"\\MigWiz"), L".log");
  walk(PathUnder(f.local, L"\\MigWiz"), L".xml");
  walk(PathUnder(f.commonAppData, L"\\Microsoft\\Dr Watson"), L".log");
  walk(PathUnder(f.commonAppData, L"\\Microsoft\\Dr Watson"), L".dmp");
}

void scanErrorReports(CPPGlobalFunction& store, int id) {
  const BaseFolders& f = store.folders();
  for (const std::wstring& base : {f.commonAppData, f.local})
    for (const wchar_t* folder : {L"\\Microsoft\\Windows\\WER\\ReportArchive", L"\\Microsoft\\Windows\\WER\\ReportQueue"})
      store.ScanFolderByExtension(PathUnder(base, folder), {L".*"}, 1, L"", id);
  store.ScanFolder(PathUnder(f.local, L"\\ElevatedDiagnostics"), 0, 0, id);
  const wchar_t* debug = L"Software\\Microsoft\\Windows\\Windows Error Reporting\\Debug";
  store.AddRegistryValueIfExists(kUser, debug, L"StoreLocation", id);
  store.AddRegistryValueIfExists(kMachine, debug, L"StoreLocation", id);
}

}  // namespace

std::wstring ClipboardDataText() {
  constexpr wchar_t kKey[] = L"IDS_FIND_CLIPBOARDDATA";
  const std::wstring text = GetLanguageString(kKey);
  return text.empty() ? kKey : text;
}

void InstallWindowsTraceItemScanners(CPPGlobalFunction& store) {
  store.SetScanner(105, &scanOtherExplorerMrus);
  store.SetScanner(107, &scanJumpLists);
  store.SetScanner(108, &scanFtpAccounts);
  store.SetScanner(109, &scanClipboard);
  store.SetScanner(110, &scanMemoryDumps);
  store.SetScanner(111, &scanChkdskFragments);
  store.SetScanner(112, &scanWindowsLogFiles);
  store.SetScanner(113, &scanErrorReports);
}

}  // namespace tydra
