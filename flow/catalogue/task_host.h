// What the tasks, the tasks facade and the last list need of the service
// core, and nothing more: its lock with the product list and the watch list
// it guards, the downloader, the CA client, the task manager, the self-update
// flag, and two calls to the scan (the scheduled scan comes soon; wait for a
// running scan to end). The core implements it. It hands a TaskHostLink to
// its task manager when it creates it, whose creator table gives the link to
// every task it makes, and itself to the two facades from its creation to
// its end.
//
// Threads: the link is read from any thread. The core cuts it before it goes,
// so that a task thread left running at the final stop finds no host and does
// nothing. The product list and the watch list are read and changed only
// while holding `mutex()`.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

class Caapi;
class downloadMgr;
class ProductList;
class WatchList;
class WinTaskManager;

class TaskHost {
 public:
  // The core's lock: guards the product list and the watch list.
  virtual std::recursive_mutex& mutex() = 0;
  // Each may be null (before the core runs, or after its stop).
  virtual ProductList* GetProductList() const = 0;
  virtual WatchList* GetWatchList() const = 0;
  virtual downloadMgr* GetDownloader() const = 0;
  virtual Caapi* GetCaapi() const = 0;
  virtual WinTaskManager* GetTaskManager() const = 0;
  // The program's own update runs (or has ended).
  virtual void SetSelfUpdateRunning(bool value) = 0;
  // The scheduled scan is due soon (a rescan task's start).
  virtual void ScheduleScanSoon() = 0;
  // Waits for a running scan to end (a rescan task's stop).
  virtual void WaitForScanThread() = 0;

 protected:
  ~TaskHost() = default;
};

// The shared way to the host; null once the host has cut it.
class TaskHostLink {
 public:
  explicit TaskHostLink(TaskHost* host) : host_(host) {}
  TaskHost* get() const { return host_.load(); }
  void Cut() { host_.store(nullptr); }

 private:
  std::atomic<TaskHost*> host_;
};
using TaskHostRef = std::shared_ptr<TaskHostLink>;

// The host behind the link; null for no link.
inline TaskHost* HostOf(const TaskHostRef& link) { return link ? link->get() : nullptr; }
