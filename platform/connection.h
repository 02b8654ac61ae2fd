// Whether the machine has an Internet connection (InternetGetConnectedState).
// A file named "connection" in the machine root that says "online" or
// "offline" overrides what the host reports; tests install their own state.
#pragma once

#include <memory>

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
// Installs a state (tests); nullptr restores the host's.
void SetConnectionState(std::shared_ptr<ConnectionState> state);

}  // namespace plat
