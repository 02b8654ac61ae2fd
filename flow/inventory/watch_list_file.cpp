// watchlist.db: the watch list between runs, and its check sum in the
// settings.
//
// Layout (little-endian): u32 version 7, u32 next sequence id, u32 count N
// (the entries of the list, children included), then N entries in map-path
// order, each a kind byte (1 parent, 0 file) and the element's record. A
// parent's record holds its children's records, so a child is stored twice:
// nested in its parent and as an entry of its own.
#include <algorithm>
#include <optional>
#include <string_view>

#include "base/log.h"
#include "base/settings.h"
#include "inventory/checked_file.h"
#include "inventory/hash_index.h"
#include "inventory/identity_store.h"
#include "inventory/watch_list.h"
#include "platform/files.h"
#include "platform/folder_cache.h"
#include "platform/text.h"

// One entry read from the file, with the map path it goes in under. An
// entry of a file that the file also holds nested in a parent (its twin) is
// not made into an element while loading (`element` is null): in the usual
// case the nested copy takes its path and the entry is refused. It is read
// again from `recordAt` only when its twin did not go into the list and its
// path is still free.
struct WatchList::LoadedEntry {
  static constexpr uint32_t kNone = UINT32_MAX;
  ElementPtr element;
  std::wstring mapPath;
  uint32_t children = kNone;  // a parent's: its LoadedChildren
  // Of an entry not made yet: where its record starts, and its twin (the
  // parent's LoadedChildren and the child's place in them).
  size_t recordAt = 0;
  uint32_t twinOf = kNone;
  uint32_t twinChild = 0;
};

// The nested children of a parent as read, in child order: the elements,
// the map path of each whose file exists (the parent keeps those) and
// whether each went into the list.
struct WatchList::LoadedChildren {
  std::vector<FilePtr> elements;
  std::vector<std::optional<std::wstring>> keys;
  std::vector<bool> inserted;
};

struct WatchList::LoadedFile {
  std::vector<LoadedEntry> entries;
  std::vector<LoadedChildren> children;
};

namespace {

// The nested children by target, to find the twin of a file's own entry.
// The first of equal targets is kept.
class TwinIndex {
 public:
  struct Twin {
    uint32_t of = 0;     // the parent's LoadedChildren
    uint32_t child = 0;  // the child's place in them
  };

  // Room for `expected` children before the index grows.
  explicit TwinIndex(size_t expected) { index_.Reserve(expected); }

  // Adds the nested children of parent `of`, which no other thread can
  // reach yet. Their slots are asked of the memory all at once, so that the
  // waits for them overlap.
  void AddChildren(const std::vector<WatchList::FilePtr>& children, uint32_t of) {
    index_.Reserve(index_.size() + children.size());
    hashes_.clear();
    for (const auto& child : children) {
      hashes_.push_back(Index::HashOf(child->TargetNameWhileUnshared()));
      index_.Prefetch(hashes_.back());
    }
    for (uint32_t c = 0; c < children.size(); ++c)
      index_.Add(children[c]->TargetNameWhileUnshared(), {of, c}, hashes_[c]);
  }

  const Twin* Find(std::wstring_view target) const { return index_.Find(target); }

 private:
  using Index = HashIndex<std::wstring_view, Twin>;
  Index index_;
  std::vector<uint64_t> hashes_;  // AddChildren's
};

}  // namespace

void WatchList::Serialize(Archive& ar) {
  if (ar.IsStoring()) {
    Store(ar);
  } else {
    plat::WorkAside nothingAhead;
    Load(ar, identity_store::Lookup(), nothingAhead);
  }
}

void WatchList::Store(Archive& ar) {
  auto lock = Lock();
  uint32_t version = kFileVersion;
  uint32_t next = nextSequenceId_;
  uint32_t count = static_cast<uint32_t>(elements_.size());
  ar.U32(version);
  ar.U32(next);
  ar.U32(count);
  for (const auto& [key, element] : elements_) {
    uint8_t kind = element->IsParent() ? 1 : 0;
    ar.Byte(kind);
    element->Serialize(ar);
  }
}

