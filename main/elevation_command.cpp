/*
 * Builds the restart command from the context alone and starts nothing itself.
 */
#include "elevation_command.h"

namespace shell {

std::optional<ElevatedCommand> BuildElevatedCommand(const ElevationContext& c) {
  if (c.haveFullRights) return ElevatedCommand{c.program, c.arguments};
  if (c.pkexec.empty()) return std::nullopt;
  // env takes NAME=value arguments up to the first one without "=", which it runs, so every
  // assignment must come before the program's path.
  std::vector<std::string> arguments{"env", "WINEPREFIX=" + c.machineRoot.string(), "USER=" + c.userName,
                                     "LOGNAME=" + c.userName, "QTWEBENGINE_DISABLE_SANDBOX=1"};
  for (const char* name : {"HOME", "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
    // Unset and empty variables are both left out, so no "DISPLAY=" is passed on.
    const std::optional<std::string> value = c.environment ? c.environment(name) : std::nullopt;
    if (value && !value->empty()) arguments.push_back(std::string(name) + "=" + *value);
  }
  arguments.push_back(c.program);
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  return ElevatedCommand{c.pkexec, arguments};
}

}  // namespace shell
