// The scan manager runs one scan of the installed software at a time on a
// low-priority worker thread of its own: it refreshes the inventory (the
// watch list), uploads it to the CA server, waits until the catalogue
// service has processed it, fetches the out-of-date report, makes it the
// current product list when it changed, saves the data files with their
// check sums, and reports the outcome through ScanFacade and its ScanResult.
//
// A scan can be stopped (a cancel, or the core's stop): the worker tests the
// stop before every step, between polls and inside its waits. A stopped scan
// reports nothing more, replaces no list, and keeps its result "cancelled".
// Once the worker has committed to its outcome (the list swap, or an error
// report) a stop no longer applies and the scan ends as it would have.
//
// The service core owns the manager and lends it the schedule, the watch
// list and the CA client; every thread is joined before they go.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "catalogue/product_list.h"
#include "service/scan_schedule.h"

class Caapi;
class CServCore;
class WatchList;

class ScanManager {
 public:
  static constexpr int kMaxPolls = 60;
  static constexpr std::chrono::milliseconds kPollInterval{2000};
  static constexpr std::chrono::milliseconds kReportWait{5000};
  static constexpr std::chrono::milliseconds kFinishWait{1500};
  // How long the core's stop waits for a running scan to end.
  static constexpr std::chrono::milliseconds kStopWait{5000};

  // The task manager's part in a scan; each may be empty.
  struct TaskHooks {
    // Queues the automatic download of a reported product.
    std::function<void(const AutomaticDownload&)> queueDownload;
    // After a successful update answer: save tasks.xml and resume the tasks
    // when a self-update has queued its own.
    std::function<void()> afterUpdates;
  };

  // The steps of a scan, as they begin.
  enum class Step { RemoveUninstalled, Inventory, Upload, ScanReport, Wait, Updates };
  using StepObserver = std::function<void(Step)>;

  explicit ScanManager(CServCore& core);
  // Stops a running scan and joins its worker.
  ~ScanManager();
  ScanManager(const ScanManager&) = delete;
  ScanManager& operator=(const ScanManager&) = delete;

  void SetSchedule(ScanSchedule* schedule) { schedule_ = schedule; }
  void SetWatchList(WatchList* watchList) { watchList_ = watchList; }
  void SetCaClient(Caapi* caClient) { caClient_ = caClient; }
  ScanSchedule* GetSchedule() const { return schedule_; }
  WatchList* GetWatchList() const { return watchList_; }
  Caapi* GetCaClient() const { return caClient_; }
  ScanResult& GetResult() { return result_; }
  void SetTaskHooks(TaskHooks hooks);
  // Told of every step as it begins, on the worker thread.
  void SetStepObserver(StepObserver observer);

  // Starts a scan on a new worker; false while a worker still runs.
  bool StartScan(bool userStarted);
  bool IsScanning() const { return running_; }
  // Stops the running scan before it reports: its result becomes cancelled
  // and it reports nothing. False when no scan runs or it has committed to
  // its outcome.
  bool RequestStop();
  // Stops a running scan (RequestStop) and waits for its worker to end,
  // pumping the UI thread's events meanwhile when called on it. A call
  // nested in such a wait on the same thread returns at once. Once the
  // core's stop has begun the wait is bounded (kStopWait) and ends at once
  // when the worker itself waits for that stop or the library's end (it
  // called exit()); the worker is then let go.
  void WaitForScanThread();
  // The core's stop: the running scan is stopped and joined (bounded, as
  // above), and no first scan hook runs any more. On the worker itself (an
  // exit() from the scan) it lets the worker go: it never returns to the scan.
  void Shutdown();
  // The stop gave up on a worker that still runs the scan (not one that
  // waits for the stop): the manager must not go while it does.
  bool IsLeftRunning() const;

  // One whole scan (the worker's work).
  void ScanAllSoftware();

 private:
  enum class Outcome { Done, Failed, Stopped };

  void ScanThreadProc();
  // False when the wait was given up (see WaitForScanThread).
  bool WaitForWorkerEnd();
  // Lets the worker go (the caller holds lock_ and, when it took the
  // thread over, passes it).
  void LetWorkerGo(std::thread& worker);
  bool Proceed(Step step, const wchar_t* logText);
  bool StopRequested() const;
  // Ends the chance of a stop, once; false when a stop came first or the
  // outcome is already settled.
  bool Commit();
  // Sleeps on the clock in short slices; false when stopped meanwhile.
  bool Sleep(std::chrono::milliseconds interval);
  void Fail(int32_t code, const std::string& detail);
  void RemoveUninstalledItems();
  void DoSoftwareScan();
  int SendWatchList();
  // The scan-report poll; Done when it ended with another answer than
  // IN_PROGRESS.
  Outcome PollScanReport();
  Outcome GetSoftwareUpdates();
  ReportedProductContext ReportContext() const;

  CServCore& core_;
  ScanSchedule* schedule_ = nullptr;
  WatchList* watchList_ = nullptr;
  Caapi* caClient_ = nullptr;
  ScanResult result_;

  mutable std::mutex lock_;  // the worker's state below and the hooks
  std::condition_variable ended_;
  std::thread worker_;
  std::thread::id workerId_;  // the last worker's
  std::thread::id waiter_;    // the thread that joins the worker
  bool stopRequested_ = false;
  bool committed_ = false;
  bool workerEnded_ = true;
  bool workerLetGo_ = false;  // no one joins the running worker any more
  bool workerLeft_ = false;   // ... and it was not waiting for the stop
  bool shutdown_ = false;
  TaskHooks hooks_;
  StepObserver observer_;

  std::atomic<bool> running_{false};
};
