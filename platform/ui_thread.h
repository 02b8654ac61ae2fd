// The main window's message queue as the flow library sees it: timers that
// fire on the UI thread, synchronous sends and asynchronous posts onto it.
// The program implements it on Qt's event loop; tests use ManualUiThread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace plat {

class UiThread {
 public:
  using Task = std::function<void()>;
  virtual ~UiThread() = default;

  // Starts or replaces the timer `id`; `fn` runs on the UI thread every
  // interval. False when the timer cannot be created.
  virtual bool SetTimer(uint32_t id, std::chrono::milliseconds interval, Task fn) = 0;
  virtual void KillTimer(uint32_t id) = 0;
  // Runs `fn` on the UI thread and waits for it (SendMessage). Runs inline
  // when called on the UI thread. Once shutdown has begun it returns without
  // running, so no worker can deadlock an exit. True when `fn` ran.
  virtual bool Send(Task fn) = 0;
  // Queues `fn` to run on the UI thread in order (PostMessage).
  virtual void Post(Task fn) = 0;
  virtual bool IsUiThread() const = 0;
  // Runs what is queued for the UI thread now (sends and posts, not timers).
  virtual void ProcessPendingEvents() = 0;
  // From now on Send returns without running; sends already waiting are
  // released unrun.
  virtual void BeginShutdown() = 0;
};

// Runs `fn` on the UI thread and waits for it, as Send does, within bounds:
// when the UI thread has not begun it within `startWithin` (it is busy, or
// waits itself: an end that came from another thread while the UI thread
// ends too) `fn` never runs (NotBegun); once begun, it is waited for up to
// `finishWithin` (StillRunning after that: `fn` goes on running, so what it
// uses must outlive it). Runs inline on the UI thread (Ran).
enum class SendOutcome { Ran, NotBegun, StillRunning };
SendOutcome SendWithin(UiThread& ui, UiThread::Task fn, std::chrono::milliseconds startWithin,
                       std::chrono::milliseconds finishWithin);

}  // namespace plat
