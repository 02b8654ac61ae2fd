#include "start_checks.h"

#include <unistd.h>

#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/special_folders.h"
#include "platform/text.h"

namespace shell {
namespace {

constexpr wchar_t kProductKey[] = L"Software\\Kestrane\\Quenlo";
constexpr int kProbeNames = 100;

}  // namespace

bool IsTempFolderUsable() {
  const std::wstring folder = plat::TempFolder();
  if (folder.empty() || !plat::DirectoryExists(folder)) return false;
  for (int n = 0; n < kProbeNames; ++n) {
    const std::wstring probe =
        plat::JoinPath(folder, L"foo" + std::to_wstring(::getpid()) + L"-" + std::to_wstring(n) + L".tmp");
    if (plat::PathExists(probe)) continue;
    return plat::WriteFileAtomic(probe, "") && plat::DeleteFileAt(probe);
  }
  return false;
}

std::optional<std::string> StandinBase(std::string_view url) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (url.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view port = url.substr(prefix.size());
  if (!port.empty() && port.back() == '/') port.remove_suffix(1);
  if (port.empty() || port.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return std::string(prefix) + std::string(port);
}

bool PointAtStandin(const std::string& base) {
  plat::Registry& registry = plat::Root().registry();
  const auto set = [&](const wchar_t* name, const std::string& value) {
    return registry.SetValue(plat::HiveId::CurrentUser, kProductKey, name,
                             plat::RegValue::String(plat::fromUtf8(value)));
  };
  return set(L"ClientLink URL", base + "/cgi-bin/wickcheck.fcgi") && set(L"UI URL", base + "/ui/");
}

}  // namespace shell
