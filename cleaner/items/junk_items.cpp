// The junk-file items: temporary files, report and log files, thumbnail
// caches, hotfix uninstall folders, old prefetch data, empty desktop files,
// activity logs, the .NET setup cache, font caches, Defender definition
// backups and downloaded program files. A base folder the machine lacks
// (empty) skips every path built on it.
#include <cwchar>
#include <string>
#include <vector>

#include "cleaner/global_function.h"
#include "cleaner/items/item_scanners.h"
#include "cleaner/system_helpers.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/special_folders.h"
#include "platform/text.h"

namespace tydra {
namespace {

// base + rest, or empty when the base folder is unknown.
std::wstring under(const std::wstring& base, const std::wstring& rest) { return base.empty() ? base : base + rest; }

// Every name-and-extension walk of the junk files goes through here.
void ScanFilesByNameAndExtension(CPPGlobalFunction& store, const std::wstring& folder, const std::wstring& namePart,
                                 const std::wstring& extension, int exact, int id) {
  store.ScanFolderByNameAndExtension(folder, namePart, extension, exact, id);
}

// Gives names, not full paths, so callers join them to the folder again. An unknown folder gives
// an empty list, which lets callers build folder + name without testing the base themselves. Links
// are left out, so that no walk is led outside the folder through one.
std::vector<std::wstring> subFolderNames(const std::wstring& folder) {
  std::vector<std::wstring> names;
  if (folder.empty()) return names;
  for (const plat::DirEntry& entry : plat::ListDirectory(folder))
    if (entry.isDirectory && !entry.isLink) names.push_back(entry.name);
  return names;
}

void scanTemporaryFiles(CPPGlobalFunction& store, int id) {
  const BaseFolders& f = store.folders();
  store.ScanFolderByExtension(f.temp, {L".*"}, 1, L"", id);
  store.ScanFolderByExtension(under(f.windows, L"\\temp"), {L".*"}, 1, L"", id);
}

// The WMI log folder from the registry, accepted only strictly below the
// Windows folder: an empty, rooted or outside value must never make the whole
// Windows folder or a drive "report and log files".
std::wstring wmiLogFolder(const std::wstring& windows) {
  // The value may name the folder through an environment variable and end in backslashes.
  // "%SystemRoot%\System32\wbem\Logs\" with C:\Windows as the Windows folder gives
  // C:\Windows\System32\wbem\Logs, which passes the test at the end.
  const auto value = plat::Root().registry().QueryValue(plat::HiveId::LocalMachine, L"SOFTWARE\\Microsoft\\WBEM\\CIMOM",
                                                        L"Logging Directory");
  const auto text = value ? value->asString() : std::nullopt;
  if (!text || windows.empty()) return {};
  std::wstring folder = plat::ExpandEnvironmentStrings(*text);
  const std::wstring marker = L"%systemroot%";
  // A marker that the expansion left in place is filled in from the store's Windows folder. The
  // search runs on a folded copy, so upper and lower case both match, and the position found is
  // then used on the original text.
  if (const size_t at = plat::foldCase(folder).find(marker); at != std::wstring::npos)
    folder.replace(at, marker.size(), windows);
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  // The backslash belongs to the prefix: without it C:\WindowsOld would pass as lying below
  // C:\Windows.
  const std::wstring prefix = plat::foldCase(windows + L"\\");
  const std::wstring lower = plat::foldCase(folder);
  // Longer than the prefix means that something follows it; C:\Windows itself, 10 characters
  // against the prefix's 11, is refused. A path with "\.." is refused as well, since
  // C:\Windows\..\Data starts with the prefix yet leads out of the folder.
  return lower.size() > prefix.size() && lower.rfind(prefix, 0) == 0 && lower.find(L"\\..") == std::wstring::npos
             ? folder
             : std::wstring();
}

void scanReportAndLogFiles(CPPGlobalFunction& store, int id) {
  const BaseFolders& f = store.folders();
  // The imaging tools keep their catalogues (the user's ratings and
  // keywords) there: only their log files are junk.
  store.ScanFolderByExtension(under(f.roaming, L"\\ACD Systems\\Catalogs"), {L".log"}, 1, L"", id);
  store.ScanFolderByExtension(under(f.local, L"\\Google\\Picasa2\\db2"), {L".log"}, 1, L"", id);
  // Major version 6 is Vista; the Dr Watson folders are looked at only on older systems.
  if (GetOsMajorVersion() < 6) {
    store.ScanFolder(under(f.roaming, L"\\Microsoft\\Dr Watson"), 0, 0, id);
    store.ScanFolder(under(f.commonAppData, L"\\Microsoft\\Dr Watson"), 0, 0, id);
  }
  store.item81Paths().clear();
  const std::wstring wmi = wmiLogFolder(f.windows);
  if (!wmi.empty()) store.ScanFolder(wmi, 0, 0, id);
}

void scanThumbnailCaches(CPPGlobalFunction& store, int id) {
  const std::wstring explorer = under(store.folders().local, L"\\Microsoft\\Windows\\Explorer");
  ScanFilesByNameAndExtension(store, explorer, L"*", L".db", 1, id);
  ScanFilesByNameAndExtension(store, under(explorer, L"\\ThumbCacheToDelete"), L"thm", L".tmp", 1, id);
}

void scanHotfixFolders(CPPGlobalFunction& store, int id) {
  const std::wstring windows = store.folders().windows;
  for (const wchar_t* prefix : {L"$MSI31Uninstall_KB", L"$NtUninstallKB"}) {
    for (const std::wstring& name : subFolderNames(windows)) {
      if (store.scanCancelled()) return;
      const std::wstring lower = plat::foldCase(name);
      // Both sides are folded, so case does not matter. $NtUninstallKB123456$ passes: it starts
      // with the prefix, goes on after it and ends in a dollar sign. A folder without that last
      // sign is kept out.
      if (lower.rfind(plat::foldCase(prefix), 0) == 0 && lower.size() > wcslen(prefix) && lower.back() == L'$')
        store.ScanFolder(windows + L"\\" + name, 0, 0, id);
    }
  }
}

void scanOldPrefetch(CPPGlobalFunction& store, int id) {
  ScanFilesByNameAndExtension(store, under(store.folders().windows, L"\\Prefetch"), L"*", L".pf", 1, id);
}

void scanEmptyDesktopFiles(CPPGlobalFunction& store, int id) {
  const std::wstring desktop = store.folders().desktop;
  if (desktop.empty()) return;
  for (const plat::DirEntry& entry : plat::ListDirectory(desktop)) {
    // Folders are passed over, not entered, so empty files deeper in the desktop's folders are not
    // found.
    if (entry.isDirectory || entry.isLink) continue;
    const std::wstring path = desktop + L"\\" + entry.name;
    // The size comes from a second query, so a file that vanished since the listing has no info
    // and is skipped.
    const auto info = plat::GetFileInfo(path);
    if (info && !info->isDirectory && info->size == 0) store.AddFileIfExists(path, id);
  }
}

void scanActivityLogs(CPPGlobalFunction& store, int id) {
  const BaseFolders& f = store.folders();
  store.ScanFolderByExtension(under(f.roaming, L"\\Apple Computer\\Logs"), {L".log"}, 1, L"", id);
  // Runs from 6.0 to 12.0, seven folders; the ".0" is added to the number, giving for example
  // \Adobe\Acrobat\9.0.
  for (int version = 6; version <= 12; ++version)
    store.ScanFolderByExtension(under(f.local, L"\\Adobe\\Acrobat\\" + std::to_wstring(version) + L".0"), {L".lst"}, 1,
                                L"", id);
}

void scanDotNetSetupCache(CPPGlobalFunction& store, int id) {
  for (const wchar_t* framework : {L"\\Microsoft.NET\\Framework", L"\\Microsoft.NET\\Framework64"}) {
    const std::wstring folder = under(store.folders().windows, framework);
    // The version folders are taken from disk, so no list of framework versions is kept here. With
    // an unknown Windows folder the list is empty and the unguarded join never runs.
    for (const std::wstring& version : subFolderNames(folder))
      store.ScanFolder(folder + L"\\" + version + L"\\SetupCache", 0, 0, id);
  }
}

void scanFontCaches(CPPGlobalFunction& store, int id) {
  const BaseFolders& f = store.folders();
  ScanFilesByNameAndExtension(store, under(f.windows, L"\\ServiceProfiles\\LocalService\\AppData\\Local"),
                              L"FontCache", L".dat", 1, id);
  // This path is joined by hand, so the test is needed: an empty system folder would leave
  // "\FNTCACHE.DAT", a path at the root of the current drive.
  if (!f.system.empty()) store.AddFileIfExists(f.system + L"\\FNTCACHE.DAT", id);
  const std::wstring gdip = under(f.local, L"\\gdipfontcachev1.dat");
  if (!gdip.empty() && plat::FileExists(gdip)) store.AddFileIfExists(gdip, id);
}

void scanDefenderBackups(CPPGlobalFunction& store, int id) {
  store.ScanFolder(under(store.folders().commonAppData, L"\\Microsoft\\Windows Defender\\Definition Updates\\Backup"), 0,
                   0, id);
}

void scanDownloadedProgramFiles(CPPGlobalFunction& store, int id) {
  store.ScanFolder(under(store.folders().windows, L"\\Downloaded Program Files"), 0, 0, id);
}

}  // namespace

// The scanners take the id they run for as an argument and pass it on with whatever they record,
// so the ids are tied to them only here.
void InstallJunkItemScanners(CPPGlobalFunction& store) {
  store.SetScanner(77, &scanTemporaryFiles);
  store.SetScanner(81, &scanReportAndLogFiles);
  store.SetScanner(82, &scanThumbnailCaches);
  store.SetScanner(83, &scanHotfixFolders);
  store.SetScanner(84, &scanOldPrefetch);
  store.SetScanner(95, &scanEmptyDesktopFiles);
  store.SetScanner(96, &scanActivityLogs);
  store.SetScanner(98, &scanDotNetSetupCache);
  store.SetScanner(99, &scanFontCaches);
  store.SetScanner(100, &scanDefenderBackups);
  store.SetScanner(101, &scanDownloadedProgramFiles);
}

}  // namespace tydra
