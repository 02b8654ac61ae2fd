/*
 * Drives a QtUiThread inside a live QCoreApplication: worker threads post, send and set timers,
 * while the test's main thread plays the UI thread and runs their work when it pumps events.
 * Results cross threads through atomics, or through plain objects read after a join. A worker
 * blocked in a send must be released by pumping or by a shutdown before it is joined, since a join
 * alone would stop the very loop it waits for.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <thread>

#include "qt_ui_thread.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

class QtUiThreadTest : public ::testing::Test {
 protected:
  // Runs the event loop until `done` or the bound.
  static bool PumpUntil(const std::function<bool()>& done, int boundMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > boundMs) return false;
      // The 10 ms cap keeps a steady stream of events from holding back the next check of the
      // condition and the bound.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }

  // QCoreApplication keeps references to argc and argv, so they are members declared ahead of it.
  // ui_ comes last: it is built with the application in place and destroyed before it.
  int argc_ = 1;
  char name_[8] = "test";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_{argc_, argv_};
  QtUiThread ui_;
};

TEST_F(QtUiThreadTest, PostsFromManyThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 3;
  constexpr int kPosts = 1000;
  // Only the posted tasks write here, one after another on a single thread, so the lists need no
  // lock.
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> total{0};
  std::atomic<bool> offUiThread{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i)
        ui_.Post([&, t, i] {
          if (!ui_.IsUiThread()) offUiThread = true;
          seen[static_cast<size_t>(t)].push_back(i);
          ++total;
        });
    });
  }
  // Post does not wait, so the workers can end before anything is pumped; the 3 * 1000 tasks then
  // run in the pump below.
  for (auto& worker : workers) worker.join();
  ASSERT_TRUE(PumpUntil([&] { return total == kThreads * kPosts; }));
  EXPECT_FALSE(offUiThread);
  for (const auto& list : seen) {
    ASSERT_EQ(list.size(), static_cast<size_t>(kPosts));
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(list[static_cast<size_t>(i)], i);
  }
}

TEST_F(QtUiThreadTest, SendRunsOnTheUiThreadAndWaits) {
  bool inline_ = false;
  // Nothing pumps here, so a send from the UI thread itself has to run its task in place or it
  // would wait for ever.
  EXPECT_TRUE(ui_.Send([&] { inline_ = ui_.IsUiThread(); }));
  EXPECT_TRUE(inline_);

  std::atomic<bool> ran{false};
  std::atomic<bool> returned{false};
  bool result = false;
  int value = 0;
  std::thread worker([&] {
    result = ui_.Send([&] {
      value = 42;  // the sender's own object, in use while it waits
      ran = ui_.IsUiThread();
    });
    returned = true;
  });
  // Waiting for `returned` and not for `ran` shows that the sender was let go, so the join cannot
  // hang. The join also makes the plain `result` and `value` readable here.
  ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_TRUE(ran);
  EXPECT_EQ(value, 42);
}

TEST_F(QtUiThreadTest, ShutdownReleasesAWaitingSenderUnrun) {
  std::atomic<bool> ran{false};
  std::atomic<int> result{-1};
  std::thread worker([&] { result = ui_.Send([&] { ran = true; }) ? 1 : 0; });
  std::this_thread::sleep_for(50ms);  // the main thread does not pump: the send waits
  ui_.BeginShutdown();
  worker.join();  // returns without the main thread ever running it
  EXPECT_EQ(result, 0);
  // A task still left in the queue would run now.
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(ui_.Send([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST_F(QtUiThreadTest, TimersFireOnTheUiThreadUntilKilledFromAnyThread) {
  std::atomic<int> ticks{0};
  std::atomic<bool> offUiThread{false};
  std::thread setter([&] {
    EXPECT_TRUE(ui_.SetTimer(7, 5ms, [&] {
      if (!ui_.IsUiThread()) offUiThread = true;
      ++ticks;
    }));
  });
  setter.join();
  ASSERT_TRUE(PumpUntil([&] { return ticks >= 3; }));
  EXPECT_FALSE(offUiThread);
  std::thread killer([&] { ui_.KillTimer(7); });
  killer.join();
  // Read once KillTimer has returned on the other thread; the 100 ms that follow would hold about
  // twenty periods of 5 ms.
  const int atKill = ticks;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(ticks, atKill);
}

TEST_F(QtUiThreadTest, SettingATimerAgainReplacesIt) {
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  ui_.SetTimer(1, 5ms, [&] { ++first; });
  // Both calls come before any pumping, so a tick of `first` would mean that the replaced timer
  // was still alive.
  ui_.SetTimer(1, 5ms, [&] { ++second; });
  ASSERT_TRUE(PumpUntil([&] { return second >= 3; }));
  EXPECT_EQ(first, 0);
  ui_.KillTimer(1);
}

}  // namespace
}  // namespace shell
