#include "platform/folder_cache.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/text.h"

namespace plat {
namespace {

std::atomic<uint64_t> lastBatch{0};
thread_local uint64_t currentBatch = 0;

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether a change at `stamp` may share its timestamp tick with a change
// made after the listing taken now.
bool isRecent(const timespec& stamp) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long ageNs = (now.tv_sec - stamp.tv_sec) * 1'000'000'000LL + (now.tv_nsec - stamp.tv_nsec);
  return ageNs < 1'000'000'000LL;
}

// The entry `name` of the folder as the disk has it now.
std::optional<FolderEntry> entryAt(const std::string& folder, const std::string& name) {
  struct stat st {};
  if (::lstat((folder + '/' + name).c_str(), &st) != 0) return std::nullopt;
  return FolderEntry{name, S_ISDIR(st.st_mode), S_ISLNK(st.st_mode), S_ISREG(st.st_mode)};
}

FolderEntry entryOf(const std::string& folder, const dirent& d) {
  if (d.d_type == DT_UNKNOWN) return entryAt(folder, d.d_name).value_or(FolderEntry{d.d_name});
  return FolderEntry{d.d_name, d.d_type == DT_DIR, d.d_type == DT_LNK, d.d_type == DT_REG};
}

void append(std::string& host, std::string_view name) {
  host += '/';
  host += name;
}

void appendAsGiven(std::string& host, const std::vector<std::wstring>& parts, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) append(host, toUtf8(parts[i]));
}

}  // namespace

LookupBatch::LookupBatch() {
  if (currentBatch != 0) return;
  currentBatch = ++lastBatch;
  opened_ = true;
}

LookupBatch::~LookupBatch() {
  if (opened_) currentBatch = 0;
}

FolderCache::Keys::Keys(wchar_t drive, const std::vector<std::wstring>& parts, size_t depth)
    : full{foldCase(drive), L':'} {
  ends.push_back(full.size());
  for (size_t i = 0; i < depth; ++i) {
    full += L'\\';
    for (const wchar_t c : parts[i]) full += foldCase(c);
    ends.push_back(full.size());
  }
}

bool FolderCache::Identity::operator==(const Identity& other) const {
  return device == other.device && inode == other.inode && sameTime(modified, other.modified) &&
         sameTime(changed, other.changed);
}

