/*
 * Turns the bytes counted since a start time into the moment by which the cap would have let them
 * through.
 */
#include "catalogue/speed_pacer.h"

#include <algorithm>

void SpeedPacer::SetCap(int64_t bytesPerSecond) {
  std::lock_guard guard(lock_);
  if (bytesPerSecond == cap_) return;
  cap_ = std::max<int64_t>(bytesPerSecond, 0);
  bytes_ = 0;
}

int64_t SpeedPacer::Cap() const {
  std::lock_guard guard(lock_);
  return cap_;
}

SpeedPacer::Clock::time_point SpeedPacer::Take(int64_t bytes, Clock::time_point now) {
  std::lock_guard guard(lock_);
  if (cap_ <= 0) return now;
  // With a cap of 1000 and 500 bytes counted, this is start_ plus 500000 microseconds, half a
  // second.
  auto due = [this] { return start_ + std::chrono::microseconds(bytes_ * 1000000 / cap_); };
  if (bytes_ == 0 || due() + std::chrono::seconds(1) < now) {
    start_ = now;
    bytes_ = 0;
  }
  bytes_ += bytes;
  return due();
}