void WatchList::Load(Archive& ar, const identity_store::Lookup& identities, plat::WorkAside& ahead) {
  // Every element's path is looked up in one pass: each folder is checked once.
  plat::LookupBatch lookups;
  uint32_t version = 0;
  uint32_t next = 0;
  uint32_t count = 0;
  ar.U32(version);
  // A file of another version or an impossible count is an empty list.
  if (version != kFileVersion) {
    ReportLog(L"WatchList::LoadFile: version " + std::to_wstring(version) + L" is not read");
    return;
  }
  ar.U32(next);
  ar.U32(count);
  if (count > kMaxFileCount) {
    ReportLog(L"WatchList::LoadFile: " + std::to_wstring(count) + L" entries are not read");
    Commit(LoadedFile{}, next, ar, identities);
    return;
  }
  // Read everything first: a damaged file adds nothing. The folders listed
  // ahead are listed meanwhile, for the lookups.
  LoadedFile file = ReadEntries(ar, count);
  ahead.Wait();
  LookUp(file, ar, identities);
  Commit(std::move(file), next, ar, identities);
}

WatchList::LoadedFile WatchList::ReadEntries(Archive& ar, uint32_t count) {
  LoadedFile file;
  // No entry is smaller than this: a count the bytes cannot hold reserves
  // no more than they can.
  constexpr size_t kSmallestEntry = 64;
  const size_t entries = std::min<size_t>(count, ar.Remaining() / kSmallestEntry);
  file.entries.reserve(entries);
  // The targets of nested children are known as they are read, so that an
  // entry of the same file is only passed over.
  TwinIndex nested(entries);
  WatchListFileElement scratch;
  const bool logging = IsLogging();  // asked once for the whole file
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t kind = 0;
    ar.Byte(kind);
    if (kind != 0) {
      file.entries.push_back(ReadParentRecord(ar, file.children));
      nested.AddChildren(file.children.back().elements, file.entries.back().children);
      continue;
    }
    // While logging, every record is read once as an element, so that the
    // log has one line for each.
    if (logging) {
      file.entries.emplace_back().element = ReadFileRecord(ar);
      continue;
    }
    const size_t recordAt = ar.Position();
    if (const TwinIndex::Twin* twin = nested.Find(scratch.SkipRecord(ar))) {
      LoadedEntry& entry = file.entries.emplace_back();
      entry.recordAt = recordAt;
      entry.twinOf = twin->of;
      entry.twinChild = twin->child;
      continue;
    }
    ar.Rewind(recordAt);
    file.entries.emplace_back().element = ReadFileRecord(ar);
  }
  return file;
}

WatchList::LoadedEntry WatchList::ReadParentRecord(Archive& ar, std::vector<LoadedChildren>& children) {
  auto parent = std::make_shared<WatchListParentElement>();
  LoadedEntry entry;
  entry.element = parent;
  entry.children = static_cast<uint32_t>(children.size());
  children.emplace_back().elements = parent->ReadRecord(ar);
  return entry;
}

void WatchList::LookUp(LoadedFile& file, Archive& ar, const identity_store::Lookup& identities) {
  for (const LoadedEntry& entry : file.entries) {
    if (entry.children != LoadedEntry::kNone)
      KeepPresentChildren(static_cast<WatchListParentElement&>(*entry.element), file.children[entry.children],
                          identities);
  }
  // Map paths read the disk, so they are made before the lock is taken.
  for (LoadedEntry& entry : file.entries) {
    if (!entry.element) {
      // Passed over for its twin; the twin's file is gone, so this entry is
      // read now and goes in as any other.
      if (file.children[entry.twinOf].keys[entry.twinChild]) continue;
      ar.Rewind(entry.recordAt);
      entry.element = ReadFileRecord(ar);
    }
    entry.mapPath = CreateMapPath(entry.element->GetTargetName());
  }
}

namespace {

// Gives the file its stored identity, if the store has one for its path.
void AdoptStored(WatchListFileElement& file, std::wstring_view target, const identity_store::Lookup& identities) {
  if (const identity_store::StoredIdentity* stored = identities.Find(target))
    file.AdoptKnownIdentityWhileUnshared(stored->md5, stored->identity);
}

}  // namespace

