/*
 * Calls the trim function on a background thread, once per period, until Stop sets the flag and
 * wakes it.
 */
#include "working_set.h"

#include <malloc.h>

namespace shell {

TrimWorkingSetThread::TrimWorkingSetThread(std::chrono::milliseconds period, std::function<void()> trim)
    : period_(period), trim_(trim ? std::move(trim) : [] { malloc_trim(0); }), thread_([this] { Run(); }) {}

TrimWorkingSetThread::~TrimWorkingSetThread() { Stop(); }

void TrimWorkingSetThread::Stop() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  // A trim that calls Stop itself must not join its own thread.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TrimWorkingSetThread::Run() {
  std::unique_lock guard(lock_);
  while (!stopping_) {
    // Unlocked while trimming, so Stop can set the flag meanwhile.
    guard.unlock();
    trim_();
    guard.lock();
    wake_.wait_for(guard, period_, [this] { return stopping_; });
  }
}

}  // namespace shell
