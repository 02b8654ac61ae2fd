// Listing folders ahead of the lookups that need them: walked to under the
// cache's lock in a batch of the walk's own, listed by a few threads with the
// lock let go, and kept only where the cache still holds that very folder.
#include <algorithm>

#include "platform/contained_delete.h"
#include "platform/folder_cache.h"
#include "platform/folder_cache_inner.h"
#include "platform/parallel.h"

namespace plat {

using namespace folder_cache_inner;

namespace {

// Folders listed ahead that make a thread worth starting.
constexpr size_t kFoldersPerThread = 8;

}  // namespace

std::function<void()> FolderCache::AheadWork(std::vector<FolderPath> folders) {
  if (folders.empty()) return {};
  return [this, folders = std::move(folders), asking = CurrentBatch()] {
    std::vector<Ahead> ahead = WalkAhead(folders, asking);
    ListAndKeep(ahead);
  };
}

std::vector<FolderCache::Ahead> FolderCache::WalkAhead(const std::vector<FolderPath>& folders, uint64_t asking) {
  std::lock_guard guard(mutex_);
  Trail asked = trail_;  // the asker's next lookup starts where its last one ended
  std::vector<Ahead> ahead;
  {
    const OwnBatch own(asking);  // the asker's batch checks nothing more
    ahead = CollectAhead(folders);
  }
  trail_ = std::move(asked);
  return ahead;
}

void FolderCache::ListAndKeep(std::vector<Ahead>& ahead) {
  // (The count of useful threads is asked of the system only when more
  // than one is wanted: a few folders at a time are listed on this one.)
  const size_t wanted = ahead.size() / kFoldersPerThread;
  const size_t threads = wanted > 1 ? std::min(wanted, UsefulThreads()) : 1;
  ForEachIndex(ahead.size(), threads, [this, &ahead](size_t i) {
    Ahead& each = ahead[i];
    reach(ListingStep::Open, each.host);
    TakeListing(each.listing, each.host, OpenBeneath(rootFd_, each.beneath, kListingFlags), &each.object);
  });
  for (const Ahead& each : ahead) reach(ListingStep::Keep, each.host);
  std::lock_guard guard(mutex_);
  ++useClock_;
  for (Ahead& each : ahead) Install(each);
}

std::vector<FolderCache::Ahead> FolderCache::CollectAhead(const std::vector<FolderPath>& folders) {
  ++useClock_;
  std::vector<Ahead> ahead;
  for (const FolderPath& folder : folders)
    if (std::optional<Ahead> each = AheadFor(folder)) ahead.push_back(std::move(*each));
  Trim();
  const auto byHost = [](const Ahead& a, const Ahead& b) { return a.host < b.host; };
  const auto sameHost = [](const Ahead& a, const Ahead& b) { return a.host == b.host; };
  std::sort(ahead.begin(), ahead.end(), byHost);
  ahead.erase(std::unique(ahead.begin(), ahead.end(), sameHost), ahead.end());
  return ahead;
}

std::optional<FolderCache::Ahead> FolderCache::AheadFor(const FolderPath& folder) {
  if (folder.parts.empty()) return std::nullopt;  // a drive: a link
  std::string host;
  const Walk walk = WalkFolders(folder.drive, folder.parts, folder.parts.size() - 1, host);
  if (!walk.folder || !walk.inside || walk.real.empty()) return std::nullopt;
  Sought name;
  name.Spell(folder.parts.back());
  const Match m = MatchName(*walk.folder, host, name, walk.inside, walk.verified);
  if (!m.found || m.kind != kDirectory) return std::nullopt;  // missing, no folder, or a link
  append(host, m.name);
  std::string real = walk.real;
  append(real, m.name);
  // A listed folder is checked by its lookup, and listed again there if it
  // changed.
  const auto known = folders_.find(host);
  if (known != folders_.end() && known->second.listed) return std::nullopt;
  bool inside = true;
  bool verified = false;
  const Folder* found = Visit(host, inside, verified);
  // It is opened by its way from the root with no link followed.
  const bool beneath = real.size() > canonicalRoot_.size() && HostPathWithin(real, canonicalRoot_);
  if (!found || found->link || found->listed || !beneath) return std::nullopt;
  return Ahead{std::move(host), real.substr(canonicalRoot_.size() + 1), found->identity, found->checkedIn, {}};
}

void FolderCache::Install(Ahead& ahead) {
  Folder& listing = ahead.listing;
  const auto it = folders_.find(ahead.host);
  if (!listing.listed || it == folders_.end()) return;
  Folder& folder = it->second;
  // A lookup that looked at the folder since the walk checked it against
  // the disk (and listed it if it needed to): the listing taken ahead is
  // dropped then, as for a folder replaced or listed already.
  if (folder.checkedIn != ahead.checkedIn || folder.link || folder.listed ||
      !folder.identity.SameObject(listing.identity))
    return;
  if (bytes_ + ListingBytes(listing) > byteBudget_) return;
  folder.text = std::move(listing.text);
  folder.entries = std::move(listing.entries);
  folder.index = std::move(listing.index);
  folder.identity = listing.identity;
  folder.racy = listing.racy;
  folder.removed.clear();
  folder.listed = true;
  folder.usedAt = useClock_;
  Charge(folder);
}

}  // namespace plat
