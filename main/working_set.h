// The working-set trimmer: gives the heap's unused memory back to the system
// (malloc_trim) every 5 seconds, whether the window is shown or not, on a
// thread of its own from construction until Stop (the Exit) or destruction,
// which wake and join it at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace shell {

class TrimWorkingSetThread {
 public:
  static constexpr std::chrono::milliseconds kPeriod{5000};

  // `trim` runs first at once, then after each period; the host's heap trim
  // when empty.
  explicit TrimWorkingSetThread(std::chrono::milliseconds period = kPeriod, std::function<void()> trim = {});
  ~TrimWorkingSetThread();
  TrimWorkingSetThread(const TrimWorkingSetThread&) = delete;
  TrimWorkingSetThread& operator=(const TrimWorkingSetThread&) = delete;

  // Any thread; the first call ends and joins the thread.
  void Stop();

 private:
  void Run();

  const std::chrono::milliseconds period_;
  const std::function<void()> trim_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by lock_
  std::thread thread_;     // last: it uses the members above
};

}  // namespace shell
