#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <filesystem>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/file_identities.h"
#include "platform/descriptor.h"
#include "platform/host_file.h"
#include "platform/machine_root.h"
#include "platform/notices.h"
#include "platform/path_component.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

std::optional<struct stat> statOf(std::wstring_view path, bool followLinks = true) {
  auto host = Root().HostPath(path);
  if (!host) return std::nullopt;
  struct stat st {};
  const int rc = followLinks ? ::stat(host->c_str(), &st) : ::lstat(host->c_str(), &st);
  if (rc != 0) return std::nullopt;
  return st;
}

// What kind of entry the path names, links followed: from the folder's
// listing when it can be trusted, else from a stat. Failed: a folder on the
// way could not be listed, so whether the path exists cannot be told.
enum class Kind { None, File, Directory, Other, Failed };

Kind kindOf(Resolution::Known known, const FolderEntry& e, const std::string& host) {
  if (known == Resolution::Known::Absent) return Kind::None;
  if (known == Resolution::Known::Failed) return Kind::Failed;
  if (known == Resolution::Known::Present && !e.isLink)
    return e.isFile ? Kind::File : e.isDirectory ? Kind::Directory : Kind::Other;
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG ? Kind::None
                                                                                          : Kind::Failed;
  return S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Directory : Kind::Other;
}

Kind kindOf(const std::optional<Resolution>& resolved) {
  return resolved ? kindOf(resolved->known, resolved->entry, resolved->host) : Kind::None;
}

Kind kindOf(std::wstring_view path) { return kindOf(Root().Resolve(path)); }

bool isPresent(Kind kind) { return kind != Kind::None && kind != Kind::Failed; }

Presence presenceOf(Kind kind) {
  return kind == Kind::Failed ? Presence::Unknown : kind == Kind::None ? Presence::Absent : Presence::Present;
}

}  // namespace

FolderPresence PresenceInFolder(std::wstring_view folder, const std::vector<std::wstring_view>& names) {
  FolderPresence presence;
  std::vector<NamePresence>& out = presence.names;
  out.resize(names.size());
  std::string& host = presence.host;
  auto resolved = Root().ResolveEach(folder, names, host);
  if (!resolved) {
    for (auto& each : out) each.presence = Presence::Absent;
    return presence;
  }
  const size_t folderLength = host.size();
  for (size_t i = 0; i < names.size(); ++i) {
    auto& [known, entry] = (*resolved)[i];
    // Only an entry the listing cannot vouch for is asked of the disk.
    const bool listed = known != Resolution::Known::Unknown && (known != Resolution::Known::Present || !entry.isLink);
    if (!listed) {
      host.resize(folderLength);
      host += '/';
      host += entry.name;
    }
    out[i].presence = presenceOf(kindOf(known, entry, host));
    if (out[i].presence == Presence::Present) out[i].onDisk = std::move(entry.name);
  }
  host.resize(folderLength);
  return presence;
}

WorkAside ListFoldersAhead(const std::vector<std::wstring_view>& folders) { return Root().ListAhead(folders); }

bool PathExists(std::wstring_view path) { return isPresent(kindOf(path)); }
bool FileExists(std::wstring_view path) { return kindOf(path) == Kind::File; }
bool DirectoryExists(std::wstring_view path) { return kindOf(path) == Kind::Directory; }

Presence PathPresence(std::wstring_view path) { return presenceOf(kindOf(path)); }

std::optional<std::string> ExistingHostPath(std::wstring_view path) {
  auto resolved = Root().Resolve(path);
  if (!isPresent(kindOf(resolved))) return std::nullopt;
  return std::move(resolved->host);
}

