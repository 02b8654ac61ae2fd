#include "platform/host_info.h"

#include <unistd.h>

#include <climits>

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
