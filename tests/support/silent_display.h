// A display that takes every connection and never answers (a hung X
// server, or something else listening where a display should be): a
// listening socket of the test's own, in the abstract Unix namespace where
// a local display's socket is looked for, or on the TCP port of a display
// number on 127.0.0.1. Nothing is ever accepted or read: the kernel takes
// the connections into the socket's backlog.
#pragma once

#include <string>

namespace testing_support {

class SilentDisplay {
 public:
  enum class Reached { kLocalSocket, kTcp };
  explicit SilentDisplay(Reached reached);
  ~SilentDisplay();
  SilentDisplay(const SilentDisplay&) = delete;
  SilentDisplay& operator=(const SilentDisplay&) = delete;

  // The value for DISPLAY (":<number>" or "127.0.0.1:<number>"); empty when
  // no free display number could be taken.
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  std::string name_;
};

}  // namespace testing_support
