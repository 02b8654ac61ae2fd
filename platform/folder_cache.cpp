#include "platform/folder_cache.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether a change at `stamp` may share its timestamp tick with a change
// made after the listing taken now.
bool isRecent(const timespec& stamp) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long ageNs = (now.tv_sec - stamp.tv_sec) * 1'000'000'000LL + (now.tv_nsec - stamp.tv_nsec);
  return ageNs < 1'000'000'000LL;
}

FolderEntry entryOf(const std::string& folder, const dirent& d) {
  FolderEntry e{d.d_name, d.d_type == DT_DIR, d.d_type == DT_LNK, d.d_type == DT_REG};
  if (d.d_type == DT_UNKNOWN) {
    struct stat st {};
    if (::lstat((folder + '/' + d.d_name).c_str(), &st) == 0) {
      e.isDirectory = S_ISDIR(st.st_mode);
      e.isLink = S_ISLNK(st.st_mode);
      e.isFile = S_ISREG(st.st_mode);
    }
  }
  return e;
}

void appendAsGiven(fs::path& host, const std::vector<std::wstring>& parts, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) host /= toUtf8(parts[i]);
}

}  // namespace

bool FolderCache::Identity::operator==(const Identity& other) const {
  return device == other.device && inode == other.inode && sameTime(modified, other.modified) &&
         sameTime(changed, other.changed);
}

std::optional<FolderCache::Identity> FolderCache::IdentityOf(const std::string& host) {
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return Identity{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
}

void FolderCache::Relist(Folder& folder) {
  folder.names.clear();
  folder.listed = true;
  // The identity is taken before the listing: a change made while listing
  // shows as a changed folder at the next use.
  const auto identity = IdentityOf(folder.host);
  if (!identity) return;
  folder.identity = *identity;
  folder.racy = isRecent(identity->modified) || isRecent(identity->changed);
  DIR* dir = ::opendir(folder.host.c_str());
  if (!dir) return;
  while (const dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    FolderEntry entry = entryOf(folder.host, *d);
    folder.names.push_back({foldCase(fromUtf8(entry.name)), std::move(entry)});
  }
  ::closedir(dir);
  std::sort(folder.names.begin(), folder.names.end(), [](const Name& a, const Name& b) {
    return a.folded != b.folded ? a.folded < b.folded : a.entry.name < b.entry.name;
  });
}

const FolderEntry* FolderCache::Find(const Folder& folder, const std::wstring& folded, const std::string& exact) {
  const auto range = std::equal_range(folder.names.begin(), folder.names.end(), Name{folded, {}},
                                      [](const Name& a, const Name& b) { return a.folded < b.folded; });
  if (range.first == range.second) return nullptr;
  for (auto it = range.first; it != range.second; ++it)
    if (it->entry.name == exact) return &it->entry;
  return &range.first->entry;
}

const FolderEntry* FolderCache::Match(Folder& folder, const std::wstring& name) {
  if (!folder.listed) Relist(folder);
  const std::wstring folded = foldCase(name);
  const std::string exact = toUtf8(name);
  if (const FolderEntry* hit = Find(folder, folded, exact)) return hit;
  if (!folder.racy) return nullptr;
  Relist(folder);
  return Find(folder, folded, exact);
}

FolderCache::Folder* FolderCache::DeepestValid(const std::vector<std::wstring>& keys, size_t depth, size_t& found) {
  for (size_t k = depth + 1; k-- > 0;) {
    const auto it = folders_.find(keys[k]);
    if (it == folders_.end()) continue;
    Folder& folder = it->second;
    const auto now = IdentityOf(folder.host);
    if (!now || now->device != folder.identity.device || now->inode != folder.identity.inode) {
      folders_.erase(it);  // its host path leads elsewhere now
      continue;
    }
    if (!(*now == folder.identity)) folder.listed = false;  // same folder, changed entries
    found = k;
    return &folder;
  }
  return nullptr;
}

FolderCache::Folder* FolderCache::Enter(const std::wstring& key, const std::string& host) {
  const auto identity = IdentityOf(host);
  if (!identity) {
    folders_.erase(key);
    return nullptr;
  }
  Folder& folder = folders_[key];
  folder = Folder{host, *identity, false, false, {}};
  return &folder;
}

FolderCache::Folder* FolderCache::ResolveFolder(const fs::path& driveRoot, wchar_t drive,
                                                const std::vector<std::wstring>& parts, size_t depth,
                                                fs::path& host) {
  std::vector<std::wstring> keys{std::wstring{foldCase(drive), L':'}};
  for (size_t i = 0; i < depth; ++i) keys.push_back(keys.back() + L'\\' + foldCase(parts[i]));
  size_t at = 0;
  Folder* folder = DeepestValid(keys, depth, at);
  if (!folder) folder = Enter(keys[0], driveRoot.string());
  if (!folder) {
    host.clear();  // no such drive
    return nullptr;
  }
  host = folder->host;
  for (size_t i = at; i < depth; ++i) {
    const FolderEntry* found = Match(*folder, parts[i]);
    host /= found ? found->name : toUtf8(parts[i]);
    folder = found ? Enter(keys[i + 1], host.string()) : nullptr;
    if (!folder) {
      appendAsGiven(host, parts, i + 1, depth);
      return nullptr;
    }
  }
  return folder;
}

std::optional<Resolution> FolderCache::Resolve(const fs::path& driveRoot, wchar_t drive,
                                               const std::vector<std::wstring>& parts) {
  std::lock_guard guard(mutex_);
  if (folders_.size() > kMaxFolders) folders_.clear();
  Resolution out;
  const size_t depth = parts.empty() ? 0 : parts.size() - 1;
  Folder* folder = ResolveFolder(driveRoot, drive, parts, depth, out.host);
  if (out.host.empty()) return std::nullopt;
  if (parts.empty()) return out;
  const FolderEntry* found = folder ? Match(*folder, parts.back()) : nullptr;
  out.host /= found ? found->name : toUtf8(parts.back());
  // A missing name was looked for in a listing that can be trusted, or in
  // one taken just now; a name found in a listing of a folder that changed
  // within its timestamp tick may have gone since.
  if (!found) {
    out.known = Resolution::Known::Absent;
  } else if (!folder->racy) {
    out.known = Resolution::Known::Present;
    out.entry = *found;
  }
  return out;
}

std::optional<std::vector<FolderEntry>> FolderCache::List(const fs::path& driveRoot, wchar_t drive,
                                                          const std::vector<std::wstring>& parts) {
  std::lock_guard guard(mutex_);
  if (folders_.size() > kMaxFolders) folders_.clear();
  fs::path host;
  Folder* folder = ResolveFolder(driveRoot, drive, parts, parts.size(), host);
  if (!folder) return std::nullopt;
  Relist(*folder);
  std::vector<FolderEntry> entries;
  entries.reserve(folder->names.size());
  for (const Name& name : folder->names) entries.push_back(name.entry);
  return entries;
}

}  // namespace plat
