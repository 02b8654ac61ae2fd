// File operations on Windows paths of the machine root. Reading one named
// file may follow any mapped drive and link; every create, write, move and
// delete is refused (false) when its target lies outside the machine root, and
// so is listing a folder (the start of every walk) outside it.
//
// A file that is read must be a regular file: a FIFO, socket or device where a
// file is expected is refused at once, never waited on, and a whole-file read
// has a size bound.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/parallel.h"

namespace plat {

// Existence tests. A folder on the way that cannot be listed (no
// descriptor left, no permission) makes a name that is not found in its
// exact spelling unknown: PathPresence says so, the others say false.
bool PathExists(std::wstring_view path);
bool FileExists(std::wstring_view path);
bool DirectoryExists(std::wstring_view path);
enum class Presence { Absent, Present, Unknown };
Presence PathPresence(std::wstring_view path);
// What PathPresence says of each name in one folder (folder\name), with
// the way to the folder looked at once: for loads of many files of the same
// folders. A present name comes with its spelling on disk (as
// ExistingHostPath ends). A name must be one component: any other is
// Unknown. When any name is present, `host` is what ExistingHostPath says
// of the folder.
struct NamePresence {
  Presence presence = Presence::Unknown;
  std::string onDisk;  // UTF-8, when present
};
struct FolderPresence {
  std::string host;
  std::vector<NamePresence> names;
};
FolderPresence PresenceInFolder(std::wstring_view folder, const std::vector<std::wstring_view>& names);
// A hint for a pass over many folders (called in its LookupBatch before
// its lookups, best once with all of its folders: each call walks to its
// folders and their lookups check them again): lists these Windows folders,
// several at once, so that the lookups that follow find their listings.
// They are listed beside the caller while the returned work lives, and are
// all listed once it has ended (its Wait(); dropped at once, it is over
// before the call returns). It changes no answer, whenever the lookups
// come: a folder changed since, or looked at before its listing was kept,
// is listed again by its lookup, and a folder that cannot be reached or
// listed (missing, outside the root, a link, no permission) is simply left
// to the lookup.
WorkAside ListFoldersAhead(const std::vector<std::wstring_view>& folders);
// The host path (UTF-8) of what the path names, links followed, when
// something is there: its components as spelled on disk.
std::optional<std::string> ExistingHostPath(std::wstring_view path);
// Whether what `path` names really lies at or below the folder `folder`,
// every link of both resolved (a folder of the root may be a link to another
// one). False when either is missing.
bool LiesWithin(std::wstring_view path, std::wstring_view folder);

// Creates the folder with all its missing parents (SHCreateDirectoryEx). A
// folder whose name differs only in letter case from an existing one is that
// folder: it is reused, never made a second time. True when the folder exists
// afterwards.
bool CreateDirectoryTree(std::wstring_view path);

// The bound of a whole-file read unless the caller names another.
inline constexpr size_t kWholeFileLimit = size_t{64} << 20;

// The whole regular file, or nullopt when it cannot be read, is no regular
// file or holds more than `maxBytes` bytes.
std::optional<std::string> ReadWholeFile(std::wstring_view path, size_t maxBytes = kWholeFileLimit);

// Replaces the file whole (atomic_file.h): a temporary file in the same
// folder, flushed and renamed over `path`, the folder synced, the old file's
// permission bits kept. False when any step failed; the old file is then
// whole, unless only the folder sync failed (the new file is in place).
bool WriteFileAtomic(std::wstring_view path, std::string_view bytes);
// Removes the temporary files that saves cut short by a kill left in the
// folder (those of processes that no longer run); the number removed.
size_t RemoveStaleTempFiles(std::wstring_view folder);

// What tells one state of a file's content from another without reading it:
// every change of the content moves the file's change time, and a file put in
// its place is another inode.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifyTimeNs = 0;  // nanoseconds since 1970
  int64_t changeTimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at the path (links followed); nullopt when it
// cannot be had.
std::optional<FileIdentity> GetFileIdentity(std::wstring_view path);
// The identity as one line of decimal numbers, and back (nullopt for any
// other text).
std::string FileIdentityText(const FileIdentity& identity);
std::optional<FileIdentity> ParseFileIdentity(std::string_view text);
// Deletes the file (as DeleteFileAt) only while it is the one of that
// identity: a file someone put under its name since is left alone.
bool DeleteFileIfSame(std::wstring_view path, const FileIdentity& identity);

// A file opened for reading at any offset (the version-resource reader and
// the file digests read large program files without loading them whole).
class FileReader {
 public:
  // nullopt when the file cannot be opened for reading or is no regular file.
  static std::optional<FileReader> Open(std::wstring_view path);
  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // Up to `length` bytes from `offset`: fewer only at the end of the file.
  // nullopt when a read fails.
  std::optional<std::string> ReadAt(uint64_t offset, size_t length) const;

