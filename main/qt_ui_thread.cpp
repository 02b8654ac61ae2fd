/*
 * Runs work from other threads on the thread that owns the object, by Qt's queued calls. SetTimer,
 * KillTimer and Send act directly when called on that thread and queue otherwise, while Post
 * always queues. The mutex guards the shutdown flag, the send states and the timer generations;
 * the QTimer objects are touched only on the owning thread. Tasks run with the mutex released, so
 * they may call back into this class.
 */
#include "qt_ui_thread.h"

#include <QCoreApplication>
#include <QThread>

namespace shell {

struct QtUiThread::PendingSend {
  enum State { Queued, Running, Done, Released };
  Task fn;
  State state = Queued;
};

QtUiThread::QtUiThread() = default;

QtUiThread::~QtUiThread() { BeginShutdown(); }

bool QtUiThread::IsUiThread() const { return QThread::currentThread() == thread(); }

bool QtUiThread::SetTimer(uint32_t id, std::chrono::milliseconds interval, Task fn) {
  uint64_t generation = 0;
  {
    std::lock_guard guard(lock_);
    // A new number for each set tells apart calls queued for an older timer with the same id. Set
    // from a worker as 1, then killed and set again as 2, the queued start for 1 finds 2 and does
    // nothing.
    generation = nextGeneration_++;
    liveTimers_[id] = generation;
  }
  if (IsUiThread()) {
    StartTimer(id, generation, interval, std::move(fn));
  } else {
    QMetaObject::invokeMethod(
        this, [this, id, generation, interval, fn = std::move(fn)]() mutable { StartTimer(id, generation, interval, std::move(fn)); },
        Qt::QueuedConnection);
  }
  return true;
}

void QtUiThread::StartTimer(uint32_t id, uint64_t generation, std::chrono::milliseconds interval, Task fn) {
  {
    std::lock_guard guard(lock_);
    const auto live = liveTimers_.find(id);
    if (live == liveTimers_.end() || live->second != generation) return;  // replaced or killed meanwhile
  }
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(static_cast<int>(interval.count()));
  QObject::connect(timer.get(), &QTimer::timeout, this, [this, id, generation, fn = std::move(fn)] {
    {
      std::lock_guard guard(lock_);
      const auto live = liveTimers_.find(id);
      if (live == liveTimers_.end() || live->second != generation) return;
    }
    fn();
  });
  timer->start();
  timers_[id] = std::move(timer);
}

void QtUiThread::KillTimer(uint32_t id) {
  uint64_t generation = 0;
  {
    std::lock_guard guard(lock_);
    const auto live = liveTimers_.find(id);
    if (live == liveTimers_.end()) return;
    generation = live->second;
    liveTimers_.erase(live);
  }
  if (IsUiThread()) StopTimer(id, generation);
  else QMetaObject::invokeMethod(this, [this, id, generation] { StopTimer(id, generation); }, Qt::QueuedConnection);
}

void QtUiThread::StopTimer(uint32_t id, uint64_t generation) {
  {
    std::lock_guard guard(lock_);
    const auto live = liveTimers_.find(id);
    // KillTimer has already erased its own entry, so an entry found here belongs to a later set,
    // whose timer must keep running.
    if (live != liveTimers_.end() && live->second != generation) return;  // set again since
  }
  // A timer whose tick is running is deleted once the tick has returned.
  if (auto it = timers_.find(id); it != timers_.end()) {
    it->second->stop();
    it->second.release()->deleteLater();
    timers_.erase(it);
  }
}

bool QtUiThread::Send(Task fn) {
  if (IsUiThread()) {
    {
      std::lock_guard guard(lock_);
      if (shutdown_) return false;
    }
    fn();
    return true;
  }
  auto pending = std::make_shared<PendingSend>();
  pending->fn = std::move(fn);
  std::unique_lock guard(lock_);
  if (shutdown_) return false;
  // The lock is held from the shutdown check until the wait, so BeginShutdown cannot slip in
  // between, and RunSend cannot start the task before the wait has released it. The shared pointer
  // keeps the record alive for the queued call even after a released sender has returned.
  QMetaObject::invokeMethod(this, [this, pending] { RunSend(*pending); }, Qt::QueuedConnection);
  // Shutdown releases a send that has not started; one that runs is awaited,
  // since its task may use the sender's objects.
  sendDone_.wait(guard, [&] {
    return pending->state == PendingSend::Done || (shutdown_ && pending->state == PendingSend::Queued);
  });
  if (pending->state == PendingSend::Done) return true;
  pending->state = PendingSend::Released;
  return false;
}

void QtUiThread::RunSend(PendingSend& pending) {
  {
    std::lock_guard guard(lock_);
    if (pending.state != PendingSend::Queued) return;
    pending.state = PendingSend::Running;
  }
  pending.fn();
  std::lock_guard guard(lock_);
  pending.state = PendingSend::Done;
  sendDone_.notify_all();
}

void QtUiThread::Post(Task fn) { QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection); }

// Delivers only the calls queued to this object, such as posts, sends and timer starts; timer
// ticks and user input are left to the event loop.
void QtUiThread::ProcessPendingEvents() { QCoreApplication::sendPostedEvents(this, QEvent::MetaCall); }

void QtUiThread::BeginShutdown() {
  std::lock_guard guard(lock_);
  shutdown_ = true;
  sendDone_.notify_all();
}

}  // namespace shell
