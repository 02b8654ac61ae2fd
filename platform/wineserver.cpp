#include "platform/wineserver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host_file.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

// The server roots Wine may use for this user, in the order it tries them.
std::vector<fs::path> serverRoots(const fs::path& prefix) {
  std::vector<fs::path> roots;
  std::string named = ReadRegularFile(prefix / "wineserver", 256).value_or("");
  named = named.substr(0, named.find_first_of("\r\n"));
  if (!named.empty() && named.find('/') == std::string::npos && named != "." && named != "..") {
    const char* tmp = std::getenv("TMPDIR");
    roots.push_back(fs::path(tmp && *tmp ? tmp : "/tmp") / named);
  }
  const std::string uid = std::to_string(::getuid());
  roots.push_back(fs::path("/run/user") / uid / "wine");
  roots.push_back(fs::path("/tmp") / (".wine-" + uid));
  return roots;
}

// True when another process holds a lock on the file.
bool lockedByOther(const fs::path& lockFile) {
  const int fd = ::open(lockFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  const bool locked = ::fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

}  // namespace

bool WineserverServes(const fs::path& prefix) {
  struct stat st {};
  if (::stat(prefix.c_str(), &st) != 0) return false;
  char name[64];
  std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  for (const fs::path& root : serverRoots(prefix))
    if (lockedByOther(root / name / "lock")) return true;
  return false;
}

}  // namespace plat
