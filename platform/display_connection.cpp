#include "platform/display_connection.h"

#include <X11/Xauth.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/descriptor.h"

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFirstTcpPort = 6000;

struct DisplayName {
  std::string protocol;  // what stands before the last '/', when anything does
  std::string host;
  int number = 0;
  int screen = 0;
};

std::optional<DisplayName> parseName(const std::string& name) {
  if (name.empty()) return std::nullopt;
  DisplayName parsed;
  const std::size_t slash = name.rfind('/');
  if (slash != std::string::npos) parsed.protocol = name.substr(0, slash);
  char* host = nullptr;
  if (!xcb_parse_display(name.c_str(), &host, &parsed.number, &parsed.screen)) return std::nullopt;
  parsed.host = host;
  std::free(host);
  return parsed;
}

int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Connects the non-blocking socket; false with errno set when it fails, and
// with ETIMEDOUT when the deadline came first.
bool connectBy(int fd, const sockaddr* address, socklen_t length, Clock::time_point deadline) {
  if (::connect(fd, address, length) == 0) return true;
  if (errno != EINPROGRESS && errno != EINTR) return false;
  for (;;) {
    pollfd writable{fd, POLLOUT, 0};
    const int ready = ::poll(&writable, 1, millisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (ready == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
    errno = error;
    return error == 0;
  }
}

// Returns the connected socket, or -1 with errno set.
int connectedSocket(int family, int type, int protocol, const sockaddr* address, socklen_t length,
                    Clock::time_point deadline) {
  const int fd = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd < 0) return -1;
  if (connectBy(fd, address, length, deadline)) return fd;
  Descriptor{fd}.Close();  // keeps errno
  return -1;
}

// The server's Unix socket: in the abstract namespace or at its path.
int openUnix(int number, bool abstract, Clock::time_point deadline) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t skip = abstract ? 1 : 0;  // the abstract name starts with a zero byte
  std::memcpy(address.sun_path + skip, path.data(), path.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + skip + path.size() + (abstract ? 0 : 1));
  return connectedSocket(AF_UNIX, SOCK_STREAM, 0, reinterpret_cast<const sockaddr*>(&address), length, deadline);
}

int openTcp(const std::string& host, int number, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(kFirstTcpPort + number).c_str(), &hints, &found) != 0) {
    errno = EHOSTUNREACH;
    return -1;
  }
  int fd = -1;
  for (const addrinfo* at = found; at && fd < 0; at = at->ai_next) {
    fd = connectedSocket(at->ai_family, at->ai_socktype, at->ai_protocol, at->ai_addr, at->ai_addrlen, deadline);
    if (fd < 0 && errno == ETIMEDOUT) break;
  }
  const int saved = errno;
  ::freeaddrinfo(found);
  errno = saved;
  if (fd >= 0) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return fd;
}

// As xcb opens it: TCP when a host other than "unix" is named, else the
// Unix socket, the abstract one first.
int openSocket(const DisplayName& display, Clock::time_point deadline) {
  if (display.protocol != "unix" && !display.host.empty() && display.host != "unix")
    return openTcp(display.host, display.number, deadline);
  const int fd = openUnix(display.number, true, deadline);
  if (fd >= 0 || (errno != ENOENT && errno != ECONNREFUSED)) return fd;
  return openUnix(display.number, false, deadline);
}

struct DisposeAuthority {
  void operator()(Xauth* entry) const { XauDisposeAuth(entry); }
};
using Authority = std::unique_ptr<Xauth, DisposeAuthority>;

