// The watch list: the in-memory inventory of installed software. It holds
// every element the software scan found, keyed twice: by its map path (the
// long form of its path, lower case) and, for parents and independent files,
// by its sequence id, the id under which the servers know the product.
//
// Threads: the scan changes the list while the upload, the last list and the
// task threads read it, and the uninstall task removes from it. The list has
// a lock of its own (recursive); every lookup, insert, erase and save takes
// it. Readers get shared handles or snapshots, never positions into the
// maps, so an element stays valid for a reader even when it is erased
// meanwhile. Slow work (hashing, listing folders, reading the registry) is
// done outside the lock. Lock order: the service core's lock, then this one;
// nothing that holds this lock calls back into the core or the product list.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "inventory/archive.h"
#include "inventory/file_element.h"
#include "inventory/parent_element.h"
#include "inventory/watch_list_element.h"
#include "platform/parallel.h"

class ExclusionList;

class WatchList {
 public:
  using ElementPtr = std::shared_ptr<WatchListElement>;
  using FilePtr = std::shared_ptr<WatchListFileElement>;
  using ParentPtr = std::shared_ptr<WatchListParentElement>;

  // watchlist.db: the format version and the most entries a file may hold.
  static constexpr uint32_t kFileVersion = 7;
  static constexpr uint32_t kMaxFileCount = 0x100000;
  // The file name in the data folder.
  static constexpr wchar_t kFileName[] = L"watchlist.db";

  // The machine's folders that the list judges paths by, fixed for the life
  // of the list.
  struct SystemFolders {
    // The start menus and program-files folders (no trailing backslash).
    std::vector<std::wstring> blacklist;
    std::wstring windowsDir;
    // The temporary folder in its long form with a trailing backslash;
    // empty when unknown (then nothing counts as temporary).
    std::wstring tempPath;

    static SystemFolders OfMachine();
  };

  // What AdoptChild did.
  enum class Adoption { Adopted, AlreadyChild, OtherParent, NotInList };

  WatchList();
  explicit WatchList(SystemFolders folders);
  ~WatchList();
  WatchList(const WatchList&) = delete;
  WatchList& operator=(const WatchList&) = delete;

  // The path of watchlist.db (the data folder + "\watchlist.db").
  std::wstring GetFilePath() const;
  void SetFilePath(const std::wstring& path);
  // Held for the service core; the list itself never consults it.
  ExclusionList* GetExclusionList() const;
  void SetExclusionList(ExclusionList* list);

  // The key of a path: its long form without a trailing backslash, the
  // first 260 characters lower-cased (ASCII). A path that does not exist is
  // taken as given. Empty for an empty path.
  static std::wstring CreateMapPath(const std::wstring& path);
  // The map path of a path already in its long form (what CreateMapPath
  // makes of the long form it finds).
  static std::wstring MapPathOfLongName(std::wstring longName);
  // For each path, CreateMapPath when something is there (PathExists), else
  // nullopt. Paths of one folder that follow each other are looked up
  // together, the folder once and each file in its listing.
  static std::vector<std::optional<std::wstring>> MapPathsOfPresent(const std::vector<std::wstring_view>& paths);

  // ---- lookups (shared handles: valid even after an erase) ----
  ElementPtr FindElement(const std::wstring& path) const;
  // As FindElement, with the path's map path already made.
  ElementPtr FindElement(const std::wstring& path, const std::wstring& mapPath) const;
  ElementPtr FindBySequenceId(int32_t id) const;
  // The parent of a file while both are in the list; null otherwise.
  ParentPtr ParentOf(const WatchListFileElement& file) const;
  bool Contains(const WatchListElement& element) const;
  // Every element in map-path order.
  std::vector<ElementPtr> GetElements() const;
  // The sequenced elements (parents and independent files) in ascending
  // sequence id: the order of the inventory upload.
  std::vector<ElementPtr> GetSortedElements() const;
  size_t GetCount() const;
  uint32_t GetNextSequenceId() const;

