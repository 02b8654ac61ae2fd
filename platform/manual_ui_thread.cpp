/*
 * Runs tasks and timers on the thread that built the object, and only while that thread pumps.
 * Other threads append to one queue; Send then sleeps on the condition variable until the pump or
 * a shutdown marks its entry finished. Timers follow a simulated clock, which Advance steps and
 * RunFor ties to real time. One mutex guards queue, timers and clock, and it is let go before a
 * task runs, so a task may call back in.
 */
#include "platform/manual_ui_thread.h"

#include <mutex>

namespace plat {
// Held jointly by the queue and, for a send, by the waiting thread, so the flags can still be read
// after the entry has left the queue.
struct ManualUiThread::Pending {
  Task fn;
  bool isSend = false;
  bool finished = false;  // ran, or was released unrun at shutdown
  bool ran = false;
};

ManualUiThread::ManualUiThread() : owner_(std::this_thread::get_id()) {}

ManualUiThread::~ManualUiThread() { BeginShutdown(); }

bool ManualUiThread::SetTimer(uint32_t id, std::chrono::milliseconds interval, Task fn) {
  std::lock_guard guard(lock_);
  if (failTimers_) return false;
  // An id in use is overwritten and its wait restarts: set at clock 100 with interval 30, it is
  // first due at 130.
  timers_[id] = Timer{interval, nowMs_ + interval.count(), std::move(fn)};
  return true;
}

void ManualUiThread::KillTimer(uint32_t id) {
  std::lock_guard guard(lock_);
  timers_.erase(id);
}

bool ManualUiThread::HasTimer(uint32_t id) const {
  std::lock_guard guard(lock_);
  return timers_.count(id) != 0;
}

bool ManualUiThread::IsUiThread() const { return std::this_thread::get_id() == owner_; }

bool ManualUiThread::Send(Task fn) {
  // The UI thread runs its own sends at once; queued, they would wait for a pump that this very
  // thread is holding up.
  if (IsUiThread()) {
    {
      std::lock_guard guard(lock_);
      if (shutdown_) return false;
    }
    fn();
    return true;
  }
  auto pending = std::make_shared<Pending>();
  pending->fn = std::move(fn);
  pending->isSend = true;
  std::unique_lock guard(lock_);
  if (shutdown_) return false;
  queue_.push_back(pending);
  wake_.notify_all();
  wake_.wait(guard, [&] { return pending->finished; });
  return pending->ran;
}

void ManualUiThread::Post(Task fn) {
  auto pending = std::make_shared<Pending>();
  pending->fn = std::move(fn);
  std::lock_guard guard(lock_);
  queue_.push_back(std::move(pending));
  wake_.notify_all();
}

void ManualUiThread::ProcessPendingEvents() {
  for (;;) {
    std::shared_ptr<Pending> next;
    {
      std::lock_guard guard(lock_);
      if (queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
      // After shutdown a queued send is dropped unrun, while a post still runs.
      if (next->isSend && shutdown_) {
        next->finished = true;
        wake_.notify_all();
        continue;
      }
    }
    next->fn();
    std::lock_guard guard(lock_);
    next->ran = true;
    next->finished = true;
    wake_.notify_all();
  }
}

void ManualUiThread::BeginShutdown() {
  std::lock_guard guard(lock_);
  shutdown_ = true;
  for (auto& p : queue_)
    if (p->isSend) p->finished = true;
  wake_.notify_all();
}

void ManualUiThread::FireDueTimers() {
  for (;;) {
    Task fn;
    {
      std::lock_guard guard(lock_);
      auto due = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due <= nowMs_ && (due == timers_.end() || it->second.due < due->second.due)) due = it;
      if (due == timers_.end()) return;
      // Counted from the old due time, not from the clock, so missed rounds are made up: interval
      // 10, due at 10, clock at 35 fires for 10, 20 and 30.
      due->second.due += due->second.interval.count();
      // A copy, so the task may kill or replace its own timer while it runs.
      fn = due->second.fn;
    }
    fn();
    ProcessPendingEvents();
  }
}

void ManualUiThread::Advance(std::chrono::milliseconds ms) {
  ProcessPendingEvents();
  const int64_t target = [&] {
    std::lock_guard guard(lock_);
    return nowMs_ + ms.count();
  }();
  for (;;) {
    {
      std::lock_guard guard(lock_);
      int64_t next = target;
      // Stops at each due time on the way: from 0 to 100 with a timer every 30, the clock halts at
      // 30, 60, 90 and 100.
      for (const auto& [id, t] : timers_) next = std::min(next, std::max(t.due, nowMs_));
      nowMs_ = next;
    }
    FireDueTimers();
    std::lock_guard guard(lock_);
    if (nowMs_ >= target) return;
  }
}

void ManualUiThread::RunFor(std::chrono::milliseconds duration, const std::function<bool()>& done) {
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + duration;
  const int64_t base = [&] {
    std::lock_guard guard(lock_);
    return nowMs_;
  }();
  while (std::chrono::steady_clock::now() < end && !(done && done())) {
    ProcessPendingEvents();
    {
      std::lock_guard guard(lock_);
      nowMs_ = base + std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    }
    FireDueTimers();
    std::unique_lock guard(lock_);
    // Sleeps 10 ms at most, so timers and `done` are looked at even when nothing is queued.
    wake_.wait_for(guard, std::chrono::milliseconds(10), [&] { return !queue_.empty(); });
  }
  ProcessPendingEvents();
}

}  // namespace plat
