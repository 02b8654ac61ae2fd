// CPPGlobalFunction: the cleaner's store. It knows the 151 cleaning items
// and their on/off options, collects a scan's results in four lists (one
// per category, in the order found), and runs one item's scan by its id.
// Item scanners hand every trace they find to AddItem, which files it and
// reports it to the scan's progress callback.
//
// Threads: the store belongs to the thread running a scan or clean (one at a
// time); only the scan-cancel byte is written from elsewhere. No lock is
// taken, so none is held while the callbacks run.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cleaner/detection.h"
#include "cleaner/privacy_items.h"
#include "cleaner/scan_state.h"
#include "cleaner/tydra_contract.h"
#include "platform/registry.h"

namespace tydra {

// What a result stands for.
enum ItemKind : int {
  kFileItem = 0,      // a file or folder
  kRegistryItem = 1,  // a registry value (or key)
  kDatabaseRow = 2,   // a row of a browser database
  kUrlCacheEntry = 3,  // an entry of an Internet Explorer cache store (index.dat)
};

// One result of a scan. A scan of a large tree holds hundreds of thousands
// of them, and most are a file with its size: the path is kept as UTF-8
// (as wide text only when it holds a code point UTF-8 cannot carry), and
// what only some results have (a registry value's name and data, a
// database row, a store entry) is kept apart and made only when given.
class CPrivacyItem {
 public:
  CPrivacyItem() = default;
  CPrivacyItem(const CPrivacyItem&) = delete;
  CPrivacyItem& operator=(const CPrivacyItem&) = delete;

  int kind = kFileItem;
  int itemId = 0;
  plat::HiveId rootKey = plat::HiveId::CurrentUser;
  int selected = 1;
  int flag = 0;
  uint8_t sizeGiven = 0;
  // The scan found a file at the path (and measured its size there): the
  // clean removes it without looking at it again first.
  bool seenAsFile = false;
  double size = 0.0;

  // The file or folder, the registry key, or the row's shown text.
  std::wstring path() const;
  void SetPath(std::wstring_view path);
  // The registry value name (a cookie item: its file; a recycle-bin entry
  // of the user's trash: its name there).
  const std::wstring& valueName() const { return details_ ? details_->valueName : kNone; }
  void SetValueName(std::wstring valueName);
  // Details the item's clean needs (a registry value's data, the recycle
  // bin's data file).
  const std::wstring& extra() const { return details_ ? details_->extra : kNone; }
  void SetExtra(std::wstring extra);
  // Database rows: the database file, the table, and the ids of the rows
  // (one run of rows that show the same text). URL cache entries: the
  // store's index.dat (the path is the entry's URL).
  const std::wstring& databasePath() const { return details_ ? details_->databasePath : kNone; }
  const std::wstring& table() const { return details_ ? details_->table : kNone; }
  const std::vector<long long>& rowIds() const { return details_ ? details_->rowIds : kNoRows; }
  void SetStore(std::wstring databasePath, std::wstring table = {}, std::vector<long long> rowIds = {});

 private:
  struct Details {
    std::wstring valueName;
    std::wstring extra;
    std::wstring databasePath;
    std::wstring table;
    std::vector<long long> rowIds;
    std::wstring widePath;  // a path UTF-8 cannot carry
    bool pathIsWide = false;
  };
  Details& details();

  static const std::wstring kNone;
  static const std::vector<long long> kNoRows;
  std::string path_;  // UTF-8
  std::unique_ptr<Details> details_;
};

// The folders the item scanners build their paths from (Windows paths,
// without a trailing backslash).
struct BaseFolders {
  std::wstring windows, system, roaming, local, documents, programFiles, programFilesX86, temp, desktop, commonDesktop,
      commonAppData, publicFolder, profile, systemDriveRoot, boot;
};

class CPPGlobalFunction;
// The scanner of one item: finds its traces and adds them.
using ItemScanner = void (*)(CPPGlobalFunction& store, int id);

// The registry key of the options: "Software\Sorvan\Tydra\PPOptions\<section>".
std::wstring OptionsKey(const std::wstring& section);
inline constexpr wchar_t kOptionsSection[] = L"PrivacyApplication";

class CPPGlobalFunction {
 public:
  static constexpr int kSharedStoreFlags = 15;

  CPPGlobalFunction(CTydraScan& scan, CancelFlags& cancel) : scan_(scan), cancel_(cancel) {}