// The user's cookie for the display at the other end of the socket, looked
// up in the X authority file by address and display number as xcb does: a
// local or loopback peer by this machine's name.
Authority authorityFor(int fd, int number) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  auto* address = reinterpret_cast<sockaddr*>(&peer);
  if (::getpeername(fd, address, &size) != 0) {
    size = sizeof peer;
    if (::getsockname(fd, address, &size) != 0 || peer.ss_family != AF_UNIX) return nullptr;
  }
  unsigned family = FamilyLocal;
  std::string bytes;
  if (peer.ss_family == AF_INET6) {
    const in6_addr& at = reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
    const char* raw = reinterpret_cast<const char*>(at.s6_addr);
    if (IN6_IS_ADDR_V4MAPPED(&at)) {
      in_addr_t v4 = 0;
      std::memcpy(&v4, raw + 12, sizeof v4);
      if (v4 != htonl(INADDR_LOOPBACK)) {
        family = XCB_FAMILY_INTERNET;
        bytes.assign(raw + 12, 4);
      }
    } else if (!IN6_IS_ADDR_LOOPBACK(&at)) {
      family = XCB_FAMILY_INTERNET_6;
      bytes.assign(raw, 16);
    }
  } else if (peer.ss_family == AF_INET) {
    const in_addr& at = reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr;
    if (at.s_addr != htonl(INADDR_LOOPBACK)) {
      family = XCB_FAMILY_INTERNET;
      bytes.assign(reinterpret_cast<const char*>(&at), 4);
    }
  } else if (peer.ss_family != AF_UNIX) {
    return nullptr;
  }
  if (family == FamilyLocal) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return nullptr;
    bytes = host;
  }
  const std::string display = std::to_string(number);
  char cookie[] = "MIT-MAGIC-COOKIE-1";
  char* names[] = {cookie};
  const int lengths[] = {static_cast<int>(std::strlen(cookie))};
  return Authority(XauGetBestAuthByAddr(family, static_cast<unsigned>(bytes.size()), bytes.data(),
                                        static_cast<unsigned>(display.size()), display.data(), 1, names, lengths));
}

// xcb's own setup exchange over the socket. Should the server not have
// answered by the deadline, the socket is shut down under xcb, which ends
// its wait, and `late` is set. xcb is handed a duplicate, which it closes
// whatever happens, so the socket shut down is still ours.
DisplayConnectionPtr handshake(int fd, xcb_auth_info_t* auth, Clock::time_point deadline, bool& late) {
  late = false;
  const int given = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (given < 0) return nullptr;
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  std::optional<std::thread> watchdog;
  try {
    watchdog.emplace([&] {
      std::unique_lock held(lock);
      if (ended.wait_until(held, deadline, [&] { return done; })) return;
      late = true;
      ::shutdown(fd, SHUT_RDWR);
    });
  } catch (const std::system_error&) {
    Descriptor{given}.Close();
    late = true;  // without a watchdog the exchange is not bounded: not tried
    return nullptr;
  }
  DisplayConnectionPtr connection(xcb_connect_to_fd(given, auth));
  {
    std::lock_guard held(lock);
    done = true;
  }
  ended.notify_one();
  watchdog->join();
  return connection;
}

}  // namespace

DisplayConnection ConnectToDisplay(const std::string& name, Clock::time_point deadline) {
  DisplayConnection result;
  const auto display = parseName(name);
  if (!display) {
    result.reason = "\"" + name + "\" names no display";
    return result;
  }
  result.screen = display->screen;
  const Descriptor socket(openSocket(*display, deadline));
  if (socket.get() < 0) {
    const bool late = errno == ETIMEDOUT;
    result.status = late ? DisplayConnectStatus::kNoAnswer : DisplayConnectStatus::kNoDisplay;
    result.reason = "the display " + name + (late ? " did not take the connection in time" : " cannot be opened");
    return result;
  }
  const Authority authority = authorityFor(socket.get(), display->number);
  xcb_auth_info_t auth{};
  if (authority) {
    auth.namelen = authority->name_length;
    auth.name = authority->name;
    auth.datalen = authority->data_length;
    auth.data = authority->data;
  }
  bool late = false;
  DisplayConnectionPtr connection = handshake(socket.get(), authority ? &auth : nullptr, deadline, late);
  if (late) {
    result.status = DisplayConnectStatus::kNoAnswer;
    result.reason = "the display " + name + " took the connection and did not answer in time";
    return result;
  }
  if (!connection || xcb_connection_has_error(connection.get())) {
    result.reason = "the display " + name + " cannot be opened";
    return result;
  }
  result.status = DisplayConnectStatus::kConnected;
  result.connection = std::move(connection);
  return result;
}

}  // namespace plat
