/*
 * Ties the browser items' ids to the functions that scan them, and holds the folder, database and
 * path helpers those scanners share. InstallBrowserItemScanners fills the store's table; a scanner
 * gets the store and its item id, and passes that id on with what it records. Browser databases
 * are handled in two ways: ReadIfIdle reads their rows while the browser is not running, and
 * AddDatabaseFile records the whole file with its companions. The two folder searches both run
 * through addFilesOf and differ only in their name test.
 */
#include "cleaner/items/browser_items.h"

#include "cleaner/items/item_scanners.h"

#include "cleaner/running_browsers.h"
#include "platform/files.h"
#include "platform/machine_facts.h"
#include "platform/text.h"

namespace tydra {
namespace browser_items {

std::vector<std::wstring> ProfilesOf(const std::wstring& profilesFolder) {
  std::vector<std::wstring> profiles;
  // An empty base folder with a suffix added gives a path such as "\Mozilla\FireFox\Profiles",
  // which Windows resolves from the root of the current drive. Returning no profiles lets callers
  // build the path without checking the base first.
  if (profilesFolder.empty() || profilesFolder.front() == L'\\') return profiles;
  for (const plat::DirEntry& entry : plat::ListDirectory(profilesFolder))
    if (entry.isDirectory && !entry.isLink) profiles.push_back(entry.name);
  return profiles;
}

void ReadIfIdle(CPPGlobalFunction& store, BrowserTableId table, const std::wstring& database,
                const wchar_t* browserExe) {
  // Cancellation is tested here, so scanners may call the readers in a loop without a test of
  // their own. A refusal is silent: no result is added and the caller is not told.
  if (store.scanCancelled() || IsProcessRunning(browserExe) || !plat::FileExists(database)) return;
  ReadDatabaseRows(store, table, database);
}

}  // namespace browser_items

void ScanAllFiles(CPPGlobalFunction& store, const std::wstring& folder, int id) {
  store.ScanFolderByExtension(folder, {L".*"}, 1, L"", id);
}

namespace browser_items {

void AddDatabaseFile(CPPGlobalFunction& store, const std::wstring& path, int id) {
  if (!plat::FileExists(path)) return;
  store.AddFileIfExists(path, id);
  // SQLite keeps recent changes in these files, so a database deleted without them would leave
  // some of its data behind. For "Web Data" the names tried are "Web Data-journal", "Web Data-wal"
  // and "Web Data-shm".
  for (const wchar_t* companion : {L"-journal", L"-wal", L"-shm"})
    if (plat::FileExists(path + companion)) store.AddFileIfExists(path + companion, id);
}

namespace {

// The files of the folder whose lower-cased name passes the test, as
// database files; companions are added with their database, not alone.
template <typename Test>
void addFilesOf(CPPGlobalFunction& store, const std::wstring& folder, int id, Test test) {
  if (folder.empty() || folder.front() == L'\\') return;
  for (const plat::DirEntry& entry : plat::ListDirectory(folder)) {
    const std::wstring lower = plat::foldCase(entry.name);
    // "History Index 2010-01-journal" also contains "history index"; without this test it would be
    // added once by its own name and again as a companion of its database.
    const bool companion = lower.ends_with(L"-journal") || lower.ends_with(L"-wal") || lower.ends_with(L"-shm");
    if (entry.isDirectory || entry.isLink || companion || !test(lower)) continue;
    AddDatabaseFile(store, folder + L"\\" + entry.name, id);
  }
}

}  // namespace

void AddFilesNamedLike(CPPGlobalFunction& store, const std::wstring& folder, const std::wstring& text, int id) {
  // Only the file's name is folded, so the text must already be in lower case; "History Index"
  // would match nothing.
  addFilesOf(store, folder, id, [&](const std::wstring& lower) { return lower.find(text) != std::wstring::npos; });
}

void AddFilesWithExtension(CPPGlobalFunction& store, const std::wstring& folder, const std::wstring& extension,
                           int id) {
  addFilesOf(store, folder, id, [&](const std::wstring& lower) { return lower.ends_with(extension); });
}

std::wstring ChromeDefaultFolder(const CPPGlobalFunction& store) {
  const auto version = plat::CurrentMachineFacts().OsVersion();
  // An unknown version takes the ordinary path below, as does 6.1.
  if (version && version->major == 6 && version->minor == 0)
    return store.folders().profile + L"\\AppData\\Local\\Google\\Chrome\\User Data\\Default";
  return store.folders().local + L"\\Google\\Chrome\\User Data\\Default";
}

}  // namespace browser_items

void InstallBrowserItemScanners(CPPGlobalFunction& store) {
  // Some scanners serve several ids and choose their folders by the id, so a pair here must agree
  // with the tests inside the scanner. ScanFirefoxSideFolders, for one, treats an id other than 87
  // and 89 as the crash reports.
  static const std::pair<int, ItemScanner> kScanners[] = {
      {7, ScanIETemporaryFiles},  {8, ScanIEHistory},               {14, ScanOperaCache},
      {17, ScanOperaCookies},     {19, ScanFirefoxCache},           {23, ScanIEHistory},
      {44, ScanChromeCache},      {50, ScanSafariHistory},          {56, ScanIETemporaryFiles},
      {57, ScanIEHistory},        {60, ScanMaxthonTemporaryFiles},  {61, ScanMaxthonHistory},
      {94, ScanFlashPlayerObjects}, {10, ScanIETypedUrls},      {21, ScanAolTypedUrls},
      {9, ScanIECookies},         {11, ScanNetscapeCache},          {12, ScanNetscapeHistory},
      {13, ScanNetscapeCookies},  {15, ScanOperaHistory},           {16, ScanOperaTypedAddresses},
      {18, ScanFirefoxHistory},   {20, ScanFirefoxCookies},         {22, ScanAolTemporaryFiles},
      {24, ScanAolCookies},       {45, ScanChromeCookies},          {46, ScanChromeHistory},
      {47, ScanChromeVisitedLinks}, {48, ScanSafariCookies},        {49, ScanSafariCache},
      {58, ScanIE8Cookies},       {62, ScanMaxthonCookies},         {85, ScanFirefoxProfileFiles},
      {86, ScanFirefoxProfileFiles}, {87, ScanFirefoxSideFolders},  {88, ScanFirefoxInstallLog},
      {89, ScanFirefoxSideFolders}, {90, ScanFirefoxProfileSubfolders}, {91, ScanFirefoxSideFolders},
      {92, ScanFirefoxProfileSubfolders}, {93, ScanChromeSideDatabases},
  };
  for (const auto& [id, scanner] : kScanners) store.SetScanner(id, scanner);
}

}  // namespace tydra