  // Fills the base folders, clears the shared-store flags, finds the
  // installed products, sets every option to 1 in memory (a scan replaces
  // them from the registry) and, on the first start, writes the default
  // options.
  void Init();
  // option[id] := the registry's value for every id (missing: 0, off).
  void LoadOptions();
  // The REG_DWORD `name` of the section's options key, 0 when missing. A
  // read creates nothing.
  int ReadOptionDword(const std::wstring& section, const std::wstring& name) const;
  // Stores the REG_DWORD, creating the key; false when it cannot be saved.
  bool WriteOptionDword(const std::wstring& section, const std::wstring& name, int value);
  // The option of the id (0 outside 0..150).
  int GetOption(int id) const;

  void SetCallbacks(TydraProgressCallback progress, TydraCloseBrowsersCallback closeBrowsers);
  TydraCloseBrowsersCallback closeBrowsers() const { return closeBrowsers_; }

  // Files one result of item `id` and reports it (status 1). Item 0 drops
  // jump-list files; the cookie items drop cookies of kept sites. Without a
  // given size the size is the file's, except items 7 (the caller's), 22
  // and 56 (the file's when it exists) and 60 (the file's only for Maxthon
  // 3 or later); items 9 and 58 measure the cookie file named by the value
  // name when there is one. A result of an id without a category is
  // counted and reported but kept in no list. `measured` is what a walk
  // just found of the regular file at the path, taken for the file's size
  // instead of looking at it again.
  void AddItem(int kind, int id, const std::wstring& path, const std::wstring& valueName, plat::HiveId rootKey,
               int flag, bool sizeGiven, double size, const std::wstring& extra,
               const plat::FileInfo* measured = nullptr);
  // Files rows of a browser database that show one text (size 0), reported
  // by that text.
  void AddDatabaseRow(int id, const std::wstring& shownText, const std::wstring& databasePath,
                      const std::wstring& table, std::vector<long long> rowIds);
  // Files an entry of an Internet Explorer store (size 0), reported by its URL.
  void AddUrlCacheEntry(int id, const std::wstring& url, const std::wstring& storePath);
  // Runs the item's scanner, unless the scan is cancelled or the item's
  // shared store was already scanned in this scan. The registry-list items
  // without a scanner of their own record the values of their key.
  void ScanItem(int id);
  // The scanner of an item (null: the item finds nothing).
  void SetScanner(int id, ItemScanner scanner);

  // Drops the last scan's results and what it learned of locked databases.
  void ClearResults();
  // A browser database that stayed locked through its wait in this scan:
  // noted once, and not waited for again until the next scan. True when it
  // was noted before.
  bool NoteLockedDatabase(const std::wstring& databasePath);
  bool WasLockedInThisScan(const std::wstring& databasePath) const;
  void ClearSharedStoreFlags() { sharedStoreFlags_.fill(false); }
  const std::vector<std::unique_ptr<CPrivacyItem>>& Results(int category) const;
  // The list the clean works through (it deselects what it has handled);
  // throws std::out_of_range for anything but 1, 2, 4 and 8.
  std::vector<std::unique_ptr<CPrivacyItem>>& ResultsToClean(int category);

  std::wstring GetItemDisplayText(int id) const;
  // Whether the cookie named by the text (its part after the last
  // backslash) belongs to a kept site (IsSiteKept); an empty name counts as
  // kept. An Internet Explorer cookie file of the newer form (a name with no
  // "@" and with ".txt") is judged by the host written in it.
  static bool IsCookieKept(const std::vector<std::wstring>& keepList, const std::wstring& text);

  const BaseFolders& folders() const { return folders_; }
  bool is64Bit() const { return is64Bit_; }
  // The major version of the installed Maxthon (0: none).
  void SetMaxthonMajorVersion(int version) { maxthonMajorVersion_ = version; }
  int maxthonMajorVersion() const { return maxthonMajorVersion_; }
  const InstalledValues& installed() const { return detection_.values(); }
  std::vector<std::wstring>& cookieKeepList() { return cookieKeepList_; }
  bool scanCancelled() const { return cancel_.scan.load(std::memory_order_relaxed) == 1; }

