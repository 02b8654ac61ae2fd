/*
 * Answers from the machine root where it holds the fact and from the host otherwise, and reads
 * files shipped in the executable's host folder.
 */
#include "platform/host_info.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>

#include "platform/host_file.h"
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
  // gethostname is told one byte less than the zeroed buffer holds, so the name stays terminated
  // even when it is cut.
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0) return {};
  return fromUtf8(host);
}

std::wstring ModuleFolder() {
  return SpecialFolderPath(CSIDL_PROGRAM_FILES).value_or(L"C:\\Program Files") + L"\\Kestrane\\Quenlo\\";
}

std::optional<std::string> ReadFileBesideProgram(std::wstring_view name, size_t maxBytes) {
  // A separator or a dot name could lead out of the program's folder, and a leading slash would
  // replace that folder when the paths are joined.
  if (name.empty() || name == L"." || name == L".." || name.find_first_of(L"/\\") != std::wstring_view::npos)
    return std::nullopt;
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return ReadRegularFile(program.parent_path() / toUtf8(name), maxBytes);
}

}  // namespace plat
