// The command line of a restart with full rights. A process that has them
// already starts the program directly. Otherwise pkexec asks the user; it
// clears the environment and runs the program as root, so the command passes
// on through env what the new instance needs to be the same user's program:
// the user's name and home (its profile folders in the machine root are
// this user's, not root's), the machine root, the display, and the browser's
// sandbox switch (the engine refuses its sandbox as root).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell {

struct ElevatedCommand {
  std::string program;
  std::vector<std::string> arguments;
};

struct ElevationContext {
  std::string program;                      // this program's path
  std::vector<std::string> arguments;       // for the new instance
  std::filesystem::path machineRoot;
  std::string userName;                     // the machine root's user
  bool haveFullRights = false;
  std::string pkexec;                       // its path; empty when there is none
  std::function<std::optional<std::string>(const char*)> environment;  // this process's variables
};

// nullopt when full rights cannot be asked for (no pkexec).
std::optional<ElevatedCommand> BuildElevatedCommand(const ElevationContext& context);

}  // namespace shell