  // Folder and registry scanning (folder_scan.cpp). Each stops early while
  // the scan is cancelled and adds nothing for what it cannot read.
  //
  // Records every file of the folder tree for the item, depth-first in the
  // order the folder lists its entries, with the protected-extension, skipped
  // name and item rules. Links are passed over: no link, file or folder, is
  // recorded or walked into, so nothing outside the tree is ever reached.
  // Results keep the path as the disk spells it below `folder`. The two
  // flags change nothing and are kept for the item scanners' calls.
  void ScanFolder(const std::wstring& folder, int flag1, int flag2, int itemId);
  // Records one file the caller means, unless it is missing, a skipped name
  // or under the boot folder.
  void AddFileIfExists(const std::wstring& path, int itemId);
  // Records the values of every subkey of the key, at any depth, parent
  // before children (not the key's own values). The last status: 0, or 2
  // when the key is missing.
  int ScanRegistryKey(plat::HiveId rootKey, const std::wstring& keyPath, int flag, int itemId);
  // Records every value of one key (item 3 leaves "MRUList" out).
  void ScanRegistryValues(plat::HiveId rootKey, const std::wstring& keyPath, int itemId);
  // Records one named value when it exists.
  void AddRegistryValueIfExists(plat::HiveId rootKey, const std::wstring& keyPath, const std::wstring& valueName,
                                int itemId);
  // The filtered walks (filtered_walk.cpp). Neither walks a root that is
  // empty, not drive-absolute ("X:\...") or a drive root, changes any
  // attribute, follows a link, or records "index.dat", "desktop.ini" or a
  // path containing "maxthon3cache"; names compare without regard to case.
  //
  // Every file of the tree whose extension is in the list (".*": any; with
  // `exact` 0 a name that contains an entry also matches) and whose name
  // contains `nameFilter`; the deepest folders first, the root last.
  void ScanFolderByExtension(const std::wstring& root, const std::vector<std::wstring>& extensions, int exact,
                             const std::wstring& nameFilter, int itemId) {
    ScanFolderFiltered(root, extensions, itemId, exact, nameFilter);
  }
  void ScanFolderFiltered(const std::wstring& root, const std::vector<std::wstring>& extensions, int itemId, int exact,
                          const std::wstring& nameFilter);
  // The files directly in the folder whose name contains `namePart` ("*":
  // any) and whose extension is `extension` (with `exact` 0, or whose name
  // contains it). Item 84 leaves out files written in the last seven days.
  void ScanFolderByNameAndExtension(const std::wstring& folder, const std::wstring& namePart,
                                    const std::wstring& extension, int exact, int itemId);
  // The item-81 files recorded on 64-bit Windows, for that item's scanner.
  std::vector<std::wstring>& item81Paths() { return item81Paths_; }

 private:
  // Whether the walk passes over the entry (file or folder) for the item.
  bool PassesOver(const std::wstring& name, const std::wstring& path, int itemId) const;
  void RecordFoundFile(const std::wstring& path, int itemId);
  // An Internet Explorer cookie file of the newer form (a ".txt" name
  // without "@"): recorded as "path[@site]" with the file as value name,
  // unless its site is kept. False when the file is not of that form.
  bool RecordSiteCookie(const std::wstring& path, int itemId);
  // The shared store of the id (0..3), or -1.
  int SharedStoreOf(int id) const;
  // The size a result is given; `seenAsFile` tells whether it was measured
  // from a file at the path (`measured`, when given, is that file).
  double SettledSize(int id, const std::wstring& path, const std::wstring& valueName, bool sizeGiven, double size,
                     const plat::FileInfo* measured, bool& seenAsFile) const;
  void File(std::unique_ptr<CPrivacyItem> item);

  CTydraScan& scan_;
  CancelFlags& cancel_;
  std::array<std::vector<std::unique_ptr<CPrivacyItem>>, 4> results_;
  std::array<int, kItemCount> options_{};
  std::array<ItemScanner, kItemCount> scanners_{};
  std::array<bool, kSharedStoreFlags> sharedStoreFlags_{};
  TydraProgressCallback progress_ = nullptr;
  TydraCloseBrowsersCallback closeBrowsers_ = nullptr;
  BaseFolders folders_;
  bool is64Bit_ = false;
  std::vector<std::wstring> item81Paths_;
  InstallDetection detection_;
  int maxthonMajorVersion_ = 0;
  std::vector<std::wstring> cookieKeepList_;
  std::set<std::wstring> lockedDatabases_;  // folded paths
};

}  // namespace tydra