// Whether each file exists and its map path come from one lookup, the
// children of a folder looked up together. A kept child gets its stored
// identity while it is at hand.
void WatchList::KeepPresentChildren(WatchListParentElement& parent, LoadedChildren& children,
                                    const identity_store::Lookup& identities) {
  const std::vector<FilePtr>& read = children.elements;
  // The children were just read: no other thread can reach them yet.
  std::vector<std::wstring_view> targets;
  targets.reserve(read.size());
  for (const auto& child : read) targets.push_back(child->TargetNameWhileUnshared());
  children.keys = MapPathsOfPresent(targets);
  std::vector<bool> keep(read.size());
  for (size_t i = 0; i < read.size(); ++i) {
    keep[i] = children.keys[i].has_value();
    if (keep[i]) AdoptStored(*read[i], targets[i], identities);
  }
  parent.TakeChildren(read, keep);
}

WatchList::FilePtr WatchList::ReadFileRecord(Archive& ar) {
  auto file = std::make_shared<WatchListFileElement>();
  file->Load(ar, IsLogging());
  return file;
}

void WatchList::Commit(LoadedFile file, uint32_t nextSequenceId, Archive& ar,
                       const identity_store::Lookup& identities) {
  auto lock = Lock();
  // An id once given is never given again, whatever the file says.
  nextSequenceId_ = std::max(nextSequenceId_, nextSequenceId);
  size_t adding = file.entries.size();
  for (const auto& children : file.children) adding += children.elements.size();
  keys_.reserve(keys_.size() + adding);
  const auto isParent = [](const LoadedEntry& e) { return e.children != LoadedEntry::kNone; };
  // Parents first, with their nested children: a child whose path sorts
  // before its parent's keeps its parent, and its own entry is refused.
  // The entries come in map-path order, so each mostly goes in right
  // after the one before.
  auto hint = elements_.end();
  constexpr size_t kCommitAhead = 4;
  for (auto& entry : file.entries) {
    // A refused parent takes its nested children with it.
    if (!isParent(entry) || !CommitLocked(entry.mapPath, entry.element, hint)) continue;
    auto& parent = static_cast<WatchListParentElement&>(*entry.element);
    LoadedChildren& loaded = file.children[entry.children];
    const std::vector<FilePtr>& children = loaded.elements;
    loaded.inserted.assign(children.size(), false);
    for (size_t i = 0; i < children.size(); ++i) {
      // The children were read long ago: the memory is asked for the
      // next ones while this one goes in.
      if (i + kCommitAhead < children.size()) __builtin_prefetch(children[i + kCommitAhead].get());
      if (!loaded.keys[i]) continue;  // its file is gone: the parent did not take it
      loaded.inserted[i] = CommitLocked(*loaded.keys[i], children[i], hint);
      if (!loaded.inserted[i]) parent.RemoveChild(children[i].get());
    }
  }
  for (auto& entry : file.entries) {
    if (isParent(entry)) continue;
    if (!entry.element) {
      // Read again only when its twin did not take the path; the bytes were
      // read once already, so they read the same.
      const LoadedChildren& twin = file.children[entry.twinOf];
      if (!twin.inserted.empty() && twin.inserted[entry.twinChild]) continue;
      entry.mapPath = *twin.keys[entry.twinChild];
      if (elements_.count(entry.mapPath) != 0) continue;
      ar.Rewind(entry.recordAt);
      entry.element = ReadFileRecord(ar);
    }
    AdoptStored(static_cast<WatchListFileElement&>(*entry.element), entry.element->TargetNameWhileUnshared(),
                identities);
    CommitLocked(entry.mapPath, entry.element, hint);
  }
}

bool WatchList::CommitLocked(std::wstring& mapPath, const ElementPtr& element, Elements::iterator& hint) {
  const uint32_t id = element->SequenceNumberWhileUnshared();
  if (!InsertAtLocked(mapPath, element, id, hint)) return false;
  if (id >= nextSequenceId_) nextSequenceId_ = id + 1;
  return true;
}

std::optional<std::string> WatchList::FileBytes() {
  auto lock = Lock();
  Archive ar;
  try {
    Store(ar);
  } catch (const std::exception& e) {
    ReportLog(L"ERROR: serialization (save file) failed. ", &e);
    return std::nullopt;
  }
  return ar.data();
}

bool WatchList::SaveFile(const std::wstring& path) {
  const auto bytes = FileBytes();
  if (!bytes) return false;
  if (!plat::WriteFileAtomic(path, *bytes)) {
    ReportLog(L"ERROR: serialization (save file-exception) failed. " + path);
    return false;
  }
  SaveIdentities(path);
  return true;
}

