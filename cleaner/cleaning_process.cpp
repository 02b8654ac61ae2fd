/*
 * Deletes the selected scan results and reports the ones that went. StartCleanProcess walks the
 * list once and picks a branch by item id and kind: files and shared cookie files are dealt with
 * on the spot, while database rows, registry changes, history entries and folders are held back
 * and finished in batches or after the walk. Report keeps the count behind the progress figures.
 * The held lists, open databases and store results are members that the helpers share, so the
 * helpers rely on the set-up at the top of StartCleanProcess.
 */
#include "cleaner/cleaning_process.h"

#include <algorithm>
#include <map>
#include <set>

#include "cleaner/browser_databases.h"
#include "cleaner/cleaner_log.h"
#include "cleaner/cookie_stores.h"
#include "cleaner/file_helpers.h"
#include "cleaner/filtered_walk.h"
#include "cleaner/folder_scan.h"
#include "cleaner/items/item_scanners.h"
#include "cleaner/running_browsers.h"
#include "cleaner/system_helpers.h"
#include "cleaner/url_cache_stores.h"
#include "platform/clipboard.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "platform/url_cache.h"
#include "platform/user_trash.h"

namespace tydra {
namespace {

constexpr wchar_t kPageFileValue[] = L"ClearPageFileAtShutdown";
constexpr wchar_t kPageFileKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
// The database results whose rows go in one transaction at most: a few
// commits (each one a wait for the disk) for a history of many thousand
// entries, and a report, and a chance to cancel, after each.
constexpr size_t kDatabaseItemsInTransaction = 500;

plat::Registry& registry() { return plat::Root().registry(); }

// On 64-bit Windows the machine hive is reached through the 32-bit view. A query, a change and the
// check after it must all use the same view, or the check would look at another key.
plat::RegView viewFor(plat::HiveId root) {
  return root == plat::HiveId::LocalMachine && Is64BitWindows() ? plat::RegView::Wow32 : plat::RegView::Native;
}

// Whether the path's first "index.dat" ends it.
bool isIndexFile(const std::wstring& path) {
  // The name is 9 characters long: in "C:\a\index.dat" it is found at 5, and 5 + 9 is the length
  // of 14. "index.dat.bak" fails, and so does a path with an earlier "index.dat" in a folder name.
  const std::wstring lower = plat::foldCase(path);
  const size_t at = lower.find(L"index.dat");
  return at != std::wstring::npos && at + 9 == lower.size();
}

// The result has no trailing backslash; it is empty when the path has none at all.
std::wstring parentOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The step name a browser database item's clean writes to the log.
const wchar_t* databaseStepName(int itemId) {
  switch (itemId) {
    case 18: return L"FireFoxBrowsingHistory_Clean";
    case 46: return L"GChrom_History_Clean";
    case 15: return L"OP15Above_History_Clean";
    case 16: return L"OP15Above_TypedinAddbar_Clean";
    case 49: return L"Clean_Safari_InternetCache";
    case 20: return L"FireFoxCookies_Clean";
    case 17: return L"OP15AboveCookies_Clean";
    case 45: return L"GChrom_Cookies_Clean";
    case 62: return L"MaxthonCookies_Clean";
    default: return L"Clean database rows";
  }
}

}  // namespace

// An empty name means there is no browser to look for, and CleanHeldDatabaseItems then goes ahead
// without that check.
std::wstring BrowserOfItem(int id) {
  switch (id) {
    case 18: case 20: return L"firefox.exe";
    case 45: case 46: return L"chrome.exe";
    case 15: case 16: case 17: return L"opera.exe";
    case 49: return L"safari.exe";
    case 62: return L"Maxthon.exe";
    default: return {};
  }
}

// Matches only the folder itself, not what lies below it. A special folder that has no path on
// this machine is passed over.
bool IsShellSpecialFolder(const std::wstring& folder) {
  for (int csidl : {plat::CSIDL_DESKTOPDIRECTORY, plat::CSIDL_COMMON_DESKTOPDIRECTORY, plat::CSIDL_STARTMENU,
                    plat::CSIDL_COMMON_STARTMENU, plat::CSIDL_PROGRAMS, plat::CSIDL_COMMON_PROGRAMS, plat::CSIDL_STARTUP,
                    plat::CSIDL_COMMON_STARTUP}) {
    const auto special = plat::SpecialFolderPath(csidl);
    if (special && plat::equalsNoCase(*special, folder)) return true;
  }
  return false;
}

// A read-only or system folder stays, as does a shell special folder.
bool IsRemovableEmptyFolder(const std::wstring& folder) {
  if (folder.empty() || IsShellSpecialFolder(folder)) return false;
  const auto info = plat::GetFileInfo(folder);
  // All of this is asked at the moment of removal, so a folder that is gone or holds anything
  // again is refused.
  return info && info->isDirectory && !info->readOnly && !plat::HasSystemAttribute(folder) &&
         plat::ListDirectory(folder).empty();
}

int CTydraCleaningProcess::GetRegistryValueofPageFile() const {
  WriteLog(L"CTydraCleaningProcess::GetRegistryValueofPageFile");
  const auto value = registry().QueryValue(plat::HiveId::LocalMachine, kPageFileKey, kPageFileValue,
                                           viewFor(plat::HiveId::LocalMachine));
  const auto number = value ? value->asDword() : std::nullopt;
  // -1 stands for a value that is missing or not a DWORD, which keeps it apart from a stored 0.
  return number ? static_cast<int>(*number) : -1;
}

int CTydraCleaningProcess::StartCleanProcess(int category, std::vector<std::unique_ptr<CPrivacyItem>>& items,
                                             int total) {
  WriteLog(L"CTydraCleaningProcess::StartCleanProcess");
  count_ = 0;
  // At least 1, because Report divides by it.
  total_ = std::max(1, total);
  historyEntries_.clear();
  heldRegistryItems_.clear();
  saveFailed_ = false;
  stores_.clear();
  const auto cache = plat::SpecialFolderPath(plat::CSIDL_INTERNET_CACHE);
  const auto cookies = plat::SpecialFolderPath(plat::CSIDL_COOKIES);
  // An empty store path makes StoreHolding answer that no store holds the file, and the file is
  // then deleted with no store edit.
  contentStore_ = cache && !cache->empty() ? ContentCacheStore(*cache) : L"";
  cookieStore_ = cookies && !cookies->empty() ? CookieCacheStore(*cookies) : L"";
  checkedFolder_.reset();
  // Both helpers live for this one clean and are let go at its end, so a database found unusable
  // now is tried again in the next clean.
  databases_ = std::make_unique<DatabaseCleanSession>();
  files_ = std::make_unique<plat::FileDeletion>();
  std::vector<const CPrivacyItem*> folders;
  // The log lines of an item's results go to the file together, at the
  // item's end, and the rest at the clean's end.
  HeldLog heldLog;
  int loggedItem = -1;
  const size_t end = items.size();
  for (size_t i = 0; i < end; ++i) {
    CPrivacyItem* item = items[i].get();
    if (!item || !item->selected) continue;
    if (item->itemId != loggedItem) {
      heldLog.Flush();
      loggedItem = item->itemId;
    }
    // Tested before the item is marked as handled, so the items not reached stay selected after a
    // cancel.
    if (cancel_.clean.load() != 0) break;
    // The batch is closed before an item that cannot join it is handled. Since a full batch
    // accepts no more, 1200 results in a row of one table go as 500, 500 and 200.
    if (!heldDatabaseItems_.empty() && !JoinsHeldDatabaseItems(*item)) CleanHeldDatabaseItems(category);
    // Held registry items are saved when a result of another kind follows, or when the first of
    // them has waited kSaveDelay. After a failed save this is not tried again until the final
    // save.
    if (!heldRegistryItems_.empty() && !saveFailed_ &&
        (item->kind != kRegistryItem || Clock::now() - heldSince_ >= plat::Registry::kSaveDelay))
      ReportSavedRegistryItems(category, false);
    item->selected = 0;  // handled now, whatever comes of it: never cleaned twice
    bool cleaned = false;
    std::wstring shown = item->path();
    if (item->itemId == 13 || item->itemId == 48) {
      // A site's cookie in a file many sites share: the file is rewritten without it.
      WriteLog(item->itemId == 13 ? L"DeleteNetscapeCookieContent" : L"DeleteSafariCookieContent_XML");
      const auto rewrite = item->itemId == 13 ? RemoveNetscapeCookieSite : RemoveSafariCookieSite;
      // Any answer other than 1 leaves the cookie unreported.
      cleaned = rewrite(item->valueName(), shown, store_.cookieKeepList()) == 1;
    } else if (item->kind == kRegistryItem) {
      if (CleanRegistryItem(*item)) HoldRegistryReport(*item);  // reported once it is on disk
      continue;
    } else if (item->kind == kDatabaseRow) {
      heldDatabaseItems_.push_back(item);  // its rows go, and it is reported, with the others of its table
      continue;
    } else if (item->kind == kUrlCacheEntry) {
      historyEntries_.push_back(item);  // removed, and reported, with the rest of its store
      continue;
    } else if (item->itemId == 2 && item->sizeGiven) {
      // A result of this item without a given size is not handled here; it goes on to the file
      // branch.
      if (CleanRecycleBinItem(*item)) Report(*item, shown, category, false);
      continue;
    } else if (item->itemId == 109 && shown == ClipboardDataText()) {
      if (CleanClipBoardData()) {
        WriteLog(L"CleanClipBoardData");
        Report(*item, shown, category, false);
      }
      continue;
    } else {
      // Asks for the log lines here; the look-ahead in EntriesTakenOut asks for the same file
      // without them, so they are written once.
      shown = FileOfItem(*item, true);
      const std::wstring index = StoreHolding(item->itemId, shown);
      if (!index.empty()) {
        // Its store entry goes before the file, so no entry outlives its file.
        const StoreEntriesTaken& taken = EntriesTakenOut(index, items, i, category);
        // The store edit did not allow its files to go, so this one stays and is not reported.
        if (!taken.filesMayGo) continue;
        if (taken.gone.count(plat::foldCase(shown)) && !plat::PathExists(shown)) continue;  // reported as it went
      }
      // Only a real path of the machine is a file: a host name, a download's
      // name or an address is never taken relative to the current folder.
      if (item->seenAsFile && shown == item->path() && IsScanRoot(shown) && RemoveSeenFile(*item, shown)) {
        // A failed delete does not end here: the item falls through to the lookup below, and
        // CleanFileItem decides.
        Report(*item, shown, category, true);
        continue;
      }
      // A path that is not a scan root counts as not found, so nothing is deleted for it.
      const auto found = IsScanRoot(shown) ? plat::GetFileInfo(shown) : std::nullopt;
      if (found && found->isDirectory && !(item->itemId == 60 && store_.installed().maxthon >= 3)) {
        folders.push_back(item);  // emptied by the items below it; removed after the walk
        continue;
      }
      // CleanFileItem is told it has a folder only for the Maxthon cache folder let through above;
      // other folders were put aside.
      cleaned = found && CleanFileItem(*item, shown, found->isDirectory);
    }
    if (cleaned) Report(*item, shown, category, true);
  }
  if (!heldDatabaseItems_.empty() && cancel_.clean.load() == 0) CleanHeldDatabaseItems(category);
  heldDatabaseItems_.clear();  // left with their rows after a cancel
  // Runs after a cancel too, because the held items have already been changed in the registry and
  // still need saving and reporting.
  ReportSavedRegistryItems(category, true);
  // Only now have the files listed below these folders been dealt with, so an emptied folder can
  // be told from one still in use.
  for (const CPrivacyItem* folder : folders)
    if (cancel_.clean.load() == 0 && RemoveEmptiedFolder(folder->path())) Report(*folder, folder->path(), category, true);
  if (cancel_.clean.load() == 0) WriteLog(L"m_recycle.DeleteMultipleFilesToRecyleBin");
  CleanHistoryStores(category);
  // Connections stay open across batches up to here, so that one database is opened once per
  // clean.
  databases_.reset();
  files_.reset();
  return count_;
}

void CTydraCleaningProcess::HoldRegistryReport(const CPrivacyItem& item) {
  // Set by the first item only: the delay runs from the oldest unsaved change, and later items do
  // not push it back.
  if (heldRegistryItems_.empty()) heldSince_ = Clock::now();
  heldRegistryItems_.push_back(&item);
}

void CTydraCleaningProcess::ReportSavedRegistryItems(int category, bool last) {
  if (heldRegistryItems_.empty()) return;
  // The last call takes the stronger route and accepts only kSaved. An early failure leaves the
  // items in the list, where later ones join them for the final try.
  const bool saved = last ? registry().FlushAll() == plat::Registry::FinalSave::kSaved : registry().Flush();
  if (!saved && !last) {
    saveFailed_ = true;  // it waited its whole lock wait: the last save tries again
    return;
  }
  if (saved) {
    for (const CPrivacyItem* item : heldRegistryItems_) Report(*item, item->path(), category, false);
  } else {
    WriteLog(L"The registry could not be saved: " + std::to_wstring(heldRegistryItems_.size()) +
             L" registry items are not reported as cleaned");
  }
  // Reached after a save or after the last failed one, so no item is reported twice.
  heldRegistryItems_.clear();
}

std::wstring CTydraCleaningProcess::FileOfItem(const CPrivacyItem& item, bool log) const {
  // For other item ids the value name has another use, so the path is the file.
  if (item.itemId != 9 && item.itemId != 58) return item.path();
  if (log) {
    WriteLog(L"bIecookies");
    WriteLog(item.valueName());
  }
  // An IE cookie shown with its site stands for its file.
  return IsScanRoot(item.valueName()) ? item.valueName() : item.path();
}

// Returns the index file of the store that the file lies in, or an empty string when the item has
// no store or the file is elsewhere.
std::wstring CTydraCleaningProcess::StoreHolding(int itemId, const std::wstring& file) const {
  const bool oldMaxthon = store_.installed().maxthon < 3;  // Maxthon 3 keeps stores of its own
  const std::wstring* index = nullptr;
  if (itemId == 7 || itemId == 22 || itemId == 56 || (itemId == 60 && oldMaxthon))
    index = &contentStore_;
  else if (itemId == 9 || itemId == 24 || itemId == 58 || (itemId == 62 && oldMaxthon))
    index = &cookieStore_;
  if (!index || index->empty()) return {};
  // The added backslash keeps a neighbour out: with the store in "C:\Cache", the file
  // "C:\Cache2\a" does not match. The length test below also refuses the folder itself.
  const std::wstring folder = parentOf(*index) + L"\\";
  if (file.size() <= folder.size() || !plat::equalsNoCase(file.substr(0, folder.size()), folder)) return {};
  return *index;
}

// Edits a store once per clean. The first file that belongs to it brings in the later selected
// files of the same store, and the answer is kept under the folded index path for the items that
// follow.
const StoreEntriesTaken& CTydraCleaningProcess::EntriesTakenOut(
    const std::wstring& index, const std::vector<std::unique_ptr<CPrivacyItem>>& items, size_t from, int category) {
  const std::wstring key = plat::foldCase(index);
  if (const auto known = stores_.find(key); known != stores_.end()) return known->second;
  std::vector<CPrivacyItem*> held;
  std::vector<std::wstring> files;
  for (size_t j = from; j < items.size(); ++j) {
    CPrivacyItem* other = items[j].get();
    // The item at `from` was already unselected by the walk, so it is let in without the test that
    // later items must pass.
    if (!other || other->kind != kFileItem || (j > from && !other->selected)) continue;
    const std::wstring file = FileOfItem(*other, false);
    if (!plat::equalsNoCase(StoreHolding(other->itemId, file), index)) continue;
    // held and files grow together: the same index in both means the same result, which the
    // reporting loop below relies on.
    held.push_back(other);
    files.push_back(file);
  }
  WriteLog(L"Delete_TemporaryInternetFilesFolder");
  const auto cancelled = [this] { return cancel_.clean.load() != 0; };
  const StoreEntriesTaken& taken = stores_[key] = TakeOutStoreEntries(index, files, cancelled);
  // The edit deleted the files of the entries it took out: each is reported
  // now, and handled, so that a cancel from here on leaves none unreported.
  for (size_t j = 0; j < held.size(); ++j) {
    // An entry may be gone while its file is still there; such an item stays selected and the walk
    // deletes the file itself.
    if (!taken.gone.count(plat::foldCase(files[j])) || plat::PathExists(files[j])) continue;
    // Unselecting makes the walk skip the item, so it is not counted twice.
    held[j]->selected = 0;
    Report(*held[j], files[j], category, true);
  }
  return taken;
}

// True only when this call made the change: each branch looks at the registry before and after
// instead of trusting the result of the delete. Something already gone, or already set, is not
// reported.
bool CTydraCleaningProcess::CleanRegistryItem(const CPrivacyItem& item) {
  const plat::RegView view = viewFor(item.rootKey);
  const std::wstring key = item.path();
  const std::wstring& valueName = item.valueName();
  if (plat::equalsNoCase(valueName, kPageFileValue)) {
    // This item is cleaned by setting the value to 1, not by deleting it, so a value of 1 leaves
    // nothing to do.
    if (GetRegistryValueofPageFile() == 1) return false;
    return registry().SetValue(plat::HiveId::LocalMachine, kPageFileKey, kPageFileValue, plat::RegValue::Dword(1),
                               viewFor(plat::HiveId::LocalMachine)) &&
           GetRegistryValueofPageFile() == 1;
  }
  WriteLog(L"delete all registry entry");
  if (item.itemId == 116) {
    // Here the value name is the name of a subkey, and the whole key goes. An empty name is
    // refused, as the path would then name no subkey.
    const std::wstring subKey = key + L"\\" + valueName;
    if (valueName.empty() || !registry().KeyExists(item.rootKey, subKey, view)) return false;
    registry().DeleteKey(item.rootKey, subKey, view);
    return !registry().KeyExists(item.rootKey, subKey, view);
  }
  if (!registry().QueryValue(item.rootKey, key, valueName, view)) return false;  // gone already
  registry().DeleteValue(item.rootKey, key, valueName, view);
  if (registry().QueryValue(item.rootKey, key, valueName, view)) return false;
  // Done only once the value is really gone. A failure to update the list does not change the
  // result.
  RemoveFromMruList(item);
  return true;
}

// Keeps the order list in step with the values: after value "b" is deleted, an MRUList of "cba"
// becomes "ca".
void CTydraCleaningProcess::RemoveFromMruList(const CPrivacyItem& item) {
  // The list holds one letter per value, so a longer name cannot be in it.
  if (item.valueName().size() != 1) return;
  const plat::RegView view = viewFor(item.rootKey);
  const std::wstring key = item.path();
  const auto list = registry().QueryValue(item.rootKey, key, L"MRUList", view);
  const auto order = list ? list->asString() : std::nullopt;
  if (!order) return;
  std::wstring kept;
  for (wchar_t letter : *order)
    if (plat::foldCase(letter) != plat::foldCase(item.valueName()[0])) kept += letter;
  // Written only when a letter was dropped, and with the type the list had before.
  if (kept != *order)
    registry().SetValue(item.rootKey, key, L"MRUList", plat::RegValue::String(kept, list->type), view);
}

bool CTydraCleaningProcess::CleanRecycleBinItem(const CPrivacyItem& item) {
  // Only the items the scan listed leave the bin: its "$R" data and its "$I"
  // record, or the trash entry (file and .trashinfo) of one Wine recycled,
  // while its .trashinfo still names the same path.
  if (item.extra().empty() && !item.valueName().empty()) {
    // No data path but a value name marks a trash entry; the path is passed along to be compared
    // with the entry's own.
    WriteLog(L"Recycle bin");
    WriteLog(item.path());
    return plat::RemoveRootTrashEntry(plat::toUtf8(item.valueName()), item.path());
  }
  const std::wstring& data = item.extra();
  const size_t slash = data.find_last_of(L'\\');
  // The name must begin with "$R", since the record's name is built from what follows it.
  if (slash == std::wstring::npos || data.compare(slash + 1, 2, L"$R") != 0 || !plat::PathExists(data)) return false;
  WriteLog(L"Recycle bin");
  // The data goes first: if it cannot be deleted, its record stays with it.
  if (!DeleteFileOrFolder(data)) return false;
  // slash + 3 skips the backslash and "$R", so "$RAB12.txt" leads to "$IAB12.txt" in the same
  // folder. The result counts as cleaned even if the record stays.
  plat::DeleteFileAt(data.substr(0, slash + 1) + L"$I" + data.substr(slash + 3));
  return true;
}

bool CTydraCleaningProcess::CleanClipBoardData() { return plat::CurrentClipboard().Empty(); }

// The held list must not be empty, because its first item stands for the batch. DeleteRows takes
// one database per call, hence the comparison of paths.
bool CTydraCleaningProcess::JoinsHeldDatabaseItems(const CPrivacyItem& item) const {
  const CPrivacyItem& held = *heldDatabaseItems_.front();
  return item.kind == kDatabaseRow && item.itemId == held.itemId && item.table() == held.table() &&
         item.databasePath() == held.databasePath() && heldDatabaseItems_.size() < kDatabaseItemsInTransaction;
}

void CTydraCleaningProcess::CleanHeldDatabaseItems(int category) {
  std::vector<const CPrivacyItem*> items;
  // Swapping empties the member at once, so the next batch can start whichever way this call ends.
  items.swap(heldDatabaseItems_);
  const std::wstring browser = BrowserOfItem(items.front()->itemId);
  // The whole batch is given up and none of it is reported.
  if (!browser.empty() && IsProcessRunning(browser)) return;  // it holds the database
  for (const CPrivacyItem* item : items) {
    WriteLog(databaseStepName(item->itemId));
    WriteLog(item->databasePath());
  }
  // The counts come back in the order of the items. Neither 0 (no row still matched) nor -1 (the
  // edit failed) is reported.
  const std::vector<int> deleted = databases_->DeleteRows(items, store_.cookieKeepList());
  for (size_t i = 0; i < items.size(); ++i)
    if (deleted[i] > 0) Report(*items[i], items[i]->path(), category, true);
}

// The order of the tests matters: an index.dat and a whole Maxthon folder are settled before the
// protected folder test, which covers the remaining files.
bool CTydraCleaningProcess::CleanFileItem(const CPrivacyItem& item, const std::wstring& path, bool isFolder) {
  if (isIndexFile(path)) {
    WriteLog(L"index.dat " + path);
    return DeleteFileOrFolder(path);
  }
  if (item.itemId == 60 && store_.installed().maxthon >= 3 && isFolder) {
    WriteLog(L"Maxthon cache folder " + path);
    return DeleteFileOrFolder(path);  // a store kept whole in its own folder
  }
  if (InProtectedFolder(path)) return false;
  WriteLog(L"DeleteMultipleFilesToRecyleBin");
  WriteLog(path);
  if (!files_->Delete(path)) return false;  // removed when it says so
  FileRemoved(item, path);
  return true;
}

bool CTydraCleaningProcess::RemoveSeenFile(const CPrivacyItem& item, const std::wstring& path) {
  // The log lines come after the delete, because a failure leads on to CleanFileItem, which writes
  // the same lines itself.
  if (isIndexFile(path) || InProtectedFolder(path) || !files_->Delete(path)) return false;
  WriteLog(L"DeleteMultipleFilesToRecyleBin");
  WriteLog(path);
  FileRemoved(item, path);
  return true;
}

void CTydraCleaningProcess::FileRemoved(const CPrivacyItem& item, const std::wstring& path) {
  // Only these two items tidy up the folder that held the file, and only when this was the last
  // thing in it.
  if (item.itemId != 116 && item.itemId != 117) return;
  const std::wstring folder = parentOf(path);
  if (IsRemovableEmptyFolder(folder)) plat::RemoveDirectoryAt(folder);
}

bool CTydraCleaningProcess::InProtectedFolder(const std::wstring& path) {
  const std::wstring folder = parentOf(path);
  // Remembers the answer for the last folder, so a run of files from one folder asks once. A
  // change of folder replaces it, and each clean starts with none.
  if (!checkedFolder_ || folder != *checkedFolder_) {
    checkedFolder_ = folder;
    checkedFolderProtected_ = IsProtectedSystemFolder(store_.folders().windows, folder);
  }
  return checkedFolderProtected_;
}

bool CTydraCleaningProcess::RemoveEmptiedFolder(const std::wstring& folder) {
  // Folders that still list something are left, so files that were not selected keep their place.
  for (const std::wstring& each : CollectSubFolders(folder))
    if (plat::ListDirectory(each).empty()) plat::RemoveDirectoryAt(each);
  // Success is judged by the folder itself, whatever happened to those below it.
  return !plat::PathExists(folder);
}

void CTydraCleaningProcess::CleanHistoryStores(int category) {
  std::map<std::wstring, std::vector<const CPrivacyItem*>> byStore;
  // Grouping by index file lets each store be edited once for all its addresses.
  for (const CPrivacyItem* entry : historyEntries_) byStore[entry->databasePath()].push_back(entry);
  const auto cancelled = [this] { return cancel_.clean.load() != 0; };
  for (const auto& [index, entries] : byStore) {
    // Stops between stores; the same check is handed to the edit for a cancel in the middle of
    // one.
    if (cancelled()) return;
    WriteLog(L"CTydraCleaningProcess::DeleteIEHistory");
    WriteLog(index);
    std::vector<std::wstring> urls;
    for (const CPrivacyItem* entry : entries) urls.push_back(entry->path());
    const std::vector<std::wstring> removed = RemoveStoreUrls(index, urls, cancelled);
    // Only addresses the edit names as removed are reported. Two entries with the same address in
    // one store are both reported.
    const std::set<std::wstring> gone(removed.begin(), removed.end());
    for (const CPrivacyItem* entry : entries)
      if (const std::wstring url = entry->path(); gone.count(url)) Report(*entry, url, category, true);
  }
}

void CTydraCleaningProcess::Report(const CPrivacyItem& item, const std::wstring& path, int category,
                                   bool fileBranch) {
  // Taken before the count goes up, because file results show the share done before them: with a
  // total of 4, the third report gives 50 for a file and 75 for the others.
  const int before = count_ * 100 / total_;
  ++count_;
  const int percent = fileBranch ? before : count_ * 100 / total_;
  // Without a callback the items are still counted for the return value. The text pointer belongs
  // to the caller's string, so a callback that needs it later must copy it.
  if (progress_) progress_(TYDRA_CLEAN_ITEM_CLEANED, count_, path.c_str(), percent, item.size, category);
}

}  // namespace tydra
