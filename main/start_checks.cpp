#include "start_checks.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/special_folders.h"
#include "platform/text.h"

namespace shell {
namespace {

constexpr wchar_t kProductKey[] = L"Software\\Kestrane\\Quenlo";
constexpr int kProbeNames = 100;

// A variable that is set and not empty.
std::optional<std::string> nonEmpty(const WindowEnvironment& environment, const char* name) {
  auto value = environment.variable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The socket of a local X display (":0", "unix:1.0"); nullopt for a display
// on another host, whose answer only the connection can tell.
std::optional<std::filesystem::path> localXSocket(const std::string& display) {
  const size_t colon = display.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string host = display.substr(0, colon);
  if (!host.empty() && host != "unix") return std::nullopt;
  // In "unix:1.0" the colon is at 4 and the dot at 6, so one character, "1", is taken and the
  // socket is X1. Without a dot the count exceeds what is left, and substr stops at the end of the
  // text.
  const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::filesystem::path("/tmp/.X11-unix") / ("X" + number);
}

std::optional<std::string> missingDisplay(const WindowEnvironment& environment) {
  if (const auto platform = nonEmpty(environment, "QT_QPA_PLATFORM")) {
    const std::string name = platform->substr(0, platform->find(':'));
    if (name != "xcb" && name.rfind("wayland", 0) != 0) return std::nullopt;  // one that needs no display
  }
  // A Wayland display is accepted without a look for its socket, and DISPLAY is then not read.
  if (nonEmpty(environment, "WAYLAND_DISPLAY")) return std::nullopt;
  const auto display = nonEmpty(environment, "DISPLAY");
  if (!display)
    return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set (start it in a desktop session, or under "
           "xvfb-run as scripts/run.sh does)";
  const auto socket = localXSocket(*display);
  // A display on another host gives no socket path and so passes here.
  if (socket && !environment.exists(*socket))
    return "no display: no X server listens at DISPLAY=" + *display + " (" + socket->string() + " is missing)";
  return std::nullopt;
}

}  // namespace

WindowEnvironment CurrentWindowEnvironment() {
  WindowEnvironment environment;
  environment.variable = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  environment.root = ::geteuid() == 0;
  environment.exists = [](const std::filesystem::path& path) {
    // With an error code the test gives false instead of throwing when the path cannot be
    // examined.
    std::error_code error;
    return std::filesystem::exists(path, error);
  };
  return environment;
}

std::optional<std::string> MissingForTheWindow(const WindowEnvironment& environment) {
  if (auto display = missingDisplay(environment)) return display;
  // An unset or empty variable also compares unequal to "1", so root passes only with exactly that
  // value.
  if (environment.root && nonEmpty(environment, "QTWEBENGINE_DISABLE_SANDBOX") != "1")
    return "run as root, the page's browser needs QTWEBENGINE_DISABLE_SANDBOX=1 in the environment (it refuses "
           "its sandbox to root)";
  return std::nullopt;
}

bool IsTempFolderUsable() {
  const std::wstring folder = plat::TempFolder();
  if (folder.empty() || !plat::DirectoryExists(folder)) return false;
  for (int n = 0; n < kProbeNames; ++n) {
    const std::wstring probe =
        plat::JoinPath(folder, L"foo" + std::to_wstring(::getpid()) + L"-" + std::to_wstring(n) + L".tmp");
    // A taken name is skipped so that a file already there is neither overwritten nor deleted. The
    // first free name decides the result; with all 100 taken the answer is false.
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
  // At most five characters keep the value below 100000, so the sum cannot overflow before the
  // range is checked. "8080/" loses its slash and passes; "70000" gets through the loop and fails
  // the range.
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
  // The second value is written only when the first was saved.
  return set(L"ClientLink URL", base + "/cgi-bin/wickcheck.fcgi") && set(L"UI URL", base + "/ui/");
}

}  // namespace shell
