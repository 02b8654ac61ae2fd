// Work split over a few threads for a moment, such as the listing of many
// folders at once. The threads live only for the call; the caller's thread
// works beside them. Or work run beside the caller while it goes on.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <thread>

namespace plat {

// The threads worth asking for at most: the machine's cores, at most four
// (past that, the work waits on memory and the kernel, not on cores).
size_t UsefulThreads();

// Runs work(i) for every i in [0, count), on the calling thread and up to
// `threads - 1` more, each thread taking the next index as it finishes one,
// so that indices start in rising order. Returns once every call has
// returned. When a call throws, the indices not begun yet are not run and
// the first exception is rethrown once all threads have ended.
void ForEachIndex(size_t count, size_t threads, const std::function<void(size_t)>& work);

// Work run on a thread of its own while the caller goes on (on the
// caller's, at once, when no thread can be had).
class WorkAside {
 public:
  WorkAside() = default;  // no work
  explicit WorkAside(std::function<void()> work);
  WorkAside(WorkAside&&) = default;
  WorkAside& operator=(WorkAside&&) = delete;
  // Waits until the work is over; what it threw is dropped.
  ~WorkAside();
  // Waits until the work is over, and throws what it threw (once).
  void Wait();

 private:
  std::thread thread_;
  std::future<void> done_;
};

}  // namespace plat
