// Lets the process open no new file while the object lives: the limit of
// open descriptors is lowered to the lowest free one, so every open fails
// (EMFILE) while stat and reads of descriptors already open still work. A
// test shows with it that code reads no file. Only for a test that starts
// no thread of its own meanwhile.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <stdexcept>

namespace testing_support {

class NoNewDescriptors {
 public:
  NoNewDescriptors() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowestFree < 0) throw std::runtime_error("cannot open /dev/null");
    ::close(lowestFree);
    const rlimit none{static_cast<rlim_t>(lowestFree), saved_.rlim_max};
    setrlimit(RLIMIT_NOFILE, &none);
  }
  ~NoNewDescriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }
  NoNewDescriptors(const NoNewDescriptors&) = delete;
  NoNewDescriptors& operator=(const NoNewDescriptors&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace testing_support
