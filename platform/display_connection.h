// A connection to an X display made within a time bound. xcb_connect waits
// for ever on a server that accepts the connection and never sends its
// setup; here the socket is ours, so such a server is given up on at the
// deadline. The display is found as xcb finds it (DISPLAY's host and
// number: a Unix socket, the abstract one first, or TCP port 6000 + number)
// and the connection is authorised with the user's MIT-MAGIC-COOKIE-1 from
// the X authority file, as xcb does.
//
// Threads: any thread. While the server's setup is awaited a short-lived
// watchdog thread holds the deadline; it is joined before the call returns.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <memory>
#include <string>

namespace plat {

struct DisconnectDisplay {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using DisplayConnectionPtr = std::unique_ptr<xcb_connection_t, DisconnectDisplay>;

enum class DisplayConnectStatus {
  kConnected,
  kNoDisplay,  // no display is named, it cannot be reached or it refused us
  kNoAnswer,   // it took the connection and did not answer by the deadline
};

struct DisplayConnection {
  DisplayConnectStatus status = DisplayConnectStatus::kNoDisplay;
  DisplayConnectionPtr connection;  // set when connected
  int screen = 0;                   // the screen the name asks for
  std::string reason;               // why there is no connection
};

// Connects to the display `name` (DISPLAY's form, "[host]:number[.screen]",
// optionally with a "unix/" or "tcp/" prefix); every wait ends by the deadline.
DisplayConnection ConnectToDisplay(const std::string& name, std::chrono::steady_clock::time_point deadline);

}  // namespace plat
