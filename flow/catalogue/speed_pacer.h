// The speed cap of all downloads together: one bucket that every running
// transfer draws its bytes from, so their sum holds at the cap whatever
// their number. A bucket left behind by more than a second (no transfer, or
// slower ones) starts afresh, so no credit is saved up for a burst.
//
// Threads: shared by the transfer threads and the thread that sets the cap;
// one lock guards the bucket, and no call waits: Take says when to go on.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

class SpeedPacer {
 public:
  using Clock = std::chrono::steady_clock;
  // Bytes per second; 0 = no cap. A new cap starts the bucket afresh.
  void SetCap(int64_t bytesPerSecond);
  int64_t Cap() const;
  // Counts bytes a transfer passed on at `now`; returns when it may go on,
  // so that every byte counted fits in the cap.
  Clock::time_point Take(int64_t bytes, Clock::time_point now);

 private:
  mutable std::mutex lock_;
  int64_t cap_ = 0;
  Clock::time_point start_{};
  int64_t bytes_ = 0;
};