  // ---- changes ----
  // Enters the element under the map path of its target name; refused
  // (false) for an empty map path or one already in the list, and then the
  // element stays the caller's.
  bool InsertElement(const ElementPtr& element);
  // A new file element for the path, found in this scan, marked excluded
  // under the Windows folder, and given the next sequence id when
  // `sequenced`. Null when the path's map path is empty or taken.
  FilePtr CreateFileElement(const std::wstring& path, bool sequenced);
  // As CreateFileElement, with the path's map path already made.
  FilePtr CreateFileElement(const std::wstring& path, bool sequenced, const std::wstring& mapPath);
  // A new, sequenced parent for the folder; null under the Windows folder or
  // when the map path is empty or taken.
  ParentPtr CreateParentElement(const std::wstring& path);
  // The parent of the folder (marked found), made when missing; null when
  // the path belongs to a file element or lies under the Windows folder.
  ParentPtr FindOrCreateParentElement(const std::wstring& path);
  // The parent takes the file as its child when the file has no parent and
  // both are still in the list.
  Adoption AdoptChild(const ParentPtr& parent, const FilePtr& file);
  // Erases the element of the path (a parent with its children); false when
  // there is none.
  bool RemoveElement(const std::wstring& path);
  // Erases this element, whatever its path has become; false when it is no
  // longer in the list.
  bool RemoveElement(const WatchListElement& element);

  // ---- the steps of a scan ----
  // Erases what no longer exists; an old fill of a changed file is reset.
  void VerifyList();
  void ClearFoundFlags();
  // Erases what the scan did not meet; a folder goes with all its files,
  // met or not (a file met again on its own comes back as a new,
  // independent file in the next scan).
  void RemoveUnscanned();
  // Fills the elements whose information is not filled.
  void GatherListInfo();
  // Marks excluded what names the Windows folder by display name, path or
  // product name.
  void UpdateExclusions();
  // The whole software scan (software_scan.cpp). One scan at a time.
  void DoSoftwareScan();

  // ---- path rules ----
  // A system folder (start menu, program files; any letter case, with or
  // without a trailing backslash), or a path with fewer than two
  // backslashes (a drive root or a folder directly under it).
  bool IsBlacklisted(const std::wstring& path) const;
  // Begins with the Windows folder, or with "\WINDOWS\" (any case).
  bool IsInWindowsDir(const std::wstring& path) const;
  // In the Windows folder and not a well-known executable.
  bool IsExcludedPath(const std::wstring& path) const;
  bool IsInTempFolder(const std::wstring& path) const;

  // ---- watchlist.db (watch_list_file.cpp) ----
  // Stores the list when the archive is storing; loading, adds the file's
  // elements to the list, all or nothing: throws archive_error for a damaged
  // record, and then the list is unchanged. A file of another version adds
  // nothing; one that claims more than kMaxFileCount entries adds only its
  // next sequence id.
  void Serialize(Archive& ar);
  // Writes the list atomically; false on any failure (the old file stays).
  bool SaveFile(const std::wstring& path);
  // Adds the file's elements; true for a missing file and for a file of
  // another version (which adds nothing). False for a file that cannot be
  // read or is not whole.
  bool LoadFile(const std::wstring& path);
  // Saves at the file path and stores the MD5 of the file then on disk as
  // "Watch List Check Sum" (the old file's when the save failed, empty
  // when there is none), both under the list's lock, so that a kill at any
  // moment leaves a pair that loads (checked_file.h). False when the save
  // or the check sum failed.
  bool SaveWatchListWithCheckSum();
  // The file at the file path matches the stored check sum, or that of a
  // save cut short (always true
  // with "DEBUG No Save Verify" = 1); false without a file path.
  bool VerifyWatchListCheckSum() const;
  // What the service core runs at start: loads the file when its check sum
  // holds. On failure the check sum is cleared and the caller starts afresh.
  bool LoadFileVerified();

