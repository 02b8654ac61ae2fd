// The item scanners of the web browsers (the Internet category): Internet
// Explorer's cookies and AOL's cache, Chrome and Opera, Firefox, Netscape and
// Mozilla, Safari and Maxthon, and the browsers' extra files. Each records
// its findings through the store's primitives with its own item id, reads a
// browser's database only while that browser is not running, and adds
// nothing for what is missing.
#pragma once

#include <string>
#include <vector>

#include "cleaner/browser_databases.h"
#include "cleaner/global_function.h"

namespace tydra {

// Shared by the browser item scanners.
namespace browser_items {

// The profiles of a profiles folder: its sub-folders (never a link), by name.
std::vector<std::wstring> ProfilesOf(const std::wstring& profilesFolder);
// Reads the database's rows as the table's results unless its browser runs
// or it is no file.
void ReadIfIdle(CPPGlobalFunction& store, BrowserTableId table, const std::wstring& database,
                const wchar_t* browserExe);
// A named reader of one browser database table (ReadChromeCookies, ...):
// called with the database's path, it reads the table unless its browser
// runs or the database is no file.
struct DatabaseReader {
  BrowserTableId table;
  const wchar_t* browserExe;
  void operator()(CPPGlobalFunction& store, const std::wstring& database) const {
    ReadIfIdle(store, table, database, browserExe);
  }
};
// A database file deleted whole: the file, and its -journal, -wal and -shm
// companions with it (a companion alone is never offered).
void AddDatabaseFile(CPPGlobalFunction& store, const std::wstring& path, int id);
// The files of one folder (not its sub-folders) whose lower-cased name
// contains the text, each added as a database file.
void AddFilesNamedLike(CPPGlobalFunction& store, const std::wstring& folder, const std::wstring& text, int id);
// The files of one folder (not its sub-folders) with the extension, as
// database files (".localstorage").
void AddFilesWithExtension(CPPGlobalFunction& store, const std::wstring& folder, const std::wstring& extension,
                           int id);
// Chrome's default profile folder: below the profile folder on Windows NT
// 6.0 exactly, below the local application data folder elsewhere.
std::wstring ChromeDefaultFolder(const CPPGlobalFunction& store);

}  // namespace browser_items

// The scanners, by item.
// Every file of the tree, whatever its extension (the filtered walk with
// the list [".*"]).
void ScanAllFiles(CPPGlobalFunction& store, const std::wstring& folder, int id);
void ScanIETemporaryFiles(CPPGlobalFunction& store, int id);          // 7, 56, and 60 of Maxthon 2
void ScanIEHistory(CPPGlobalFunction& store, int id);                 // 8, 57, 23, and 61 of Maxthon 2
void ScanOperaCache(CPPGlobalFunction& store, int id);                // 14
void ScanOperaCookies(CPPGlobalFunction& store, int id);              // 17
void ScanFirefoxCache(CPPGlobalFunction& store, int id);              // 19
void ScanChromeCache(CPPGlobalFunction& store, int id);               // 44
void ScanSafariHistory(CPPGlobalFunction& store, int id);             // 50
void ScanMaxthonTemporaryFiles(CPPGlobalFunction& store, int id);     // 60
void ScanMaxthonHistory(CPPGlobalFunction& store, int id);            // 61
void ScanFlashPlayerObjects(CPPGlobalFunction& store, int id);        // 94
void ScanNetscapeCache(CPPGlobalFunction& store, int id);             // 11
void ScanNetscapeHistory(CPPGlobalFunction& store, int id);           // 12
void ScanNetscapeCookies(CPPGlobalFunction& store, int id);           // 13
void ScanFirefoxHistory(CPPGlobalFunction& store, int id);            // 18
void ScanFirefoxCookies(CPPGlobalFunction& store, int id);            // 20
void ScanChromeCookies(CPPGlobalFunction& store, int id);             // 45
void ScanChromeHistory(CPPGlobalFunction& store, int id);             // 46
void ScanChromeVisitedLinks(CPPGlobalFunction& store, int id);        // 47
void ScanOperaHistory(CPPGlobalFunction& store, int id);              // 15
void ScanOperaTypedAddresses(CPPGlobalFunction& store, int id);       // 16
void ScanSafariCookies(CPPGlobalFunction& store, int id);             // 48
void ScanSafariCache(CPPGlobalFunction& store, int id);               // 49
void ScanMaxthonCookies(CPPGlobalFunction& store, int id);            // 62
void ScanIECookies(CPPGlobalFunction& store, int id);                 // 9, and 62 of old Maxthon
void ScanAolCookies(CPPGlobalFunction& store, int id);                // 24
void ScanIE8Cookies(CPPGlobalFunction& store, int id);                // 58
void ScanAolTemporaryFiles(CPPGlobalFunction& store, int id);         // 22
void ScanIETypedUrls(CPPGlobalFunction& store, int id);               // 10
void ScanAolTypedUrls(CPPGlobalFunction& store, int id);              // 21
void ScanFirefoxProfileFiles(CPPGlobalFunction& store, int id);       // 85, 86
void ScanFirefoxSideFolders(CPPGlobalFunction& store, int id);        // 87, 89, 91
void ScanFirefoxInstallLog(CPPGlobalFunction& store, int id);         // 88
void ScanFirefoxProfileSubfolders(CPPGlobalFunction& store, int id);  // 90, 92
void ScanChromeSideDatabases(CPPGlobalFunction& store, int id);       // 93

}  // namespace tydra
