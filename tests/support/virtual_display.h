// An X display of the test's own (Xvfb, local connections only): for a
// program that needs one (its clipboard, its windows), and that a test can
// take away from under the program as a user's session loses its display.
#pragma once

#include <string>

namespace testing_support {

class VirtualDisplay {
 public:
  // Starts the server, which keeps running (no reset) when its last client
  // leaves; name() is empty when it did not come up. With an authority file
  // it lets in only clients that show one of the file's cookies.
  explicit VirtualDisplay(const std::string& authorityFile = {});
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

}  // namespace testing_support
