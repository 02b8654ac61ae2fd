/*
 * Lets a thread run a task on the UI thread with separate limits on the wait for its start and for
 * its end, through a small shared state that both sides change under one lock.
 */
#include "platform/ui_thread.h"

#include <condition_variable>
#include <mutex>

namespace plat {

SendOutcome SendWithin(UiThread& ui, UiThread::Task fn, std::chrono::milliseconds startWithin,
                       std::chrono::milliseconds finishWithin) {
  if (ui.IsUiThread()) {
    fn();
    return SendOutcome::Ran;
  }
  struct Handoff {
    enum State { Queued, Running, Done, GivenUp };
    std::mutex lock;
    std::condition_variable changed;
    State state = Queued;
    UiThread::Task fn;
  };
  // Shared ownership keeps this alive for a queued task that outlasts the caller's wait.
  auto handoff = std::make_shared<Handoff>();
  handoff->fn = std::move(fn);
  ui.Post([handoff] {
    {
      std::lock_guard guard(handoff->lock);
      if (handoff->state != Handoff::Queued) return;
      handoff->state = Handoff::Running;
    }
    handoff->changed.notify_all();
    // Runs without the lock, so the waiting thread can time out meanwhile.
    handoff->fn();
    std::lock_guard guard(handoff->lock);
    handoff->state = Handoff::Done;
    handoff->changed.notify_all();
  });
  std::unique_lock guard(handoff->lock);
  if (!handoff->changed.wait_for(guard, startWithin, [&] { return handoff->state != Handoff::Queued; })) {
    // Set under the lock, so the queued task sees it when its turn comes and skips fn.
    handoff->state = Handoff::GivenUp;
    return SendOutcome::NotBegun;
  }
  const bool done = handoff->changed.wait_for(guard, finishWithin, [&] { return handoff->state == Handoff::Done; });
  return done ? SendOutcome::Ran : SendOutcome::StillRunning;
}

}  // namespace plat