void WatchList::SaveIdentities(const std::wstring& listPath) {
  auto lock = Lock();
  const std::wstring storePath = identity_store::PathFor(listPath);
  const auto listFile = plat::GetFileIdentity(listPath);
  std::vector<std::pair<std::wstring, KnownIdentity>> entries;
  for (const auto& [key, element] : elements_) {
    if (element->IsParent()) continue;
    if (auto known = static_cast<const WatchListFileElement&>(*element).GetKnownIdentity())
      entries.emplace_back(element->GetTargetName(), std::move(*known));
  }
  try {
    if (listFile && plat::WriteFileAtomic(storePath, identity_store::Make(*listFile, entries))) return;
  } catch (const std::exception& e) {
    ReportLog(L"WatchList::SaveFile: identities not saved. ", &e);
    return;
  }
  ReportLog(L"WatchList::SaveFile: identities not saved to " + storePath);
}

identity_store::Lookup WatchList::ReadIdentities(const std::wstring& listPath) {
  const auto listFile = plat::GetFileIdentity(listPath);
  auto bytes = listFile ? plat::ReadWholeFile(identity_store::PathFor(listPath)) : std::nullopt;
  if (!bytes) return identity_store::Lookup();
  try {
    identity_store::Lookup identities(std::move(*bytes), *listFile);
    if (identities.accepted()) return identities;
  } catch (const std::exception& e) {
    ReportLog(L"WatchList::LoadFile: identities not read. ", &e);
    return identity_store::Lookup();
  }
  ReportLog(L"WatchList::LoadFile: the identities beside " + listPath + L" do not belong to it");
  return identity_store::Lookup();
}

bool WatchList::LoadFile(const std::wstring& path) {
  try {
    // One batch for the whole load, in which the listing ahead is asked
    // for before the lookups: what the reading of the identities checked on
    // the way serves the listing ahead and the lookups.
    const plat::LookupBatch lookups;
    const identity_store::Lookup identities = ReadIdentities(path);
    // The folders that hold many of the files the identities name, those
    // the lookups would list anyway, are listed ahead, many at once, while
    // the file and its records are read: at start none of them is listed
    // yet.
    const std::vector<std::wstring> folders = identities.FoldersOfMoreThan(plat::FolderCache::kProbesBeforeListing);
    plat::WorkAside ahead = plat::ListFoldersAhead(std::vector<std::wstring_view>(folders.begin(), folders.end()));
    std::optional<std::string> bytes = plat::ReadWholeFile(path);
    if (!bytes) {
      if (!plat::PathExists(path)) return true;  // no file yet: nothing to add
      ReportLog(L"ERROR: serialization (load file) failed. Cannot read " + path);
      return false;
    }
    Archive ar(std::move(*bytes));
    Load(ar, identities, ahead);
    return true;
  } catch (const std::exception& e) {
    ReportLog(L"ERROR: serialization (load file) failed. ", &e);
  } catch (...) {
    ReportLog(L"ERROR: serialization (load file) failed.");
  }
  return false;
}

namespace {
constexpr CheckSumNames kCheckSum{setting::WatchListCheckSum.name, setting::WatchListPendingCheckSum.name};
}  // namespace

bool WatchList::SaveWatchListWithCheckSum() {
  auto lock = Lock();
  if (filePath_.empty()) {
    ClearCheckSum(kCheckSum);
    return false;
  }
  const auto bytes = FileBytes();
  if (bytes && SaveWithCheckSum(filePath_, *bytes, kCheckSum)) {
    SaveIdentities(filePath_);
    return true;
  }
  ReportLog(L"ERROR: serialization (save file-exception) failed. " + filePath_);
  return false;
}

bool WatchList::VerifyWatchListCheckSum() const {
  auto lock = Lock();
  if (filePath_.empty()) return false;
  if (GetDwordSetting(setting::NoSaveVerify) == 1) return true;
  const CheckedFile checked = CheckFileSum(filePath_, kCheckSum);
  return !checked.digest.empty() && checked.matches;
}

bool WatchList::LoadFileVerified() {
  if (VerifyWatchListCheckSum() && LoadFile(GetFilePath())) return true;
  ClearCheckSum(kCheckSum);
  return false;
}
