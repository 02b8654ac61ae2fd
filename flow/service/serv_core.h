// The service core: owns the library's long-lived objects, holds the run-time
// flags the facades consult, and runs the service tick on the main window's
// timer. The main program drives it through CRunCore: InitCore at start-up,
// RunCore once its window exists, StopCore at exit. The core is created and
// destroyed explicitly, never at library load or unload.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/export.h"
#include "catalogue/download_settings.h"
#include "catalogue/task_host.h"
#include "service/scan_schedule.h"
#include "service/service_tick.h"

namespace plat {
class UiThread;
}
class TydraLibrary;

class Caapi;
class downloadMgr;
class ExclusionList;
class ProductList;
class ScanManager;
class WatchList;
class Wick_Profile;
class WinTaskManager;
class TaskListKeeper;

// The main window, as the library sees it: the message queue that owns the
// service timer and runs what is sent or posted to the main thread.
using WindowHandle = plat::UiThread*;

// Reads the download settings, applying the setters' rules: a stored limit of
// 0 switches the cap off and is rewritten as 5; a limit below 5 applies as 5
// and fewer than one simultaneous transfer as one (neither rewritten).
DownloadSettings ReadDownloadSettings();

class VISTAL_FLOW_API CServCore final : private TickHost, public TaskHost {
 public:
  static constexpr uint32_t kServiceTimerId = 1000;
  static constexpr int kServiceTimerMs = 2000;

  // The one core of the process: Create builds it (reading the registry of
  // the current machine root), Destroy stops it (or waits for the stop in
  // progress, StopServCore) and frees it once that stop has ended. A core
  // whose stop did not end in time, or left one of its threads running, is
  // kept (it is the end of the process: the thread may still use it), and
  // Destroy returns false.
  static CServCore* Create();
  static CServCore* GetInstance();
  static bool Destroy();

  ~CServCore() override;

  void SetHwnd(WindowHandle window);
  void InitCaapi();
  bool RunServCore();
  // Stops tasks, transfers, the scan and the cleaner; saves tasks.xml. Only
  // the first call, on any thread and by any path, does it; a call that comes
  // while it runs waits until it has ended (at most 30 s, then says so in
  // the log), and the stop never waits for a thread that waits for it.
  void StopServCore();

  // Flags and members the other parts of the library consult.
  bool IsRunning() override { return running_; }
  bool IsFirstRun() const { return firstRun_; }
  bool IsSelfUpdateRunning() override { return selfUpdateRunning_; }
  void SetSelfUpdateRunning(bool value) override { selfUpdateRunning_ = value; }
  bool IsSelfUpdateDeclined() const { return selfUpdateDeclined_; }
  void SetSelfUpdateDeclined(bool value) { selfUpdateDeclined_ = value; }
  bool IsScanOnStartup() const { return scanOnStartup_; }
  void SetScanOnStartup(bool value) { scanOnStartup_ = value; }
  int32_t GetCheckMode() const { return checkMode_; }
  void SetCheckMode(int32_t mode) { checkMode_ = mode; }
  bool IsScheduled() const { return scheduled_; }
  void SetScheduled(bool value) { scheduled_ = value; }
  bool IsUiReady() override { return uiReady_; }
  void SetUiReady(bool value) { uiReady_ = value; }
  WindowHandle GetHwnd() const { return mainWindow_; }
  ScanSchedule* GetSchedule() const { return schedule_.get(); }
  // The scan manager's result of the last scan (null before RunServCore).
  ScanResult* GetScanResult() const;
  ScanManager* GetScanManager() const { return scanManager_.get(); }
  Wick_Profile* GetProfile() const { return profile_.get(); }
  // The product list and the watch list; read and change them only while
  // holding the core's lock. Replacing the product list destroys the old one.
  ProductList* GetProductList() const override { return productList_.get(); }
  void SetProductList(std::unique_ptr<ProductList> list);
  WatchList* GetWatchList() const override { return watchList_.get(); }
  // The cleaner binding, from RunServCore until the stop.
  TydraLibrary* GetCleaner() const { return cleaner_.get(); }
  // The CA client (from InitCaapi on) and the exclusion list (from creation on).
  Caapi* GetCaapi() const override { return caClient_.get(); }
  ExclusionList* GetExclusionList() const { return exclusionList_.get(); }
  // The downloader, from RunServCore on; stopped by the stop.
  downloadMgr* GetDownloader() const override { return downloader_.get(); }
  // The task manager, from RunServCore on; its threads end at the stop.
  WinTaskManager* GetTaskManager() const override { return taskManager_.get(); }
  DownloadSettings GetDownloadSettings() const;
  // The settings changed at run time (core properties); the downloader follows.
  void ApplyDownloadSettings(const DownloadSettings& settings);
  std::wstring GetVexilBaseUrl() const;

