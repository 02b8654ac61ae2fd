// The browsers' extra files: Firefox's side files and Chrome's side
// databases (items 85 to 93).
#include "cleaner/items/browser_items.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tydra {
namespace {

std::wstring firefoxProfiles(const CPPGlobalFunction& store) {
  return store.folders().roaming + L"\\Mozilla\\FireFox\\Profiles";
}

}  // namespace

// Every entry of the profiles folder (a folder or not) with the session or
// Test Pilot files that exist as files; for the session also where today's
// Firefox keeps it (sessionstore.jsonlz4 and the sessionstore-backups folder).
void ScanFirefoxProfileFiles(CPPGlobalFunction& store, int id) {
  const std::wstring profiles = firefoxProfiles(store);
  if (store.folders().roaming.empty()) return;
  const std::vector<const wchar_t*> names =
      id == 85 ? std::vector<const wchar_t*>{L"\\sessionstore.bak", L"\\sessionstore.js", L"\\sessionstore.jsonlz4"}
               : std::vector<const wchar_t*>{L"\\testpiloterrorlog.log"};
  for (const plat::DirEntry& entry : plat::ListDirectory(profiles)) {
    if (entry.isLink) continue;
    for (const wchar_t* name : names) {
      const std::wstring file = profiles + L"\\" + entry.name + name;
      if (plat::FileExists(file)) store.AddFileIfExists(file, id);
    }
    if (id == 85) ScanAllFiles(store, profiles + L"\\" + entry.name + L"\\sessionstore-backups", id);
  }
}

void ScanFirefoxSideFolders(CPPGlobalFunction& store, int id) {
  const BaseFolders& f = store.folders();
  const std::wstring& base = id == 87 ? f.commonAppData : id == 89 ? f.local : f.roaming;
  if (base.empty()) return;
  const wchar_t* folder = id == 87   ? L"\\Mozilla\\logs"
                          : id == 89 ? L"\\Mozilla\\FireFox\\Mozilla Firefox\\updates"
                                     : L"\\Mozilla\\FireFox\\Crash Reports";
  store.ScanFolder(base + folder, 0, 0, id);
}

void ScanFirefoxInstallLog(CPPGlobalFunction& store, int id) {
  if (store.folders().programFiles.empty()) return;
  const std::wstring file = store.folders().programFiles + L"\\Mozilla FireFox\\install.log";
  if (plat::FileExists(file)) store.AddFileIfExists(file, id);
}

// The crash dumps (".dmp") or bookmark backups (".json") of each profile
// folder: the files whose lower-cased name contains the text.
void ScanFirefoxProfileSubfolders(CPPGlobalFunction& store, int id) {
  const std::wstring profiles = firefoxProfiles(store);
  if (store.folders().roaming.empty()) return;
  const wchar_t* sub = id == 90 ? L"\\minidumps" : L"\\bookmarkbackups";
  const wchar_t* text = id == 90 ? L".dmp" : L".json";
  for (const std::wstring& profile : browser_items::ProfilesOf(profiles)) {
    const std::wstring folder = profiles + L"\\" + profile + sub;
    for (const plat::DirEntry& entry : plat::ListDirectory(folder))
      if (!entry.isDirectory && !entry.isLink && plat::foldCase(entry.name).find(text) != std::wstring::npos)
        store.AddFileIfExists(folder + L"\\" + entry.name, id);
  }
}

// Flash Player's shared objects and its settings (the vendor's domain
// folder "macromedia.com").
void ScanFlashPlayerObjects(CPPGlobalFunction& store, int id) {
  if (store.folders().roaming.empty()) return;
  const std::wstring flash = store.folders().roaming + L"\\Macromedia\\Flash Player";
  store.ScanFolderByExtension(flash + L"\\#SharedObjects", {L".sol"}, 1, L"", id);
  store.ScanFolderByExtension(flash + L"\\macromedia.com\\support\\flashplayer\\sys", {L".sol"}, 1, L"", id);
}

// Chrome's numbered history indexes and its optional databases, each with
// its journal.
void ScanChromeSideDatabases(CPPGlobalFunction& store, int id) {
  if (store.folders().local.empty()) return;
  const std::wstring folder = store.folders().local + L"\\Google\\Chrome\\User Data\\Default";
  browser_items::AddFilesNamedLike(store, folder, L"history index", id);
  for (const wchar_t* name : {L"\\Top Sites", L"\\Web Data", L"\\Favicons", L"\\Network Action Predictor"})
    browser_items::AddDatabaseFile(store, folder + name, id);
}

}  // namespace tydra
