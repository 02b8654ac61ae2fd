// Starting the program again with full rights (the "runas" verb), on the
// command of elevation_command.h.
#pragma once

#include <string>
#include <vector>

namespace shell {

// False when the new process could not be started (no pkexec, or the start
// failed). A start through pkexec may still be refused by the user later.
bool StartElevated(const std::vector<std::string>& arguments);

}  // namespace shell
