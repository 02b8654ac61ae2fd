// The connectivity monitor with scripted probes and a short pass: which
// changes it reports, when it asks the CA server, and that a stop is prompt.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "page/connectivity_monitor.h"
#include "platform/connection.h"

namespace page {
namespace {

using namespace std::chrono_literals;

// The host's state and the CA server's answer, changed by the test; the
// monitor's reports and probes, recorded.
struct Network {
  // Guards the fields below, because the monitor's thread runs the probes and reports while the
  // test's thread changes and reads the state.
  std::mutex lock;
  std::condition_variable changed;
  bool connected = true;
  bool reachable = true;
  int probes = 0;
  // Goes up when the host probe is asked, so it rises at the start of a pass, before the CA server
  // is asked or a report is made.
  int passes = 0;
  std::vector<bool> reports;

  // Both callbacks capture this object, so it must outlive the monitor that holds them.
  ConnectivityMonitor::Probes Probes() {
    return {[this] {
              std::lock_guard guard(lock);
              ++passes;
              changed.notify_all();
              return connected;
            },
            [this](const std::string& url) {
              std::lock_guard guard(lock);
              EXPECT_EQ(url, "http://127.0.0.1:9/ca");
              ++probes;
              return reachable;
            }};
  }
  void Report(bool online) {
    std::lock_guard guard(lock);
    reports.push_back(online);
    changed.notify_all();
  }
  // Waits until `n` more passes have run.
  void Passes(int n) {
    std::unique_lock guard(lock);
    // The target is relative to the count read under the lock. A pass already under way may still
    // use the old state; waiting for the third new start means two passes begun after this call
    // have ended, which is why the tests ask for more than one.
    const int until = passes + n;
    // A failed ASSERT leaves this helper but not the test that called it. The 10 s limit keeps a
    // monitor that has stopped from hanging the run.
    ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return passes >= until; }));
  }
  void Set(bool isConnected, bool isReachable) {
    std::lock_guard guard(lock);
    connected = isConnected;
    reachable = isReachable;
  }
};

class ConnectivityMonitorTest : public ::testing::Test {
 protected:
  void Start() {
    monitor_.StartConnectivityMonitor([this](bool online) { net_.Report(online); }, "http://127.0.0.1:9/ca");
  }
  // Must stay above monitor_, whose initialiser calls Probes() on it; members are destroyed in
  // reverse order, so it also outlasts the monitor.
  Network net_;
  ConnectivityMonitor monitor_{net_.Probes(), 5ms};
};

TEST_F(ConnectivityMonitorTest, AReconnectionCountsOnlyOnceTheCAServerAnswers) {
  net_.Set(true, true);
  Start();
  net_.Passes(3);
  {
    std::lock_guard guard(net_.lock);
    EXPECT_TRUE(net_.reports.empty()) << "the state starts online";
    // Three passes but one probe: the first pass asks the CA server, and later ones do not ask
    // while the host stays connected.
    EXPECT_EQ(net_.probes, 1) << "a running connection is judged by the host alone";
  }
  net_.Set(false, false);
  net_.Passes(3);
  net_.Set(true, false);
  net_.Passes(3);
  {
    std::lock_guard guard(net_.lock);
    // Going from disconnected to connected without an answer adds no second report, since the
    // state was offline already.
    EXPECT_EQ(net_.reports, std::vector<bool>{false}) << "connected, but the CA server does not answer";
  }
  net_.Set(true, true);
  net_.Passes(3);
  monitor_.StopConnectivityMonitor();
  // Read without the lock, which relies on the stop above having ended the monitor's thread.
  EXPECT_EQ(net_.reports, (std::vector<bool>{false, true}));
}

TEST_F(ConnectivityMonitorTest, TheFirstPassReportsACAServerThatDoesNotAnswer) {
  net_.Set(true, false);
  Start();
  // The second pass starts after the first has made its report, so two are enough to see it.
  net_.Passes(2);
  monitor_.StopConnectivityMonitor();
  EXPECT_EQ(net_.reports, std::vector<bool>{false});
}

TEST_F(ConnectivityMonitorTest, AStopEndsALongPassAtOnceAndAFailingProbeCountsAsOffline) {
  ConnectivityMonitor slow({[] { return true; }, [](const std::string&) -> bool { throw std::runtime_error("x"); }},
                           1h);
  std::vector<bool> reports;
  slow.StartConnectivityMonitor([&](bool online) { reports.push_back(online); }, "http://127.0.0.1:9/");
  // Gives the first pass time to meet the throwing probe and enter its one-hour wait, which the
  // stop then has to interrupt.
  std::this_thread::sleep_for(50ms);
  const auto before = std::chrono::steady_clock::now();
  slow.StopConnectivityMonitor();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_TRUE(reports.empty()) << "an exception turns the state offline without a report";
}

TEST(CheckConnectionTest, AcceptsAListeningServerAndRefusesOtherAddresses) {
  EXPECT_FALSE(plat::CheckConnection("file:///etc/passwd", 1s));
  EXPECT_FALSE(plat::CheckConnection("http://", 1s));
  // Port 1 of loopback refuses at once.
  EXPECT_FALSE(plat::CheckConnection("http://127.0.0.1:1/ca", 1s));

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port is still zero from the initialiser, so the system picks a free one; getsockname reads
  // it back below.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  // Nothing calls accept. The system completes a TCP connection to a listening socket by itself,
  // so the check must succeed without any HTTP answer.
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  EXPECT_TRUE(plat::CheckConnection("http://127.0.0.1:" + port + "/ca/client", 1s));
  // An upper-case scheme, a user name before the host and a missing path must not keep the host
  // and port from being found.
  EXPECT_TRUE(plat::CheckConnection("HTTP://user@127.0.0.1:" + port, 1s));
  ::close(listener);
}

}  // namespace
}  // namespace page
