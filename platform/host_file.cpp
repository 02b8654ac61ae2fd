#include "platform/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/string_room.h"

namespace plat {

namespace {

// The open itself never waits (for a FIFO's other end); the descriptor is
// kept only for a regular file, and is then made blocking.
int openRegular(const std::filesystem::path& host, int openFlags, mode_t mode) {
  const int fd = ::open(host.c_str(), openFlags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) return -1;
  struct stat st {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace

int OpenRegularFile(const std::filesystem::path& host) { return openRegular(host, O_RDONLY, 0); }

int OpenRegularFileForWriting(const std::filesystem::path& host, int flags, mode_t mode) {
  return openRegular(host, O_WRONLY | O_NOFOLLOW | flags, mode);
}

std::optional<std::string> ReadToEnd(int fd, size_t maxBytes, std::string room) {
  // Read in place, into room for the size the file has now and a byte more,
  // so that one read takes it all and the next one sees its end; a file that
  // grew meanwhile, or tells no size, is read on into more room. A byte past
  // the bound is enough to know the file is too big. The room is not cleared
  // first: the read writes it.
  constexpr size_t kNoSize = 65536;  // the first room for a file that tells no size
  const size_t bound = maxBytes == SIZE_MAX ? maxBytes : maxBytes + 1;
  struct stat st {};
  size_t expected = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) expected = static_cast<size_t>(st.st_size);
  if (expected > maxBytes) return std::nullopt;
  std::string data = std::move(room);
  ResizeForOverwrite(data, std::min(bound, expected > 0 ? expected + 1 : kNoSize));
  size_t got = 0;
  for (;;) {
    if (got == data.size()) {
      if (got >= bound) return std::nullopt;
      ResizeForOverwrite(data, std::min(bound, got * 2));
    }
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  data.resize(got);  // (less than the room: no more than the bound)
  if (expected == 0) data.shrink_to_fit();  // the room was a guess: what is kept holds no more than the bytes
  return data;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<std::string> ReadRegularFile(const std::filesystem::path& host, size_t maxBytes) {
  const int fd = OpenRegularFile(host);
  if (fd < 0) return std::nullopt;
  auto data = ReadToEnd(fd, maxBytes);
  ::close(fd);
  return data;
}

}  // namespace plat