namespace {

// The host path of what the path names with every link on the way and
// itself resolved; nullopt when nothing is there. The links on the way are
// known from the lookup: only an entry that is a link itself, or one the
// lookup could not vouch for, is asked of the disk.
std::optional<std::string> realHostPath(std::wstring_view path) {
  const auto resolved = Root().Resolve(path);
  if (!isPresent(kindOf(resolved))) return std::nullopt;
  const std::string& host = resolved->host;
  const std::string& folder = resolved->folderReal;
  struct stat st {};
  const bool plain = resolved->known == Resolution::Known::Present
                         ? !resolved->entry.isLink
                         : ::lstat(host.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
  if (plain && !folder.empty()) return folder + host.substr(host.rfind('/'));
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(host.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace

bool LiesWithin(std::wstring_view path, std::wstring_view folder) {
  const auto inner = realHostPath(path);
  const auto outer = inner ? realHostPath(folder) : std::nullopt;
  return outer && HostPathWithin(*inner, *outer);
}

bool CreateDirectoryTree(std::wstring_view path) { return Root().CreateFolder(path); }

std::optional<std::string> ReadWholeFile(std::wstring_view path, size_t maxBytes) {
  auto host = Root().HostPath(path);
  if (!host) return std::nullopt;
  return ReadRegularFile(*host, maxBytes);
}

bool WriteFileAtomic(std::wstring_view path, std::string_view bytes) {
  auto host = Root().WritablePath(path);
  return host && ReplaceFile(*host, bytes).has_value();
}

size_t RemoveStaleTempFiles(std::wstring_view folder) {
  auto host = Root().WritablePath(folder);
  return host ? RemoveStaleTempFilesIn(*host) : 0;
}

std::optional<FileIdentity> GetFileIdentity(std::wstring_view path) {
  auto st = statOf(path);
  if (!st) return std::nullopt;
  return FileIdentityOf(*st);
}

std::string FileIdentityText(const FileIdentity& identity) {
  return std::to_string(identity.device) + " " + std::to_string(identity.inode) + " " +
         std::to_string(identity.size) + " " + std::to_string(identity.modifyTimeNs) + " " +
         std::to_string(identity.changeTimeNs);
}

std::optional<FileIdentity> ParseFileIdentity(std::string_view text) {
  FileIdentity identity;
  unsigned long long device = 0, inode = 0, size = 0;
  long long modify = 0, change = 0;
  int used = 0;
  const std::string line(text);
  if (std::sscanf(line.c_str(), "%llu %llu %llu %lld %lld%n", &device, &inode, &size, &modify, &change, &used) != 5 ||
      static_cast<size_t>(used) != line.size())
    return std::nullopt;
  identity = FileIdentity{device, inode, size, modify, change};
  return identity;
}

std::optional<FileReader> FileReader::Open(std::wstring_view path) {
  auto host = Root().HostPath(path);
  if (!host) return std::nullopt;
  const int fd = OpenRegularFile(*host);
  if (fd < 0) return std::nullopt;
  return FileReader(fd);
}

FileReader::FileReader(FileReader&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> FileReader::ReadAt(uint64_t offset, size_t length) const {
  std::string out(length, '\0');
  size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd_, out.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

std::optional<FileIdentity> FileReader::SettledIdentity() const {
  // The clock the kernel stamps files with, read before the file's status:
  // any change after this moment gets a change time of this second or later.
  struct timespec now {};
  struct stat st {};
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  if (st.st_ctim.tv_sec >= now.tv_sec) return std::nullopt;
  return FileIdentityOf(st);
}

namespace {

// Where an entry that may be deleted lies: its folder resolved inside the
// machine root, its own name not followed (a link is the entry itself).
std::optional<Resolution> deletableEntry(std::wstring_view path) {
  if (path.size() < 3 || path[1] != L':' || (path[2] != L'\\' && path[2] != L'/')) return std::nullopt;
  if (path.find_first_of(L"*?") != std::wstring_view::npos) return std::nullopt;
  bool named = false;
  for (size_t start = 3; start <= path.size();) {
    size_t end = path.find_first_of(L"\\/", start);
    if (end == std::wstring_view::npos) end = path.size();
    const std::wstring_view part = path.substr(start, end - start);
    if (part == L"..") return std::nullopt;
    if (!part.empty() && part != L".") named = true;
    start = end + 1;
  }
  if (!named) return std::nullopt;  // a drive root
  auto resolved = Root().Resolve(path);
  if (!resolved || !resolved->folderInside) return std::nullopt;
  return resolved;
}

}  // namespace

bool IsDeletablePath(std::wstring_view path) { return deletableEntry(path).has_value(); }

bool DeleteFileAt(std::wstring_view path) {
  const auto entry = deletableEntry(path);
  return entry && Root().RemoveEntry(*entry, false);
}

struct FileDeletion::Held {
  const MachineRoot* root = nullptr;
  std::wstring folder;  // as the paths spell it
  MachineRoot::HeldFolder open;
};

FileDeletion::FileDeletion() = default;
FileDeletion::~FileDeletion() = default;

bool FileDeletion::Delete(std::wstring_view path) {
  const size_t slash = path.find_last_of(L"\\/");
  if (held_ && held_->root == &Root() && slash != std::wstring_view::npos && path.substr(0, slash) == held_->folder) {
    const std::wstring_view name = path.substr(slash + 1);
    if (IsOneComponent(name) && name.find_first_of(L"*?") == std::wstring_view::npos &&
        held_->root->RemoveFromHeld(held_->open, toUtf8(name)))
      return true;
  }
  const auto entry = deletableEntry(path);
  if (!entry) return false;
  auto held = std::make_unique<Held>();
  if (!Root().RemoveEntryHolding(*entry, held->open)) return false;
  held->root = &Root();
  held->folder = path.substr(0, slash);
  held_ = std::move(held);
  return true;
}

bool DeleteFileIfSame(std::wstring_view path, const FileIdentity& identity) {
  return GetFileIdentity(path) == identity && DeleteFileAt(path);
}

bool RemoveDirectoryAt(std::wstring_view path) {
  const auto entry = deletableEntry(path);
  return entry && Root().RemoveEntry(*entry, true);
}

bool MoveFileTo(std::wstring_view from, std::wstring_view to) {
  auto src = Root().WritablePath(from);
  auto dst = Root().WritablePath(to);
  return src && dst && ::rename(src->c_str(), dst->c_str()) == 0;
}

namespace {

FileInfo infoOf(const struct stat& st) {
  return FileInfo{static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtime), S_ISDIR(st.st_mode),
                  (st.st_mode & S_IWUSR) == 0};
}

}  // namespace

std::optional<FileInfo> GetFileInfo(std::wstring_view path) {
  auto st = statOf(path);
  if (!st) return std::nullopt;
  return infoOf(*st);
}

std::optional<std::vector<std::optional<FileInfo>>> RegularFilesInFolder(
    std::wstring_view folder, const std::vector<std::wstring_view>& names) {
  std::string host;
  int opened = -1;
  const auto resolved = Root().ResolveEach(folder, names, host, opened);
  const Descriptor open(opened);
  if (!resolved || open.get() < 0) return std::nullopt;
  std::vector<std::optional<FileInfo>> found(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const auto& [known, entry] = (*resolved)[i];
    // Absent, or not to be told (FileExists says no to both).
    if (known == Resolution::Known::Absent || known == Resolution::Known::Failed) continue;
    struct stat st {};
    if (::fstatat(open.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      found[i] = infoOf(st);
  }
  return found;
}

bool HasSystemAttribute(std::wstring_view path) {
  auto host = Root().HostPath(path);
  if (!host) return false;
  // Wine keeps the DOS attributes as Samba does: "0x<hex>" in user.DOSATTRIB.
  char value[32] = {};
  const ssize_t size = ::getxattr(host->c_str(), "user.DOSATTRIB", value, sizeof value - 1);
  if (size < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return false;
  return (std::strtoul(value + 2, nullptr, 16) & 0x4) != 0;  // FILE_ATTRIBUTE_SYSTEM
}

bool IsInsideRoot(std::wstring_view path) { return Root().IsInside(path); }

bool IsWritableFolder(std::wstring_view path) {
  auto host = Root().WritablePath(path);
  struct stat st {};
  return host && ::stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(host->c_str(), W_OK) == 0;
}

bool IsWindowsName(std::string_view hostName) {
  if (hostName.empty() || hostName == "." || hostName == "..") return false;
  for (const char c : hostName)
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos)
      return false;
  return toUtf8(fromUtf8(hostName)) == hostName;
}

bool IsWindowsPathText(std::wstring_view path) {
  for (size_t i = 0; i < path.size(); ++i) {
    const wchar_t c = path[i];
    if (c < 0x20 || std::wstring_view(L"\"<>|?*").find(c) != std::wstring_view::npos) return false;
    if (c == L':' && i != 1) return false;
  }
  return true;
}

namespace {

// Each host name that is no Windows name is logged the first time a listing
// meets it (up to a bound: a folder of thousands logs no more than that).
// The set lives until the process ends, as walks can run from static
// destructors.
void noteUnnamable(std::wstring_view folder, std::string_view hostName) {
  static std::mutex lock;
  static auto& noted = *new std::set<std::string>;
  constexpr size_t kMostNoted = 256;
  std::string key = toUtf8(folder) + '\n' + std::string(hostName);
  {
    std::lock_guard guard(lock);
    if (noted.size() >= kMostNoted || !noted.insert(std::move(key)).second) return;
  }
  std::wstring shown;
  for (const char c : hostName)
    shown += static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80 ? L'?' : wchar_t(c);
  Notice(L"Passed over an entry of " + std::wstring(folder) + L" whose name is no Windows name: \"" + shown + L"\"");
}

// NTFS lists names by the ordinal of their upper-cased form, so "_" comes
// after the letters; names equal in that form by their own ordinal. Compared
// a character at a time, so a listing of many names makes no second copy of
// them to sort by.
wchar_t ntfsOrder(wchar_t c) {
  c = foldCase(c);
  return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

bool ntfsBefore(const std::wstring& a, const std::wstring& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const wchar_t x = ntfsOrder(a[i]), y = ntfsOrder(b[i]);
    if (x != y) return x < y;
  }
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

std::vector<DirEntry> ListDirectory(std::wstring_view path) {
  const std::vector<FolderEntry> listing = Root().ListFolder(path).value_or(std::vector<FolderEntry>{});
  // Sized once: a folder of many thousand entries is not copied as it grows.
  std::vector<DirEntry> entries;
  entries.reserve(listing.size());
  for (const auto& listed : listing) {
    if (!IsWindowsName(listed.name)) {
      noteUnnamable(path, listed.name);
      continue;
    }
    entries.push_back(DirEntry{fromUtf8(listed.name), listed.isDirectory, listed.isLink});
  }
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return ntfsBefore(a.name, b.name); });
  return entries;
}

AppendFile::Result AppendFile::CreateNew(std::wstring_view path) {
  Close();
  auto host = Root().WritablePath(path);
  if (!host) return Result::Failed;
  fd_ = OpenRegularFileForWriting(*host, O_CREAT | O_EXCL | O_APPEND);
  if (fd_ >= 0) return Result::Created;
  return errno == EEXIST ? Result::Exists : Result::Failed;
}

bool AppendFile::OpenExisting(std::wstring_view path) {
  Close();
  auto host = Root().WritablePath(path);
  if (!host) return false;
  fd_ = OpenRegularFileForWriting(*host, O_APPEND);
  return fd_ >= 0;
}

AppendFile::Reopen AppendFile::OpenExisting(std::wstring_view path, const FileIdentity& expected) {
  if (!OpenExisting(path)) return GetFileIdentity(path) ? Reopen::Other : Reopen::Missing;
  if (Identity() == expected) return Reopen::Opened;
  Close();
  return Reopen::Other;
}

std::optional<FileIdentity> AppendFile::Identity() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  return FileIdentityOf(st);
}

bool AppendFile::Truncate() { return fd_ >= 0 && ::ftruncate(fd_, 0) == 0; }

bool AppendFile::Append(std::string_view bytes) { return fd_ >= 0 && WriteAll(fd_, bytes); }

void AppendFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::wstring JoinPath(std::wstring_view folder, std::wstring_view name) {
  // Each component of the name must be a name: nothing that climbs out of
  // the folder, names the folder itself or starts again at a root.
  for (size_t start = 0;;) {
    const size_t end = std::min(name.find_first_of(L"\\/", start), name.size());
    const std::wstring_view part = name.substr(start, end - start);
    if (part.empty() || part == L"." || part == L"..") return {};
    if (end == name.size()) break;
    start = end + 1;
  }
  std::wstring out(folder);
  if (!out.empty() && out.back() != L'\\' && out.back() != L'/') out += L'\\';
  out += name;
  return out;
}

}  // namespace plat
