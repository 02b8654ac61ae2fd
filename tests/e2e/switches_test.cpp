// Browser switches on the program's command line reach the browser.
#include <httplib.h>

#include <atomic>
#include <thread>

#include "e2e_fixture.h"

namespace e2e {
namespace {

class SwitchesTest : public E2eTest {
 protected:
  // ASSERT_TRUE here returns from this helper alone, so the test that called it runs on after a
  // failed load, with the failure recorded.
  void StartPage(const std::vector<std::string>& arguments) {
    Launch(arguments);
    ConnectToPage(StartUrl());
    ASSERT_TRUE(WaitForLog("UI loaded successfully"));
  }
};

TEST_F(SwitchesTest, ProductVersionReplacesTheChromeToken) {
  StartPage({});
  const std::string agent = page().Evaluate("navigator.userAgent").toString().toStdString();
  EXPECT_NE(agent.find("quenlo/2."), std::string::npos) << agent;
  EXPECT_EQ(agent.find("Chrome/"), std::string::npos) << agent;
}

TEST_F(SwitchesTest, UserAgentAndLocaleAreTheBrowsers) {
  StartPage({"--user-agent=QuenloTest/1.0", "--locale=de"});
  EXPECT_EQ(page().Evaluate("navigator.userAgent").toString(), "QuenloTest/1.0");
  EXPECT_EQ(page().Evaluate("navigator.languages[0]").toString(), "de");
}

TEST_F(SwitchesTest, JavascriptDisabledKeepsThePageFromRunning) {
  // The load is still logged with scripts off, so StartPage passes. The wait that follows gives
  // the missing mainpageready below its meaning: checked at once, it might merely not have come
  // yet.
  StartPage({"--javascript-disabled"});
  ASSERT_TRUE(WaitForLog("UI not initialized yet"));
  // typeof gives the string "undefined" for a missing variable instead of throwing.
  EXPECT_EQ(page().Evaluate("typeof window.pageCalls").toString(), "undefined");
  EXPECT_EQ(Log().find("mainpageready"), std::string::npos);
}

TEST_F(SwitchesTest, TheCacheNeverMoves) {
  const auto elsewhere = root_.path() / "elsewhere";
  StartPage({"--cache-path=" + elsewhere.string()});
  const auto cache =
      root_.Host(L"C:\\users\\" + root_.root().userName() + L"\\AppData\\Roaming\\Kestrane\\Quenlo\\cache");
  // Waiting for the usual folder first shows that the cache has been made, so the check for the
  // other folder doesn't pass merely by being early.
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::is_directory(cache); }, kStartTimeout));
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

// A proxy on 127.0.0.1 that answers every request with one page and keeps
// the request targets it saw.
class StandInProxy {
 public:
  StandInProxy() {
    // This handler runs before any route is looked up, and Handled ends the request there, so no
    // routes are registered. The server answers on its own threads, hence the lock shared with
    // Saw().
    http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard guard(lock_);
        targets_.push_back(req.target);
      }
      res.set_content("<!DOCTYPE html><title>Proxied</title><p>through the proxy</p>", "text/html");
      return httplib::Server::HandlerResponse::Handled;
    });
    // Bound here and not in the thread, so that port() is valid once the constructor returns.
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
  }
  // stop() makes listen_after_bind() return, which lets the join finish; destroying a thread that
  // is still joinable would terminate the test program.
  ~StandInProxy() {
    http_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  // The target must match whole: a client sends a proxy the full URL for plain http, not just the
  // path.
  bool Saw(const std::string& target) {
    std::lock_guard guard(lock_);
    return std::find(targets_.begin(), targets_.end(), target) != targets_.end();
  }

 private:
  httplib::Server http_;
  std::thread thread_;
  int port_ = -1;
  std::mutex lock_;
  std::vector<std::string> targets_;
};

struct ProxyCase {
  const char* name;
  // A function, because the cases are built before the test starts its proxy and learns the port.
  std::function<std::vector<std::string>(int port)> arguments;
};

// GoogleTest finds this by its name and the argument's type, and prints the case's name in place
// of the struct's raw bytes.
void PrintTo(const ProxyCase& proxy, std::ostream* out) { *out << proxy.name; }

class ProxyTest : public E2eTest, public ::testing::WithParamInterface<ProxyCase> {};

// A host that never resolves: only the proxy can answer for it.
constexpr char kProxiedPage[] = "http://quenlo-ui.invalid/ui/main.htm";

TEST_P(ProxyTest, ThePageComesThroughTheProxy) {
  StandInProxy proxy;
  SetUiUrl(kProxiedPage);
  Launch(GetParam().arguments(proxy.port()));
  ConnectToPage(kProxiedPage);
  ASSERT_TRUE(WaitForLog("UI loaded successfully"));
  EXPECT_EQ(page().Evaluate("document.title").toString(), "Proxied");
  EXPECT_TRUE(proxy.Saw(kProxiedPage));
}

// The last argument turns each case's name into the test's suffix, as in
// ThePageComesThroughTheProxy/Named, so names must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Types, ProxyTest,
    ::testing::Values(
        ProxyCase{"Named",
                  [](int port) {
                    return std::vector<std::string>{"--proxy-type=named",
                                                    "--proxy-config=127.0.0.1:" + std::to_string(port)};
                  }},
        ProxyCase{"Pac",
                  [](int port) {
                    return std::vector<std::string>{
                        "--proxy-type=pac", "--proxy-config=function FindProxyForURL(url, host) { return \"PROXY "
                                            "127.0.0.1:" + std::to_string(port) + "\"; }"};
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