  // The identity of the open file now, taken before its content is read, so
  // that a change during the read shows in the identity next time. nullopt
  // when the file changed in the current second: a file system that stamps
  // whole seconds, or a kernel that stamps from a coarse clock, may give a
  // further change in that second the same change time, so such a file must
  // be read again.
  std::optional<FileIdentity> SettledIdentity() const;

 private:
  explicit FileReader(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Deletes a file, or a symbolic link itself (never what it points to).
// Refused (false) for an empty, relative, UNC or "\\?\" path, a path with a
// wildcard or a ".." component, a drive root, and anything whose folder lies
// outside the machine root. The path is looked up once; the entry is then
// removed from its folder opened beneath the root with no link followed
// (contained_delete.h), so a folder on the way that changed since it was
// looked up makes the delete fail, never reach outside the root. True only
// when the entry was removed.
bool DeleteFileAt(std::wstring_view path);
// Deletes many files one after another, each as DeleteFileAt deletes it,
// the files of one folder through one open of that folder. The first file
// of a folder is looked up and removed as DeleteFileAt does, and its folder,
// opened beneath the root with no link followed, stays open while the files
// that follow name the same folder (spelt the same): each of those is
// removed from the open folder by its plain name (contained_delete.h,
// RemoveIn), and only while the kernel names that folder where it was
// opened (FolderStillAt), so no link is followed and no path is walked
// again. A name the open folder does not hold as spelt (another letter
// case, gone since), and any file once the folder or one above it was
// moved, renamed or swapped for a link, is looked up afresh as DeleteFileAt
// looks it up.
//
// Threads: one owner; not shared.
class FileDeletion {
 public:
  FileDeletion();
  ~FileDeletion();
  FileDeletion(const FileDeletion&) = delete;
  FileDeletion& operator=(const FileDeletion&) = delete;

  // As DeleteFileAt: true only when the entry was removed.
  bool Delete(std::wstring_view path);

 private:
  struct Held;
  std::unique_ptr<Held> held_;  // the folder of the last file deleted
};
// Whether DeleteFileAt and RemoveDirectoryAt would take the path at all
// (none of the refusals above); a delete of a whole tree checks it first.
bool IsDeletablePath(std::wstring_view path);
// Deletes an empty folder, with the same refusals.
bool RemoveDirectoryAt(std::wstring_view path);
// Renames, replacing an existing target file.
bool MoveFileTo(std::wstring_view from, std::wstring_view to);

struct FileInfo {
  uint64_t size = 0;
  int64_t writeTime = 0;  // seconds since 1970
  bool isDirectory = false;
  bool readOnly = false;  // FILE_ATTRIBUTE_READONLY: the owner's write bit is clear
};
std::optional<FileInfo> GetFileInfo(std::wstring_view path);
// What GetFileInfo says of each of `names` (one component each, as listed)
// in the folder at a Windows path, for the regular files among them only
// (links not followed; anything else, or a name that cannot be looked at,
// gets nullopt): looked at through one open of the folder, made beneath the
// root with no link followed, for a walk that measures the files of each
// folder it lists. nullopt when the folder cannot be opened so (it is a
// link itself, or gone): each name is then to be looked at by its path.
std::optional<std::vector<std::optional<FileInfo>>> RegularFilesInFolder(
    std::wstring_view folder, const std::vector<std::wstring_view>& names);
// FILE_ATTRIBUTE_SYSTEM of the file or folder, which Wine keeps in the
// "user.DOSATTRIB" extended attribute ("0x4" bit); false when it has none.
bool HasSystemAttribute(std::wstring_view path);

struct DirEntry {
  std::wstring name;
  bool isDirectory = false;
  bool isLink = false;
};
// True when the folder, every link on its way resolved, lies inside the
// machine root. Only such a folder is walked: in a prefix that Wine made,
// Documents, Desktop and friends link into the home folder and z: to "/".
bool IsInsideRoot(std::wstring_view path);

// True when the folder exists inside the machine root (IsInsideRoot) and the
// process may create files in it.
bool IsWritableFolder(std::wstring_view path);

// The bounds of every walk of a folder tree: no path longer than a Windows
// path may be (MAX_PATH less its terminator), no folder deeper than
// kMaxWalkDepth below the walk's start. A hostile tree (a name that makes
// a walk list its own parent, links in a circle) ends within them.
inline constexpr size_t kMaxWalkPath = 259;
inline constexpr size_t kMaxWalkDepth = 64;

// Whether a host name can stand as a Windows name: not "." or "..", no
// character Windows refuses in a name (a backslash above all, which would
// make the name a path), and valid UTF-8 that converts back unchanged.
bool IsWindowsName(std::string_view hostName);

// Whether Windows can hold the path as written: no control character, none
// of " < > | ? *, and a colon only after the drive letter. (An installer in
// a folder named otherwise could not be started.)
bool IsWindowsPathText(std::wstring_view path);

// The entries of a folder (without "." and ".."), sorted by name without
// regard to case as NTFS lists them (by the upper-cased name, so "_" sorts
// after the letters). Links are reported, never followed. Empty for a folder
// outside the machine root (IsInsideRoot), so no walk leaves the root, its
// starting point included, and for one that cannot be listed. An entry
// whose host name is no Windows name (IsWindowsName) is passed over and
// logged once.
std::vector<DirEntry> ListDirectory(std::wstring_view path);

// A file created new (never over an existing one) that lines are appended
// to, each write flushed at once. Only a regular file is used: the open
// never waits (a FIFO placed at the name) and never follows a symbolic link
// that the name is.
class AppendFile {
 public:
  enum class Result { Created, Exists, Failed };
  // Creates the file; Exists when the name is taken.
  Result CreateNew(std::wstring_view path);
  // Opens an existing file to append to it; false when it is missing, cannot
  // be written, is a link or is no regular file.
  bool OpenExisting(std::wstring_view path);
  // The same, only when the file is the one of that identity (it is not
  // opened otherwise): Other when another file has taken its name.
  enum class Reopen { Opened, Missing, Other };
  Reopen OpenExisting(std::wstring_view path, const FileIdentity& expected);
  // The identity of the open file; nullopt when none is open.
  std::optional<FileIdentity> Identity() const;
  // Empties the open file; later appends start at its beginning.
  bool Truncate();
  bool IsOpen() const { return fd_ >= 0; }
  bool Append(std::string_view bytes);
  void Close();
  ~AppendFile() { Close(); }

 private:
  int fd_ = -1;
};

// Joins a Windows folder and a name (or a relative path of names) with one
// backslash. Empty when the name is empty, starts or ends with a separator,
// or holds an empty, "." or ".." component: it would name another path.
std::wstring JoinPath(std::wstring_view folder, std::wstring_view name);

}  // namespace plat
