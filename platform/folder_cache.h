// Where Windows paths lead on the host, remembered per folder and keyed by
// the folder's host path: its identity (device, inode, modification and
// change time), whether it is a link and where that link leads, and the
// names of its entries.
//
// Every lookup walks from the drive's link down and checks each folder on
// the way against the disk (an lstat; for a link also each folder of the
// path it leads to), so a folder on the way that was replaced, renamed over
// another, turned into a link or pointed elsewhere is noticed wherever it
// lies. A folder whose times changed is listed again before its listing
// answers. A listing taken within a second of the folder's last change may
// miss an entry made in the same timestamp tick, so a name it lacks makes it
// be listed again before the name counts as absent.
//
// A folder that cannot be listed (no descriptor left, no permission) is no
// empty folder: a name is then looked for in its exact spelling alone, and
// when that finds nothing the answer is "cannot tell", never "absent"; the
// next lookup lists again. A folder outside the machine root is never
// listed: names in it are found in their exact spelling only. A folder that
// was no link when checked is opened with no link followed at its last
// step, so one turned into a link since is not listed through it.
//
// Memory is bounded by the bytes of what is remembered (names and paths),
// not by a count of folders: past the budget, the folders used longest ago
// are forgotten until a quarter of it is free, never all at once.
//
// Many folders may be listed ahead of the lookups that need them
// (AheadWork), several at once: each is walked to under the lock as a
// lookup walks, then the lock is let go while a few threads list them (each
// into a listing of its own, touching nothing the cache holds), and each
// listing is kept only where the cache still holds that very folder,
// unlisted, looked at by no lookup since, and no link. Such a listing is one
// taken a moment earlier and nothing more. The walk ahead trusts what the
// caller's batch has checked already, as the batch's lookups do, and checks
// nothing in that batch: a folder the batch had not checked yet is checked
// against the disk by its next lookup as for any listing, so a folder
// changed in between is listed again. A folder listed already is left to
// its lookup. A listing ahead opens its folder by the folder's way from the
// root with no link followed anywhere on it (the kernel refuses one at the
// moment of the open), and reads it only when it is the object its walk
// found there: it never lists a folder outside the root or a link. A
// listing that fails is dropped (the lookup then finds the folder unlisted,
// as without it), and one that would take the cache past its budget is left
// to the lookup.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/path_component.h"

