// The application items: caches, logs and recent-use lists of twenty
// desktop programs. A program that is not installed simply has none of the
// folders and keys, so nothing is found for it.
//
// Office Picture Manager's thumbnails and its catalogue file are caches it
// builds again; Windows Search's ".log" files are the logs below its folder;
// Skype's temporary files are only those directly in its folder, never the
// received files below it.
#include <string>

#include "cleaner/global_function.h"
#include "cleaner/items/item_scanners.h"
#include "platform/files.h"

namespace tydra {
namespace {

// Describes where each program leaves its traces as a fixed series of folder walks, single files
// and registry reads, and leaves matching, recording and reporting to the store.
// InstallApplicationItemScanners puts the functions into the store's table by item id, so it has
// to run before a scan. ScanItem then calls one with its id, and the scanner passes that id on
// with each call, so the results are filed under the item being scanned. The scanners keep no
// state of their own, delete nothing, and read the registry only below the current user's hive.
constexpr plat::HiveId kUser = plat::HiveId::CurrentUser;
// ".*" stands for any extension in the store's filtered walks.
const std::vector<std::wstring> kEveryFile{L".*"};

// The empty name filter is contained in every name, so together with ".*" the whole tree is taken.
// Unlike ScanFolder, this walk goes deepest folders first and passes over "index.dat" and
// "desktop.ini".
void walkTree(CPPGlobalFunction& store, const std::wstring& root, int id) {
  store.ScanFolderByExtension(root, kEveryFile, 1, L"", id);
}
void values(CPPGlobalFunction& store, const std::wstring& key, int id) { store.ScanRegistryValues(kUser, key, id); }
// For keys that also hold settings: only the named value is recorded, where values() would take
// everything in the key.
void value(CPPGlobalFunction& store, const std::wstring& key, const wchar_t* name, int id) {
  store.AddRegistryValueIfExists(kUser, key, name, id);
}

void scanAcrobatDistiller(CPPGlobalFunction& store, int id) {
  const std::wstring distiller = PathUnder(store.folders().roaming, L"\\Adobe\\Acrobat\\Distiller 10");
  AddExistingFile(store, PathUnder(distiller, L"\\messages.log"), id);
  walkTree(store, PathUnder(distiller, L"\\Cache"), id);
}

void scanAcrobat(CPPGlobalFunction& store, int id) {
  const std::wstring& local = store.folders().local;
  walkTree(store, PathUnder(local, L"\\Adobe\\Acrobat\\10.0\\Cache\\Search"), id);
  // No backslash before "low": the text continues the folder's own name, so "...\AppData\Local"
  // becomes "...\AppData\LocalLow".
  walkTree(store, PathUnder(local, L"low\\Adobe\\Acrobat\\10.0\\Search"), id);
  // Looks only at files directly in Cache, so it does not overlap the walk of Cache\Search above.
  store.ScanFolderByNameAndExtension(PathUnder(local, L"\\Adobe\\Acrobat\\10.0\\Cache"), L"*", L".lst", 1, id);
  values(store, L"Software\\Adobe\\Adobe Acrobat\\10.0\\AVGeneral\\cRecentFiles", id);
}

void scanPhotoshop(CPPGlobalFunction& store, int id) {
  // Each version has its own key, from "6.0" to "12.0"; keys of versions that were never installed
  // add nothing.
  for (int version = 6; version <= 12; ++version)
    values(store, L"Software\\Adobe\\Photoshop\\" + std::to_wstring(version) + L".0\\VisitedDirs", id);
  const wchar_t* fileList = L"Software\\Adobe\\MediaBrowser\\MRU\\Photoshop\\FileList";
  // Both calls are needed: values() records the key's own values and does not descend, while
  // ScanRegistryKey records those of the subkeys and leaves the key's own out. Nothing is recorded
  // twice.
  values(store, fileList, id);
  store.ScanRegistryKey(kUser, fileList, 0, id);
  store.ScanFolder(PathUnder(store.folders().roaming, L"\\Adobe\\CameraRaw\\Cache"), 0, 0, id);
}

void scanPictureManager(CPPGlobalFunction& store, int id) {
  const std::wstring ois = PathUnder(store.folders().local, L"\\Microsoft\\OIS");
  store.ScanFolder(PathUnder(ois, L"\\thumbnails"), 0, 0, id);
  AddExistingFile(store, PathUnder(ois, L"\\OIScatalog.cag"), id);
}

void scanSkype(CPPGlobalFunction& store, int id) {
  // Takes any file whose name contains "temp", whatever its extension or case.
  store.ScanFolderByNameAndExtension(PathUnder(store.folders().roaming, L"\\Skype"), L"temp", L".*", 1, id);
}

void scanUTorrent(CPPGlobalFunction& store, int id) {
  const BaseFolders& f = store.folders();
  store.ScanFolderByNameAndExtension(PathUnder(f.programFiles, L"\\uTorrent"), L"*", L".dmp", 1, id);
  // The last extension has to be ".old": "resume.dat.old" is recorded, while the live "resume.dat"
  // stays out.
  store.ScanFolderByNameAndExtension(PathUnder(f.roaming, L"\\utorrent"), L"*", L".old", 1, id);
  walkTree(store, PathUnder(f.roaming, L"\\utorrent\\dlimagecache"), id);
  store.ScanFolderByNameAndExtension(PathUnder(f.roaming, L"\\uTorrent\\ie"), L"*", L".tmp", 1, id);
  store.ScanFolder(PathUnder(f.local, L"Low\\uTorrentBar\\CacheIcons"), 0, 0, id);
  // Records the values of the subkeys only; those directly in the uTorrent key are left alone.
  store.ScanRegistryKey(kUser, L"Software\\BitTorrent\\uTorrent", 0, id);
}

void scanSilverlight(CPPGlobalFunction& store, int id) {
  const std::wstring& local = store.folders().local;
  walkTree(store, PathUnder(local, L"\\Microsoft\\Silverlight\\is"), id);
  walkTree(store, PathUnder(local, L"Low\\Microsoft\\Silverlight\\is"), id);
  // Does not descend, so the "is" tree walked above is not recorded a second time.
  store.ScanFolderByNameAndExtension(PathUnder(local, L"Low\\Microsoft\\Silverlight"), L"*", L".tmp", 1, id);
}

void scanMediaCenter(CPPGlobalFunction& store, int id) {
  const BaseFolders& f = store.folders();
  store.ScanFolder(PathUnder(f.commonAppData, L"\\Microsoft\\eHome\\logs"), 0, 0, id);
  AddExistingFile(store, PathUnder(f.local, L"\\Microsoft\\eHome\\playlistcache.db"), id);
  walkTree(store, PathUnder(f.publicFolder, L"\\Recorded TV\\TempRec\\TempSBE"), id);
}

void scanMediaPlayer(CPPGlobalFunction& store, int id) {
  const std::wstring player = PathUnder(store.folders().local, L"\\Microsoft\\Media Player");
  AddExistingFile(store, PathUnder(player, L"\\lastplayed.wpl"), id);
  // Directly in the player's folder only; the two cache folders below it get walks of their own.
  store.ScanFolderByNameAndExtension(player, L"cacheentry", L".*", 1, id);
  walkTree(store, PathUnder(player, L"\\Art Cache\\LocalMLS"), id);
  store.ScanFolder(PathUnder(player, L"\\Transcoded Files Cache"), 0, 0, id);
  // Ends in a backslash so that the subkey names can be appended as they are.
  const std::wstring key = L"Software\\Microsoft\\MediaPlayer\\";
  values(store, key + L"Player\\RecentFileList", id);
  values(store, key + L"Player\\RecentURLList", id);
  // Preferences, Player\Settings and Services\MediaGuide are read by value name, so whatever else
  // these keys hold is not recorded.
  value(store, key + L"Preferences", L"LastPlayList", id);
  value(store, key + L"Preferences", L"LastPlayListIndex", id);
  value(store, key + L"Player\\Settings", L"SaveAsDir", id);
  values(store, key + L"AutoComplete\\MediaEdit", id);
  values(store, key + L"Radio\\MRUList", id);
  value(store, key + L"Services\\MediaGuide", L"CachedIconPath", id);
  value(store, key + L"Services\\MediaGuide", L"CachedLargeLogoPath", id);
}

void scanAdobeAir(CPPGlobalFunction& store, int id) {
  store.ScanFolder(PathUnder(store.folders().local, L"\\Adobe\\Air\\Logs"), 0, 0, id);
}

void scanMalwarebytes(CPPGlobalFunction& store, int id) {
  const std::wstring mbam = PathUnder(store.folders().roaming, L"\\Malwarebytes\\Malwarebytes' Anti-Malware");
  store.ScanFolder(PathUnder(mbam, L"\\Quarantine"), 0, 0, id);
  store.ScanFolderByNameAndExtension(PathUnder(mbam, L"\\Logs"), L"*", L".txt", 1, id);
}

void scanDefender(CPPGlobalFunction& store, int id) {
  const BaseFolders& f = store.folders();
  // Starts with a backslash because it is joined to two base folders: Quick is looked for under
  // both the user's roaming data and the common application data, Resource only under the latter.
  const std::wstring results = L"\\Microsoft\\Windows Defender\\Scans\\History\\Results";
  store.ScanFolder(PathUnder(f.roaming, results + L"\\Quick"), 0, 0, id);
  store.ScanFolder(PathUnder(f.commonAppData, results + L"\\Resource"), 0, 0, id);
  store.ScanFolderByNameAndExtension(PathUnder(f.commonAppData, L"\\Microsoft\\Windows Defender\\Support"), L"*",
                                     L".log", 1, id);
  store.ScanFolder(PathUnder(f.commonAppData, results + L"\\Quick"), 0, 0, id);
}

void scanWinRar(CPPGlobalFunction& store, int id) {
  values(store, L"Software\\WinRAR\\ArcHistory", id);
  value(store, L"Software\\WinRAR\\General", L"LastFolder", id);
  // Every list is a subkey of its own, for example "DialogEditHistory\ArcName", and all its values
  // are entries.
  for (const wchar_t* list : {L"Arcname", L"ExtrPath", L"FindArcNames", L"FindNames", L"FindText", L"ArcCmtName"})
    values(store, std::wstring(L"Software\\WinRAR\\DialogEditHistory\\") + list, id);
}

void scanGameExplorer(CPPGlobalFunction& store, int id) {
  const std::wstring& local = store.folders().local;
  // Needs `exact` 0: the extension of "save.xml.bak" is only ".bak", so an exact comparison with
  // ".xml.bak" would never match. Here the name merely has to contain the text.
  store.ScanFolderByExtension(PathUnder(local, L"\\Microsoft Games"), {L".xml.bak"}, 0, L"", id);
  store.ScanFolder(PathUnder(local, L"\\Microsoft\\Windows\\GameExplorer\\GameStatistics"), 0, 0, id);
  store.ScanFolderByExtension(PathUnder(local, L"\\Microsoft\\GFWLive"), {L".log"}, 1, L"", id);
}

// The recent files are in a subkey, which reading the parent's values does not reach, hence the
// second call. Other subkeys are not touched.
void scanManagementConsole(CPPGlobalFunction& store, int id) {
  values(store, L"Software\\Microsoft\\Microsoft Management Console", id);
  values(store, L"Software\\Microsoft\\Microsoft Management Console\\Recent File List", id);
}

void scanWindowsSearch(CPPGlobalFunction& store, int id) {
  // Walks the whole tree, but with `exact` 1 a name such as "a.log.txt" is passed over.
  store.ScanFolderByExtension(PathUnder(store.folders().commonAppData, L"\\Microsoft\\Search"), {L".log"}, 1, L"", id);
}

void scanRegedit(CPPGlobalFunction& store, int id) {
  value(store, L"Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit", L"LastKey", id);
}

void scanRemoteDesktop(CPPGlobalFunction& store, int id) {
  // Reads only the Default key; other subkeys of Terminal Server Client are not recorded.
  values(store, L"Software\\Microsoft\\Terminal Server Client\\Default", id);
  store.ScanFolder(PathUnder(store.folders().local, L"\\Microsoft\\Terminal Server Client\\Cache"), 0, 0, id);
}

}  // namespace

// The number given here is the only link between a scanner and its item: it comes back as `id` and
// decides where the results are filed. Ids 124 and 134 are not set here. A new id has to lie
// within 0..150, the range of the store's items.
void InstallApplicationItemScanners(CPPGlobalFunction& store) {
  store.SetScanner(118, &scanAcrobatDistiller);
  store.SetScanner(119, &scanAcrobat);
  store.SetScanner(120, &scanPhotoshop);
  store.SetScanner(121, &scanPictureManager);
  store.SetScanner(122, &scanSkype);
  store.SetScanner(123, &scanUTorrent);
  store.SetScanner(125, &scanSilverlight);
  store.SetScanner(126, &scanMediaCenter);
  store.SetScanner(127, &scanMediaPlayer);
  store.SetScanner(128, &scanAdobeAir);
  store.SetScanner(129, &scanMalwarebytes);
  store.SetScanner(130, &scanDefender);
  store.SetScanner(131, &scanWinRar);
  store.SetScanner(132, &scanGameExplorer);
  store.SetScanner(133, &scanManagementConsole);
  store.SetScanner(135, &scanWindowsSearch);
  store.SetScanner(136, &scanRegedit);
  store.SetScanner(137, &scanRemoteDesktop);
}

}  // namespace tydra
