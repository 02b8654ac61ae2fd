// A UI thread driven by hand: the thread that creates it is the UI thread;
// queued sends and posts run when it pumps, and timers fire as its own
// millisecond clock is advanced (Advance) or as real time passes (RunFor).
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/ui_thread.h"

namespace plat {

class ManualUiThread final : public UiThread {
 public:
  ManualUiThread();
  ~ManualUiThread() override;

  bool SetTimer(uint32_t id, std::chrono::milliseconds interval, Task fn) override;
  void KillTimer(uint32_t id) override;
  bool Send(Task fn) override;
  void Post(Task fn) override;
  bool IsUiThread() const override;
  void ProcessPendingEvents() override;
  void BeginShutdown() override;

  // Moves the timer clock on by `ms`, firing every timer that falls due in
  // order, and pumps queued events. UI thread only.
  void Advance(std::chrono::milliseconds ms);
  // Pumps events and fires timers in real time for `duration`, or until
  // `done` returns true. UI thread only.
  void RunFor(std::chrono::milliseconds duration, const std::function<bool()>& done = {});
  // Makes the next SetTimer calls fail (to test callers' failure paths).
  void FailTimers(bool fail) { failTimers_ = fail; }
  bool HasTimer(uint32_t id) const;

 private:
  struct Pending;
  struct Timer {
    std::chrono::milliseconds interval;
    int64_t due;
    Task fn;
  };
  void FireDueTimers();

  const std::thread::id owner_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Pending>> queue_;
  std::map<uint32_t, Timer> timers_;
  int64_t nowMs_ = 0;
  bool shutdown_ = false;
  bool failTimers_ = false;
};

}  // namespace plat
