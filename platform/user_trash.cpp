/*
 * Lists the entries of the user's trash whose original place lies inside the machine root, and
 * removes them one at a time. Listing starts from the .trashinfo files: TrashInfoPath takes the
 * host path out of the text, and RootPathOfHostPath turns it into a Windows path or drops the
 * entry. Removal goes through the same two steps again, so the path a caller got from
 * ListRootTrash is what it must hand to RemoveRootTrashEntry. Both open the trash afresh for each
 * call and then work relative to the open folders, not by full paths.
 */
#include "platform/user_trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iterator>
#include <cstdlib>
#include <system_error>

#include "platform/contained_delete.h"
#include "platform/files.h"
#include "platform/host_file.h"
#include "platform/machine_root.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";
// An entry whose .trashinfo is larger has no known original path, so it is neither listed nor
// removed.
constexpr size_t kMostInfoBytes = 65536;

// The trash's folders, opened as the header says.
struct OpenTrash {
  // Must stay the first member: members are initialised in the order of declaration, and the other
  // two open beneath this one. When it fails to open they are -1 as well, so callers test only
  // those two.
  Descriptor trash{OpenRemovalRoot(UserTrashFolder().c_str())};
  Descriptor info{trash.get() < 0 ? -1 : OpenBeneath(trash.get(), "info", O_RDONLY)};
  Descriptor files{trash.get() < 0 ? -1 : OpenBeneath(trash.get(), "files", O_RDONLY)};
};

// The names of the open folder's entries, sorted ("." and ".." left out).
std::vector<std::string> namesIn(int folderFd) {
  std::vector<std::string> names;
  // Opening "." gives the listing a read position of its own and a descriptor that closedir may
  // close, so the caller's folderFd stays open and usable. All names are gathered before
  // returning, so removeEntry can delete children without disturbing a running readdir.
  const int listing = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(dir))
    if (IsOneComponent(entry->d_name)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The .trashinfo of the entry, read from the open info folder without
// following a link; nullopt when it is no regular file or too big.
std::optional<std::string> readInfo(int infoFd, const std::string& name) {
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO. The type is then
  // checked on the open descriptor, so the file checked is the file read.
  const Descriptor file{::openat(infoFd, (name + std::string(kInfoSuffix)).c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  struct stat status {};
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return ReadToEnd(file.get(), kMostInfoBytes);
}

// The Windows path the entry's .trashinfo names, when it lies in the root.
std::optional<std::wstring> originalOf(int infoFd, const std::string& name) {
  const auto text = readInfo(infoFd, name);
  const auto host = text ? TrashInfoPath(*text) : std::nullopt;
  return host ? RootPathOfHostPath(*host) : std::nullopt;
}

// The bytes of the regular files at and below `name` in the open folder,
// no link followed, no deeper than a walk goes.
uint64_t sizeOf(int folderFd, const std::string& name, size_t depth) {
  // Whatever cannot be examined or opened counts as 0, so the total may be too low but the listing
  // goes on. A file with two hard links in the tree counts twice.
  struct stat status {};
  if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISREG(status.st_mode)) return static_cast<uint64_t>(status.st_size);
  if (!S_ISDIR(status.st_mode) || depth >= kMaxWalkDepth) return 0;
  const Descriptor folder{OpenBeneath(folderFd, name, O_RDONLY)};
  if (folder.get() < 0) return 0;
  uint64_t total = 0;
  for (const std::string& child : namesIn(folder.get())) total += sizeOf(folder.get(), child, depth + 1);
  return total;
}

// Removes `name` from the open folder: a file or a link itself, or a folder
// with everything in it, each folder opened beneath its parent with no link
// followed. True when it is gone.
bool removeEntry(int folderFd, const std::string& name, size_t depth) {
  struct stat status {};
  // An entry that is already gone counts as removed, so a removal that stopped halfway can be
  // repeated.
  if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(status.st_mode)) return RemoveBeneath(folderFd, "", name, false).has_value();
  // Each level of the recursion keeps a folder open, so the depth bound limits descriptors as well
  // as stack. The first child that fails ends the removal, and what was deleted before it stays
  // deleted.
  if (depth >= kMaxWalkDepth) return false;
  {
    const Descriptor folder{OpenBeneath(folderFd, name, O_RDONLY)};
    if (folder.get() < 0) return false;
    for (const std::string& child : namesIn(folder.get()))
      if (!removeEntry(folder.get(), child, depth + 1)) return false;
  }
  return RemoveBeneath(folderFd, "", name, true).has_value();
}

struct Drive {
  wchar_t letter;
  // A .trashinfo may spell the same file through the drive link, under the root as given or
  // resolved, or through the folder the link leads to; partsBelow compares text only, so each
  // spelling is kept.
  std::vector<fs::path> ways;  // the host paths that lead to its folder
  fs::path folder;             // where it leads, links resolved
};

// The drives of the root whose folders lie inside it.
std::vector<Drive> rootDrives(const MachineRoot& root) {
  std::vector<Drive> drives;
  std::error_code ec;
  const fs::path canonicalRoot = fs::weakly_canonical(root.path(), ec);
  for (const fs::directory_entry& entry : fs::directory_iterator(root.path() / "dosdevices", ec)) {
    const std::string name = entry.path().filename().string();
    // Takes names of one letter and a colon: "c:" passes, "c::" and "com1" do not.
    if (name.size() != 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0]))) continue;
    std::error_code resolving;
    const fs::path folder = fs::canonical(entry.path(), resolving);
    if (resolving || !fs::is_directory(folder, resolving) || !root.Contains(folder)) continue;
    drives.push_back(Drive{static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(name[0]))),
                           {root.path() / "dosdevices" / name, canonicalRoot / "dosdevices" / name, folder},
                           folder});
  }
  return drives;
}