 private:
  using Elements = std::map<std::wstring, ElementPtr>;
  struct LoadedEntry;
  struct LoadedChildren;
  struct LoadedFile;

  std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(mutex_); }
  bool InsertLocked(std::wstring mapPath, const ElementPtr& element);
  // As InsertLocked, the place tried first being just before `hint`, which
  // then becomes the place after the element; `id` is the element's
  // sequence id. The map path is taken only when the element goes in.
  bool InsertAtLocked(std::wstring& mapPath, const ElementPtr& element, uint32_t id, Elements::iterator& hint);
  // InsertAtLocked of a loaded element, which then gives no id it holds;
  // no other thread reaches the element but through the list.
  bool CommitLocked(std::wstring& mapPath, const ElementPtr& element, Elements::iterator& hint);
  ParentPtr NewParentLocked(const std::wstring& path, const std::wstring& mapPath);
  Elements::iterator EraseLocked(Elements::iterator position);
  void EraseChildrenLocked(WatchListParentElement& parent);
  void UnsortLocked(const ElementPtr& element);
  ElementPtr FindLocked(const WatchListElement* element) const;
  // The element of a map path, logged as FindElement logs it.
  ElementPtr FindMapped(const std::wstring& mapPath) const;
  void Store(Archive& ar);
  // Loads the file's elements; each file element that goes into the list
  // gets its stored identity from `identities`. Nothing is looked up on
  // the disk before every record is read and `ahead` (the listing ahead of
  // the folders of the files) is over.
  void Load(Archive& ar, const identity_store::Lookup& identities, plat::WorkAside& ahead);
  // The file's `count` entries, read with nothing looked up.
  static LoadedFile ReadEntries(Archive& ar, uint32_t count);
  // A parent's record; its nested children, all of them, are added to
  // `children`.
  static LoadedEntry ReadParentRecord(Archive& ar, std::vector<LoadedChildren>& children);
  static FilePtr ReadFileRecord(Archive& ar);
  // Looks up what was read: the parents keep the nested children whose
  // files exist, and every entry that Commit takes from `file` gets its
  // map path.
  static void LookUp(LoadedFile& file, Archive& ar, const identity_store::Lookup& identities);
  // The nested children of `parent` whose files exist: their map paths and
  // stored identities, and the parent takes them in.
  static void KeepPresentChildren(WatchListParentElement& parent, LoadedChildren& children,
                                  const identity_store::Lookup& identities);
  // Takes the loaded entries into the list; an entry not made into an
  // element while loading is read from `ar` when it is needed.
  void Commit(LoadedFile file, uint32_t nextSequenceId, Archive& ar, const identity_store::Lookup& identities);
  // The file's content; nullopt (logged) when it cannot be made.
  std::optional<std::string> FileBytes();
  // Writes the identities of the files beside the list file just written
  // (identity_store.h); a failure is logged and costs only reading the
  // files once more after the next start.
  void SaveIdentities(const std::wstring& listPath);
  // The identities kept beside the list file, for its load; a lookup that
  // finds nothing when the store is missing, not whole, or belongs to
  // another file (logged).
  static identity_store::Lookup ReadIdentities(const std::wstring& listPath);

  mutable std::recursive_mutex mutex_;
  std::mutex scanMutex_;  // taken before mutex_, for a whole scan
  const SystemFolders folders_;
  uint32_t nextSequenceId_ = 1;
  Elements elements_;
  std::map<int32_t, ElementPtr> sortedElements_;
  // The position of each element in `elements_`: an element is here exactly
  // when it is there.
  std::unordered_map<const WatchListElement*, Elements::iterator> keys_;
  std::wstring filePath_;
  ExclusionList* exclusionList_ = nullptr;
};

// The file name part is "iexplore.exe" or "msimn.exe" (any case).
bool IsWellKnownExecutable(const std::wstring& path);
