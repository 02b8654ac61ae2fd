// The hand-over of a restart as administrator: the newcomer waits for the
// lock as long as the instance handing over lives, however long its stop
// takes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <thread>

#include "single_instance.h"
#include "support/temp_root.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

// A running instance on a temporary root, and a newcomer starting on
// another thread; `result` is -1 while the newcomer waits, then 1 when it
// got the lock and 0 when it gave up.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(first_.Acquire()); }
  void TearDown() override {
    if (newcomer_.joinable()) newcomer_.join();
  }
  void StartNewcomer() {
    newcomer_ = std::thread([this] {
      SingleInstanceMutex second(root_.path());
      result_ = second.Acquire() ? 1 : 0;
    });
  }

  int argc_ = 1;
  char name_[8] = "test";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_{argc_, argv_};
  testing_support::TempRoot root_;
  SingleInstanceMutex first_{root_.path()};
  std::atomic<bool> knocked_{false};
  std::atomic<int> result_{-1};
  std::thread newcomer_;
};

TEST_F(SingleInstanceTest, ANewcomerTakesOverOnlyOnceTheInstanceHandingOverHasLetGo) {
  first_.SetKnockHandler([&] { return knocked_ = true; });
  StartNewcomer();
  // The running instance answers the knock, then takes its time to stop.
  const auto until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(5ms);
    }
  };
  until([&] { return knocked_.load(); }, 10s);
  ASSERT_TRUE(knocked_);
  until([] { return false; }, 1500ms);
  EXPECT_EQ(result_, -1) << "the newcomer must wait while the lock is held";
  first_.Release();
  newcomer_.join();
  EXPECT_EQ(result_, 1);
}

TEST_F(SingleInstanceTest, ARunningInstanceThatDoesNotHandOverKeepsTheLock) {
  first_.SetKnockHandler([&] { return !(knocked_ = true); });
  StartNewcomer();
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (result_ == -1 && std::chrono::steady_clock::now() < end)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  newcomer_.join();
  EXPECT_TRUE(knocked_);
  EXPECT_EQ(result_, 0);
}

}  // namespace
}  // namespace shell
