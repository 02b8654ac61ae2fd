// The flow library's task requests that talk to the catalogue service
// (StartUpdate, StartUninstall, ScheduleTaskList). They wait on the network,
// so the main thread never makes them: they run on one worker, in the order
// asked, and each result comes back to the main thread.
//
// Threads: ask on the main thread. Stop (the program's exit, before the
// service core stops) drops what has not started, waits for the request in
// progress (bounded by the HTTP time-outs) and joins the worker; requests
// asked after it are dropped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/facade_callbacks.h"
#include "platform/ui_thread.h"

namespace page {

class TaskRequests {
 public:
  virtual ~TaskRequests() = default;
  virtual void StartUpdate(int32_t sequenceId, JobsType jobs) = 0;
  virtual void StartUninstall(int32_t entry, int32_t sequenceId) = 0;
  virtual void ScheduleTaskList() = 0;
  virtual void Stop() = 0;
};

// The requests on the tasks facade, on a worker of their own. A failed
// request is logged on the main thread (the task notices carry what the page
// sees).
class WorkerTaskRequests final : public TaskRequests {
 public:
  explicit WorkerTaskRequests(plat::UiThread& ui);
  ~WorkerTaskRequests() override;

  void StartUpdate(int32_t sequenceId, JobsType jobs) override;
  void StartUninstall(int32_t entry, int32_t sequenceId) override;
  void ScheduleTaskList() override;
  void Stop() override;

 private:
  // `call` runs on the worker; `report` gets its result on the main thread.
  void Ask(std::function<int()> call, std::function<void(int)> report);
  void Run();

  plat::UiThread& ui_;
  std::mutex lock_;  // guards what follows
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace page
