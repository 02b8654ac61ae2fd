/*
 * Maps Windows paths onto a host folder and makes changes beneath it. A path is split into a drive
 * letter and components, and the folder cache turns these into a host entry. Creating a folder
 * goes through WritablePath, which compares the resolved path with the canonical root; removing an
 * entry starts from a descriptor of that root instead, and the cache is told once it has
 * succeeded. Root hands out the one instance the process shares, guarded by a lock that covers the
 * pointer and not the work done on the root.
 */
#include "platform/machine_root.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/contained_delete.h"
#include "platform/descriptor.h"
#include "platform/host_file.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

void writeIfMissing(const fs::path& file, std::string_view text) {
  // O_EXCL makes the open fail when the name is already taken, so a hive that a prefix brought
  // along is never overwritten.
  const Descriptor out(OpenRegularFileForWriting(file, O_CREAT | O_EXCL));
  if (out.get() >= 0) WriteAll(out.get(), text);
}

// Splits "C:\a\b" or "c:/a/b" into its drive letter and components.
bool splitWindowsPath(std::wstring_view path, wchar_t& drive, std::vector<std::wstring>& parts) {
  if (path.size() < 2 || path[1] != L':' || !iswalpha(path[0])) return false;
  // "C:" alone passes and means the top of the drive, but "C:a" is refused: Windows takes it
  // relative to a current folder, which is not known here.
  if (path.size() > 2 && path[2] != L'\\' && path[2] != L'/') return false;
  drive = foldCase(path[0]);
  std::wstring cur;
  // Runs one step past the end so that the last component is closed like the others. Empty and "."
  // components are dropped and ".." takes back the one before it: "C:\a\.\b\..\c" leaves "a" and
  // "c".
  for (size_t i = 2; i <= path.size(); ++i) {
    const bool sep = i == path.size() || path[i] == L'\\' || path[i] == L'/';
    if (!sep) {
      cur += path[i];
      continue;
    }
    if (cur == L"..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!cur.empty() && cur != L".") {
      parts.push_back(cur);
    }
    cur.clear();
  }
  return true;
}

std::mutex rootLock;
std::shared_ptr<MachineRoot> currentRoot;

}  // namespace

MachineRoot::MachineRoot(fs::path path)
    : path_(std::move(path)), user_(DefaultUserName()) {
  std::error_code ec;
  fs::create_directories(path_, ec);
  // Resolved only after the folder has been created, so that links on the way to it are followed.
  // Contains and BelowRoot measure against this path.
  canonical_ = fs::weakly_canonical(path_, ec);
  if (ec) canonical_ = path_;
  folders_ = std::make_shared<FolderCache>((path_ / "dosdevices").string(), canonical_.string());
  removalRoot_ = OpenRemovalRoot(canonical_.c_str());
  // CreateLayout looks its folders up through folders_ and checks them against canonical_, so both
  // must be set by now. It also puts the hive files in place before the registry is given their
  // paths.
  CreateLayout();
  RemoveStaleTempFilesIn(path_);  // of hive saves cut short
  registry_ = std::make_unique<Registry>(path_ / "user.reg", path_ / "system.reg");
}

MachineRoot::~MachineRoot() {
  if (removalRoot_ >= 0) ::close(removalRoot_);
}

std::wstring MachineRoot::DefaultUserName() {
  if (const char* u = std::getenv("USER"); u && *u) return fromUtf8(u);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return fromUtf8(pw->pw_name);
  return L"user";
}

fs::path MachineRoot::DefaultPath() {
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix) return prefix;
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd* pw = getpwuid(getuid());
    // With neither $HOME nor a password entry the root becomes /tmp/.wine.
    home = pw ? pw->pw_dir : "/tmp";
  }
  return fs::path(home) / ".wine";
}

// Creates only what is missing, each folder where no folder of the same name
// in any letter case exists: a prefix that Wine made keeps its own spelling
// ("StartUp"), and folders that link out of the root are left alone.
void MachineRoot::CreateLayout() {
  std::error_code ec;
  fs::create_directories(path_ / "dosdevices", ec);
  fs::create_directories(path_ / "drive_c", ec);
  const fs::path driveC = path_ / "dosdevices" / "c:";
  // symlink_status looks at the link itself, so a "c:" link whose target is gone still counts as
  // present and is kept. The new link is relative and stays right when the whole root is moved.
  if (fs::symlink_status(driveC, ec).type() == fs::file_type::not_found)
    fs::create_directory_symlink("../drive_c", driveC, ec);
  for (const wchar_t* dir : {L"windows\\system32", L"windows\\temp", L"Program Files", L"ProgramData",
                             L"ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup",
                             L"users\\Public\\Documents", L"users\\Public\\Desktop"})
    CreateFolder(std::wstring(L"C:\\") + dir);
  const std::wstring profile = L"C:\\users\\" + user_ + L"\\";
  for (const wchar_t* dir : {L"AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup",
                             L"AppData\\Local\\Temp", L"Documents", L"Desktop", L"Downloads", L"Favorites"})
    CreateFolder(profile + dir);
  writeIfMissing(path_ / "system.reg",
                 "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n");
  writeIfMissing(path_ / "user.reg",
                 "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win32\n");
}

