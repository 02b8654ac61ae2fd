// The folder cache's lookups: the walk from a drive to a folder, checked
// once per lookup batch, the names matched in its listing, and the budget.
#include "platform/folder_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/contained_delete.h"
#include "platform/folder_cache_inner.h"
#include "platform/text.h"

namespace plat {

using namespace folder_cache_inner;

namespace {

std::atomic<uint64_t> lastBatch{0};
thread_local uint64_t currentBatch = 0;
// While the walk of a listing ahead runs in a batch of its own, the batch
// it was asked for in: what that batch checked counts as checked.
thread_local uint64_t askingBatch = 0;

// Whether what was checked in `batch` (or the trail of it) holds for the
// calling thread now.
bool inThisBatch(uint64_t batch) { return batch != 0 && (batch == currentBatch || batch == askingBatch); }

std::atomic<ListingSteps*> listingSteps{nullptr};

// The folder at `host` opened to be listed, no link followed at the last
// step unless `followLink`; -1 when it cannot be opened or is no folder.
int openByPath(const std::string& host, bool followLink) {
  reach(ListingStep::Open, host);
  return ::open(host.c_str(), kListingFlags | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

FolderEntry entryOf(std::string name, uint8_t kind) {
  return FolderEntry{std::move(name), (kind & kDirectory) != 0, (kind & kLink) != 0, (kind & kFile) != 0};
}

std::string folded(std::string_view name) {
  std::string out;
  foldInto(name, out);
  return out;
}

void appendAsGiven(std::string& host, const std::vector<std::wstring>& parts, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) append(host, toUtf8(parts[i]));
}

std::string realPath(const std::string& host) {
  char* real = ::realpath(host.c_str(), nullptr);
  if (!real) return {};
  std::string out(real);
  std::free(real);
  return out;
}

}  // namespace

namespace folder_cache_inner {

uint64_t CurrentBatch() { return currentBatch; }

OwnBatch::OwnBatch(uint64_t asking) : outerCurrent_(currentBatch), outerAsking_(askingBatch) {
  askingBatch = asking;
  currentBatch = ++lastBatch;
}

OwnBatch::~OwnBatch() {
  currentBatch = outerCurrent_;
  askingBatch = outerAsking_;
}

void reach(ListingStep step, const std::string& host) {
  if (ListingSteps* steps = listingSteps.load(std::memory_order_acquire)) steps->Before(step, host);
}

uint8_t kindOf(const struct stat& st) {
  return static_cast<uint8_t>((S_ISDIR(st.st_mode) ? kDirectory : 0) | (S_ISLNK(st.st_mode) ? kLink : 0) |
                              (S_ISREG(st.st_mode) ? kFile : 0));
}

bool isRecent(const timespec& stamp) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long ageNs = (now.tv_sec - stamp.tv_sec) * 1'000'000'000LL + (now.tv_nsec - stamp.tv_nsec);
  return ageNs < 1'000'000'000LL;
}

void foldInto(std::string_view name, std::string& out) {
  out.clear();
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
      continue;
    }
    appendUtf8(out, static_cast<char32_t>(foldCase(static_cast<wchar_t>(decodeUtf8(name, i)))));
  }
}

void append(std::string& host, std::string_view name) {
  host += '/';
  host += name;
}

}  // namespace folder_cache_inner

ListingSteps* SetListingSteps(ListingSteps* steps) { return listingSteps.exchange(steps); }

LookupBatch::LookupBatch() {
  if (currentBatch != 0) return;
  currentBatch = ++lastBatch;
  opened_ = true;
}

LookupBatch::~LookupBatch() {
  if (opened_) currentBatch = 0;
}

FolderCache::FolderCache(std::string devices, std::string canonicalRoot, size_t byteBudget)
    : devices_(std::move(devices)),
      canonicalRoot_(std::move(canonicalRoot)),
      byteBudget_(byteBudget),
      rootFd_(OpenRemovalRoot(canonicalRoot_.c_str())) {}

FolderCache::~FolderCache() {
  Release();
  if (rootFd_ >= 0) ::close(rootFd_);
}

