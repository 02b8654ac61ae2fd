#include "platform/contained_delete.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/descriptor.h"
#include "platform/path_component.h"

namespace plat {
namespace {

bool isLink(int folderFd, const std::string& name) {
  struct stat status {};
  return ::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

constexpr int kFolderFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder opened component by component, each opened without following
// a link (the components are checked already), the last with `flags`: for
// kernels without openat2.
int openEachComponent(int rootFd, std::string_view folder, int flags) {
  int current = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
  for (size_t start = 0; current >= 0 && start < folder.size();) {
    const size_t end = std::min(folder.find('/', start), folder.size());
    const std::string part(folder.substr(start, end - start));
    const Descriptor parent(current);
    current = ::openat(parent.get(), part.c_str(), (end == folder.size() ? flags : O_PATH) | kFolderFlags);
    if (current < 0 && errno == ENOTDIR && isLink(parent.get(), part)) errno = ELOOP;  // as openat2 says it
    start = end + 1;
  }
  return current;
}

}  // namespace

int OpenBeneath(int rootFd, std::string_view folder, int flags) {
  for (size_t start = 0; start < folder.size();) {
    const size_t end = std::min(folder.find('/', start), folder.size());
    if (!IsOneComponent(folder.substr(start, end - start))) {
      errno = EINVAL;
      return -1;
    }
    start = end + 1;
  }
  if (folder.empty()) return ::openat(rootFd, ".", flags | O_DIRECTORY | O_CLOEXEC);
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_DIRECTORY | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const std::string path(folder);
  const long fd = ::syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  return openEachComponent(rootFd, folder, flags);
}

int OpenRemovalRoot(const char* path) { return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); }

std::optional<struct ::stat> RemoveBeneath(int rootFd, std::string_view folder, std::string_view name, bool isFolder) {
  if (rootFd < 0 || !IsOneComponent(name)) {
    errno = EINVAL;
    return std::nullopt;
  }
  const Descriptor opened(OpenBeneath(rootFd, folder, O_PATH));
  if (opened.get() < 0) return std::nullopt;
  return RemoveIn(opened.get(), name, isFolder);
}

std::optional<struct ::stat> RemoveIn(int folderFd, std::string_view name, bool isFolder) {
  if (folderFd < 0 || !IsOneComponent(name)) {
    errno = EINVAL;
    return std::nullopt;
  }
  // The descriptor is the folder's inode, not its path: a plain name (no
  // "/", not "." or "..") removed from it can only be an entry of that very
  // folder, which lay beneath the root when it was opened. Were the folder
  // renamed, moved or swapped for a link since, this still removes from the
  // folder that was opened, never from wherever its old path leads now.
  // unlinkat refuses a folder without AT_REMOVEDIR, and anything but a
  // folder with it: the kind is checked by the removal itself; a link is
  // removed itself.
  const std::string entry(name);
  if (::unlinkat(folderFd, entry.c_str(), isFolder ? AT_REMOVEDIR : 0) != 0) return std::nullopt;
  struct stat after {};
  if (::fstat(folderFd, &after) != 0) after = {};
  return after;
}

bool FolderStillAt(int folderFd, std::string_view real) {
  if (folderFd < 0) return false;
  const std::string link = "/proc/self/fd/" + std::to_string(folderFd);
  // One byte more than the path it must be, so that a longer one shows.
  std::string named(real.size() + 1, '\0');
  const ssize_t length = ::readlink(link.c_str(), named.data(), named.size());
  return length == static_cast<ssize_t>(real.size()) && std::string_view(named.data(), real.size()) == real;
}

}  // namespace plat
