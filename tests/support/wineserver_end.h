// Removing a folder on which Wine may have run (a machine root, a prefix
// made by wineboot) without racing its wineserver. The server stays a few
// seconds after its last program and then saves the hives into the prefix:
// a folder removed meanwhile is left half removed (the hives it wrote stay
// behind), a server whose prefix was removed under it never ends (Wine 8
// keeps it waking every few milliseconds), and the folder Wine keeps the
// server's socket in, "$TMPDIR/<name>/server-<device>-<inode>" with <name>
// in the prefix's "wineserver" file, is left for good. So the server is
// ended first, only when one serves (a look at its lock: a folder Wine never
// ran on costs a stat and a failed open), then its socket folder and the
// prefix go.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// The environment of one of Wine's processes ("NAME=value" each): this
// process's, with the variables set over it and a UTF-8 character set
// (plat::WineEnvironmentWith), so that a prefix whose path has non-ASCII
// letters works under LC_ALL=C too.
std::vector<std::string> WineEnvironmentWith(const std::vector<std::pair<std::string, std::string>>& variables);

// The same character set for a command line given to a shell: the locale
// variables WineEnvironmentWith sets, as "NAME='value' " assignments (empty
// when this process's character set is UTF-8 already).
std::string WineLocaleAssignments();

// Ends the wineserver that serves the prefix, when one does, and waits until
// it has gone, each step bounded (30 s). True when none serves it at the end.
bool EndWineserver(const std::filesystem::path& prefix);

// Ends the prefix's wineserver (EndWineserver), then removes the server's
// socket folder (and the folder above it, once empty) and the prefix
// itself. A server that would not end leaves its socket folder.
void RemoveWinePrefixFolder(const std::filesystem::path& prefix);

}  // namespace testing_support
