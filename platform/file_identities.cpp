#include "platform/file_identities.h"

#include <fcntl.h>

#include <string>

#include "platform/descriptor.h"
#include "platform/machine_root.h"
#include "platform/path_component.h"

namespace plat {
namespace {

int64_t nanoseconds(const struct timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

}  // namespace

FileIdentity FileIdentityOf(const struct ::stat& status) {
  return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                      static_cast<uint64_t>(status.st_size), nanoseconds(status.st_mtim),
                      nanoseconds(status.st_ctim)};
}

std::vector<std::optional<FileIdentity>> FileIdentitiesIn(std::wstring_view folder,
                                                          const std::vector<std::wstring_view>& names) {
  std::vector<std::optional<FileIdentity>> out(names.size());
  std::string host;
  int fd = -1;
  // For one name the folder is not opened: that would cost more than the
  // walk of its path that it saves.
  const auto resolved =
      names.size() > 1 ? Root().ResolveEach(folder, names, host, fd) : Root().ResolveEach(folder, names, host);
  const Descriptor opened(fd);
  if (!resolved) return out;  // no such drive: GetFileIdentity finds nothing either
  const size_t folderLength = host.size();
  for (size_t i = 0; i < names.size(); ++i) {
    if (!IsOneComponent(names[i])) {
      std::wstring path(folder);
      path += L'\\';
      path += names[i];
      out[i] = GetFileIdentity(path);
      continue;
    }
    // The name as the lookup of folder\name spells it: as on disk when
    // found, else as given.
    const std::string& name = (*resolved)[i].entry.name;
    struct stat st {};
    int rc = 0;
    if (opened.get() >= 0) {
      rc = ::fstatat(opened.get(), name.c_str(), &st, 0);
    } else {
      host.resize(folderLength);
      host += '/';
      host += name;
      rc = ::stat(host.c_str(), &st);
    }
    if (rc == 0) out[i] = FileIdentityOf(st);
  }
  return out;
}

}  // namespace plat
