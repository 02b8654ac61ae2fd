#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/host_file.h"
#include "platform/machine_root.h"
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
// listing when it can be trusted, else from a stat.
enum class Kind { None, File, Directory, Other };

Kind kindOf(const std::optional<Resolution>& resolved) {
  if (!resolved || resolved->known == Resolution::Known::Absent) return Kind::None;
  const FolderEntry& e = resolved->entry;
  if (resolved->known == Resolution::Known::Present && !e.isLink)
    return e.isFile ? Kind::File : e.isDirectory ? Kind::Directory : Kind::Other;
  struct stat st {};
  if (::stat(resolved->host.c_str(), &st) != 0) return Kind::None;
  return S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Directory : Kind::Other;
}

Kind kindOf(std::wstring_view path) { return kindOf(Root().Resolve(path)); }

}  // namespace

bool PathExists(std::wstring_view path) { return kindOf(path) != Kind::None; }
bool FileExists(std::wstring_view path) { return kindOf(path) == Kind::File; }
bool DirectoryExists(std::wstring_view path) { return kindOf(path) == Kind::Directory; }

std::optional<std::string> ExistingHostPath(std::wstring_view path) {
  auto resolved = Root().Resolve(path);
  if (kindOf(resolved) == Kind::None) return std::nullopt;
  return std::move(resolved->host);
}

bool LiesWithin(std::wstring_view path, std::wstring_view folder) {
  const auto real = [](std::wstring_view windowsPath) -> std::optional<std::string> {
    const auto host = ExistingHostPath(windowsPath);
    if (!host) return std::nullopt;
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(host->c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get()) + "/";
  };
  const auto inner = real(path);
  const auto outer = inner ? real(folder) : std::nullopt;
  return outer && inner->rfind(*outer, 0) == 0;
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

namespace {

int64_t nanoseconds(const struct timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

FileIdentity identityOf(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

}  // namespace

std::optional<FileIdentity> GetFileIdentity(std::wstring_view path) {
  auto st = statOf(path);
  if (!st) return std::nullopt;
  return identityOf(*st);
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
  return identityOf(st);
}

namespace {

// The host path of an entry that may be deleted: its folder resolved inside
// the machine root, its own name not followed (a link is the entry itself).
std::optional<fs::path> deletablePath(std::wstring_view path) {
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
  auto host = Root().HostPath(path);
  if (!host || !host->has_filename()) return std::nullopt;
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(host->parent_path(), ec);
  if (ec || !Root().Contains(folder)) return std::nullopt;
  return folder / host->filename();
}

}  // namespace

bool IsDeletablePath(std::wstring_view path) { return deletablePath(path).has_value(); }

bool DeleteFileAt(std::wstring_view path) {
  auto host = deletablePath(path);
  if (!host) return false;
  struct stat st {};
  if (::lstat(host->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(host->c_str()) == 0;
}

bool RemoveDirectoryAt(std::wstring_view path) {
  auto host = deletablePath(path);
  struct stat st {};
  return host && ::lstat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::rmdir(host->c_str()) == 0;
}

bool MoveFileTo(std::wstring_view from, std::wstring_view to) {
  auto src = Root().WritablePath(from);
  auto dst = Root().WritablePath(to);
  return src && dst && ::rename(src->c_str(), dst->c_str()) == 0;
}

std::optional<FileInfo> GetFileInfo(std::wstring_view path) {
  auto st = statOf(path);
  if (!st) return std::nullopt;
  return FileInfo{static_cast<uint64_t>(st->st_size), static_cast<int64_t>(st->st_mtime),
                  S_ISDIR(st->st_mode), (st->st_mode & S_IWUSR) == 0};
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

std::vector<DirEntry> ListDirectory(std::wstring_view path) {
  std::vector<DirEntry> entries;
  for (auto& listed : Root().ListFolder(path).value_or(std::vector<FolderEntry>{}))
    entries.push_back({fromUtf8(listed.name), listed.isDirectory, listed.isLink});
  // NTFS lists names by the ordinal of their upper-cased form, so "_" comes
  // after the letters.
  const auto key = [](const std::wstring& name) {
    std::wstring folded = foldCase(name);
    for (auto& c : folded)
      if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return folded;
  };
  std::sort(entries.begin(), entries.end(), [&key](const DirEntry& a, const DirEntry& b) {
    const std::wstring fa = key(a.name), fb = key(b.name);
    return fa != fb ? fa < fb : a.name < b.name;
  });
  return entries;
}

AppendFile::Result AppendFile::CreateNew(std::wstring_view path) {
  Close();
  auto host = Root().WritablePath(path);
  if (!host) return Result::Failed;
  fd_ = ::open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ >= 0) return Result::Created;
  return errno == EEXIST ? Result::Exists : Result::Failed;
}

bool AppendFile::OpenExisting(std::wstring_view path) {
  Close();
  auto host = Root().WritablePath(path);
  if (!host) return false;
  fd_ = ::open(host->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  return fd_ >= 0;
}

bool AppendFile::Truncate() { return fd_ >= 0 && ::ftruncate(fd_, 0) == 0; }

bool AppendFile::Append(std::string_view bytes) { return fd_ >= 0 && WriteAll(fd_, bytes); }

void AppendFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::wstring JoinPath(std::wstring_view folder, std::wstring_view name) {
  std::wstring out(folder);
  if (!out.empty() && out.back() != L'\\' && out.back() != L'/') out += L'\\';
  while (!name.empty() && (name.front() == L'\\' || name.front() == L'/')) name.remove_prefix(1);
  out += name;
  return out;
}

}  // namespace plat
