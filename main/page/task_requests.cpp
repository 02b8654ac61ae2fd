/*
 * Runs the catalogue requests one at a time off the UI thread and brings their results back to it.
 * A request enters through Ask, which queues it with its report; Run takes it on the worker, makes
 * the call and posts the report to the UI thread. The queue and the stop flag are shared under one
 * lock, and Stop ends the worker.
 */
#include "page/task_requests.h"

#include <cassert>

#include "catalogue/tasks_facade.h"
#include "page/business_flow.h"

namespace page {
namespace {

std::function<void(int)> logFailure(std::string what) {
  return [what = std::move(what)](int result) {
    if (result != TasksFacade::kOk) ReportLine("BusinessFlowHandler: " + what + " failed with " + std::to_string(result));
  };
}

}  // namespace

// worker_ is the last member, so the lock, the queue and the flag exist before Run starts to use
// them.
WorkerTaskRequests::WorkerTaskRequests(plat::UiThread& ui) : ui_(ui), worker_([this] { Run(); }) {}

WorkerTaskRequests::~WorkerTaskRequests() { Stop(); }

void WorkerTaskRequests::StartUpdate(int32_t sequenceId, JobsType jobs) {
  Ask([sequenceId, jobs] { return TasksFacade::GetInstance()->StartUpdate(sequenceId, jobs); },
      logFailure("StartUpdate(" + std::to_string(sequenceId) + ", " + std::to_string(jobs) + ")"));
}

void WorkerTaskRequests::StartUninstall(int32_t entry, int32_t sequenceId) {
  Ask([entry, sequenceId] { return TasksFacade::GetInstance()->StartUninstall(entry, sequenceId); },
      logFailure("StartUninstall(" + std::to_string(entry) + ", " + std::to_string(sequenceId) + ")"));
}

void WorkerTaskRequests::ScheduleTaskList() {
  Ask([] { return TasksFacade::GetInstance()->ScheduleTaskList() ? TasksFacade::kOk : TasksFacade::kNoTaskList; },
      logFailure("ScheduleTaskList"));
}

void WorkerTaskRequests::Ask(std::function<int()> call, std::function<void(int)> report) {
  assert(ui_.IsUiThread() && "called on the UI thread");
  std::lock_guard guard(lock_);
  if (stopping_) return;
  queue_.push_back([this, call = std::move(call), report = std::move(report)]() mutable {
    const int result = call();
    ui_.Post([report = std::move(report), result] { report(result); });
  });
  wake_.notify_one();
}

void WorkerTaskRequests::Stop() {
  {
    // Run needs this lock to see the flag, so it is released before the join.
    std::lock_guard guard(lock_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_one();
  if (worker_.joinable()) worker_.join();
}

void WorkerTaskRequests::Run() {
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    // Called without the lock, so Ask does not wait while a request is on the network.
    next();
  }
}

}  // namespace page
