// Reading files of the host inside the platform layer. A file that is read
// must be a regular file: a FIFO, socket or device named where a file is
// expected is refused without blocking (the open itself does not wait for a
// writer), and a whole-file read stops at a size bound instead of growing
// without end.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// A descriptor of the regular file at the host path, open for reading (in
// blocking mode once it is known to be a regular file); -1 with errno set
// when the path is missing or unreadable, or not a regular file (EINVAL).
// Symbolic links are followed.
int OpenRegularFile(const std::filesystem::path& host);

// Reads the open file to its end; nullopt when a read fails or it holds more
// than `maxBytes` bytes. The descriptor stays open.
std::optional<std::string> ReadToEnd(int fd, size_t maxBytes);

// Writes all the bytes to the descriptor; false when a write fails.
bool WriteAll(int fd, std::string_view bytes);

// The whole regular file; nullopt when it cannot be opened as above, a read
// fails, or it holds more than `maxBytes` bytes.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& host, size_t maxBytes);

}  // namespace plat
