#include "platform/connection.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <fstream>
#include <mutex>
#include <string>

#include "platform/machine_root.h"

namespace plat {
namespace {

std::mutex stateLock;
std::shared_ptr<ConnectionState> installed;

bool hasUpInterface() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool up = false;
  for (ifaddrs* a = list; a && !up; a = a->ifa_next)
    up = a->ifa_addr && (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING) &&
         !(a->ifa_flags & IFF_LOOPBACK);
  freeifaddrs(list);
  return up;
}

bool hasDefaultRoute() {
  std::ifstream routes("/proc/net/route");
  std::string iface, destination;
  std::string line;
  std::getline(routes, line);  // header
  while (routes >> iface >> destination) {
    if (destination == "00000000") return true;
    std::getline(routes, line);
  }
  return false;
}

}  // namespace

bool HostConnectionState::IsOnline() {
  std::ifstream file(Root().path() / "connection");
  std::string word;
  if (file >> word) {
    if (word == "online") return true;
    if (word == "offline") return false;
  }
  return hasDefaultRoute() || hasUpInterface();
}

bool IsOnline() {
  std::shared_ptr<ConnectionState> state;
  {
    std::lock_guard guard(stateLock);
    if (!installed) installed = std::make_shared<HostConnectionState>();
    state = installed;
  }
  return state->IsOnline();
}

void SetConnectionState(std::shared_ptr<ConnectionState> state) {
  std::lock_guard guard(stateLock);
  installed = std::move(state);
}

}  // namespace plat
