// The run-time binding of the cleaner plug-in Tydra_SDK (cleaner/tydra_contract.h)
// and its worker thread.
//
// The plug-in file is libTydra_SDK.so in the folder of the flow library
// itself (never the default search path); SetPluginPath names another file
// (tests). It is loaded under a process-wide load count: the first binding
// loads it, the last one to go unloads it, and every binding refers to the
// one loaded copy. It is used only when all five entries are present; when it
// is missing or lacks an entry, every start and download is refused.
//
// One scan or clean runs at a time, on a worker thread of the binding, which
// reports through the cleaner facade (SorvanFacade). A binding is destroyed
// only on the thread that starts work; destruction cancels the running work,
// releases a waiting browser question and joins the worker before the plug-in
// can be unloaded. The core's stop does the same within a bound first
// (StopWithin): a worker still in the plug-in past it is left to end by
// itself, and its binding is then kept, never destroyed under it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/facade_callbacks.h"
#include "cleaner/tydra_contract.h"

struct TydraPlugin;

class TydraLibrary {
 public:
  // Counts the binding and loads the plug-in when the process has none.
  TydraLibrary();
  ~TydraLibrary();
  TydraLibrary(const TydraLibrary&) = delete;
  TydraLibrary& operator=(const TydraLibrary&) = delete;

  // The plug-in file that later loads use; empty restores the default.
  static void SetPluginPath(std::filesystem::path file);
  // The file a load uses now.
  static std::filesystem::path PluginPath();

  // Loads the plug-in when the process has not loaded it yet; true when this
  // binding can use it (all five entries present).
  bool Load();
  bool IsLoaded() const { return plugin_ != nullptr; }

  bool IsScanning() const { return scanning_; }
  bool IsCleaning() const { return cleaning_; }
  // A scan or clean was started and has not yet returned from the plug-in.
  bool IsBusy() const { return scanning_ || cleaning_; }

  // Start a scan or clean of the mask on the worker thread. False when the
  // plug-in is not usable, work is running, or the thread cannot start.
  bool StartScan(int categoryMask);
  bool StartClean(int categoryMask);
  // Ask the running scan or clean to stop: true when one of that kind runs.
  // The request is kept and given again to the plug-in with each progress
  // call, so a stop that lands before the plug-in's entry starts still stops.
  bool StopScan();
  bool StopClean();
  // How long the core's stop waits for the worker.
  static constexpr std::chrono::milliseconds kStopWait{5000};
  // Cancels the running work, releases a waiting browser question and waits
  // at most `bound` for the worker to end. False when it still runs: it is
  // left to end by itself, and the binding must not be destroyed.
  bool StopWithin(std::chrono::milliseconds bound);
  // Joins a worker that has finished its run (it only has its end notice left).
  void ReleaseWorker();

  // Entry 5, silent: true when the plug-in downloaded and started the setup.
  bool DownloadAndRunSetup(const wchar_t* url);

 private:
  bool Start(SorvanStage stage, int categoryMask);
  // The worker of a scan and of a clean.
  void TydraScanThread(int categoryMask);
  void TydraCleanThread(int categoryMask);
  void RunWorker(SorvanStage stage, int categoryMask);
  // The stop request given again from the progress callbacks.
  void RepeatStop(SorvanStage stage);

  friend void TydraScanProgressProc(int, int, const wchar_t*, int, double, int);
  friend void TydraCleanProgressProc(int, int, const wchar_t*, int, double, int);

  const TydraPlugin* plugin_ = nullptr;
  std::atomic<bool> scanning_{false};
  std::atomic<bool> cleaning_{false};
  std::atomic<bool> stopRequested_{false};
  std::thread worker_;
  // Guards workerEnded_, set by the worker as its very last step.
  std::mutex workerLock_;
  std::condition_variable workerEndedChanged_;
  bool workerEnded_ = true;
};

// The callbacks handed to the plug-in; they reach the binding whose worker
// runs on the calling thread, and through it the cleaner facade.
void TydraScanProgressProc(int status, int n, const wchar_t* text, int percent, double sizeBytes, int category);
void TydraCleanProgressProc(int status, int n, const wchar_t* text, int percent, double sizeBytes, int category);
char TydraCloseBrowsersProc(int reason);
