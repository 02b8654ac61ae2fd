// Where Windows paths lead on the host, remembered per folder: the host path
// of every folder a lookup went through and the case-folded names of its
// entries. Each use checks the folder's identity first (device, inode,
// modification and change time, one stat): a folder that changed is listed
// again, and a folder that was replaced, moved or renamed on the way is
// looked up again from its parent. A listing taken within a second of the
// folder's last change may miss an entry made in the same timestamp tick, so
// a name it lacks makes it be listed again before the name counts as absent.
#pragma once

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

namespace plat {

// Within a batch, each folder is checked against the disk once: the lookups
// of one pass over many files (a scan, a load of the watch list) see a
// folder as it was when the batch first looked at it, except that a name
// the folder lacks is always looked for again. A batch belongs to the thread
// that opens it; one opened inside another joins it.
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
  enum class Known { Unknown, Absent, Present };
  std::string host;  // the host path, UTF-8
  Known known = Known::Unknown;
  FolderEntry entry;  // when Present
};

class FolderCache {
 public:
  // `devices`: the host folder holding the drives' links ("c:", "d:", ...).
  explicit FolderCache(std::string devices) : devices_(std::move(devices)) {}

  // Where `parts` below the root of `drive` lead: each existing component
  // spelled as on disk (the exact spelling when two entries differ only in
  // case), the components from the first missing one on kept as given.
  // nullopt when the drive does not exist.
  std::optional<Resolution> Resolve(wchar_t drive, const std::vector<std::wstring>& parts);
  // Whether a folder's host path lies inside the machine root; asked once
  // per folder, and again when the folder may have been moved.
  using InsideTest = std::function<bool(const std::string& host)>;
  // Whether the folder `parts` names lies inside the root; nullopt when it
  // is no folder.
  std::optional<bool> IsInside(wchar_t drive, const std::vector<std::wstring>& parts, const InsideTest& inside);
  // The entries of the folder `parts` names, listed now (the listing then
  // serves later lookups in it); nullopt when it is no folder or lies
  // outside the root.
  std::optional<std::vector<FolderEntry>> List(wchar_t drive, const std::vector<std::wstring>& parts,
                                               const InsideTest& inside);
  // How many folders are remembered at most; past it all are forgotten.
  static constexpr size_t kMaxFolders = 4096;
  // Lookups in a changed folder answered by asking for the name alone
  // before the folder is listed again.
  static constexpr uint32_t kProbesBeforeListing = 8;

 private:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Identity& other) const;
    static Identity Of(const struct ::stat& st);
  };
  struct Name {
    std::wstring folded;
    FolderEntry entry;
  };
  struct Folder {
    std::string host;
    Identity identity;
    bool listed = false;
    bool racy = false;
    uint64_t checkedIn = 0;  // the batch whose check it passed
    std::vector<Name> names;  // sorted by the folded name
    FolderEntry probe;        // the entry Probe found last
    uint32_t probes = 0;      // since the folder was last seen to change
    std::optional<bool> inside;  // whether it lies inside the root, once asked
    bool link = false;           // its host path ends in a link
  };

  // The case-folded Windows path of a folder and of each folder above it.
  struct Keys {
    Keys(wchar_t drive, const std::vector<std::wstring>& parts, size_t depth);
    // The key of the folder of the first `depth` parts.
    std::wstring_view operator[](size_t depth) const { return std::wstring_view(full).substr(0, ends[depth]); }
    std::wstring full;
    std::vector<size_t> ends;
  };
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::wstring_view key) const { return std::hash<std::wstring_view>{}(key); }
  };
  static std::optional<Identity> IdentityOf(const std::string& host);
  static void Relist(Folder& folder);
  // Whether `exact` names an entry of the folder, asked of the disk; the
  // entry is then the folder's probe.
  static bool Probe(Folder& folder, const std::string& exact);
  // The entry of `name` in the folder; lists it when needed. A folder not
  // `verified` by a stat in this lookup is checked before a name counts as
  // absent.
  static const FolderEntry* Match(Folder& folder, const std::wstring& name, bool verified);
  static const FolderEntry* Find(const Folder& folder, const std::wstring& folded, const std::string& exact);
  // The deepest remembered folder among the first `depth` keys that is
  // still what it was, with its depth and whether a stat just showed it;
  // forgets those that are not.
  Folder* DeepestValid(const Keys& keys, size_t depth, size_t& found, bool& verified);
  // Remembers the folder at `host`; nullptr when it is no folder.
  Folder* Enter(std::wstring_view key, const std::string& host);
  // The folder of the first `depth` parts, resolved; nullptr when a part is
  // missing (`host` then holds the host path with the rest as given).
  Folder* ResolveFolder(const Keys& keys, wchar_t drive, const std::vector<std::wstring>& parts, size_t depth,
                        std::string& host, bool& verified);

  const std::string devices_;
  // The folder `parts` names, with whether it lies inside the root;
  // nullptr when it is no folder.
  Folder* ResolveInside(wchar_t drive, const std::vector<std::wstring>& parts, const InsideTest& inside,
                        bool& isInside);
  bool InsideOf(const Keys& keys, size_t depth, Folder& folder, const InsideTest& inside);

  std::mutex mutex_;
  std::unordered_map<std::wstring, Folder, KeyHash, std::equal_to<>> folders_;  // by case-folded Windows path
};

}  // namespace plat
