// Whether the machine has an Internet connection (InternetGetConnectedState).
// A file named "connection" in the machine root that says "online" or
// "offline" overrides what the host reports; tests install their own state.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace plat {

class ConnectionState {
 public:
  virtual ~ConnectionState() = default;
  virtual bool IsOnline() = 0;
};

// The host's state: the override file, else a default route or a
// non-loopback interface that is up.
class HostConnectionState final : public ConnectionState {
 public:
  bool IsOnline() override;
};

bool IsOnline();
// Whether the server of an http or https address accepts a TCP connection
// within `timeout` (InternetCheckConnection with FLAG_ICC_FORCE_CONNECTION).
// False for any other address, a name that does not resolve, or a refusal.
bool CheckConnection(const std::string& url, std::chrono::milliseconds timeout);
// Installs a state (tests); nullptr restores the host's.
void SetConnectionState(std::shared_ptr<ConnectionState> state);

}  // namespace plat
