// An X display of the test's own (Xvfb, local connections only), so that a
// test can take it away from under the program as a user's session loses
// its display.
#pragma once

#include <string>

namespace e2e {

class VirtualDisplay {
 public:
  // Starts the server; name() is empty when it did not come up.
  VirtualDisplay();
  // Ends the server when it still runs.
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":<number>", the value for DISPLAY.
  const std::string& name() const { return name_; }
  // Ends the server with the signal and waits until it is gone.
  void Kill(int signal);

 private:
  int pid_ = -1;
  std::string name_;
};

}  // namespace e2e
