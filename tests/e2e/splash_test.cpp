// The splash on the test's display: painted before the start page has
// loaded, gone once it has loaded or failed, and never there when the
// program starts without it.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "e2e_fixture.h"
#include "x_desktop.h"

namespace e2e {
namespace {

constexpr char kSplash[] = "Quenlo splash";
// The middle of the 1280 x 1024 display, where the splash picture is its
// blue.
constexpr ScreenPoint kScreenCentre{640, 512};
constexpr char kSplashBlue[] = "31,111,178";

// The start page held back until the test lets it through (from the
// stand-in) or fails it.
class HeldPage {
 public:
  // The stand-in may start later; it is asked for the page once released.
  explicit HeldPage(const standin::Server& standin) : standin_(standin) {
    const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(lock_);
      ++requests_;
      released_.wait(lock, [&] { return status_ >= 0; });
      if (status_ > 0) {
        res.status = status_;
        return;
      }
      lock.unlock();
      httplib::Client client(standin_.BaseUrl());
      const auto answer = req.method == "POST" ? client.Post(req.path, req.body, req.get_header_value("Content-Type"))
                                               : client.Get(req.path + (req.params.empty() ? "" : "?" + query(req)));
      if (!answer) {
        res.status = 502;
        return;
      }
      res.status = answer->status;
      res.set_content(answer->body, answer->get_header_value("Content-Type"));
    };
    http_.Get("/ui/.*", serve);
    http_.Post("/ui/.*", serve);
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
  }
  ~HeldPage() {
    Release(503);
    http_.stop();
    thread_.join();
  }
  std::string StartUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ui/"; }
  // 0 lets the page through; an HTTP status fails it.
  void Release(int status) {
    std::lock_guard guard(lock_);
    if (status_ < 0) status_ = status;
    released_.notify_all();
  }
  int Requests() {
    std::lock_guard guard(lock_);
    return requests_;
  }

 private:
  static std::string query(const httplib::Request& req) {
    std::string text;
    for (const auto& [name, value] : req.params) text += (text.empty() ? "" : "&") + name + "=" + value;
    return text;
  }

  const standin::Server& standin_;
  httplib::Server http_;
  std::thread thread_;
  int port_ = -1;
  std::mutex lock_;
  std::condition_variable released_;
  int status_ = -1;
  int requests_ = 0;
};

class SplashTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    SetUiUrl(held_.StartUrl());
  }
  void TearDown() override {
    held_.Release(503);
    E2eTest::TearDown();
  }
  // The program has asked for its start page, which has not come yet.
  bool WaitForPageAsked() {
    return WaitFor([&] { return held_.Requests() > 0; }, kStartTimeout);
  }

  HeldPage held_{server_};
};

TEST_F(SplashTest, TheSplashIsPaintedBeforeThePageLoadsAndGoneAfter) {
  Launch();
  ASSERT_TRUE(WaitFor([] { return WindowShown(kSplash); }, kStartTimeout));
  ASSERT_TRUE(WaitForPageAsked());
  EXPECT_TRUE(WindowShown(kSplash));
  EXPECT_EQ(PixelAt(kScreenCentre), kSplashBlue);
  EXPECT_EQ(Log().find("UI loaded successfully"), std::string::npos);

  held_.Release(0);
  ASSERT_TRUE(WaitForLog("UI loaded successfully"));
  EXPECT_TRUE(WaitFor([] { return !WindowShown(kSplash); }, kStartTimeout));
}

TEST_F(SplashTest, AFailedStartPageTakesTheSplashAwayToo) {
  Launch();
  ASSERT_TRUE(WaitForPageAsked());
  EXPECT_TRUE(WindowShown(kSplash));
  held_.Release(500);
  ASSERT_TRUE(WaitForLog("load failed"));
  EXPECT_TRUE(WaitFor([] { return !WindowShown(kSplash); }, kStartTimeout));
}

TEST_F(SplashTest, NoSplashWhenStartedHiddenOrWithoutIt) {
  for (const char* mode : {"/NOSPLASH", "/HIDEWINDOW"}) {
    const int asked = held_.Requests();
    Launch({mode});
    ASSERT_TRUE(WaitFor([&] { return held_.Requests() > asked; }, kStartTimeout)) << mode;
    EXPECT_FALSE(WindowShown(kSplash)) << mode;
    program_.reset();
  }
}

}  // namespace
}  // namespace e2e
