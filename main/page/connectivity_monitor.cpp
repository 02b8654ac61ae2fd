/*
 * Polls the connection on a background thread and calls back when the state differs from the last
 * one. Starting ends a former thread before it launches a new one. A pass probes, compares and
 * then waits on the condition variable, so a stop cuts the wait short.
 */
#include "page/connectivity_monitor.h"

#include <exception>

#include "platform/connection.h"
#include "platform/process.h"

namespace page {

ConnectivityMonitor::Probes ConnectivityMonitor::HostProbes() {
  return {[] { return plat::IsOnline(); },
          [](const std::string& url) { return plat::CheckConnection(url, std::chrono::seconds(3)); }};
}

ConnectivityMonitor::ConnectivityMonitor(Probes probes, std::chrono::milliseconds pass)
    : probes_(std::move(probes)), pass_(pass) {}

ConnectivityMonitor::~ConnectivityMonitor() { StopConnectivityMonitor(); }

void ConnectivityMonitor::StartConnectivityMonitor(std::function<void(bool online)> changed,
                                                   const std::string& serverUrl) {
  // Assigning to a std::thread that is still joinable would end the program, so the old one is
  // joined first.
  StopConnectivityMonitor();
  {
    std::lock_guard guard(lock_);
    stop_ = false;
  }
  thread_ = std::thread([this, changed = std::move(changed), serverUrl] {
    plat::LowerThreadPriority();
    ConnectivityMonitorThread(changed, serverUrl);
  });
}

void ConnectivityMonitor::StopConnectivityMonitor() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool ConnectivityMonitor::Check(const std::string& serverUrl, bool firstPass, bool lastOnline) const {
  const bool connected = probes_.isConnected();
  // Last offline and host connected: the server decides. Last online and host connected: true
  // without asking the server.
  if (connected && (firstPass || !lastOnline)) return probes_.canReach(serverUrl);
  return connected;
}

void ConnectivityMonitor::ConnectivityMonitorThread(const std::function<void(bool)>& changed,
                                                    const std::string& serverUrl) {
  bool online = true;
  for (bool firstPass = true;; firstPass = false) {
    try {
      const bool now = Check(serverUrl, firstPass, online);
      if (now != online) {
        online = now;
        if (changed) changed(online);
      }
    } catch (const std::exception&) {
      // Counting as offline makes the next pass ask the server again.
      online = false;
    }
    std::unique_lock guard(lock_);
    // The predicate is tested before waiting, so a stop set during the probe is not missed.
    if (wake_.wait_for(guard, pass_, [this] { return stop_; })) return;
  }
}

}  // namespace page
