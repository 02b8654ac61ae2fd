/*
 * Holds a display number by binding and listening on its socket, with no call that accepts a
 * connection. The constructor tries number after number through one of two helpers until one
 * returns a descriptor. The object keeps it until destruction, so the number stays taken that
 * long.
 */
#include "support/silent_display.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace testing_support {
namespace {

// Display numbers far above those servers take, tried until one is free.
constexpr int kFirstNumber = 4000;
constexpr int kNumbersTried = 1000;

int listenOnLocalSocket(int number) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, path.data(), path.size());  // abstract: no file is made
  // Counts the leading zero byte and the path but no terminator, since each counted byte is part
  // of an abstract name: number 4000 gives a 20-character path, so 21 bytes follow the offset.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(fd, 16) == 0) return fd;
  ::close(fd);
  return -1;
}

int listenOnTcp(int number) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Number 4000 becomes port 10000, and the last one, 4999, port 10999.
  address.sin_port = htons(static_cast<uint16_t>(6000 + number));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 16) == 0)
    return fd;
  ::close(fd);
  return -1;
}

}  // namespace

SilentDisplay::SilentDisplay(Reached reached) {
  const int start = kFirstNumber + static_cast<int>(::getpid() % kNumbersTried);
  for (int i = 0; i < kNumbersTried && fd_ < 0; ++i) {
    // Process 12345 starts at 4345; at i = 655 the remainder is 0 and the search wraps round to
    // 4000.
    const int number = kFirstNumber + (start - kFirstNumber + i) % kNumbersTried;
    fd_ = reached == Reached::kLocalSocket ? listenOnLocalSocket(number) : listenOnTcp(number);
    if (fd_ >= 0) name_ = (reached == Reached::kLocalSocket ? ":" : "127.0.0.1:") + std::to_string(number);
  }
}

SilentDisplay::~SilentDisplay() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace testing_support
