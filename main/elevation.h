// Starting the program again with full rights (the "runas" verb): directly
// when this process already has them, otherwise through pkexec, which asks
// the user; the new process gets the display and the same machine root.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace shell {

// False when the new process could not be started (no pkexec, or the start
// failed). A start through pkexec may still be refused by the user later.
bool StartElevated(const std::vector<std::string>& arguments, const std::filesystem::path& machineRoot);

}  // namespace shell
