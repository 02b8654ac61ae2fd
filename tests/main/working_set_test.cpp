// The working-set trimmer: trims at once and on every period, and the Exit's
// stop ends and joins its thread at once, however long the period.
#include "working_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace shell {
namespace {

using namespace std::chrono_literals;

TEST(TrimWorkingSetThread, TrimsAtOnceAndOnEveryPeriodUntilStopped) {
  std::atomic<int> trims{0};
  TrimWorkingSetThread trimmer(5ms, [&] { ++trims; });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (trims < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  trimmer.Stop();
  const int stoppedAt = trims;
  EXPECT_GE(stoppedAt, 4);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(trims, stoppedAt) << "a trim after the stop";
  trimmer.Stop();  // a second stop does nothing
}

// A stop that waited for the period would hang here for an hour.
TEST(TrimWorkingSetThread, StopDoesNotWaitForThePeriod) {
  std::atomic<int> trims{0};
  {
    TrimWorkingSetThread trimmer(std::chrono::hours(1), [&] { ++trims; });
    while (trims == 0) std::this_thread::sleep_for(1ms);
  }  // destruction stops and joins
  EXPECT_EQ(trims, 1);
}

}  // namespace
}  // namespace shell
