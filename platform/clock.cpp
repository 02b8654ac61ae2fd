#include "platform/clock.h"

#include <mutex>
#include <thread>
#include <vector>

namespace plat {
namespace {

// Never destroyed: a worker left to end by itself at exit may still ask the
// time while the statics of the process are being destroyed.
std::mutex& clockLock = *new std::mutex;
std::shared_ptr<Clock>& installed = *new std::shared_ptr<Clock>;
// The clocks SetClock put aside, kept to the end: a thread that took the
// clock just before the change may still be asking it.
std::vector<std::shared_ptr<Clock>>& putAside = *new std::vector<std::shared_ptr<Clock>>;

}  // namespace

int64_t SystemClock::Now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::tm SystemClock::LocalTime(int64_t t) const {
  std::tm out{};
  const std::time_t tt = static_cast<std::time_t>(t);
  localtime_r(&tt, &out);
  return out;
}

long SystemClock::UtcOffset(int64_t t) const { return LocalTime(t).tm_gmtoff; }

void SystemClock::Sleep(std::chrono::milliseconds interval) { std::this_thread::sleep_for(interval); }

int64_t FakeClock::Now() const { return now_.load(); }

std::tm FakeClock::LocalTime(int64_t t) const {
  std::tm out{};
  const std::time_t shifted = static_cast<std::time_t>(t + offset_);
  gmtime_r(&shifted, &out);
  out.tm_gmtoff = offset_;
  return out;
}

void FakeClock::Sleep(std::chrono::milliseconds interval) {
  sleptMs_ += interval.count();
  const int64_t total = pendingMs_ += interval.count();
  if (total >= 1000) {
    now_ += total / 1000;
    pendingMs_ -= (total / 1000) * 1000;
  }
  std::this_thread::yield();
}

void FakeClock::Set(int64_t now) { now_ = now; }
void FakeClock::Advance(int64_t seconds) { now_ += seconds; }
int64_t FakeClock::SleptMs() const { return sleptMs_.load(); }

Clock& CurrentClock() {
  std::lock_guard guard(clockLock);
  if (!installed) installed = std::make_shared<SystemClock>();
  return *installed;
}

void SetClock(std::shared_ptr<Clock> clock) {
  std::lock_guard guard(clockLock);
  if (installed) putAside.push_back(std::move(installed));
  installed = std::move(clock);
}

}  // namespace plat