namespace plat {

// Whether the host path is the folder or lies beneath it, by their text
// (both absolute, without a trailing "/").
inline bool HostPathWithin(std::string_view path, std::string_view folder) {
  return path.substr(0, folder.size()) == folder && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The steps of taking a folder's listing, where a stand-in for tests may
// change the folder: before the folder is opened, and once its identity is
// taken from the open folder, before its entries are read; for a listing
// taken ahead, also once it is taken, before the cache keeps it.
enum class ListingStep { Open, Read, Keep };
class ListingSteps {
 public:
  virtual ~ListingSteps() = default;
  // Called on the thread that lists (one of several at once when folders
  // are listed ahead) with the folder's host path; for a lookup's listing,
  // under the cache's lock, so it looks nothing up itself.
  virtual void Before(ListingStep step, const std::string& host) = 0;
};
// Puts a stand-in in front of the steps of every listing (nullptr: none),
// while no listing is being taken; returns the one it replaced.
ListingSteps* SetListingSteps(ListingSteps* steps);

// Within a batch, each folder is checked against the disk once: the lookups
// of one pass over many files (a scan, a load of the watch list) see a
// folder as it was when the batch first looked at it, except that a name
// the folder lacks is always looked for again. A batch belongs to the thread
// that opens it; one opened inside another joins it.
//
// How a batch is kept, and what must stay true:
// - Two thread-locals say which batch the calling thread is in: the current
//   batch (0: none open) and, only while the walk of a listing ahead runs,
//   the batch that asked for it. A folder's check counts as done for the
//   calling thread when it was made in either. Each batch number is new
//   (from one process-wide counter), so a check made in a batch that has
//   closed is never taken for one made in a later batch.
// - The walk of a listing ahead runs in a batch of its own, asked for by
//   another: it sets both thread-locals while it walks and puts back what
//   they held before, on every way out, so a thread that runs such work
//   (the asker's or any other) is in its own batch again afterwards. It
//   trusts what the asking batch checked and checks nothing in it.
// - The trail (the folders the last lookup went through, so the next one
//   in the same batch starts where it ended) belongs to the batch it names;
//   the walk ahead saves it and puts it back when it is done, so the
//   asker's next lookup finds its own trail, not the walk's.
// - Within a batch, the folder whose entries are looked at in a row is held
//   open (one descriptor, owned by the cache) only once the batch has
//   checked it, and only while it is the same object; it is closed as soon
//   as the batch, the folder or its listing changes, when the folder is
//   forgotten, and when the cache goes. Looking at an entry through it sees
//   the folder the batch checked, whatever its path leads to since.
// All of this is read and changed under the cache's lock, except the
// thread-locals, which only their own thread touches.
class LookupBatch {
 public:
  LookupBatch();
  ~LookupBatch();
  LookupBatch(const LookupBatch&) = delete;
  LookupBatch& operator=(const LookupBatch&) = delete;

 private:
  bool opened_ = false;
};

struct FolderEntry {
  std::string name;  // as on disk
  bool isDirectory = false;
  bool isLink = false;
  bool isFile = false;  // a regular file
};

// Where a Windows path leads, and what the listing of its folder says of
// its last component when that can be trusted without asking the disk
// again: the folder is unchanged since a listing taken well after its last
// change (or taken just now).
struct Resolution {
  // Failed: a folder on the way could not be listed and the name was not
  // found in its exact spelling, so whether it exists cannot be told.
  enum class Known { Unknown, Absent, Present, Failed };
  std::string host;  // the host path, UTF-8
  Known known = Known::Unknown;
  FolderEntry entry;  // when Present
  // The folder that holds the last component lies inside the machine root
  // (false when that folder is missing).
  bool folderInside = false;
  // That folder's host path with every link on the way replaced by where it
  // leads (empty when the folder is missing, or its way starts at a drive
  // that is no link).
  std::string folderReal;
};

class FolderCache {
 public:
  // `devices`: the host folder holding the drives' links ("c:", "d:", ...);
  // `canonicalRoot`: the machine root's host path with every link resolved.
  // `byteBudget`: the bytes of names and paths remembered at most.
  FolderCache(std::string devices, std::string canonicalRoot, size_t byteBudget = kByteBudget);
  ~FolderCache();
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;

  // Where `parts` below the root of `drive` lead: each existing component
  // spelled as on disk (the exact spelling when two entries differ only in
  // case), the components from the first missing one on kept as given.
  // nullopt when the drive does not exist.
  std::optional<Resolution> Resolve(wchar_t drive, const std::vector<std::wstring>& parts);
  // What Resolve says of each of `names` in the folder `parts` names, with
  // the way to the folder walked once: for the lookups of many files of one
  // folder. `host` becomes the folder's host path. Each answer's entry names
  // the entry as the host path spells it (as on disk when found, else as
  // given), its kind known only when Present. A name that is not one
  // component (empty, "." or "..", or holding a separator) is Failed.
  // nullopt when the drive does not exist. `real`, when given, becomes the
  // folder's host path with every link on the way replaced by where it
  // leads (empty when the folder is missing, or its way starts at a drive
  // that is no link).
  struct NameResolution {
    Resolution::Known known = Resolution::Known::Unknown;
    FolderEntry entry;
  };
  std::optional<std::vector<NameResolution>> ResolveEach(wchar_t drive, const std::vector<std::wstring>& parts,
                                                         const std::vector<std::wstring_view>& names,
                                                         std::string& host, std::string* real = nullptr);
  // Whether what `parts` names, every link on its way and itself resolved,
  // lies inside the root; nullopt when nothing is there (or it cannot be
  // told).
  std::optional<bool> IsInside(wchar_t drive, const std::vector<std::wstring>& parts);
  // A folder named by its drive and the parts below the drive's root.
  struct FolderPath {
    wchar_t drive = 0;
    std::vector<std::wstring> parts;
  };
  // The work of listing the folders, several at once, so that the lookups
  // that follow (in this batch or later) find their listings, checked as any
  // listing is (see above); to be run once on any thread while the cache
  // lives, so that the listing can run while the caller goes on: its walk
  // trusts what the caller's batch (the one open on the calling thread now)
  // has checked. A folder that is missing, outside the root, a link, listed
  // already or cannot be listed is left to the lookups. Empty when there is
  // no folder.
  std::function<void()> AheadWork(std::vector<FolderPath> folders);
  // The entries of the folder `parts` names as they are now: from the
  // folder's listing when it was taken well after the folder's last change
  // and the folder is unchanged since (asked of the disk now), else listed
  // now (the listing then serves later lookups in it). nullopt when it is
  // no folder, lies outside the root or cannot be listed.
  std::optional<std::vector<FolderEntry>> List(wchar_t drive, const std::vector<std::wstring>& parts);
  // The entry `name` of the folder at `folderHost` was just removed by this
  // process, and `folderNow` is that folder's status after it: the
  // remembered listing loses the name in place, so the folder need not be
  // listed again.
  void Removed(const std::string& folderHost, const std::string& name, const struct ::stat& folderNow);

  static constexpr size_t kByteBudget = size_t{16} << 20;
  // Lookups in a changed folder answered by asking for the name alone
  // before the folder is listed again.
  static constexpr uint32_t kProbesBeforeListing = 8;
  // Entries of one folder checked in a row before the folder is held open.
  static constexpr uint32_t kVisitsBeforeHolding = 4;

  // What is remembered now (for measurement).
  size_t BytesHeld();
  size_t FoldersHeld();

 private:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Identity& other) const;
    bool SameObject(const Identity& other) const { return device == other.device && inode == other.inode; }
    static Identity Of(const struct ::stat& st);
  };
  // One name of a listing: offsets into the folder's text.
  struct Slot {
    uint32_t name = 0;
    uint32_t folded = 0;
    uint16_t nameLength = 0;
    uint16_t foldedLength = 0;
    uint8_t kind = 0;
  };
  struct Folder {
    Identity identity;  // of the folder (a link's target)
    bool link = false;
    ino_t linkInode = 0;  // the link's own inode
    std::string target;   // a link: the host path it leads to, links resolved
    bool inside = false;  // a link: whether it leads inside the root
    bool listed = false;
    bool racy = false;
    uint64_t checkedIn = 0;  // the batch whose check it passed
    uint64_t usedAt = 0;
    std::string text;          // the names, then their folded forms
    std::vector<Slot> entries;   // sorted by the folded name
    std::vector<uint32_t> index;  // the first entry of each folded name, by its hash
    std::string probe;         // the name Probe found last, as on disk
    uint8_t probeKind = 0;     // and its kind
    uint32_t probes = 0;       // since the folder was last seen to change
    std::string removed;       // the folded name this process removed last
    uint32_t hostLength = 0;
    size_t charged = 0;        // bytes counted for it
  };
  // A name as it is looked for: as given (UTF-8) and folded as Windows
  // compares names. Kept from one name to the next, so that the names of
  // a folder are spelled without allocating each time.
  struct Sought {
    std::string exact;
    std::string fold;
    void Spell(std::wstring_view name);
  };
  // What a name's lookup in a folder found. The entry's name lies in the
  // folder's listing (or its last probe): it holds until the folder is
  // listed or probed again.
  struct Match {
    bool found = false;
    std::string_view name;
    uint8_t kind = 0;
    bool failed = false;  // the folder could not be listed, nor the name asked for
    bool fresh = false;   // asked of the disk just now
  };
  // The folder chain of a lookup: its last folder, whether it lies inside
  // the root, and whether it was checked against the disk in this lookup.
  struct Walk {
    Folder* folder = nullptr;
    bool inside = false;
    bool verified = false;
    bool noDrive = false;
    bool failed = false;
    std::string real;  // the last folder's host path, links resolved
  };

