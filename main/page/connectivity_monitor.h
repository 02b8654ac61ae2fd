// The connectivity monitor: a thread that watches the connection about
// every 3 s and reports each change. The host's connection state alone
// judges a running connection; a reconnection (and the first pass) counts
// only once the CA server accepts a connection. The state starts online, so
// the first pass reports only a machine that is offline or a CA server that
// does not answer.
//
// Threads: the callback runs on the monitor's thread.
// StopConnectivityMonitor sets the stop flag, wakes the thread and joins it;
// the probe's own time-out bounds how long that takes. Destroying the monitor
// stops it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace page {

class ConnectivityMonitor {
 public:
  struct Probes {
    std::function<bool()> isConnected;                   // the host's state
    std::function<bool(const std::string&)> canReach;   // the server of an address
  };
  // The host's state and a TCP connection to the server within 3 s.
  static Probes HostProbes();

  ConnectivityMonitor(Probes probes, std::chrono::milliseconds pass = std::chrono::seconds(3));
  ~ConnectivityMonitor();

  // Starts the thread on the CA server's address; a running monitor is
  // stopped first.
  void StartConnectivityMonitor(std::function<void(bool online)> changed, const std::string& serverUrl);
  void StopConnectivityMonitor();

 private:
  void ConnectivityMonitorThread(const std::function<void(bool)>& changed, const std::string& serverUrl);
  // One pass; the new state.
  bool Check(const std::string& serverUrl, bool firstPass, bool lastOnline) const;

  const Probes probes_;
  const std::chrono::milliseconds pass_;
  std::mutex lock_;  // guards stop_
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace page
