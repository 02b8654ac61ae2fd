// The machine root: a folder laid out like a Wine prefix that stands for the
// Windows machine. Windows paths ("C:\Program Files\...") are mapped onto it
// through dosdevices/ with case-insensitive component lookup. Nothing is
// created, written, moved or deleted outside it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/descriptor.h"
#include "platform/folder_cache.h"
#include "platform/parallel.h"

namespace plat {

class Registry;

class MachineRoot {
 public:
  // Opens the root at `path`, creating the missing pieces of its layout
  // (never a second spelling of a folder the prefix has), and removes the
  // temporary files that hive saves cut short left in it (atomic_file.h).
  explicit MachineRoot(std::filesystem::path path);
  ~MachineRoot();
  MachineRoot(const MachineRoot&) = delete;
  MachineRoot& operator=(const MachineRoot&) = delete;

  // $WINEPREFIX when set, else ~/.wine.
  static std::filesystem::path DefaultPath();
  // The Windows user of a root: the host user's name ($USER, else the
  // password database), "user" when neither gives one.
  static std::wstring DefaultUserName();

  const std::filesystem::path& path() const { return path_; }
  // The Windows user whose profile lies under C:\users.
  const std::wstring& userName() const { return user_; }
  Registry& registry() const { return *registry_; }

  // Maps an absolute Windows path ("C:\a\b", "c:/a/b") to a host path, each
  // existing component matched case-insensitively. nullopt for relative or UNC
  // paths, unknown drives, or ".." above the drive.
  std::optional<std::filesystem::path> HostPath(std::wstring_view windowsPath) const;
  // The entries of the folder at a Windows path as they are now (from the
  // listing the cache holds while the folder is unchanged since it, else
  // listed now: FolderCache::List); nullopt when it is no folder or lies
  // outside the root (Contains). Lookups in the folder then use this listing
  // for as long as the folder is unchanged.
  std::optional<std::vector<FolderEntry>> ListFolder(std::wstring_view windowsPath) const;
  // As HostPath, with what the folder's listing says of the last component.
  std::optional<Resolution> Resolve(std::wstring_view windowsPath) const;
  // As Resolve for each name (one component) in the folder at a Windows
  // path, the way to the folder walked once (FolderCache::ResolveEach);
  // `host` becomes the folder's host path.
  std::optional<std::vector<FolderCache::NameResolution>> ResolveEach(std::wstring_view folder,
                                                                      const std::vector<std::wstring_view>& names,
                                                                      std::string& host) const;
  // As ResolveEach, and `opened` becomes a descriptor of the folder
  // (O_PATH, to look at its entries), opened from the root's own folder with
  // no link followed on its way (contained_delete.h): whatever the folder's
  // path leads to since it was resolved, the descriptor names a folder
  // beneath the root. -1 when the folder is missing, lies outside the root
  // or could not be opened so. The caller closes it.
  std::optional<std::vector<FolderCache::NameResolution>> ResolveEach(std::wstring_view folder,
                                                                      const std::vector<std::wstring_view>& names,
                                                                      std::string& host, int& opened) const;
  // Lists the folders at these Windows paths, several at once, for the
  // lookups that follow (FolderCache::AheadWork), beside the caller while
  // the returned work lives; a path that names no folder of a drive is
  // passed over.
  WorkAside ListAhead(const std::vector<std::wstring_view>& folders) const;
  // As HostPath, but nullopt unless the result lies inside the root, with
  // every existing component resolved (so no link leads out of it).
  std::optional<std::filesystem::path> WritablePath(std::wstring_view windowsPath) const;
  // Creates the folder with its missing parents, inside the root only. Each
  // existing component is matched without regard to case, so a folder that
  // differs from an existing one only in letter case is never made. True
  // when the folder exists afterwards.
  bool CreateFolder(std::wstring_view windowsPath) const;
  // True when the host path, links resolved, lies inside the root.
  bool Contains(const std::filesystem::path& hostPath) const;
  // Contains for the host path of a Windows path, a file's or a folder's;
  // remembered for folders.
  bool IsInside(std::wstring_view windowsPath) const;
  // Removes the entry a resolution names: a file or a link itself, or with
  // `isFolder` an empty folder. The removal is made from a descriptor of
  // its folder opened beneath the root with no link followed
  // (contained_delete.h), so it never reaches outside the root whatever
  // changed since the resolution; lookups in the folder then need not list
  // it again. False when nothing was removed.
  bool RemoveEntry(const Resolution& entry, bool isFolder) const;
  // A folder held open for the removal of its entries one after another.
  struct HeldFolder {
    Descriptor fd;     // opened beneath the root with no link followed
    std::string host;  // its host path, as the resolution spelled it
    std::string real;  // where it lay when opened, every link resolved
  };
  // As RemoveEntry for a file or a link; once it is removed, `held` holds
  // the folder it was removed from, open.
  bool RemoveEntryHolding(const Resolution& entry, HeldFolder& held) const;
  // Removes the file or link `name` (one component, as on disk) from the
  // held folder while it still lies where it was opened (contained_delete.h,
  // FolderStillAt): an entry of that very folder, beneath the root, reached
  // by no path. False when nothing was removed, and when the folder, or one
  // above it, was moved or renamed since.
  bool RemoveFromHeld(const HeldFolder& held, const std::string& name) const;
  // The Windows path of a host path under drive_c ("C:\..."); empty when the
  // path is not on drive C.
  std::wstring WindowsPath(const std::filesystem::path& hostPath) const;

 private:
  void CreateLayout();
  // The way from the canonical root to `real`, a host path with every link
  // resolved ("" for the root itself); nullopt when it lies outside.
  std::optional<std::string_view> BelowRoot(std::string_view real) const;
  // Removes a file or link from the folder held open, wherever it lies now.
  bool RemoveFromOpen(const HeldFolder& held, const std::string& name) const;

  std::filesystem::path path_;
  std::filesystem::path canonical_;
  std::wstring user_;
  std::shared_ptr<FolderCache> folders_;  // shared with its listings ahead
  int removalRoot_ = -1;  // the canonical root, where removals start
  std::unique_ptr<Registry> registry_;
};

// The machine root the process works on: opened from DefaultPath() on first
// use. Tests install their own before anything touches the machine;
// SetRoot returns the root it replaced.
MachineRoot& Root();
std::shared_ptr<MachineRoot> SetRoot(std::shared_ptr<MachineRoot> root);

}  // namespace plat