bool FolderCache::Identity::operator==(const Identity& other) const {
  return SameObject(other) && sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

FolderCache::Identity FolderCache::Identity::Of(const struct ::stat& st) {
  return Identity{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
}

std::string_view FolderCache::NameAt(const Folder& folder, const Slot& slot) {
  return std::string_view(folder.text).substr(slot.name, slot.nameLength);
}

FolderEntry FolderCache::EntryOf(const Folder& folder, const Slot& slot) {
  return entryOf(std::string(NameAt(folder, slot)), slot.kind);
}

size_t FolderCache::ListingBytes(const Folder& folder) {
  return folder.text.capacity() + folder.entries.capacity() * sizeof(Slot) +
         folder.index.capacity() * sizeof(uint32_t);
}

void FolderCache::Charge(Folder& folder) {
  bytes_ -= folder.charged;
  folder.charged = sizeof(Folder) + folder.hostLength + ListingBytes(folder) + folder.target.capacity() +
                   folder.probe.capacity() + folder.removed.capacity();
  bytes_ += folder.charged;
}

void FolderCache::Forget(const std::string& host) {
  if (host == held_.host) Release();
  const auto it = folders_.find(host);
  if (it == folders_.end()) return;
  bytes_ -= it->second.charged;
  folders_.erase(it);
}

// A listing that fails leaves the folder unlisted, so the next lookup
// lists it again.
bool FolderCache::Relist(Folder& folder, const std::string& host) {
  if (host == held_.host) Release();  // it changed: held again once checked again
  const bool whole = TakeListing(folder, host, openByPath(host, folder.link), nullptr);
  if (whole) folder.checkedIn = currentBatch;
  Charge(folder);
  return whole;
}

bool FolderCache::Probe(Folder& folder, const std::string& host, const std::string& exact, bool& failed) {
  struct stat st {};
  if (::lstat((host + '/' + exact).c_str(), &st) != 0) {
    failed = errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG;
    return false;
  }
  folder.probe = exact;
  folder.probeKind = kindOf(st);
  return true;
}

void FolderCache::Sought::Spell(std::wstring_view name) {
  // Most names are ASCII: spelled and folded a character at a time.
  exact.resize(name.size());
  fold.resize(name.size());
  size_t i = 0;
  for (; i < name.size() && name[i] >= 0 && name[i] < 0x80; ++i) {
    const char c = static_cast<char>(name[i]);
    exact[i] = c;
    fold[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  if (i == name.size()) return;
  exact.resize(i);
  for (; i < name.size(); ++i) appendUtf8(exact, static_cast<char32_t>(name[i]));
  foldInto(exact, fold);
}

FolderCache::Match FolderCache::MatchName(Folder& folder, const std::string& host, const Sought& name, bool inside,
                                          bool verified) {
  Match m;
  const std::string& exact = name.exact;
  const std::string& fold = name.fold;
  const auto hit = [&](const Slot& slot) {
    m.found = true;
    m.name = NameAt(folder, slot);
    m.kind = slot.kind;
    return m;
  };
  const auto probed = [&] {
    if (Probe(folder, host, exact, m.failed)) {
      m.found = true;
      m.name = folder.probe;
      m.kind = folder.probeKind;
      m.fresh = true;
    }
    return m;
  };
  // A folder that could not be listed tells nothing of a name it lacks in
  // this spelling.
  const auto unlisted = [&] {
    probed();
    if (!m.found) m.failed = true;
    return m;
  };
  // Outside the root a folder is never listed: names are taken as spelled.
  if (!inside) return probed();
  if (!folder.listed) {
    // Most lookups spell a name as it is on disk: a folder that keeps
    // changing between lookups is asked for each name, and listed only for a
    // name it lacks in that spelling or once it has stayed still a while.
    if (folder.probes < kProbesBeforeListing) {
      ++folder.probes;
      if (probed().found) return m;
      m.failed = false;
    }
    if (!Relist(folder, host)) return unlisted();
    verified = true;
  }
  if (const Slot* slot = Find(folder, fold, exact)) return hit(*slot);
  if (!verified) {
    struct stat st {};
    verified = ::stat(host.c_str(), &st) == 0 && Identity::Of(st) == folder.identity;
  }
  if (verified && !folder.racy) return m;
  // A name this process removed itself is gone unless it came back.
  if (verified && folder.removed == fold) return probed();
  if (!Relist(folder, host)) return unlisted();
  if (const Slot* slot = Find(folder, fold, exact)) return hit(*slot);
  return m;
}

bool FolderCache::LeadsInside(const std::string& real) const {
  return !real.empty() && HostPathWithin(real, canonicalRoot_);
}

// Each folder on the way to a link's target is still no link, and the
// target is still the folder the link led to.
bool FolderCache::TargetStillLeads(const Folder& folder, const struct ::stat& st) const {
  if (folder.target.empty()) return false;
  struct stat each {};
  for (size_t at = folder.target.find('/', 1); at != std::string::npos; at = folder.target.find('/', at + 1))
    if (::lstat(folder.target.substr(0, at).c_str(), &each) != 0 || S_ISLNK(each.st_mode)) return false;
  return ::lstat(folder.target.c_str(), &each) == 0 && !S_ISLNK(each.st_mode) && each.st_dev == st.st_dev &&
         each.st_ino == st.st_ino;
}

void FolderCache::Enter(Folder& folder, const std::string& host, const struct ::stat& lst, const struct ::stat& st) {
  if (host == held_.host) Release();
  bytes_ -= folder.charged;
  folder = Folder{};
  folder.identity = Identity::Of(st);
  folder.link = S_ISLNK(lst.st_mode);
  folder.linkInode = lst.st_ino;
  folder.hostLength = static_cast<uint32_t>(host.size());
  if (folder.link) {
    folder.target = realPath(host);
    folder.inside = LeadsInside(folder.target);
  }
  Charge(folder);
}

bool FolderCache::LookAt(const std::string& host, struct ::stat& st) {
  const size_t slash = host.rfind('/');
  if (currentBatch == 0 || slash == std::string::npos || host.size() >= PATH_MAX) {
    Release();
    return ::lstat(host.c_str(), &st) == 0;
  }
  const std::string_view folder = std::string_view(host).substr(0, slash);
  if (!inThisBatch(held_.batch) || held_.host != folder) {
    Release();
    held_.batch = currentBatch;
    held_.host = folder;
  } else if (held_.fd < 0 && ++held_.visits == kVisitsBeforeHolding) {
    Hold();
  }
  if (held_.fd < 0) return ::lstat(host.c_str(), &st) == 0;
  return ::fstatat(held_.fd, host.c_str() + slash + 1, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Opens the folder of the entries looked at in a row, when it is the
// folder this batch checked.
void FolderCache::Hold() {
  const auto known = folders_.find(held_.host);
  if (known == folders_.end() || !inThisBatch(known->second.checkedIn)) return;
  const int fd = ::open(held_.host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && Identity::Of(st).SameObject(known->second.identity)) {
    held_.fd = fd;
    return;
  }
  if (fd >= 0) ::close(fd);
}

void FolderCache::Release() {
  if (held_.fd >= 0) ::close(held_.fd);
  held_ = Held{};
}

FolderCache::Folder* FolderCache::Visit(const std::string& host, bool& inside, bool& verified) {
  const auto known = folders_.find(host);
  if (known != folders_.end() && inThisBatch(known->second.checkedIn)) {
    Folder& folder = known->second;
    folder.usedAt = useClock_;
    if (folder.link) inside = folder.inside;
    verified = false;
    return &folder;
  }
  struct stat lst {};
  struct stat st {};
  const bool found = LookAt(host, lst);
  const bool link = found && S_ISLNK(lst.st_mode);
  if (found) st = lst;
  if (!found || (link && ::stat(host.c_str(), &st) != 0) || !S_ISDIR(st.st_mode)) {
    if (known != folders_.end()) Forget(host);
    return nullptr;
  }
  const Identity now = Identity::Of(st);
  Folder* folder = nullptr;
  if (known == folders_.end()) {
    folder = &folders_[host];
    Enter(*folder, host, lst, st);
  } else {
    folder = &known->second;
    const bool same = folder->link == link && folder->identity.SameObject(now) &&
                      (!link || (folder->linkInode == lst.st_ino && TargetStillLeads(*folder, st)));
    if (!same) {
      Enter(*folder, host, lst, st);  // another folder, or reached another way
    } else if (folder->listed &&
               (!(now == folder->identity) || (folder->racy && !isRecent(now.modified) && !isRecent(now.changed)))) {
      // Its entries changed, or the last listing shared a timestamp tick
      // with a change that has since settled.
      folder->listed = false;
      folder->probes = 0;
    }
  }
  folder->checkedIn = currentBatch;
  folder->usedAt = useClock_;
  if (link) inside = folder->inside;
  verified = true;
  return folder;
}

FolderCache::Walk FolderCache::WalkFolders(wchar_t drive, const std::vector<std::wstring>& parts, size_t depth,
                                           std::string& host) {
  Walk walk;
  bool inside = true;  // the drives' links lie in the root
  bool verified = false;
  Folder* folder = nullptr;
  // Within a batch the folders the last lookup went through were checked
  // already: a lookup that starts the same way starts where they end.
  size_t from = 0;
  std::string real;
  const bool follows = inThisBatch(trail_.batch) && trail_.drive == drive;
  if (follows) {
    while (from < depth && from < trail_.parts.size() && trail_.parts[from] == parts[from]) ++from;
    for (;; --from) {
      const auto known = folders_.find(trail_.hosts[from]);
      if (known != folders_.end()) {
        folder = &known->second;
        folder->usedAt = useClock_;
        host = trail_.hosts[from];
        real = trail_.reals[from];
        inside = trail_.inside[from];
        break;
      }
      if (from == 0) break;
    }
  }
  if (!folder) {
    from = 0;
    host = devices_ + '/' + static_cast<char>(drive) + ':';
    folder = Visit(host, inside, verified);
    if (folder && folder->link) real = folder->target;
  }
  trail_.batch = currentBatch;
  trail_.drive = drive;
  trail_.parts.resize(from);
  trail_.hosts.resize(from);
  trail_.reals.resize(from);
  trail_.inside.resize(from);
  if (!folder) {
    trail_.batch = 0;
    walk.noDrive = true;
    host.clear();
    return walk;
  }
  trail_.hosts.push_back(host);
  trail_.reals.push_back(real);
  trail_.inside.push_back(inside);
  Sought sought;
  for (size_t i = from; i < depth; ++i) {
    sought.Spell(parts[i]);
    const Match m = MatchName(*folder, host, sought, inside, verified);
    const size_t nameAt = host.size() + 1;
    append(host, m.found ? m.name : std::string_view(sought.exact));
    folder = m.found ? Visit(host, inside, verified) : nullptr;
    if (!folder) {
      walk.failed = m.failed;
      appendAsGiven(host, parts, i + 1, depth);
      return walk;
    }
    if (folder->link)
      real = folder->target;
    else if (!real.empty())
      append(real, std::string_view(host).substr(nameAt));
    trail_.parts.push_back(parts[i]);
    trail_.hosts.push_back(host);
    trail_.reals.push_back(real);
    trail_.inside.push_back(inside);
  }
  walk.real = std::move(real);
  walk.folder = folder;
  walk.inside = inside;
  walk.verified = verified;
  return walk;
}

FolderCache::NameResolution FolderCache::ResolveName(const Walk& walk, const std::string& host,
                                                     const Sought& name, bool verified) {
  NameResolution out;
  if (!walk.folder) {
    out.known = walk.failed ? Resolution::Known::Failed : Resolution::Known::Absent;
    out.entry.name = name.exact;
    return out;
  }
  const Match m = MatchName(*walk.folder, host, name, walk.inside, verified);
  // A missing name was looked for in a listing that can be trusted, or in
  // one taken just now; a name found in a listing of a folder that changed
  // within its timestamp tick may have gone since.
  if (!m.found) {
    out.known = m.failed ? Resolution::Known::Failed : Resolution::Known::Absent;
    out.entry.name = name.exact;
    return out;
  }
  out.known = m.fresh || !walk.folder->racy ? Resolution::Known::Present : Resolution::Known::Unknown;
  out.entry = entryOf(std::string(m.name), m.kind);
  return out;
}

std::optional<Resolution> FolderCache::Resolve(wchar_t drive, const std::vector<std::wstring>& parts) {
  std::lock_guard guard(mutex_);
  ++useClock_;
  Resolution out;
  const size_t depth = parts.empty() ? 0 : parts.size() - 1;
  const Walk walk = WalkFolders(drive, parts, depth, out.host);
  if (walk.noDrive) return std::nullopt;
  if (parts.empty()) return out;
  out.folderInside = walk.folder && walk.inside;
  if (walk.folder) out.folderReal = walk.real;
  Sought last;
  last.Spell(parts.back());
  NameResolution name = ResolveName(walk, out.host, last, walk.verified);
  append(out.host, name.entry.name);
  out.known = name.known;
  if (out.known == Resolution::Known::Present) out.entry = std::move(name.entry);
  if (walk.folder) Trim();
  return out;
}

std::optional<std::vector<FolderCache::NameResolution>> FolderCache::ResolveEach(
    wchar_t drive, const std::vector<std::wstring>& parts, const std::vector<std::wstring_view>& names,
    std::string& host, std::string* real) {
  std::lock_guard guard(mutex_);
  ++useClock_;
  const Walk walk = WalkFolders(drive, parts, parts.size(), host);
  if (walk.noDrive) return std::nullopt;
  if (real) *real = walk.folder ? walk.real : std::string();
  // More names than a folder is asked for one by one: it is listed at the
  // first of them instead.
  if (walk.folder && names.size() > kProbesBeforeListing) walk.folder->probes = kProbesBeforeListing;
  std::vector<NameResolution> out;
  out.reserve(names.size());
  bool verified = walk.verified;  // the folder's check serves the first name
  Sought sought;
  for (const std::wstring_view name : names) {
    if (!IsOneComponent(name)) {
      out.push_back({Resolution::Known::Failed, FolderEntry{toUtf8(name)}});
      continue;
    }
    sought.Spell(name);
    out.push_back(ResolveName(walk, host, sought, verified));
    verified = false;
  }
  Trim();
  return out;
}

std::optional<bool> FolderCache::IsInside(wchar_t drive, const std::vector<std::wstring>& parts) {
  std::lock_guard guard(mutex_);
  ++useClock_;
  std::string host;
  const Walk walk = WalkFolders(drive, parts, parts.empty() ? 0 : parts.size() - 1, host);
  if (!walk.folder) return std::nullopt;
  if (parts.empty()) return walk.inside;
  Sought last;
  last.Spell(parts.back());
  const Match m = MatchName(*walk.folder, host, last, walk.inside, walk.verified);
  if (!m.found) return std::nullopt;
  append(host, m.name);
  bool inside = walk.inside;
  bool verified = false;
  if (Visit(host, inside, verified)) {
    Trim();
    return inside;
  }
  // No folder: a file, or a link to one, which is asked where it leads.
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISLNK(st.st_mode)) return walk.inside;
  return LeadsInside(realPath(host));
}

std::optional<std::vector<FolderEntry>> FolderCache::List(wchar_t drive, const std::vector<std::wstring>& parts) {
  std::lock_guard guard(mutex_);
  ++useClock_;
  std::string host;
  const Walk walk = WalkFolders(drive, parts, parts.size(), host);
  if (!walk.folder || !walk.inside) return std::nullopt;
  Folder& folder = *walk.folder;
  if (!ListingIsCurrent(folder, host, walk.verified) && !Relist(folder, host)) return std::nullopt;
  std::vector<FolderEntry> entries;
  entries.reserve(folder.entries.size());
  for (const Slot& slot : folder.entries)
    if (!(slot.kind & kGone)) entries.push_back(EntryOf(folder, slot));
  Trim();
  return entries;
}

bool FolderCache::ListingIsCurrent(const Folder& folder, const std::string& host, bool verified) {
  if (!folder.listed || folder.racy) return false;
  if (verified) return true;  // its identity was compared just now
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 && Identity::Of(st) == folder.identity;
}

void FolderCache::Removed(const std::string& folderHost, const std::string& name, const struct ::stat& folderNow) {
  std::lock_guard guard(mutex_);
  Forget(folderHost + '/' + name);  // a folder removed
  const auto it = folders_.find(folderHost);
  if (it == folders_.end() || !it->second.listed) return;
  Folder& folder = it->second;
  if (!Identity::Of(folderNow).SameObject(folder.identity)) {
    Forget(folderHost);
    return;
  }
  folder.removed = folded(name);
  for (size_t i = FirstFolded(folder, folder.removed);
       i < folder.entries.size() && FoldedAt(folder, folder.entries[i]) == folder.removed; ++i) {
    Slot& slot = folder.entries[i];
    if (!(slot.kind & kGone) && NameAt(folder, slot) == name) {
      slot.kind |= kGone;
      break;
    }
  }
  folder.identity = Identity::Of(folderNow);
  folder.racy = true;  // changed just now
  Charge(folder);
}

// Past the budget, the folders used longest ago go, down to three quarters
// of it; those of the current lookup stay.
void FolderCache::Trim() {
  if (bytes_ <= byteBudget_) return;
  std::vector<std::pair<uint64_t, const std::string*>> order;
  order.reserve(folders_.size());
  for (const auto& [host, folder] : folders_)
    if (folder.usedAt != useClock_) order.emplace_back(folder.usedAt, &host);
  std::sort(order.begin(), order.end());
  std::vector<std::string> gone;
  size_t left = bytes_;
  for (const auto& [usedAt, host] : order) {
    if (left <= byteBudget_ / 4 * 3) break;
    left -= folders_.find(*host)->second.charged;
    gone.push_back(*host);
  }
  for (const std::string& host : gone) Forget(host);
}

size_t FolderCache::BytesHeld() {
  std::lock_guard guard(mutex_);
  return bytes_;
}

size_t FolderCache::FoldersHeld() {
  std::lock_guard guard(mutex_);
  return folders_.size();
}

}  // namespace plat