bool MachineRoot::CreateFolder(std::wstring_view windowsPath) const {
  auto host = WritablePath(windowsPath);
  if (!host) return false;
  std::error_code ec;
  fs::create_directories(*host, ec);
  // Asks the disk instead of using create_directories' result, which is false also when the folder
  // was there before.
  return fs::is_directory(*host, ec);
}

std::optional<Resolution> MachineRoot::Resolve(std::wstring_view windowsPath) const {
  wchar_t drive = 0;
  std::vector<std::wstring> parts;
  if (!splitWindowsPath(windowsPath, drive, parts)) return std::nullopt;
  return folders_->Resolve(drive, parts);
}

std::optional<std::vector<FolderCache::NameResolution>> MachineRoot::ResolveEach(
    std::wstring_view folder, const std::vector<std::wstring_view>& names, std::string& host) const {
  wchar_t drive = 0;
  std::vector<std::wstring> parts;
  if (!splitWindowsPath(folder, drive, parts)) return std::nullopt;
  return folders_->ResolveEach(drive, parts, names, host);
}

std::optional<std::vector<FolderCache::NameResolution>> MachineRoot::ResolveEach(
    std::wstring_view folder, const std::vector<std::wstring_view>& names, std::string& host, int& opened) const {
  // Set before anything can return, so the caller never finds a stale descriptor number to close.
  opened = -1;
  wchar_t drive = 0;
  std::vector<std::wstring> parts;
  if (!splitWindowsPath(folder, drive, parts)) return std::nullopt;
  std::string real;
  auto resolved = folders_->ResolveEach(drive, parts, names, host, &real);
  // A folder without a real path, or with one outside the root, leaves `opened` at -1; the
  // resolved names are returned all the same.
  const auto below = resolved && !real.empty() ? BelowRoot(real) : std::nullopt;
  if (below) opened = OpenBeneath(removalRoot_, *below, O_PATH);
  return resolved;
}

std::optional<std::string_view> MachineRoot::BelowRoot(std::string_view real) const {
  const std::string& root = canonical_.native();
  if (removalRoot_ < 0 || !HostPathWithin(real, root)) return std::nullopt;
  // The result is a view into the caller's string and lives no longer than it. For the root
  // "/h/.wine", "/h/.wine/drive_c" gives "drive_c". For the root itself the offset would lie one
  // past the end, where substr throws, so it is capped and gives "".
  return real.substr(std::min(real.size(), root.size() + 1));
}

WorkAside MachineRoot::ListAhead(const std::vector<std::wstring_view>& folders) const {
  std::vector<FolderCache::FolderPath> paths;
  paths.reserve(folders.size());
  for (const std::wstring_view folder : folders) {
    FolderCache::FolderPath path;
    if (splitWindowsPath(folder, path.drive, path.parts)) paths.push_back(std::move(path));
  }
  std::function<void()> work = folders_->AheadWork(std::move(paths));
  if (!work) return {};
  // The work shares ownership of the cache, so the cache stays alive even if the MachineRoot goes
  // first.
  return WorkAside([cache = folders_, work = std::move(work)] {
    try {
      work();
    } catch (const std::exception&) {
      // A hint that failed (out of memory): its folders are left to their
      // lookups, as when a listing fails.
    }
  });
}

std::optional<fs::path> MachineRoot::HostPath(std::wstring_view windowsPath) const {
  auto resolved = Resolve(windowsPath);
  if (!resolved) return std::nullopt;
  return fs::path(std::move(resolved->host));
}

std::optional<std::vector<FolderEntry>> MachineRoot::ListFolder(std::wstring_view windowsPath) const {
  wchar_t drive = 0;
  std::vector<std::wstring> parts;
  if (!splitWindowsPath(windowsPath, drive, parts)) return std::nullopt;
  return folders_->List(drive, parts);
}

namespace {

// The folder that holds a resolved entry (its host path as resolved) and
// that folder's real path, every link on it resolved; false when there is
// none.
bool folderOf(const Resolution& entry, std::string& folderHost, std::string& real) {
  const size_t slash = entry.host.rfind('/');
  if (slash == std::string::npos) return false;
  folderHost = entry.host.substr(0, slash);
  real = entry.folderReal;
  // The resolution may come without the folder's real path; it is then worked out from the disk,
  // which fails when the folder is missing.
  if (real.empty()) {
    std::error_code ec;
    real = fs::canonical(folderHost, ec).string();
    if (ec) return false;
  }
  return true;
}

}  // namespace