FolderCache::Identity FolderCache::Identity::Of(const struct ::stat& st) {
  return Identity{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
}

std::optional<FolderCache::Identity> FolderCache::IdentityOf(const std::string& host) {
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return Identity::Of(st);
}

void FolderCache::Relist(Folder& folder) {
  folder.names.clear();
  folder.listed = true;
  // The identity is taken before the listing: a change made while listing
  // shows as a changed folder at the next use.
  const auto identity = IdentityOf(folder.host);
  if (!identity) return;
  folder.identity = *identity;
  folder.checkedIn = currentBatch;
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

bool FolderCache::Probe(Folder& folder, const std::string& exact) {
  auto entry = entryAt(folder.host, exact);
  if (entry) folder.probe = std::move(*entry);
  return entry.has_value();
}

const FolderEntry* FolderCache::Match(Folder& folder, const std::wstring& name, bool verified) {
  const std::string exact = toUtf8(name);
  if (!folder.listed) {
    // Most lookups spell a name as it is on disk: a folder that keeps
    // changing between lookups is asked for each name, and listed only for a
    // name it lacks in that spelling or once it has stayed still a while.
    if (folder.probes++ < kProbesBeforeListing && Probe(folder, exact)) return &folder.probe;
    Relist(folder);
    verified = true;
  }
  const std::wstring folded = foldCase(name);
  if (const FolderEntry* hit = Find(folder, folded, exact)) return hit;
  if (!verified) {
    const auto now = IdentityOf(folder.host);
    verified = now && *now == folder.identity;
  }
  if (verified && !folder.racy) return nullptr;
  Relist(folder);
  return Find(folder, folded, exact);
}

FolderCache::Folder* FolderCache::DeepestValid(const Keys& keys, size_t depth, size_t& found, bool& verified) {
  for (size_t k = depth + 1; k-- > 0;) {
    const auto it = folders_.find(keys[k]);
    if (it == folders_.end()) continue;
    Folder& folder = it->second;
    if (currentBatch != 0 && folder.checkedIn == currentBatch) {
      found = k;
      verified = false;
      return &folder;
    }
    const auto now = IdentityOf(folder.host);
    if (!now || now->device != folder.identity.device || now->inode != folder.identity.inode) {
      folders_.erase(it);  // its host path leads elsewhere now
      continue;
    }
    // Same folder: list it again when its entries changed, or when the last
    // listing shared a timestamp tick with a change that has since settled.
    if (!(*now == folder.identity) || (folder.racy && !isRecent(now->modified) && !isRecent(now->changed)))
      folder.listed = false;
    if (!(*now == folder.identity)) folder.inside.reset();  // it may have been moved
    if (!folder.listed) folder.probes = 0;
    folder.checkedIn = currentBatch;
    found = k;
    verified = true;
    return &folder;
  }
  return nullptr;
}

FolderCache::Folder* FolderCache::Enter(std::wstring_view key, const std::string& host) {
  struct stat st {};
  const bool found = ::lstat(host.c_str(), &st) == 0;
  const bool link = found && S_ISLNK(st.st_mode);
  const bool isFolder = found && (!link || ::stat(host.c_str(), &st) == 0) && S_ISDIR(st.st_mode);
  const auto known = folders_.find(key);
  if (!isFolder) {
    if (known != folders_.end()) folders_.erase(known);
    return nullptr;
  }
  Folder& folder = known != folders_.end() ? known->second : folders_[std::wstring(key)];
  folder = Folder{host, Identity::Of(st), false, false, currentBatch, {}, {}, 0, std::nullopt, link};
  return &folder;
}

FolderCache::Folder* FolderCache::ResolveFolder(const Keys& keys, wchar_t drive, const std::vector<std::wstring>& parts,
                                                size_t depth, std::string& host, bool& verified) {
  if (folders_.size() > kMaxFolders) folders_.clear();
  size_t at = 0;
  verified = true;
  Folder* folder = DeepestValid(keys, depth, at, verified);
  if (!folder) folder = Enter(keys[0], devices_ + '/' + static_cast<char>(drive) + ':');
  if (!folder) {
    host.clear();  // no such drive
    return nullptr;
  }
  host = folder->host;
  for (size_t i = at; i < depth; ++i) {
    const FolderEntry* found = Match(*folder, parts[i], verified);
    append(host, found ? found->name : toUtf8(parts[i]));
    folder = found ? Enter(keys[i + 1], host) : nullptr;
    verified = true;
    if (!folder) {
      appendAsGiven(host, parts, i + 1, depth);
      return nullptr;
    }
  }
  return folder;
}

std::optional<Resolution> FolderCache::Resolve(wchar_t drive, const std::vector<std::wstring>& parts) {
  std::lock_guard guard(mutex_);
  Resolution out;
  const size_t depth = parts.empty() ? 0 : parts.size() - 1;
  bool verified = true;
  Folder* folder = ResolveFolder(Keys(drive, parts, depth), drive, parts, depth, out.host, verified);
  if (out.host.empty()) return std::nullopt;
  if (parts.empty()) return out;
  const FolderEntry* found = folder ? Match(*folder, parts.back(), verified) : nullptr;
  append(out.host, found ? found->name : toUtf8(parts.back()));
  // A missing name was looked for in a listing that can be trusted, or in
  // one taken just now; a name found in a listing of a folder that changed
  // within its timestamp tick may have gone since.
  if (!found) {
    out.known = Resolution::Known::Absent;
  } else if (found == &folder->probe || !folder->racy) {
    out.known = Resolution::Known::Present;
    out.entry = *found;
  }
  return out;
}

FolderCache::Folder* FolderCache::ResolveInside(wchar_t drive, const std::vector<std::wstring>& parts,
                                                const InsideTest& inside, bool& isInside) {
  const Keys keys(drive, parts, parts.size());
  std::string host;
  bool verified = true;
  Folder* folder = ResolveFolder(keys, drive, parts, parts.size(), host, verified);
  isInside = folder && InsideOf(keys, parts.size(), *folder, inside);
  return folder;
}

// A folder that is no link lies where its parent lies; one under a parent
// outside the root may still lead into it, and is asked for itself.
bool FolderCache::InsideOf(const Keys& keys, size_t depth, Folder& folder, const InsideTest& inside) {
  if (!folder.inside) {
    const auto parent = folder.link || depth == 0 ? folders_.end() : folders_.find(keys[depth - 1]);
    const bool parentInside = parent != folders_.end() && InsideOf(keys, depth - 1, parent->second, inside);
    folder.inside = parentInside || inside(folder.host);
  }
  return *folder.inside;
}

std::optional<bool> FolderCache::IsInside(wchar_t drive, const std::vector<std::wstring>& parts,
                                          const InsideTest& inside) {
  std::lock_guard guard(mutex_);
  bool isInside = false;
  if (!ResolveInside(drive, parts, inside, isInside)) return std::nullopt;
  return isInside;
}

std::optional<std::vector<FolderEntry>> FolderCache::List(wchar_t drive, const std::vector<std::wstring>& parts,
                                                          const InsideTest& inside) {
  std::lock_guard guard(mutex_);
  bool isInside = false;
  Folder* folder = ResolveInside(drive, parts, inside, isInside);
  if (!folder || !isInside) return std::nullopt;
  Relist(*folder);
  std::vector<FolderEntry> entries;
  entries.reserve(folder->names.size());
  for (const Name& name : folder->names) entries.push_back(name.entry);
  return entries;
}

}  // namespace plat
