// CTydraCleaningProcess: removes what the last scan found, one category's
// result list at a time, and reports each removal (status 2).
//
// It deletes only what the scan reported: a registry value or key, the rows
// of a database result (each after checking its text; the results of one
// database that follow each other go in a few transactions, each result
// reported once its transaction is committed), an entry of an Internet
// Explorer store, an entry of the recycle bin, the clipboard's data, or a
// file. A file result is deleted only when its path
// is drive-absolute ("X:\..."), never a text taken relative to the current
// folder; a folder result loses only what the scan recorded below it, and
// is removed only once that has left it empty.
//
// Every count and report is a deletion that is on disk, and every deletion
// is reported: a registry change is reported once the registry has saved it
// (the changes of a run of registry items are saved together, at most a save
// delay after the first of them; after a save that failed, at the pass's
// last save); a file of Internet Explorer's cache or cookies goes only after
// its store entry went (the entries of all the files of one store leave in
// one edit, when the clean reaches the first of them, and the files that
// went with them are reported together then), and stays when its store
// cannot be read or edited. So a clean that ends at any point, killed or
// cancelled, leaves no reported deletion undone and no store entry without
// its file.
// An item, once handled, is deselected, so a second clean without a new
// scan touches nothing.
//
// Threads: runs on the clean's worker; only the clean-cancel byte is written
// from elsewhere. The progress callback is called with no lock held.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cleaner/browser_databases.h"
#include "cleaner/global_function.h"
#include "cleaner/scan_state.h"
#include "cleaner/tydra_contract.h"
#include "cleaner/url_cache_stores.h"
#include "platform/files.h"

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
  bool CleanRecycleBinItem(const CPrivacyItem& item);
  // Opens the clipboard, empties it and closes it.
  bool CleanClipBoardData();
  // The file or folder at `path` (drive-absolute, and there when looked
  // at): the item's own, or the file a cookie result stands for.
  bool CleanFileItem(const CPrivacyItem& item, const std::wstring& path, bool isFolder);
  // A file the scan saw at `path`, removed without looking at it first, as
  // CleanFileItem removes a file and with the same log lines, written once
  // it is gone. False, with nothing logged, when it is not removed that way
  // (an index file, a protected folder, or a removal that fails: gone since
  // the scan, a folder now, or refused): then it is looked at as any other.
  bool RemoveSeenFile(const CPrivacyItem& item, const std::wstring& path);
  // After a trace item's file went, its folder goes too when that left it
  // empty and it may go.
  void FileRemoved(const CPrivacyItem& item, const std::wstring& path);
  // Whether the file lies in a protected system folder (IsProtectedSystemFile);
  // the verdict of the folder is kept while the files of one folder follow
  // each other.
  bool InProtectedFolder(const std::wstring& path);
  // Removes the folders of the tree left empty, deepest first; true when the
  // folder itself is gone.
  bool RemoveEmptiedFolder(const std::wstring& folder);
  // Counts and reports a cleaned item; an item of the file branch reports
  // the percent before it was counted, the others the percent after.
  void Report(const CPrivacyItem& item, const std::wstring& path, int category, bool fileBranch);
  // Whether the database result goes with the results held before it (the
  // same table and database, and room left in their transaction).
  bool JoinsHeldDatabaseItems(const CPrivacyItem& item) const;
  // Deletes the rows of the held database results in one transaction and
  // reports those that deleted any, once it is committed.
  void CleanHeldDatabaseItems(int category);
  // A registry item whose change is made in memory, reported once saved.
  void HoldRegistryReport(const CPrivacyItem& item);
  // Saves the registry and reports the items held for it. A save that fails
  // (it waited its whole lock wait) keeps them, and those held after it,
  // for the last save of the call, which is tried once more (`last`) as the
  // registry's final save is; what that cannot save is not reported.
  void ReportSavedRegistryItems(int category, bool last);
  // The file a file result stands for: an Internet Explorer cookie shown
  // with its site stands for its cookie file (logged as the cookie step
  // when `log`).
  std::wstring FileOfItem(const CPrivacyItem& item, bool log) const;
  // The Internet Explorer store (index.dat) that may hold an entry of the
  // item's file (the cache's for the temporary files, the cookies' for the
  // cookies, when the file lies below the store's folder); else empty.
  std::wstring StoreHolding(int itemId, const std::wstring& file) const;
  // Takes out of the store, once in this clean, the entries of the files of
  // the selected items from `from` on that it may hold; the files that went
  // with their entries are reported (in `category`) and handled at once.
  const StoreEntriesTaken& EntriesTakenOut(const std::wstring& index,
                                           const std::vector<std::unique_ptr<CPrivacyItem>>& items, size_t from,
                                           int category);
  // Takes out of each history store the entries handled, reported as they
  // go; a cancel stops it before the next store (or during its edit).
  void CleanHistoryStores(int category);
  // After a value of a most-recently-used list went, its "MRUList" order
  // loses the value's letter.
  void RemoveFromMruList(const CPrivacyItem& item);

  CPPGlobalFunction& store_;
  CancelFlags& cancel_;
  TydraProgressCallback progress_ = nullptr;
  int count_ = 0;
  int total_ = 1;
  using Clock = std::chrono::steady_clock;
  std::vector<const CPrivacyItem*> heldRegistryItems_;  // changed in memory, not yet saved
  Clock::time_point heldSince_;                          // when the first of them was held
  bool saveFailed_ = false;                              // they wait for the last save
  std::wstring contentStore_, cookieStore_;              // the cache's and the cookies' index.dat
  std::map<std::wstring, StoreEntriesTaken> stores_;     // by folded index path
  std::vector<const CPrivacyItem*> historyEntries_;  // handled entries of the history stores
  std::unique_ptr<DatabaseCleanSession> databases_;   // the browser databases of this clean
  std::unique_ptr<plat::FileDeletion> files_;          // the files of this clean, a folder open at a time
  std::vector<const CPrivacyItem*> heldDatabaseItems_;  // of one table, their rows not deleted yet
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
