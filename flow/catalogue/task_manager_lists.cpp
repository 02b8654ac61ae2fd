// Lists 0 to 2, queues 3 and 4 and the pending rescan of the task manager:
// adding, snapshots, taking out, and the handles handed out for listed
// tasks. Each list and queue has its own lock, held only while its
// container is read or changed; no task is started or destroyed under it.
#include <algorithm>
#include <initializer_list>

#include "catalogue/task_manager_shared.h"

// ---- handles ----

TaskPtr TaskRefData::task() const {
  std::lock_guard guard(lock_);
  return task_;
}

int TaskRefData::list() const {
  std::lock_guard guard(lock_);
  return list_;
}

// TakeOut calls this as a task leaves its list, so handles still held elsewhere answer null and -1
// from then on.
void TaskRefData::Clear() {
  std::lock_guard guard(lock_);
  task_.reset();
  list_ = -1;
}

void TaskManager::Shared::Append(int list, const TaskPtr& task) {
  {
    std::lock_guard guard(listLocks[list]);
    // A task already in this list ends the call here, with no second entry, no number used and no
    // wake.
    if (!members[list].insert(task.get()).second) return;
    lists[list].push_back(Entry{task, TaskRef(new TaskRefData(task, list, ++addCount))});
  }
  // Listening starts once the list lock is released. The post task is listened to as well, since
  // its state changes must also wake the threads.
  Listen(task);
  if (TaskPtr post = task->getPostTask()) Listen(post);
  Wake();
}

std::vector<TaskPtr> TaskManager::Shared::Tasks(int list) const {
  // The copy lets a pass start tasks, or take them out of this very list, while it goes over the
  // result.
  std::lock_guard guard(listLocks[list]);
  std::vector<TaskPtr> tasks;
  for (const Entry& e : lists[list]) tasks.push_back(e.task);
  return tasks;
}

std::vector<TaskRef> TaskManager::Shared::Listed() const {
  std::vector<TaskRef> refs;
  for (int list = 0; list < 3; ++list) {
    std::lock_guard guard(listLocks[list]);
    for (const Entry& e : lists[list]) refs.push_back(e.ref);
  }
  return refs;
}

std::vector<TaskPtr> TaskManager::Shared::TakeOut(const std::function<bool(const vexilTask&)>& which) {
  std::vector<TaskPtr> taken;
  for (int list = 0; list < 3; ++list) {
    std::lock_guard guard(listLocks[list]);
    auto& entries = lists[list];
    for (auto it = entries.begin(); it != entries.end();) {
      // The predicate runs under the list lock, so it must not call anything that takes that lock
      // again.
      if (!which(*it->task)) {
        ++it;
        continue;
      }
      taken.push_back(it->task);
      members[list].erase(it->task.get());
      it->ref->Clear();
      it = entries.erase(it);
    }
  }
  for (const TaskPtr& task : taken)
    if (TaskPtr post = task->getPostTask()) Purge(post);
  return taken;
}

void TaskManager::Shared::Enqueue(List queue, const TaskPtr& task) {
  {
    std::lock_guard guard(listLocks[queue]);
    // Locks are indexed by the queue's number, containers from zero: queue 4 uses listLocks[4] but
    // queues[1].
    queues[queue - SilentInstallQueue].push_back(task);
  }
  Wake();
}

TaskPtr TaskManager::Shared::Front(List queue) const {
  std::lock_guard guard(listLocks[queue]);
  const auto& tasks = queues[queue - SilentInstallQueue];
  // The head stays queued until PopFront; null means empty and ends the scheduler's loop.
  return tasks.empty() ? nullptr : tasks.front();
}

void TaskManager::Shared::PopFront(List queue, const TaskPtr& head) {
  std::lock_guard guard(listLocks[queue]);
  auto& tasks = queues[queue - SilentInstallQueue];
  // Purge may have removed the head while it was being started. The front is then another task,
  // not yet started, and popping it would lose it.
  if (!tasks.empty() && tasks.front() == head) tasks.pop_front();
}

void TaskManager::Shared::Purge(const TaskPtr& task) {
  for (List queue : {SilentInstallQueue, InstallQueue}) {
    std::lock_guard guard(listLocks[queue]);
    auto& tasks = queues[queue - SilentInstallQueue];
    tasks.erase(std::remove(tasks.begin(), tasks.end(), task), tasks.end());
  }
}

std::vector<std::pair<TaskPtr, TaskState>> TaskManager::Shared::ListedStates() const {
  std::vector<std::pair<TaskPtr, TaskState>> states;
  for (const TaskRef& ref : Listed()) {
    const TaskPtr task = ref->task();
    // The handle may have been cleared since Listed copied it.
    if (!task) continue;
    states.emplace_back(task, task->getState());
    if (TaskPtr post = task->getPostTask()) states.emplace_back(post, post->getState());
  }
  return states;
}

bool TaskManager::Shared::HasUnfinishedDownload() const {
  for (const TaskPtr& task : Tasks(InstallAfterDownloadList)) {
    const TaskState state = task->getState();
    // Any other state counts as unfinished, even TaskPendingPostProcess, whose install is still to
    // be queued.
    if (state != TaskInPostProcess && state != TaskComplete) return true;
  }
  return false;
}

TaskPtr TaskManager::Shared::Scan() const {
  std::lock_guard guard(scanLock);
  return pendingScan;
}
