// Netscape, the Mozilla suite and Firefox (items 11, 12, 13, 18, 20).
#include "cleaner/cookie_stores.h"
#include "cleaner/items/browser_items.h"
#include "platform/text.h"

namespace tydra {
namespace {

using browser_items::ProfilesOf;

constexpr wchar_t kFirefox[] = L"firefox.exe";

// All three readers name firefox.exe, so while Firefox runs they add nothing, whichever profile
// the database belongs to.
constexpr browser_items::DatabaseReader ReadFirefoxPlaces{BrowserTableId::FirefoxPlaces, kFirefox};
constexpr browser_items::DatabaseReader ReadFirefoxDownloads{BrowserTableId::FirefoxDownloads, kFirefox};
constexpr browser_items::DatabaseReader ReadFirefoxCookies{BrowserTableId::FirefoxCookies, kFirefox};

// The base is a parameter because Firefox splits a profile in two: history and cookies lie under
// the roaming folder, caches under the local one. With an empty base the path starts with a
// backslash, ProfilesOf returns nothing and the callers' loops do not run.
std::wstring firefoxProfiles(const std::wstring& base) { return base + L"\\Mozilla\\FireFox\\Profiles"; }

}  // namespace

void ScanNetscapeCache(CPPGlobalFunction& store, int id) {
  const BaseFolders& f = store.folders();
  const std::wstring nsb = f.roaming + L"\\Netscape\\NSB\\Profiles";
  for (const std::wstring& profile : ProfilesOf(nsb)) {
    store.ScanFolder(nsb + L"\\" + profile + L"\\cache", 0, 1, id);
    store.ScanFolder(nsb + L"\\" + profile + L"\\Cache.Trash", 0, 1, id);
  }
  // For the cache, Navigator's profiles are looked up under the local folder, while the other two
  // families are under the roaming one.
  const std::wstring navigator = f.local + L"\\Netscape\\Navigator\\Profiles";
  for (const std::wstring& profile : ProfilesOf(navigator)) store.ScanFolder(navigator + L"\\" + profile + L"\\cache", 0, 1, id);
  // Here "default" is itself the folder whose sub-folders are listed, so a cache is found at
  // "default\<sub-folder>\cache".
  const std::wstring mozilla = f.roaming + L"\\Mozilla\\Profiles\\default";
  for (const std::wstring& profile : ProfilesOf(mozilla)) store.ScanFolder(mozilla + L"\\" + profile + L"\\cache", 0, 1, id);
}

void ScanNetscapeHistory(CPPGlobalFunction& store, int id) {
  const std::wstring& roaming = store.folders().roaming;
  for (const wchar_t* folder : {L"\\Netscape\\NSB\\Profiles", L"\\Netscape\\Navigator\\Profiles",
                                L"\\Mozilla\\Profiles\\default"}) {
    // Unlike the caches, all three history locations are under the roaming folder, so one loop
    // serves them.
    const std::wstring profiles = roaming + folder;
    for (const std::wstring& profile : ProfilesOf(profiles))
      store.AddFileIfExists(profiles + L"\\" + profile + L"\\history.dat", id);
  }
}

// One result per site of the shared cookies.txt, its file as the value
// name (which the clean rewrites); kept sites are dropped by AddItem.
void ScanNetscapeCookies(CPPGlobalFunction& store, int id) {
  const std::wstring file = FindNetscapeCookieFile(store.folders().roaming);
  // An empty path means no cookie file was found, so there is nothing to read.
  if (file.empty()) return;
  for (const std::wstring& site : ReadNetscapeCookieDomains(file))
    store.AddItem(kFileItem, id, site, file, plat::HiveId::CurrentUser, 0, true, 0.0, L"");
}

void ScanFirefoxHistory(CPPGlobalFunction& store, int id) {
  const std::wstring profiles = firefoxProfiles(store.folders().roaming);
  for (const std::wstring& profile : ProfilesOf(profiles)) {
    const std::wstring folder = profiles + L"\\" + profile;
    store.AddFileIfExists(folder + L"\\history.dat", id);
    // Firefox keeps its bookmarks in places.sqlite as well, so the file must not be recorded
    // whole; only rows are taken from it. The older history.dat above is recorded as a file.
    ReadFirefoxPlaces(store, folder + L"\\places.sqlite");
    ReadFirefoxDownloads(store, folder + L"\\downloads.sqlite");
  }
}

void ScanFirefoxCache(CPPGlobalFunction& store, int id) {
  const std::wstring profiles = firefoxProfiles(store.folders().local);
  for (const std::wstring& profile : ProfilesOf(profiles)) {
    // A profile may hold any of these folders, so each is tried.
    ScanAllFiles(store, profiles + L"\\" + profile + L"\\Cache", id);
    ScanAllFiles(store, profiles + L"\\" + profile + L"\\cache2", id);  // where today's Firefox keeps it
    ScanAllFiles(store, profiles + L"\\" + profile + L"\\jumpListCache", id);
  }
}

void ScanFirefoxCookies(CPPGlobalFunction& store, int id) {
  const std::wstring roamingProfiles = firefoxProfiles(store.folders().roaming);
  for (const std::wstring& profile : ProfilesOf(roamingProfiles)) {
    const std::wstring folder = roamingProfiles + L"\\" + profile;
    // The old text file is recorded whole, whereas the database that follows is read row by row
    // and only while Firefox is not running.
    store.AddFileIfExists(folder + L"\\cookies.txt", id);
    ReadFirefoxCookies(store, folder + L"\\cookies.sqlite");
  }
  // The local folder is listed anew, not with the roaming names, so a profile found in only one of
  // the two places is still covered. The offline cache's index is added whole, with its
  // companions.
  const std::wstring localProfiles = firefoxProfiles(store.folders().local);
  for (const std::wstring& profile : ProfilesOf(localProfiles))
    browser_items::AddDatabaseFile(store, localProfiles + L"\\" + profile + L"\\OfflineCache\\index.sqlite", id);
}

}  // namespace tydra