  // The core's critical section: guards the product list, the watch list and
  // the building of the last list.
  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }
  std::recursive_mutex& mutex() override { return lock_; }

  ServiceTick& tick() { return tick_; }
  // The timer procedure of timer 1000.
  void ServiceTimerProc();

 private:
  CServCore();
  // StopServCore of `core` (null: the current one); false when another
  // caller's stop did not end in time.
  static bool StopOnce(CServCore* core);
  void StopWork();
  // The stop gave up on the scan worker or a task thread that still runs.
  bool IsThreadLeftRunning() const;
  void LoadLists();
  void DecideFirstScan();
  // Starts the task manager's threads and gives the scan its task hooks.
  void StartTasks();
  // Failed downloads of versions the product list no longer offers leave
  // the queue (and their files the download folder).
  void DropStaleDownloads();
  // Step 1 of the stop: finished and stopped tasks go, tasks.xml is saved,
  // every task and thread stops.
  void StopTasks();

  // TickHost
  bool IsOnline() override;
  bool IsScanRunning() override;
  bool IsAutoUpdatePending() override;
  bool IsAutoUpdateQuestionOpen() override;
  void TryAutoUpdate() override;
  bool IsScanDue(bool& foreground) override;
  bool IsTaskInProgress() override;
  void StartScan(bool foreground) override;
  void NoStartScan() override;
  bool HasHeldDownloads() override;
  void ReleaseHeldDownloads() override;

  // TaskHost
  VISTAL_FLOW_INTERNAL void ScheduleScanSoon() override;
  VISTAL_FLOW_INTERNAL void WaitForScanThread() override;

  std::unique_ptr<ExclusionList> exclusionList_;
  std::unique_ptr<Caapi> caClient_;
  std::unique_ptr<ScanSchedule> schedule_;
  std::unique_ptr<Wick_Profile> profile_;
  std::unique_ptr<ProductList> productList_;
  std::unique_ptr<WatchList> watchList_;
  std::unique_ptr<downloadMgr> downloader_;
  // Declared after what it borrows, so it is destroyed (and joined) first.
  std::unique_ptr<ScanManager> scanManager_;
  std::unique_ptr<TydraLibrary> cleaner_;
  // The binding whose worker the stop left running in the plug-in; kept for
  // it for the rest of the process.
  TydraLibrary* cleanerLeft_ = nullptr;
  // Last: its threads use everything above, so it goes (joined) first.
  std::unique_ptr<WinTaskManager> taskManager_;
  std::shared_ptr<TaskListKeeper> taskListKeeper_;
  // The tasks' way back to this core, cut when it goes.
  const TaskHostRef taskHost_ = std::make_shared<TaskHostLink>(this);
  DownloadSettings downloads_;
  bool firstRun_ = false;
  WindowHandle mainWindow_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<bool> selfUpdateRunning_{false};
  std::atomic<bool> selfUpdateDeclined_{false};
  std::atomic<bool> scanOnStartup_{true};
  std::atomic<int32_t> checkMode_{CheckModeDaily};
  std::atomic<bool> scheduled_{false};
  std::atomic<bool> uiReady_{false};
  mutable std::recursive_mutex lock_;
  ServiceTick tick_;

  friend class CRunCore;
};

// True while the thread waits for the core's stop or the library's end,
// begun by another thread: a stop does not wait for it in turn.
bool WaitsForTheStop(std::thread::id thread);

// What unloading the library does, once, in this order (a second caller,
// on any thread, waits until the first has ended it, at most 45 s; a call
// made on the thread that runs it, by an exit() during the end, returns at
// once): the service core
// stops and is destroyed (the cleaner plug-in is released with it), the
// registry's last changes are saved (SaveRegistryChanges: tried again while
// another process holds a hive's lock or the disk is full, until the
// registry's last-save bound has passed since the core's stop began, one
// second at least), and the log ends with "Log End". The
// program runs it after its loop; it also runs by itself at exit once a core
// was created, so that an exit() from any library ends the run the same way.
// False when the registry's last changes could not be saved, or the core
// was kept because a thread of it was left running (logged): what is not
// recorded then must not be touched by the static objects' destruction, so
// the caller ends the process at once (std::_Exit); the exit handler that
// runs it does so itself, with code 1.
VISTAL_FLOW_API bool EndFlowLibrary();

// The main program's way in.
class VISTAL_FLOW_API CRunCore {
 public:
  static CRunCore* GetInstance();
  void InitCore(bool noStartScan);
  bool RunCore(WindowHandle mainWindow);
  void StopCore();
};