bool MachineRoot::RemoveEntry(const Resolution& entry, bool isFolder) const {
  std::string folderHost, real;
  if (!folderOf(entry, folderHost, real)) return false;
  // The folder's way from the canonical root, every link on it resolved.
  const auto below = BelowRoot(real);
  if (!below) return false;
  // What follows the folder's slash: "/h/c/a.txt" with the folder "/h/c" gives "a.txt".
  const std::string name = entry.host.substr(folderHost.size() + 1);
  const auto folderNow = RemoveBeneath(removalRoot_, *below, name, isFolder);
  // A failed removal ends here, so the cache is not told that an entry still on disk has gone.
  if (!folderNow) return false;
  folders_->Removed(folderHost, name, *folderNow);
  return true;
}

bool MachineRoot::RemoveEntryHolding(const Resolution& entry, HeldFolder& held) const {
  std::string folderHost, real;
  if (!folderOf(entry, folderHost, real)) return false;
  const auto below = BelowRoot(real);
  if (!below) return false;
  // `below` is a view into `real`, so the folder must be opened before `real` is moved into
  // `held`.
  held.fd.Reset(OpenBeneath(removalRoot_, *below, O_PATH));
  held.host = std::move(folderHost);
  held.real = std::move(real);
  if (RemoveFromOpen(held, entry.host.substr(held.host.size() + 1))) return true;  // opened just now
  // Emptied so that the caller does not go on with a folder from which nothing was removed. The
  // earlier returns leave `held` as it came in.
  held.fd.Close();
  held.host.clear();
  held.real.clear();
  return false;
}

bool MachineRoot::RemoveFromHeld(const HeldFolder& held, const std::string& name) const {
  return FolderStillAt(held.fd.get(), held.real) && RemoveFromOpen(held, name);
}

bool MachineRoot::RemoveFromOpen(const HeldFolder& held, const std::string& name) const {
  const auto folderNow = RemoveIn(held.fd.get(), name, false);
  if (!folderNow) return false;
  folders_->Removed(held.host, name, *folderNow);
  return true;
}

bool MachineRoot::IsInside(std::wstring_view windowsPath) const {
  wchar_t drive = 0;
  std::vector<std::wstring> parts;
  if (!splitWindowsPath(windowsPath, drive, parts)) return false;
  const auto known = folders_->IsInside(drive, parts);
  // The cache may have no answer, which differs from a "no"; only then is the path resolved on
  // disk.
  if (known) return *known;
  const auto host = HostPath(windowsPath);
  return host && Contains(*host);
}

bool MachineRoot::Contains(const fs::path& hostPath) const {
  std::error_code ec;
  // Only the part that exists is resolved, so a file still to be created is judged by the folders
  // above it.
  const fs::path real = fs::weakly_canonical(hostPath, ec);
  if (ec) return false;
  auto r = canonical_.begin();
  auto p = real.begin();
  // Compared by component, not as text: "/h/.wine2" begins with "/h/.wine" but lies outside it.
  // The root itself counts as inside.
  for (; r != canonical_.end(); ++r, ++p)
    if (p == real.end() || *p != *r) return false;
  return true;
}

std::optional<fs::path> MachineRoot::WritablePath(std::wstring_view windowsPath) const {
  auto host = HostPath(windowsPath);
  if (!host || !Contains(*host)) return std::nullopt;
  return host;
}

std::wstring MachineRoot::WindowsPath(const fs::path& hostPath) const {
  std::error_code ec;
  const fs::path driveC = fs::weakly_canonical(path_ / "dosdevices" / "c:", ec);
  const fs::path real = fs::weakly_canonical(hostPath, ec);
  if (ec) return {};
  // Both sides are resolved, so a path that reaches drive C through a link is recognised too. A
  // result that begins with ".." lies off the drive.
  const fs::path rel = real.lexically_relative(driveC);
  if (rel.empty() || *rel.begin() == "..") return {};
  std::wstring out = L"C:";
  for (const auto& part : rel) {
    if (part == ".") continue;
    out += L'\\';
    out += fromUtf8(part.string());
  }
  // The top of the drive has the relative path ".", which adds nothing in the loop, so "C:" still
  // needs its backslash.
  return out.size() == 2 ? L"C:\\" : out;
}

MachineRoot& Root() {
  std::lock_guard guard(rootLock);
  // The constructor runs with rootLock held, and the mutex is not recursive, so nothing it calls
  // may call Root().
  if (!currentRoot) currentRoot = std::make_shared<MachineRoot>(MachineRoot::DefaultPath());
  return *currentRoot;
}

std::shared_ptr<MachineRoot> SetRoot(std::shared_ptr<MachineRoot> root) {
  std::lock_guard guard(rootLock);
  // The swap leaves the old root in the parameter, so the caller receives its ownership and it is
  // not destroyed under the lock. Installing nullptr makes the next Root() open the default path.
  std::swap(currentRoot, root);
  return root;
}

}  // namespace plat
