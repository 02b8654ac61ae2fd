#include "platform/connection.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <fstream>
#include <mutex>
#include <string>

#include "platform/host_file.h"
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
  // Read without blocking: the tick asks on the main thread.
  const std::string text = ReadRegularFile(Root().path() / "connection", 64).value_or("");
  const size_t start = text.find_first_not_of(" \t\r\n");
  const std::string word = start == std::string::npos ? "" : text.substr(start, text.find_first_of(" \t\r\n", start) - start);
  if (word == "online") return true;
  if (word == "offline") return false;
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
