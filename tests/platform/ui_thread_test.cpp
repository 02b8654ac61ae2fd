#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/manual_ui_thread.h"

using namespace std::chrono_literals;

TEST(ManualUiThread, SendRunsInlineOnTheUiThread) {
  plat::ManualUiThread ui;
  int ran = 0;
  EXPECT_TRUE(ui.Send([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
}

TEST(ManualUiThread, SendFromAWorkerWaitsForThePump) {
  plat::ManualUiThread ui;
  std::atomic<bool> ran{false};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    EXPECT_TRUE(ui.Send([&] {
      EXPECT_TRUE(ui.IsUiThread());
      ran = true;
    }));
    returned = true;
  });
  ui.RunFor(5s, [&] { return returned.load(); });
  worker.join();
  EXPECT_TRUE(ran);
}

TEST(ManualUiThread, ShutdownReleasesWaitingSendsUnrun) {
  plat::ManualUiThread ui;
  std::atomic<int> results{0};
  std::atomic<bool> ran{false};
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i)
    workers.emplace_back([&] {
      if (!ui.Send([&] { ran = true; })) ++results;
    });
  // The UI thread is busy shutting down and never pumps.
  std::this_thread::sleep_for(50ms);
  ui.BeginShutdown();
  for (auto& w : workers) w.join();
  EXPECT_EQ(results, 3);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(ui.Send([&] { ran = true; }));  // inline sends stop too
  EXPECT_FALSE(ran);
}

TEST(ManualUiThread, PostsRunInOrder) {
  plat::ManualUiThread ui;
  std::vector<int> order;
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i) ui.Post([&order, i] { order.push_back(i); });
  });
  worker.join();
  ui.ProcessPendingEvents();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(ManualUiThread, TimersFireAsTimeAdvances) {
  plat::ManualUiThread ui;
  std::vector<std::pair<int, int>> fired;  // (timer, count)
  int a = 0, b = 0;
  ASSERT_TRUE(ui.SetTimer(1, 2000ms, [&] { fired.push_back({1, ++a}); }));
  ASSERT_TRUE(ui.SetTimer(2, 3000ms, [&] { fired.push_back({2, ++b}); }));
  ui.Advance(1999ms);
  EXPECT_TRUE(fired.empty());
  ui.Advance(4001ms);  // t = 6000: timer 1 at 2000, 4000, 6000; timer 2 at 3000, 6000
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(fired[0], std::make_pair(1, 1));
  EXPECT_EQ(fired[1], std::make_pair(2, 1));
  ui.KillTimer(1);
  ui.Advance(10000ms);
  EXPECT_EQ(a, 3);
  ui.FailTimers(true);
  EXPECT_FALSE(ui.SetTimer(3, 10ms, [] {}));
}

// A send bounded by the time the UI thread takes to begin it and to end
// it: run when the UI thread pumps in time (inline on the UI thread
// itself), given up and never run when it does not begin it in time, and
// left running when it does not end it in time.
TEST(SendWithin, RunsWhenTheUiThreadBeginsItInTimeAndNeverAfter) {
  plat::ManualUiThread ui;
  int inline_ = 0;
  EXPECT_EQ(plat::SendWithin(ui, [&] { ++inline_; }, 0ms, 0ms), plat::SendOutcome::Ran);
  EXPECT_EQ(inline_, 1);

  const struct {
    const char* name;
    bool pumps;
    bool outlasts;  // the task runs until the sender has given up waiting
    plat::SendOutcome outcome;
  } cases[] = {
      {"the UI thread pumps", true, false, plat::SendOutcome::Ran},
      {"the UI thread is busy", false, false, plat::SendOutcome::NotBegun},
      {"the task outlasts its bound", true, true, plat::SendOutcome::StillRunning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> ran{0};
    std::atomic<bool> returned{false};
    plat::SendOutcome outcome = plat::SendOutcome::Ran;
    std::thread worker([&] {
      outcome = plat::SendWithin(
          ui,
          [&] {
            EXPECT_TRUE(ui.IsUiThread());
            std::this_thread::sleep_for(50ms);  // begun in time, so waited for to its end
            while (c.outlasts && !returned) std::this_thread::sleep_for(5ms);
            ++ran;
          },
          c.pumps ? 30s : 100ms, c.outlasts ? 200ms : 30s);
      returned = true;
    });
    if (c.pumps) ui.RunFor(30s, [&] { return returned.load() && ran.load() > 0; });
    worker.join();
    ui.ProcessPendingEvents();  // the UI thread comes to it late
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(ran, c.pumps ? 1 : 0);
  }
}
