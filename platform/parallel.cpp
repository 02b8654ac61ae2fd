/*
 * Spreads indexed work over short-lived threads that draw from one shared counter, and runs a
 * single task beside its caller. Both fall back to the calling thread when no new one can be made.
 */
#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plat {

size_t UsefulThreads() {
  // hardware_concurrency may report 0 when it cannot tell; the clamp lifts that to 1.
  constexpr size_t kMost = 4;
  // The system's count is read from a file: once per process.
  static const size_t useful = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMost);
  return useful;
}

void ForEachIndex(size_t count, size_t threads, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  std::mutex failedMutex;
  std::exception_ptr failed;
  const auto run = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      try {
        work(i);
      } catch (...) {
        next.store(count, std::memory_order_relaxed);  // nothing further begins
        std::lock_guard guard(failedMutex);
        if (!failed) failed = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  // The caller is one of the workers: 4 threads for 3 indices make 2 helpers.
  const size_t extra = std::min(threads, count) > 1 ? std::min(threads, count) - 1 : 0;
  helpers.reserve(extra);
  try {
    for (size_t t = 0; t < extra; ++t) helpers.emplace_back(run);
  } catch (const std::system_error&) {
    // No thread to be had: the threads made so far and this one do it all.
  }
  run();
  for (std::thread& helper : helpers) helper.join();
  if (failed) std::rethrow_exception(failed);
}

WorkAside::WorkAside(std::function<void()> work) {
  if (!work) return;
  // Shared, so the handler below still has the task to run when the thread cannot be made.
  auto task = std::make_shared<std::packaged_task<void()>>(std::move(work));
  done_ = task->get_future();
  try {
    thread_ = std::thread([task] { (*task)(); });
  } catch (const std::system_error&) {
    (*task)();
  }
}

WorkAside::~WorkAside() {
  if (thread_.joinable()) thread_.join();
}

void WorkAside::Wait() {
  if (thread_.joinable()) thread_.join();
  // get() empties the future, so a second Wait throws nothing.
  if (done_.valid()) done_.get();
}

}  // namespace plat