  bool Relist(Folder& folder, const std::string& host);
  // Lists the folder at `host`, open as `fd` (-1: it could not be opened;
  // closed here), into `folder`: its identity is taken from the open
  // folder before the entries are read, so a change made while listing
  // shows as a changed folder at its next use. With `object`, it is read
  // only when it is that object. Touches nothing but `folder`: any thread
  // may call it. False (and `folder` unlisted) when the folder could not be
  // read to its end.
  static bool TakeListing(Folder& folder, const std::string& host, int fd, const Identity* object);
  static bool ReadEntries(Folder& folder, DIR* dir);
  static void Index(Folder& folder);
  // The listing holds the folder's entries as they are now: it was taken
  // well after the folder's last change and the folder's identity is the
  // same now (`verified`: compared by the lookup just made).
  static bool ListingIsCurrent(const Folder& folder, const std::string& host, bool verified);
  static bool Probe(Folder& folder, const std::string& host, const std::string& exact, bool& failed);
  static std::string_view NameAt(const Folder& folder, const Slot& slot);
  static std::string_view FoldedAt(const Folder& folder, const Slot& slot);
  // The index of the first slot whose folded name is `fold`; the count of
  // slots when there is none.
  static size_t FirstFolded(const Folder& folder, std::string_view fold);
  static const Slot* Find(const Folder& folder, std::string_view folded, std::string_view exact);
  static FolderEntry EntryOf(const Folder& folder, const Slot& slot);
  Match MatchName(Folder& folder, const std::string& host, const Sought& name, bool inside, bool verified);
  // What the lookup of `name` in the walk's folder makes known of it.
  NameResolution ResolveName(const Walk& walk, const std::string& host, const Sought& name, bool verified);
  // The folder at `host`, checked against the disk (once per batch) and
  // remembered; nullptr when it is no folder. `inside`: whether its parent
  // lies inside the root on entry, whether it does on return.
  Folder* Visit(const std::string& host, bool& inside, bool& verified);
  // lstat of `host`; in the held folder when it lies there (see held_).
  bool LookAt(const std::string& host, struct ::stat& st);
  void Hold();
  void Release();
  bool TargetStillLeads(const Folder& folder, const struct ::stat& st) const;
  void Enter(Folder& folder, const std::string& host, const struct ::stat& lst, const struct ::stat& st);
  // Walks the folders of the first `depth` parts; `host` is the host path
  // reached (with the rest as given when a folder is missing).
  Walk WalkFolders(wchar_t drive, const std::vector<std::wstring>& parts, size_t depth, std::string& host);
  bool LeadsInside(const std::string& host) const;
  // A folder to list ahead: where it lies, the object its walk found there,
  // and the listing a thread takes of it.
  struct Ahead {
    std::string host;
    std::string beneath;  // its real path below the root
    Identity object;
    uint64_t checkedIn = 0;  // the batch of the folder's last check, after the walk
    Folder listing;
  };
  // The folders to list ahead, walked to in a batch of their own that
  // trusts the batch `asking`, and the trail of lookups left as it was.
  std::vector<Ahead> WalkAhead(const std::vector<FolderPath>& folders, uint64_t asking);
  // The folders to list ahead, each walked to as a lookup walks, once.
  std::vector<Ahead> CollectAhead(const std::vector<FolderPath>& folders);
  // The folder `folder` names when it is one to list ahead: inside the
  // root, no link, not listed, and checked against the disk as a lookup
  // checks it (unless listed: its lookup checks it then).
  std::optional<Ahead> AheadFor(const FolderPath& folder);
  // Lists the folders walked to ahead, several at once, and keeps each
  // listing that still fits.
  void ListAndKeep(std::vector<Ahead>& ahead);
  // Keeps a listing taken ahead where the cache still holds its folder as
  // the walk left it (see above).
  void Install(Ahead& ahead);
  static size_t ListingBytes(const Folder& folder);
  void Charge(Folder& folder);
  void Forget(const std::string& host);
  void Trim();

  const std::string devices_;
  const std::string canonicalRoot_;
  const size_t byteBudget_;
  const int rootFd_;  // the canonical root, where listings ahead start
  std::mutex mutex_;
  std::unordered_map<std::string, Folder> folders_;  // by host path
  // The folders the last lookup of a batch went through: their parts, host
  // paths (as reached and with links resolved) and whether each lies inside
  // the root (from the drive's on).
  struct Trail {
    uint64_t batch = 0;
    wchar_t drive = 0;
    std::vector<std::wstring> parts;
    std::vector<std::string> hosts;
    std::vector<std::string> reals;
    std::vector<bool> inside;
  } trail_;
  // Within a batch, the folder whose entries are checked in a row (the
  // products under Program Files) is held open once it is the folder the
  // batch checked: each entry is then looked at by its name in it, not
  // through the whole path again, so the batch sees it as it first did.
  struct Held {
    uint64_t batch = 0;
    std::string host;
    uint32_t visits = 0;
    int fd = -1;
  } held_;
  size_t bytes_ = 0;
  uint64_t useClock_ = 0;
};

}  // namespace plat
