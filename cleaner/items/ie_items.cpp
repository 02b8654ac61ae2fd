// Internet Explorer's and AOL's shared stores (items 9, 24, 58 and old
// Maxthon's 62; 22).
//
// Without the store reader no entry of a store could be taken out before
// its file goes, so the items of the stores (the temporary files, the
// cookies and the history) find nothing then, and the log says why.
#include <initializer_list>
#include <set>

#include "cleaner/cleaner_log.h"
#include "cleaner/items/browser_items.h"
#include "cleaner/running_browsers.h"
#include "cleaner/url_cache_stores.h"
#include "platform/files.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "platform/url_cache.h"

namespace tydra {
namespace {

constexpr wchar_t kCloseInternetExplorer[] = L"Please close all Internet Explorer application first, and click ok";

std::wstring shellFolder(int csidl) { return plat::SpecialFolderPath(csidl).value_or(L""); }

// Whether the item may look at Internet Explorer's stores and their files.
bool storesReadable(int id) {
  const auto missing = plat::UrlCacheReaderMissing();
  if (missing) WriteLog(L"Item " + std::to_wstring(id) + L" finds nothing: " + *missing);
  return !missing;
}

// The cookie files the cache's cookie entries name that the walk of the
// cookies folder did not record already.
void addCookieEntryFiles(CPPGlobalFunction& store, const std::wstring& cookies, int id) {
  std::set<std::wstring> recorded;
  for (const auto& item : store.Results(GetItemCategory(id)))
    if (item->itemId == id) recorded.insert(plat::foldCase(item->valueName().empty() ? item->path() : item->valueName()));
  const auto cancelled = [&store] { return store.scanCancelled(); };
  for (const CookieCacheEntry& entry : CollectCookieCacheEntries(id, cookies, store.cookieKeepList(), cancelled)) {
    if (store.scanCancelled()) return;
    if (!recorded.count(plat::foldCase(entry.localFile)) && plat::FileExists(entry.localFile))
      store.AddFileIfExists(entry.localFile, id);
  }
}

// The addresses typed into Internet Explorer's (or AOL's) address bar. A
// running browser may write them back after the clean: the scan notes it in
// the log (a worker thread shows no dialog) and goes on.
void scanTypedUrls(CPPGlobalFunction& store, int id, std::initializer_list<const wchar_t*> browsers) {
  for (const wchar_t* browser : browsers)
    if (IsProcessRunning(browser)) WriteLog(std::wstring(kCloseInternetExplorer) + L" (" + browser + L")");
  store.ScanRegistryValues(plat::HiveId::CurrentUser, L"Software\\Microsoft\\Internet Explorer\\TypedURLs", id);
}

// The cookies folder and the cookie files its store names.
void scanCookiesFolder(CPPGlobalFunction& store, int id) {
  const std::wstring cookies = shellFolder(plat::CSIDL_COOKIES);
  if (cookies.empty()) return;
  store.ScanFolder(cookies, id == 62 ? 1 : 0, 1, id);
  addCookieEntryFiles(store, cookies, id);
}

}  // namespace

void ScanIECookies(CPPGlobalFunction& store, int id) {
  if (storesReadable(id)) scanCookiesFolder(store, id);
}

void ScanAolCookies(CPPGlobalFunction& store, int id) { ScanIECookies(store, id); }

// The shared cookies, then the newer cookie and DOM stores.
void ScanIE8Cookies(CPPGlobalFunction& store, int id) {
  if (!storesReadable(id)) return;
  scanCookiesFolder(store, id);
  const BaseFolders& f = store.folders();
  for (const std::wstring& folder :
       {f.local + L"\\Packages\\windows_ie_ac_001\\AC\\INetCookies", f.local + L"\\Microsoft\\Internet Explorer\\DOMStore",
        f.local + L"Low\\Microsoft\\Internet Explorer\\DOMStore", f.roaming + L"\\Microsoft\\Internet Explorer\\UserData\\Low"})
    store.ScanFolder(folder, 0, 1, id);
}

// The cache folder, the feeds cache and the newer caches; a folder met twice
// (Wine's cache folder is INetCache itself) is walked once.
void ScanIETemporaryFiles(CPPGlobalFunction& store, int id) {
  if (!storesReadable(id)) return;
  const BaseFolders& f = store.folders();
  const std::wstring cache = shellFolder(plat::CSIDL_INTERNET_CACHE);
  if (!cache.empty()) ScanAllFiles(store, cache, id);
  ScanAllFiles(store, f.local + L"\\Microsoft\\Feeds Cache", id);
  const std::wstring inetCache = f.local + L"\\Microsoft\\Windows\\INetCache";
  if (!plat::equalsNoCase(inetCache, cache)) store.ScanFolder(inetCache, 0, 1, id);
  ScanAllFiles(store, f.local + L"\\Packages\\windows_ie_ac_001\\AC\\INetCache", id);
}

// The history folder and the entries of its stores (the visited addresses,
// which live in the stores, not in files); items 8 and 57 also the recovery
// files, the download history and the newer history.
void ScanIEHistory(CPPGlobalFunction& store, int id) {
  if (!storesReadable(id)) return;
  const std::wstring history = shellFolder(plat::CSIDL_HISTORY);
  if (!history.empty()) ScanAllFiles(store, history, id);
  const auto cancelled = [&store] { return store.scanCancelled(); };
  for (const std::wstring& index : history.empty() ? std::vector<std::wstring>{} : HistoryStores(history)) {
    for (const plat::UrlCacheEntry& entry : ReadStoreEntries(index, cancelled)) {
      if (store.scanCancelled()) return;
      if (!entry.url.empty()) store.AddUrlCacheEntry(id, entry.url, index);
    }
  }
  if (id != 8 && id != 57) return;
  const BaseFolders& f = store.folders();
  store.ScanFolderByExtension(f.local + L"\\Microsoft\\Internet Explorer\\Recovery", {L".dat"}, 1, L"", id);
  ScanAllFiles(store, f.roaming + L"\\Microsoft\\Windows\\IEDownloadHistory", id);
  ScanAllFiles(store, f.local + L"\\Packages\\windows_ie_ac_001\\AC\\INetHistory", id);
}

void ScanIETypedUrls(CPPGlobalFunction& store, int id) { scanTypedUrls(store, id, {L"IEXPLORE.EXE"}); }

void ScanAolTypedUrls(CPPGlobalFunction& store, int id) {
  scanTypedUrls(store, id, {L"AOLServiceHost.EXE", L"AOLHostManager.EXE"});
}

void ScanAolTemporaryFiles(CPPGlobalFunction& store, int id) {
  if (!storesReadable(id)) return;
  const std::wstring cache = shellFolder(plat::CSIDL_INTERNET_CACHE);
  if (!cache.empty()) store.ScanFolder(cache, 0, 0, id);
}

}  // namespace tydra
