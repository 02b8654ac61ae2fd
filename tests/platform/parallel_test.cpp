#include "platform/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(ForEachIndex, RunsEveryIndexOnceForAnyThreadCount) {
  for (const size_t threads : {0, 1, 2, 4, 64}) {
    for (const size_t count : {0, 1, 3, 1000}) {
      std::vector<std::atomic<int>> runs(count);
      plat::ForEachIndex(count, threads, [&](size_t i) { ++runs[i]; });
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << threads << " threads, index " << i;
    }
  }
}

TEST(ForEachIndex, OneThreadIsTheCaller) {
  const auto caller = std::this_thread::get_id();
  std::set<std::thread::id> seen;
  plat::ForEachIndex(10, 1, [&](size_t) { seen.insert(std::this_thread::get_id()); });
  EXPECT_EQ(seen, std::set<std::thread::id>{caller});
}

TEST(ForEachIndex, AThrowStopsWhatHasNotBegunAndIsRethrownAfterAll) {
  std::atomic<size_t> ran{0};
  std::atomic<int> running{0};
  // The indices after the damaged one wait until its throw is on its way
  // out: a process's first throw can take a while to find its handler, and
  // the other threads would run every index meanwhile.
  std::atomic<bool> thrown{false};
  struct SaysThrown {
    std::atomic<bool>& thrown;
    ~SaysThrown() {
      thrown = true;
      thrown.notify_all();
    }
  };
  EXPECT_THROW(plat::ForEachIndex(100000, 4,
                                  [&](size_t i) {
                                    ++running;
                                    ++ran;
                                    if (i == 10) {
                                      --running;
                                      SaysThrown unwinding{thrown};
                                      throw std::runtime_error("record 10 is damaged");
                                    }
                                    if (i > 10) thrown.wait(false);
                                    --running;
                                  }),
               std::runtime_error);
  // Every call had returned by then, and most indices never began.
  EXPECT_EQ(running.load(), 0);
  EXPECT_LT(ran.load(), 100000u);
}

// The work runs on another thread while the caller goes on; Wait() gives
// what it threw, once, and the end of the object waits for the work too.
TEST(WorkAside, RunsBesideTheCallerAndWaitGivesWhatItThrew) {
  std::mutex mutex;
  std::condition_variable callerWent;
  bool went = false;
  std::thread::id ranOn;
  plat::WorkAside aside([&] {
    std::unique_lock lock(mutex);
    callerWent.wait(lock, [&] { return went; });  // only once the caller went on
    ranOn = std::this_thread::get_id();
    throw std::runtime_error("disk gone");
  });
  {
    std::lock_guard guard(mutex);
    went = true;
  }
  callerWent.notify_all();
  EXPECT_THROW(aside.Wait(), std::runtime_error);
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_NO_THROW(aside.Wait());  // given once

  std::atomic<bool> done{false};
  {
    plat::WorkAside dropped([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done = true;
      throw std::runtime_error("dropped with the object");
    });
    plat::WorkAside moved(std::move(dropped));
  }
  EXPECT_TRUE(done);
  plat::WorkAside none;
  EXPECT_NO_THROW(none.Wait());
}

}  // namespace
