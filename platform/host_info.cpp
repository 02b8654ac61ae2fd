#include "platform/host_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>

#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/special_folders.h"
#include "platform/text.h"

namespace plat {

std::wstring ComputerDnsName() {
  auto value = Root().registry().QueryValue(
      HiveId::LocalMachine, L"System\\CurrentControlSet\\Services\\Tcpip\\Parameters", L"Hostname");
  if (value) {
    if (auto name = value->asString(); name && !name->empty()) return *name;
  }
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0) return {};
  return fromUtf8(host);
}

std::wstring ModuleFolder() {
  return SpecialFolderPath(CSIDL_PROGRAM_FILES).value_or(L"C:\\Program Files") + L"\\Kestrane\\Quenlo\\";
}

}  // namespace plat

namespace plat {

std::optional<std::string> ReadFileBesideProgram(std::wstring_view name, size_t maxBytes) {
  if (name.empty() || name == L"." || name == L".." || name.find_first_of(L"/\\") != std::wstring_view::npos)
    return std::nullopt;
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const std::filesystem::path file = program.parent_path() / toUtf8(name);
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= maxBytes) {
    std::string data(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    data.resize(got);
    bytes = std::move(data);
  }
  ::close(fd);
  return bytes;
}

}  // namespace plat