// The components of `path` below `base`, when `path` lies below it.
std::optional<std::vector<std::string>> partsBelow(const fs::path& path, const fs::path& base) {
  // Whole components are compared, so with base /r/drive_c the path /r/drive_c/a/b gives {a, b},
  // while /r/drive_cc/a gives nullopt. A path equal to the base gives an empty list, which is not
  // the same as nullopt.
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator
    if (p == path.end() || *p != *b) return std::nullopt;
  }
  std::vector<std::string> parts;
  for (; p != path.end(); ++p)
    if (!p->empty()) parts.push_back(p->string());
  return parts;
}

}  // namespace

fs::path UserTrashFolder() {
  // A relative or empty XDG_DATA_HOME is ignored. HOME comes next, then the password database, and
  // "/" when that has no record of the user.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return fs::path(data) / "Trash";
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : "/";
  }
  return fs::path(home) / ".local" / "share" / "Trash";
}

std::optional<std::string> TrashInfoPath(std::string_view text) {
  bool inGroup = false, sawGroup = false;
  while (!text.empty()) {
    // The last line may lack its newline: end is then the size of the text, and the clamp below
    // empties it, which ends the loop.
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inGroup = line == "[Trash Info]";
      if (!sawGroup && !inGroup) return std::nullopt;  // the group comes first
      sawGroup = true;
      continue;
    }
    // The first Path line of the group decides; a malformed one gives nullopt, with no search for
    // another.
    if (!inGroup || !line.starts_with("Path=")) continue;
    auto path = PercentDecoded(line.substr(5));
    if (!path || path->empty() || (*path)[0] != '/' || path->find('\0') != std::string::npos) return std::nullopt;
    // Checked after decoding, so a ".." written as %2e%2e is caught too. Without this, a path
    // could match a drive's folder by its text and still climb out of it.
    for (const auto& part : fs::path(*path))
      if (part == "." || part == "..") return std::nullopt;
    return path;
  }
  return std::nullopt;
}

std::optional<std::wstring> RootPathOfHostPath(const std::string& hostPath) {
  const MachineRoot& root = Root();
  const fs::path path(hostPath);
  std::optional<std::vector<std::string>> best;
  wchar_t letter = 0;
  fs::path folder;
  // The match with the fewest components left wins, which is the innermost drive. With C: at
  // /r/drive_c and D: at /r/drive_c/games, the path /r/drive_c/games/x leaves two components for
  // C: and one for D:, so the result is D:\x.
  for (const Drive& drive : rootDrives(root))
    for (const fs::path& way : drive.ways)
      if (auto parts = partsBelow(path, way); parts && (!best || parts->size() < best->size())) {
        best = std::move(parts);
        letter = drive.letter;
        folder = drive.folder;
      }
  // An empty list means the path is a drive's own folder, which is not accepted as an original
  // place.
  if (!best || best->empty()) return std::nullopt;
  std::wstring windows = std::wstring(1, letter) + L":";
  // Rebuilt from the resolved folder whichever spelling matched, so the containment check at the
  // end sees where the drive really leads.
  fs::path host = folder;
  for (const std::string& part : *best) {
    if (!IsWindowsName(part)) return std::nullopt;
    windows += L'\\';
    windows += fromUtf8(part);
    host /= part;
  }
  if (!root.Contains(host)) return std::nullopt;
  return windows;
}

std::vector<TrashEntry> ListRootTrash() {
  std::vector<TrashEntry> entries;
  const OpenTrash trash;
  if (trash.info.get() < 0 || trash.files.get() < 0) return entries;
  for (const std::string& infoName : namesIn(trash.info.get())) {
    if (!infoName.ends_with(kInfoSuffix)) continue;
    const std::string name = infoName.substr(0, infoName.size() - kInfoSuffix.size());
    // Skips names whose bytes would change on the way to wide text and back, since such a name
    // would no longer find its entry.
    if (!IsOneComponent(name) || toUtf8(fromUtf8(name)) != name) continue;
    auto original = originalOf(trash.info.get(), name);
    if (!original) continue;
    // An entry with a .trashinfo but nothing under "files" is still listed, with size 0.
    entries.push_back(TrashEntry{name, std::move(*original), sizeOf(trash.files.get(), name, 0)});
  }
  return entries;
}

bool RemoveRootTrashEntry(std::string_view name, std::wstring_view originalPath) {
  if (!IsOneComponent(name)) return false;
  const OpenTrash trash;
  const std::string entry(name);
  if (trash.info.get() < 0 || trash.files.get() < 0) return false;
  const auto original = originalOf(trash.info.get(), entry);
  // The .trashinfo is read again here, so a name that has come to stand for something else since
  // the listing is left alone.
  if (!original || *original != originalPath) return false;
  // The content goes first and the .trashinfo last: if removal fails partway, the entry still has
  // its original path, stays listed and can be tried again.
  if (!removeEntry(trash.files.get(), entry, 0)) return false;
  return RemoveBeneath(trash.info.get(), "", entry + std::string(kInfoSuffix), false).has_value();
}

}  // namespace plat
