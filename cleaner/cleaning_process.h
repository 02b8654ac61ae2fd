// CTydraCleaningProcess: removes what the last scan found, one category's
// result list at a time, and reports each removal (status 2).
//
// It deletes only what the scan reported: a registry value or key, the rows
// of a database result (in one transaction, each after checking its text),
// an entry of an Internet Explorer store, an entry of the recycle bin, the
// clipboard's data, or a file. A file result is deleted only when its path is drive-absolute
// ("X:\..."), never a text taken relative to the current folder; a folder
// result loses only what the scan recorded below it, and is removed only once
// that has left it empty. Every count and report is a deletion that has
// happened (a value or file that is gone afterwards). An item, once handled,
// is deselected, so a second clean without a new scan touches nothing.
//
// Threads: runs on the clean's worker; only the clean-cancel byte is written
// from elsewhere. The progress callback is called with no lock held.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cleaner/browser_databases.h"
#include "cleaner/global_function.h"
#include "cleaner/scan_state.h"
#include "cleaner/tydra_contract.h"

namespace tydra {

class CTydraCleaningProcess {
 public:
  CTydraCleaningProcess(CPPGlobalFunction& store, CancelFlags& cancel) : store_(store), cancel_(cancel) {}

  void SetProgress(TydraProgressCallback progress) { progress_ = progress; }
  // Cleans the selected items of the category's list in order, until the
  // clean is cancelled; `total` (all categories' found counts) is the
  // percent base. Returns the items cleaned.
  int StartCleanProcess(int category, std::vector<std::unique_ptr<CPrivacyItem>>& items, int total);

  // "ClearPageFileAtShutdown" of HKLM's memory-management key, or -1.
  int GetRegistryValueofPageFile() const;

 private:
  // Each handler: true when its deletion happened.
  bool CleanRegistryItem(const CPrivacyItem& item);
  bool CleanDatabaseItem(const CPrivacyItem& item);
  bool CleanRecycleBinItem(const CPrivacyItem& item);
  // Opens the clipboard, empties it and closes it.
  bool CleanClipBoardData();
  // The file or folder at `path` (drive-absolute, and there when looked
  // at): the item's own, or the file a cookie result stands for.
  bool CleanFileItem(const CPrivacyItem& item, const std::wstring& path, bool isFolder);
  // Whether the file lies in a protected system folder (IsProtectedSystemFile);
  // the verdict of the folder is kept while the files of one folder follow
  // each other.
  bool InProtectedFolder(const std::wstring& path);
  // Removes the folders of the tree left empty, deepest first; true when the
  // folder itself is gone.
  bool RemoveEmptiedFolder(const std::wstring& folder);
  void Report(const CPrivacyItem& item, const std::wstring& path, int category);
  // Notes a cleaned file of Internet Explorer's cache or cookies, whose
  // store entries go after the walk.
  void NoteInternetStoreFile(int itemId, const std::wstring& path);
  // Takes out of the cache and cookie stores the entries of the files this
  // clean deleted, and out of each history store the entries handled
  // (reported as they go). Runs after a cancel too: a file deleted before it
  // leaves no entry behind.
  void CleanInternetStores(int category);
  // After a value of a most-recently-used list went, its "MRUList" order
  // loses the value's letter.
  void RemoveFromMruList(const CPrivacyItem& item);

  CPPGlobalFunction& store_;
  CancelFlags& cancel_;
  TydraProgressCallback progress_ = nullptr;
  int count_ = 0;
  int total_ = 1;
  std::vector<std::wstring> cacheFiles_;   // cleaned files of the temporary Internet files
  std::vector<std::wstring> cookieFiles_;  // cleaned cookie files of Internet Explorer
  std::vector<const CPrivacyItem*> historyEntries_;  // handled entries of the history stores
  std::unique_ptr<DatabaseCleanSession> databases_;   // the browser databases of this clean
  std::optional<std::wstring> checkedFolder_;          // the folder InProtectedFolder judged last
  bool checkedFolderProtected_ = false;
};

// The browser whose files hold the item's database rows ("firefox.exe" ...),
// or empty.
std::wstring BrowserOfItem(int id);
// Whether the folder is one the shell keeps (desktops, start menus and
// their program and start-up folders), which no clean removes.
bool IsShellSpecialFolder(const std::wstring& folder);
// Whether a shortcut's folder may go with its last shortcut: it is empty and
// none of the shell's own.
bool IsRemovableEmptyFolder(const std::wstring& folder);

}  // namespace tydra
