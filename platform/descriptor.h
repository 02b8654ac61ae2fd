// The owner of one open file descriptor of the host: it closes it when it
// goes (or on Close), and keeps errno across the close, so that a failure
// the caller is about to report is not overwritten by the clean-up.
//
// Threads: one owner; not shared.
#pragma once

#include <unistd.h>

#include <cerrno>

namespace plat {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  // The descriptor, still owned here; -1 when none is held.
  int get() const { return fd_; }

  // Closes the descriptor held, if any, and takes `fd` in its place.
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }

  // Closes the descriptor now, if one is held; errno is kept.
  void Close() {
    if (fd_ < 0) return;
    const int saved = errno;
    ::close(fd_);
    errno = saved;
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace plat
