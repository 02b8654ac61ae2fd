// Taking a folder's listing and finding a name in it: the entries read from
// the open folder into one text of names and folded names, sorted by the
// folded name and indexed by its hash.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/folder_cache.h"
#include "platform/folder_cache_inner.h"

namespace plat {

using namespace folder_cache_inner;

namespace {

uint8_t kindOf(DIR* folder, const dirent& d) {
  switch (d.d_type) {
    case DT_DIR: return kDirectory;
    case DT_LNK: return kLink;
    case DT_REG: return kFile;
    case DT_UNKNOWN: {
      struct stat st {};
      return ::fstatat(::dirfd(folder), d.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? folder_cache_inner::kindOf(st) : 0;
    }
    default: return 0;
  }
}

}  // namespace

bool FolderCache::TakeListing(Folder& folder, const std::string& host, int fd, const Identity* object) {
  folder.listed = false;
  folder.text.clear();
  folder.entries.clear();
  folder.index.clear();
  folder.removed.clear();
  struct stat st {};
  DIR* dir = fd >= 0 && ::fstat(fd, &st) == 0 && (!object || Identity::Of(st).SameObject(*object)) ? ::fdopendir(fd)
                                                                                                    : nullptr;
  if (!dir && fd >= 0) ::close(fd);
  if (dir) reach(ListingStep::Read, host);
  const bool whole = dir && ReadEntries(folder, dir);
  if (!whole) {
    folder.text.clear();
    folder.entries.clear();
  }
  folder.text.shrink_to_fit();
  folder.entries.shrink_to_fit();
  if (!whole) return false;
  Index(folder);
  folder.identity = Identity::Of(st);
  folder.racy = isRecent(st.st_mtim) || isRecent(st.st_ctim);
  folder.listed = true;
  return true;
}

// Reads the entries of the open folder into its listing, and closes it;
// false when the folder could not be read to its end.
bool FolderCache::ReadEntries(Folder& folder, DIR* dir) {
  std::string fold;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) break;
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    const std::string_view name = d->d_name;
    foldInto(name, fold);
    Slot slot;
    slot.name = static_cast<uint32_t>(folder.text.size());
    slot.nameLength = static_cast<uint16_t>(name.size());
    folder.text += name;
    slot.folded = static_cast<uint32_t>(folder.text.size());
    slot.foldedLength = static_cast<uint16_t>(fold.size());
    folder.text += fold;
    slot.kind = kindOf(dir, *d);
    folder.entries.push_back(slot);
  }
  const bool whole = errno == 0;
  ::closedir(dir);
  return whole;
}

// Sorts the listing by folded name (then name), and indexes the first
// entry of each folded name by its hash: an open-addressed table of at
// least twice as many places as entries, each 0 or 1 + an entry's index.
void FolderCache::Index(Folder& folder) {
  const std::string& text = folder.text;
  std::sort(folder.entries.begin(), folder.entries.end(), [&text](const Slot& a, const Slot& b) {
    const std::string_view fa(text.data() + a.folded, a.foldedLength), fb(text.data() + b.folded, b.foldedLength);
    if (fa != fb) return fa < fb;
    return std::string_view(text.data() + a.name, a.nameLength) <
           std::string_view(text.data() + b.name, b.nameLength);
  });
  if (folder.entries.empty()) return;
  size_t places = 8;
  while (places < 2 * folder.entries.size()) places *= 2;
  folder.index.assign(places, 0);
  for (size_t i = 0; i < folder.entries.size(); ++i) {
    const std::string_view fold = FoldedAt(folder, folder.entries[i]);
    if (i > 0 && FoldedAt(folder, folder.entries[i - 1]) == fold) continue;
    size_t at = std::hash<std::string_view>{}(fold) & (places - 1);
    while (folder.index[at] != 0) at = (at + 1) & (places - 1);
    folder.index[at] = static_cast<uint32_t>(i + 1);
  }
}

std::string_view FolderCache::FoldedAt(const Folder& folder, const Slot& slot) {
  return std::string_view(folder.text).substr(slot.folded, slot.foldedLength);
}

size_t FolderCache::FirstFolded(const Folder& folder, std::string_view fold) {
  if (folder.index.empty()) return folder.entries.size();
  const size_t mask = folder.index.size() - 1;
  for (size_t at = std::hash<std::string_view>{}(fold) & mask; folder.index[at] != 0; at = (at + 1) & mask) {
    const size_t i = folder.index[at] - 1;
    if (FoldedAt(folder, folder.entries[i]) == fold) return i;
  }
  return folder.entries.size();
}

const FolderCache::Slot* FolderCache::Find(const Folder& folder, std::string_view fold, std::string_view exact) {
  const Slot* hit = nullptr;
  for (size_t i = FirstFolded(folder, fold); i < folder.entries.size() && FoldedAt(folder, folder.entries[i]) == fold; ++i) {
    const Slot& slot = folder.entries[i];
    if (slot.kind & kGone) continue;
    if (NameAt(folder, slot) == exact) return &slot;
    if (!hit) hit = &slot;
  }
  return hit;
}

}  // namespace plat
