// Watches host folders and files for any open or read (inotify), so a test
// shows that code never opened what lies outside the machine root. Only
// opens and reads are seen: a stat or a lookup by name is no event.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace testing_support {

class OpenWatch {
 public:
  explicit OpenWatch(const std::vector<std::filesystem::path>& watched) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const auto& path : watched) inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS);
  }
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // The opens and reads seen since the last call.
  size_t Events() const {
    alignas(inotify_event) char buffer[4096];
    size_t count = 0;
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
      for (char* p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
        ++count;
    return count;
  }

 private:
  int fd_;
};

}  // namespace testing_support
