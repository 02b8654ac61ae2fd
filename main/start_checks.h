// What the program checks before it starts, and the one-off configuration
// that points a machine root at the stand-in servers.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// True when the temporary folder exists and a new file can be made in it
// (the file is deleted at once).
bool IsTempFolderUsable();

// What the check of the window's environment reads: environment variables
// (nullopt when unset), whether the program runs as root, and whether a
// local X server's socket exists.
struct WindowEnvironment {
  std::function<std::optional<std::string>(const char*)> variable;
  bool root = false;
  std::function<bool(const std::filesystem::path&)> exists;
};
WindowEnvironment CurrentWindowEnvironment();

// What keeps the window from coming up, in one line that names what is
// missing: a display to show it on (DISPLAY or WAYLAND_DISPLAY, unless
// QT_QPA_PLATFORM names a platform without one, such as "offscreen"; a local
// X display whose socket is missing counts as none), or, for the root user,
// QTWEBENGINE_DISABLE_SANDBOX=1 (the page's browser refuses to run as root
// in its sandbox). Nullopt when nothing is missing. It reads nothing else:
// checked before anything is written, the machine root included.
std::optional<std::string> MissingForTheWindow(const WindowEnvironment& environment);

// The switch that points the machine root at a stand-in on this machine:
// "--use-standin=http://127.0.0.1:<port>".
inline constexpr std::string_view kUseStandinSwitch = "use-standin";

// The stand-in's base address when `url` is an http address of 127.0.0.1
// with a port (a trailing slash is dropped); nullopt for anything else.
std::optional<std::string> StandinBase(std::string_view url);

// Writes "ClientLink URL" (the CA server) and "UI URL" (the start page) of
// the product key to point at the stand-in. False when they cannot be saved.
bool PointAtStandin(const std::string& base);

}  // namespace shell
