// Where the cleaner's SQLite opens a browser database. SQLite reads and writes
// the file itself (and its -journal, -wal and -shm companions beside it), so
// the layer hands it only a path it has resolved and checked: an existing
// regular file inside the machine root.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat {

// The host path (UTF-8, every link resolved) of the database file at the
// Windows path; nullopt when it is missing, no regular file, or lies outside
// the machine root.
std::optional<std::string> DatabaseHostPath(std::wstring_view windowsPath);

}  // namespace plat
