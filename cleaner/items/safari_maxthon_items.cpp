// Safari (items 48, 49) and Maxthon's cookies (item 62).
#include "cleaner/cookie_stores.h"
#include "cleaner/items/browser_items.h"
#include "platform/files.h"
#include "platform/machine_facts.h"

namespace tydra {
namespace {

constexpr wchar_t kSafariFolder[] = L"\\Apple Computer\\Safari";

constexpr browser_items::DatabaseReader ReadSafariCache{BrowserTableId::SafariCache, L"safari.exe"};
constexpr browser_items::DatabaseReader ReadMaxthonCookies{BrowserTableId::MaxthonCookies, L"Maxthon.exe"};

}  // namespace

// One result per cookie site of the property list (its file as the value
// name, which the clean rewrites; kept sites are dropped by AddItem), then
// the binary cookie store and the local storage databases.
void ScanSafariCookies(CPPGlobalFunction& store, int id) {
  const std::wstring plist = GetSafariCookieFile(store.folders().roaming);
  for (const std::wstring& site : ReadSafariCookieDomains(plist))
    store.AddItem(kFileItem, id, site, plist, plat::HiveId::CurrentUser, 0, true, 0.0, L"");
  const std::wstring binary = store.folders().roaming + kSafariFolder + L"\\Cookies\\Cookies.binarycookies";
  if (plat::FileExists(binary)) store.AddFileIfExists(binary, id);
  browser_items::AddFilesWithExtension(store, store.folders().local + kSafariFolder + L"\\LocalStorage",
                                       L".localstorage", id);
}

void ScanSafariCache(CPPGlobalFunction& store, int) {
  const auto version = plat::CurrentMachineFacts().OsVersion();
  const bool vista = version && version->major == 6 && version->minor == 0;
  const std::wstring base = vista ? store.folders().profile + L"\\AppData\\Local" : store.folders().local;
  ReadSafariCache(store, base + kSafariFolder + L"\\Cache.db");
}

void ScanSafariHistory(CPPGlobalFunction& store, int id) {
  const std::wstring roaming = store.folders().roaming + kSafariFolder;
  for (const wchar_t* name : {L"\\History.plist", L"\\LastSession.plist", L"\\TopSites.plist", L"\\Downloads.plist"})
    store.AddFileIfExists(roaming + name, id);
  const std::wstring local = store.folders().local + kSafariFolder;
  store.ScanFolder(local + L"\\History", 0, 0, id);
  ScanAllFiles(store, local + L"\\Webpage Previews", id);
}

// Maxthon 2 keeps its cache in Internet Explorer's; Maxthon 3 its own below
// the temporary folder (walked by the plain folder walk: the filtered one
// never records a path of "Maxthon3Cache").
void ScanMaxthonTemporaryFiles(CPPGlobalFunction& store, int id) {
  if (store.maxthonMajorVersion() < 3) {
    ScanIETemporaryFiles(store, id);
    return;
  }
  if (!store.folders().temp.empty())
    store.ScanFolder(store.folders().temp + L"\\Maxthon3Cache\\Temp\\Webkit\\Cache", 0, 1, id);
}

void ScanMaxthonHistory(CPPGlobalFunction& store, int id) {
  if (store.maxthonMajorVersion() < 3) {
    ScanIEHistory(store, id);
    return;
  }
  const std::wstring history = store.folders().roaming + L"\\Maxthon3\\Users\\guest\\History";
  for (const wchar_t* name : {L"\\History.dat", L"\\mxundo.dat", L"\\lasttab.dat"})
    if (plat::FileExists(history + name)) store.AddFileIfExists(history + name, id);
}

// Maxthon 3 and later keep their own cookie database; older ones share
// Internet Explorer's cookies.
void ScanMaxthonCookies(CPPGlobalFunction& store, int id) {
  if (store.maxthonMajorVersion() < 3) {
    ScanIECookies(store, id);
    return;
  }
  ReadMaxthonCookies(store, store.folders().roaming + L"\\Maxthon3\\Users\\guest\\Cookie\\Cookie.dat");
}

}  // namespace tydra
