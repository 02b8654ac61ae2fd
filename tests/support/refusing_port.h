// A TCP port of 127.0.0.1 that refuses every connection while the object
// lives: it is bound (so no other program can take it meanwhile) and never
// listens. Tests use it for "a server that is not there".
#pragma once

#include <string>

namespace testing_support {

class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = -1;
};

}  // namespace testing_support
