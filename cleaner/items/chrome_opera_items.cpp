// Chrome (items 45, 46, 47) and Opera (items 15, 16).
#include "cleaner/items/browser_items.h"
#include "platform/files.h"

namespace tydra {
namespace {

constexpr wchar_t kChrome[] = L"chrome.exe";
constexpr wchar_t kOpera[] = L"opera.exe";
// The cookie database of a Chromium profile: where older versions kept it,
// and where today's keep it (in the same format).
constexpr const wchar_t* kCookieDatabases[] = {L"\\Cookies", L"\\Network\\Cookies"};

using browser_items::DatabaseReader;
constexpr DatabaseReader ReadChromeCookies{BrowserTableId::ChromeCookies, kChrome};
constexpr DatabaseReader ReadChromeHistory{BrowserTableId::ChromeHistory, kChrome};
// Item 15 uses this reader and item 16 the next one. Both open the same History file of Opera
// Stable but ask for different tables.
constexpr DatabaseReader ReadOperaUrls{BrowserTableId::OperaUrls, kOpera};
constexpr DatabaseReader ReadOperaSegments{BrowserTableId::OperaSegments, kOpera};
constexpr DatabaseReader ReadOperaCookies{BrowserTableId::OperaCookies, kOpera};

// The same folder as ChromeDefaultFolder, except on Windows NT 6.0, where that one starts from the
// profile folder instead. The scanners below use both, so check which base a file is taken from
// before merging the two.
std::wstring chromeLocal(const CPPGlobalFunction& store) {
  return store.folders().local + L"\\Google\\Chrome\\User Data\\Default";
}
// The roaming half of the current Opera's profile. Its main cache lies under the local folder and
// is listed separately in ScanOperaCache.
std::wstring operaStable(const CPPGlobalFunction& store) {
  return store.folders().roaming + L"\\Opera Software\\Opera Stable";
}

// The old Opera profile folders, Program Files' only on 64-bit Windows.
std::vector<std::wstring> operaProgramFolders(const CPPGlobalFunction& store) {
  // The callers append their file or cache names directly to these folders, with no "profile"
  // level between as in the roaming ones.
  std::vector<std::wstring> folders{store.folders().programFiles + L"\\Opera"};
  if (store.is64Bit()) folders.push_back(store.folders().programFilesX86 + L"\\Opera");
  return folders;
}

}  // namespace

void ScanChromeCache(CPPGlobalFunction& store, int id) {
  // The two caches start from different helpers, so on Windows NT 6.0 their paths are built from
  // different base folders.
  store.ScanFolder(browser_items::ChromeDefaultFolder(store) + L"\\Cache", 0, 0, id);
  ScanAllFiles(store, chromeLocal(store) + L"\\Media Cache", id);
}

// The caches of every Opera generation. Of the current profile only its
// cache folders are walked, never the profile itself (its bookmarks,
// passwords and settings are no cache).
void ScanOperaCache(CPPGlobalFunction& store, int id) {
  const BaseFolders& f = store.folders();
  // The list is gathered first because all its folders are walked with the same arguments: three
  // here, one or two from the program folders and three local ones, so eight on 64-bit Windows and
  // seven otherwise.
  std::vector<std::wstring> caches{f.roaming + L"\\Opera\\Opera\\profile\\cache4",
                                   f.local + L"\\Opera\\Opera 9.5 beta\\profile\\cache4",
                                   f.roaming + L"\\Opera\\Opera75\\profile\\cache4"};
  for (const std::wstring& folder : operaProgramFolders(store)) caches.push_back(folder + L"\\cache4");
  for (const wchar_t* folder : {L"\\Opera\\Opera\\cache", L"\\Opera\\Opera 10.10 Beta\\cache",
                                L"\\Opera Software\\Opera Stable\\cache"})
    caches.push_back(f.local + folder);
  for (const std::wstring& folder : caches) store.ScanFolder(folder, 0, 1, id);
  // ScanOperaCookies also looks in Local Storage for its ".localstorage" files, so one file can be
  // found under both item 14 and item 17.
  for (const wchar_t* folder : {L"\\Local Storage", L"\\Jump List Icons", L"\\Jump List IconsOld"})
    ScanAllFiles(store, operaStable(store) + folder, id);
  store.AddFileIfExists(f.local + L"\\Opera\\Opera\\opcache\\dcache4.url", id);
  store.ScanFolder(f.local + L"\\Opera\\Opera\\icons\\cache", 0, 1, id);
  for (const wchar_t* folder : {L"\\Opera\\Opera\\vps", L"\\Opera\\Opera Widget Installer\\vps",
                                L"\\Opera\\Opera Widget Installer\\cache", L"\\Opera\\Opera Widget Installer\\opcache",
                                L"\\Opera\\Opera Widget Installer\\icons\\cache", L"\\Opera\\Opera\\temporary_downloads"})
    ScanAllFiles(store, f.local + folder, id);
}

void ScanOperaCookies(CPPGlobalFunction& store, int id) {
  // Older Operas keep their cookies in cookies4.dat, which is recorded as a whole file. The
  // current one keeps them in a database, which is read row by row instead.
  const BaseFolders& f = store.folders();
  std::vector<std::wstring> folders{f.roaming + L"\\Opera\\Opera\\profile", f.roaming + L"\\Opera\\Opera 9.5 beta\\profile",
                                    f.roaming + L"\\Opera\\Opera75\\profile"};
  for (const std::wstring& folder : operaProgramFolders(store)) folders.push_back(folder);
  folders.push_back(f.roaming + L"\\Opera\\Opera");
  folders.push_back(f.roaming + L"\\Opera\\Opera 10.10 Beta");
  // With the two program folders of 64-bit Windows this tries seven paths, otherwise six.
  for (const std::wstring& folder : folders) store.AddFileIfExists(folder + L"\\cookies4.dat", id);
  ScanAllFiles(store, f.local + L"\\Opera\\Opera\\pstorage", id);
  // The reader tests for cancellation itself, but AddFilesWithExtension does not, so this return
  // keeps the Local Storage folder from being listed after a cancel.
  if (store.scanCancelled()) return;
  // Opera Stable is built on Chromium, so Chrome's two relative paths fit it too. A path that does
  // not exist is skipped by the reader, and if both exist both are read.
  for (const wchar_t* cookies : kCookieDatabases) ReadOperaCookies(store, operaStable(store) + cookies);
  browser_items::AddFilesWithExtension(store, operaStable(store) + L"\\Local Storage", L".localstorage", id);
}

void ScanChromeCookies(CPPGlobalFunction& store, int id) {
  for (const wchar_t* cookies : kCookieDatabases)
    ReadChromeCookies(store, browser_items::ChromeDefaultFolder(store) + cookies);
  // The extension test leaves out "x.localstorage-journal" as a file of its own; it is added
  // together with "x.localstorage".
  browser_items::AddFilesWithExtension(store, chromeLocal(store) + L"\\Local Storage", L".localstorage", id);
}

// The history rows, the archived history and the session files; a journal
// goes only with the database it belongs to.
void ScanChromeHistory(CPPGlobalFunction& store, int id) {
  const std::wstring profile = browser_items::ChromeDefaultFolder(store);
  // History is only read for its rows and is not recorded as a file, unlike the two databases
  // below, which go whole. While Chrome runs this step adds nothing, but the steps after it still
  // do their work.
  ReadChromeHistory(store, profile + L"\\History");
  const std::wstring local = chromeLocal(store);
  browser_items::AddDatabaseFile(store, local + L"\\Archived History", id);
  browser_items::AddDatabaseFile(store, local + L"\\History Provider Cache", id);
  // The session files are not databases, so they are added without a search for companions.
  for (const wchar_t* session : {L"\\Current Session", L"\\Current Tabs", L"\\Last Session", L"\\Last Tabs"})
    store.AddFileIfExists(profile + session, id);
  store.ScanFolder(local + L"\\JumpListIconsOld", 0, 0, id);
}

void ScanChromeVisitedLinks(CPPGlobalFunction& store, int id) {
  const std::wstring file = browser_items::ChromeDefaultFolder(store) + L"\\Visited Links";
  if (plat::FileExists(file)) store.AddFileIfExists(file, id);
}

void ScanOperaHistory(CPPGlobalFunction& store, int id) {
  const std::wstring& roaming = store.folders().roaming;
  // An old profile holds its history files and a sessions folder. The file names are passed
  // without a leading backslash because the lambda puts it in.
  const auto oldProfile = [&](const std::wstring& folder, std::initializer_list<const wchar_t*> files) {
    for (const wchar_t* file : files) store.AddFileIfExists(folder + L"\\" + file, id);
    store.ScanFolder(folder + L"\\sessions", 0, 1, id);
  };
  oldProfile(roaming + L"\\Opera\\Opera\\profile", {L"vlink4.dat", L"global.dat"});
  oldProfile(roaming + L"\\Opera\\Opera 9.5 beta\\profile", {L"global.dat", L"vlink4.dat"});
  oldProfile(roaming + L"\\Opera\\Opera75\\profile", {L"global.dat", L"vlink4.dat"});
  // In the program folders only the two files are looked for; their sessions folders are not
  // walked.
  for (const std::wstring& folder : operaProgramFolders(store)) {
    store.AddFileIfExists(folder + L"\\global.dat", id);
    store.AddFileIfExists(folder + L"\\vlink4.dat", id);
  }
  // These two versions keep their files directly in the version's folder, and the history is named
  // global_history.dat rather than global.dat.
  for (const wchar_t* version : {L"\\Opera\\Opera", L"\\Opera\\Opera 10.10 Beta"}) {
    store.AddFileIfExists(roaming + version + L"\\global_history.dat", id);
    store.AddFileIfExists(roaming + version + L"\\vlink4.dat", id);
    store.ScanFolder(roaming + version + L"\\sessions", 0, 1, id);
  }
  const std::wstring stable = operaStable(store);
  store.AddFileIfExists(stable + L"\\session.db", id);
  store.AddFileIfExists(stable + L"\\session.dbak", id);
  // AddFilesNamedLike and AddDatabaseFile do not look at the cancel flag, so it is tested once for
  // the whole group.
  if (!store.scanCancelled()) {
    ReadOperaUrls(store, stable + L"\\History");
    // The text is in lower case because it is compared with lower-cased names.
    browser_items::AddFilesNamedLike(store, stable, L"history index", id);
    browser_items::AddDatabaseFile(store, stable + L"\\Visited links", id);
    browser_items::AddDatabaseFile(store, stable + L"\\History Provider Cache", id);
  }
  store.AddFileIfExists(roaming + L"\\Opera\\Opera\\Download.dat", id);
  store.AddFileIfExists(roaming + L"\\Opera\\Opera Widget Installer\\global_history.dat", id);
  store.AddFileIfExists(roaming + L"\\Opera\\Opera Widget Installer\\vlink4.dat", id);
}

void ScanOperaTypedAddresses(CPPGlobalFunction& store, int id) {
  const std::wstring& roaming = store.folders().roaming;
  std::vector<std::wstring> profiles{roaming + L"\\Opera\\Opera\\profile", roaming + L"\\Opera\\Opera 9.5 beta\\profile",
                                     roaming + L"\\Opera\\Opera75\\profile"};
  for (const std::wstring& folder : operaProgramFolders(store)) profiles.push_back(folder);
  // Three roaming profiles and one or two program folders give four or five paths for opera.dir;
  // typed_history.xml is looked for in other folders, below.
  for (const std::wstring& folder : profiles) store.AddFileIfExists(folder + L"\\opera.dir", id);
  for (const wchar_t* folder : {L"\\Opera\\Opera", L"\\Opera\\Opera Widget Installer", L"\\Opera\\Opera 10.10 Beta"})
    store.AddFileIfExists(roaming + folder + L"\\typed_history.xml", id);
  if (!store.scanCancelled())
    ReadOperaSegments(store, operaStable(store) + L"\\History");
}

}  // namespace tydra
