// Reading and writing files of the host inside the platform layer. A file
// that is read or written must be a regular file: a FIFO, socket or device
// named where a file is expected is refused without blocking (the open
// itself does not wait for the other end), a file written is never reached
// through a symbolic link, and a whole-file read stops at a size bound
// instead of growing without end.
#pragma once

#include <sys/types.h>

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

// A descriptor of the regular file at the host path, open for writing with
// the further `flags` (O_APPEND, O_CREAT | O_EXCL, O_TRUNC ...) and, for a
// file it creates, `mode`. The open does not wait (a FIFO without a reader)
// and does not follow a symbolic link that the last component names; -1
// with errno set when it fails, and EINVAL when what is there is no regular
// file.
int OpenRegularFileForWriting(const std::filesystem::path& host, int flags, mode_t mode = 0644);

// Reads the open file to its end; nullopt when a read fails or it holds more
// than `maxBytes` bytes. The descriptor stays open. The bytes are read into
// `room`'s buffer where it holds them (a caller that goes on to write more
// into the text's buffer gives it more room than the file needs).
std::optional<std::string> ReadToEnd(int fd, size_t maxBytes, std::string room = {});

// Writes all the bytes to the descriptor; false when a write fails.
bool WriteAll(int fd, std::string_view bytes);

// The whole regular file; nullopt when it cannot be opened as above, a read
// fails, or it holds more than `maxBytes` bytes.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& host, size_t maxBytes);

}  // namespace plat
