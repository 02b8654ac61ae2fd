// The clock of the machine: wall time in seconds since 1970, local time, and
// sleeping. Injectable so that ticks, schedules and polls run in tests at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <atomic>
#include <memory>

namespace plat {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1970 (UTC).
  virtual int64_t Now() const = 0;
  // The local calendar time of `t`.
  virtual std::tm LocalTime(int64_t t) const = 0;
  // Offset of local time from UTC at `t`, in seconds east.
  virtual long UtcOffset(int64_t t) const = 0;
  // Sleeps for the interval (a fake clock advances instead).
  virtual void Sleep(std::chrono::milliseconds interval) = 0;
};

class SystemClock final : public Clock {
 public:
  int64_t Now() const override;
  std::tm LocalTime(int64_t t) const override;
  long UtcOffset(int64_t t) const override;
  void Sleep(std::chrono::milliseconds interval) override;
};

// A clock that only moves when told to (or when slept on), with a fixed
// offset from UTC for local time.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(int64_t now, long utcOffsetSeconds = 0) : now_(now), offset_(utcOffsetSeconds) {}
  int64_t Now() const override;
  std::tm LocalTime(int64_t t) const override;
  long UtcOffset(int64_t) const override { return offset_; }
  void Sleep(std::chrono::milliseconds interval) override;
  void Set(int64_t now);
  void Advance(int64_t seconds);
  // Milliseconds slept in total, for tests that check waits.
  int64_t SleptMs() const;

 private:
  mutable std::atomic<int64_t> now_;
  std::atomic<int64_t> sleptMs_{0};
  std::atomic<int64_t> pendingMs_{0};
  long offset_;
};

Clock& CurrentClock();
// Installs a clock (tests); nullptr restores the system clock. The clock it
// replaces lives on to the end of the process, for threads still asking it.
void SetClock(std::shared_ptr<Clock> clock);

}  // namespace plat
