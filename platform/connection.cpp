/*
 * Answers two separate questions: whether the machine seems to be online, and whether one server
 * accepts a TCP connection. The first goes to a shared, replaceable state object, whose host
 * version looks at an override word, then the routing table, then the network interfaces. The
 * second uses none of that state: it takes host and port from the address, resolves the name and
 * tries the results in turn.
 */
#include "platform/connection.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <optional>

#include <fstream>
#include <mutex>
#include <string>

#include "platform/host_file.h"
#include "platform/machine_root.h"

namespace plat {
namespace {

// Guards `installed`, where null means that the next IsOnline call creates the host's state.
std::mutex stateLock;
std::shared_ptr<ConnectionState> installed;

bool hasUpInterface() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool up = false;
  // An interface without an address has a null ifa_addr and does not count.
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
  // Takes the first two columns of a row; the getline below drops the rest, so the next read
  // starts on a new row.
  while (routes >> iface >> destination) {
    if (destination == "00000000") return true;
    std::getline(routes, line);
  }
  return false;
}

struct ServerAddress {
  std::string host;
  std::string port;
};

// Host and port of "http[s]://[user@]host[:port][/...]"; a bracketed IPv6 host
// loses its brackets.
std::optional<ServerAddress> serverOf(const std::string& url) {
  std::string lower;
  for (char c : url.substr(0, 8)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string port;
  size_t start = 0;
  if (lower.rfind("http://", 0) == 0) {
    port = "80";
    start = 7;
  } else if (lower.rfind("https://", 0) == 0) {
    port = "443";
    start = 8;
  } else {
    return std::nullopt;
  }
  std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string host = authority;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    // "[::1]:8080" gives "::1" and "8080"; without a colon after the bracket the scheme's port
    // stays.
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else if (const size_t colon = authority.find(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || port.empty()) return std::nullopt;
  return ServerAddress{host, port};
}

bool connectWithin(const addrinfo& address, std::chrono::milliseconds timeout) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) return false;
  bool connected = ::connect(fd, address.ai_addr, address.ai_addrlen) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd wait{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    // Writable only means that the attempt ended; SO_ERROR tells whether it succeeded. A timeout
    // makes poll return 0, which counts as not connected.
    connected = ::poll(&wait, 1, static_cast<int>(timeout.count())) == 1 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  ::close(fd);
  return connected;
}

}  // namespace

bool CheckConnection(const std::string& url, std::chrono::milliseconds timeout) {
  const auto server = serverOf(url);
  if (!server) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(server->host.c_str(), server->port.c_str(), &hints, &found) != 0) return false;
  bool connected = false;
  for (addrinfo* a = found; a && !connected; a = a->ai_next) connected = connectWithin(*a, timeout);
  ::freeaddrinfo(found);
  return connected;
}

bool HostConnectionState::IsOnline() {
  // Read without blocking: the tick asks on the main thread.
  const std::string text = ReadRegularFile(Root().path() / "connection", 64).value_or("");
  // Only the first word counts, in exact lower case; a missing file or another word leaves the
  // answer to the host.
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
    // The copy keeps the state alive if another thread replaces it, and lets the query run without
    // the lock.
    state = installed;
  }
  return state->IsOnline();
}

void SetConnectionState(std::shared_ptr<ConnectionState> state) {
  std::lock_guard guard(stateLock);
  installed = std::move(state);
}

}  // namespace plat
