// What the program checks before it starts, and the one-off configuration
// that points a machine root at the stand-in servers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// True when the temporary folder exists and a new file can be made in it
// (the file is deleted at once).
bool IsTempFolderUsable();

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
