#include "platform/ui_thread.h"

#include <condition_variable>
#include <mutex>

namespace plat {

bool SendWithin(UiThread& ui, UiThread::Task fn, std::chrono::milliseconds startWithin) {
  if (ui.IsUiThread()) {
    fn();
    return true;
  }
  struct Handoff {
    enum State { Queued, Running, Done, GivenUp };
    std::mutex lock;
    std::condition_variable changed;
    State state = Queued;
    UiThread::Task fn;
  };
  auto handoff = std::make_shared<Handoff>();
  handoff->fn = std::move(fn);
  ui.Post([handoff] {
    {
      std::lock_guard guard(handoff->lock);
      if (handoff->state != Handoff::Queued) return;
      handoff->state = Handoff::Running;
    }
    handoff->changed.notify_all();
    handoff->fn();
    std::lock_guard guard(handoff->lock);
    handoff->state = Handoff::Done;
    handoff->changed.notify_all();
  });
  std::unique_lock guard(handoff->lock);
  if (!handoff->changed.wait_for(guard, startWithin, [&] { return handoff->state != Handoff::Queued; })) {
    handoff->state = Handoff::GivenUp;
    return false;
  }
  // Begun: waited for, since it may use the caller's objects.
  handoff->changed.wait(guard, [&] { return handoff->state == Handoff::Done; });
  return true;
}

}  // namespace plat
