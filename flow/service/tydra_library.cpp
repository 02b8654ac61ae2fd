/*
 * Loads the cleaner plug-in once per process and runs its scans and cleans on a worker thread
 * owned by the binding. Start sets a busy flag and starts the thread, whose RunWorker stays inside
 * the plug-in's entry until the work is over. The plug-in calls back on that same thread, where a
 * thread-local pointer leads to the binding and the results go on to SorvanFacade. Stops can come
 * from other threads through atomic flags, while loadLock guards the shared copy, its count and
 * the path override. The worker must have ended before the last binding lets the library go.
 */
#include "service/tydra_library.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "base/log.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/shared_library.h"
#include "platform/text.h"
#include "service/sorvan_facade.h"

// The loaded plug-in and its five entries, all present.
struct TydraPlugin {
  std::unique_ptr<plat::SharedLibrary> library;
  TydraScanCategoriesFn scanCategories = nullptr;
  TydraCancelScanFn cancelScan = nullptr;
  TydraCleanCategoriesFn cleanCategories = nullptr;
  TydraCancelCleanFn cancelClean = nullptr;
  TydraDownloadAndRunSetupFn downloadAndRunSetup = nullptr;
};

namespace {

std::mutex loadLock;
int loadCount = 0;                      // live bindings
std::unique_ptr<TydraPlugin> loaded;    // the process's one copy of the plug-in
std::filesystem::path pluginPathOverride;

// The binding whose worker runs on this thread: the callbacks' way back.
thread_local TydraLibrary* currentBinding = nullptr;

void LogLoadFailure(const std::filesystem::path& file, const std::string& why) {
  ReportLog(L"TydraLibrary::Load(): the cleaner cannot be used: " + plat::fromUtf8(file.string()) + L": " +
            plat::fromUtf8(why));
}

std::unique_ptr<TydraPlugin> LoadPlugin(const std::filesystem::path& file) {
  std::string error;
  auto library = plat::SharedLibrary::Open(file, error);
  if (!library) {
    LogLoadFailure(file, error);
    return nullptr;
  }
  const auto getEntries = reinterpret_cast<TydraGetEntriesFn>(library->Symbol(TYDRA_GET_ENTRIES_SYMBOL));
  if (!getEntries) {
    LogLoadFailure(file, "it exports no " TYDRA_GET_ENTRIES_SYMBOL);
    return nullptr;
  }
  const TydraEntryTable* table = getEntries(TYDRA_CONTRACT_VERSION);
  if (!table) {
    LogLoadFailure(file, "it has no entry table for contract version " + std::to_string(TYDRA_CONTRACT_VERSION));
    return nullptr;
  }
  // Entry numbers start at 1, so slot 0 is not examined. A return here drops `library` too, so a
  // plug-in with a gap is not kept.
  for (int n = 1; n <= TYDRA_ENTRY_COUNT; ++n) {
    if (!table->entry[n]) {
      LogLoadFailure(file, "entry " + std::to_string(n) + " is missing");
      return nullptr;
    }
  }
  auto plugin = std::make_unique<TydraPlugin>();
  plugin->scanCategories = TydraGetEntry<TYDRA_ENTRY_SCAN_CATEGORIES>(*table);
  plugin->cancelScan = TydraGetEntry<TYDRA_ENTRY_CANCEL_SCAN>(*table);
  plugin->cleanCategories = TydraGetEntry<TYDRA_ENTRY_CLEAN_CATEGORIES>(*table);
  plugin->cancelClean = TydraGetEntry<TYDRA_ENTRY_CANCEL_CLEAN>(*table);
  plugin->downloadAndRunSetup = TydraGetEntry<TYDRA_ENTRY_DOWNLOAD_AND_RUN_SETUP>(*table);
  // The entry pointers lead into the library's code, so the library moves into the same object and
  // lives as long as they do.
  plugin->library = std::move(library);
  return plugin;
}

// Runs a callback body; nothing may unwind into the plug-in.
template <typename Fn>
void Guarded(const wchar_t* where, Fn&& fn) {
  // A fault in a callback is logged and the plug-in carries on; one from the entry itself still
  // lets RunWorker go on to its end notice.
  try {
    fn();
  } catch (const std::exception& error) {
    ReportLog(std::wstring(L"*** Error caught exception in ") + where + L"(): ", &error);
  } catch (...) {
    ReportLog(std::wstring(L"*** Error caught exception in ") + where + L"():  in catch all block.");
  }
}

}  // namespace

void TydraLibrary::SetPluginPath(std::filesystem::path file) {
  std::lock_guard guard(loadLock);
  pluginPathOverride = std::move(file);
}

std::filesystem::path TydraLibrary::PluginPath() {
  std::lock_guard guard(loadLock);
  if (!pluginPathOverride.empty()) return pluginPathOverride;
  // Only its address matters: it lies in this module, which is how the module's folder is found.
  static const int anchor = 0;
  return plat::ModuleFolder(&anchor) / ("lib" TYDRA_PLUGIN_NAME ".so");
}

TydraLibrary::TydraLibrary() {
  {
    // Counted in a scope of its own because Load takes the same non-recursive lock. The count
    // rises even when loading fails, since the destructor lowers it either way.
    std::lock_guard guard(loadLock);
    ++loadCount;
  }
  Load();
}

bool TydraLibrary::StopWithin(std::chrono::milliseconds bound) {
  // The stops come before ReleaseQuestions, so a worker that was waiting for a browser answer
  // wakes with the stop already recorded.
  StopScan();
  StopClean();
  SorvanFacade::GetInstance()->ReleaseQuestions();
  std::unique_lock guard(workerLock_);
  // workerEnded_ starts true, so a binding that has never started work passes at once. The
  // predicate also covers a worker that ended before the wait began.
  if (!workerEndedChanged_.wait_for(guard, bound, [this] { return workerEnded_; })) {
    guard.unlock();
    worker_.detach();
    ReportLog(L"TydraLibrary: the cleaner's work did not end in time and is left to end by itself");
    return false;
  }
  guard.unlock();
  if (worker_.joinable()) worker_.join();
  return true;
}

TydraLibrary::~TydraLibrary() {
  StopScan();
  StopClean();
  SorvanFacade::GetInstance()->ReleaseQuestions();
  if (worker_.joinable()) worker_.join();
  plugin_ = nullptr;
  bool unloaded;
  {
    std::lock_guard guard(loadLock);
    // With two bindings, the first to go takes the count from 2 to 1 and the plug-in stays; the
    // second takes it to 0 and unloads it.
    unloaded = --loadCount == 0;
    if (unloaded) loaded.reset();
  }
  SorvanFacade::GetInstance()->BindingReleased(this, unloaded);
}

bool TydraLibrary::Load() {
  // PluginPath takes loadLock itself, so it must be called before the guard below.
  const std::filesystem::path file = PluginPath();
  std::lock_guard guard(loadLock);
  // After a failed load `loaded` stays null, so the next call tries the file again.
  if (!loaded) loaded = LoadPlugin(file);
  plugin_ = loaded.get();
  return plugin_ != nullptr;
}

bool TydraLibrary::StartScan(int categoryMask) { return Start(SorvanStageScan, categoryMask); }

bool TydraLibrary::StartClean(int categoryMask) { return Start(SorvanStageClean, categoryMask); }

bool TydraLibrary::Start(SorvanStage stage, int categoryMask) {
  if (!plugin_ || IsBusy()) return false;
  // IsBusy turns false before the worker has given its end notice, so the old thread may still be
  // joinable. It has to be joined first: assigning to a joinable std::thread terminates the
  // process, and the old worker could clear the new run's stop request.
  ReleaseWorker();
  std::atomic<bool>& flag = stage == SorvanStageScan ? scanning_ : cleaning_;
  // Set before the thread exists, so that a stop or a second start right after this call finds the
  // run busy.
  flag = true;
  stopRequested_ = false;
  {
    std::lock_guard guard(workerLock_);
    workerEnded_ = false;
  }
  try {
    worker_ = std::thread(stage == SorvanStageScan ? &TydraLibrary::TydraScanThread : &TydraLibrary::TydraCleanThread,
                          this, categoryMask);
  } catch (const std::system_error& error) {
    ReportLog(L"*** Error caught exception in TydraLibrary::Start(): ", &error);
    // Without this, IsBusy would refuse later starts and StopWithin would wait its full bound for
    // a thread that never ran.
    flag = false;
    std::lock_guard guard(workerLock_);
    workerEnded_ = true;
    return false;
  }
  return true;
}

void TydraLibrary::TydraScanThread(int categoryMask) { RunWorker(SorvanStageScan, categoryMask); }

void TydraLibrary::TydraCleanThread(int categoryMask) { RunWorker(SorvanStageClean, categoryMask); }

void TydraLibrary::RunWorker(SorvanStage stage, int categoryMask) {
  currentBinding = this;
  SorvanFacade& facade = *SorvanFacade::GetInstance();
  facade.NotifyThreadStart(stage);
  // The plug-in reads the registry through its own copy of the platform
  // layer, from the files.
  plat::Root().registry().Flush();
  Guarded(L"TydraLibrary::RunWorker", [&] {
    if (stage == SorvanStageScan)
      plugin_->scanCategories(TydraScanProgressProc, TydraCloseBrowsersProc, categoryMask);
    else
      plugin_->cleanCategories(TydraCleanProgressProc, TydraCloseBrowsersProc, categoryMask);
  });
  // Start refuses while either flag is set, so at most one is set here. Both are cleared before
  // the end notice, so IsBusy is already false when the facade hears of the end.
  scanning_ = false;
  cleaning_ = false;
  facade.NotifyThreadEnd(stopRequested_.exchange(false));
  currentBinding = nullptr;
  // Notifying with the lock held keeps a waiter in StopWithin from going on while the condition
  // variable is still in use.
  std::lock_guard guard(workerLock_);
  workerEnded_ = true;
  workerEndedChanged_.notify_all();
}

// Not for the worker itself to call, since a thread cannot join itself.
void TydraLibrary::ReleaseWorker() {
  if (!IsBusy() && worker_.joinable()) worker_.join();
}

bool TydraLibrary::StopScan() {
  if (!scanning_) return false;
  // Stored before the plug-in is told, so that the progress callback can repeat it. A set
  // scanning_ means Start has already checked plugin_.
  stopRequested_ = true;
  plugin_->cancelScan(1);
  return true;
}

bool TydraLibrary::StopClean() {
  if (!cleaning_) return false;
  stopRequested_ = true;
  plugin_->cancelClean();
  return true;
}

void TydraLibrary::RepeatStop(SorvanStage stage) {
  if (!stopRequested_) return;
  if (stage == SorvanStageScan)
    plugin_->cancelScan(1);
  else
    plugin_->cancelClean();
}

bool TydraLibrary::DownloadAndRunSetup(const wchar_t* url) {
  if (!plugin_ || !url) return false;
  // Runs on the calling thread, not the worker, so it returns only when the plug-in's entry does.
  return plugin_->downloadAndRunSetup(url, 1) == 1;
}

void TydraScanProgressProc(int status, int n, const wchar_t* text, int percent, double sizeBytes, int category) {
  TydraLibrary* binding = currentBinding;
  if (!binding) return;
  Guarded(L"TydraScanProgressProc", [&] {
    // Comes before the switch, so that statuses ignored below also pass a pending stop on.
    binding->RepeatStop(SorvanStageScan);
    SorvanFacade& facade = *SorvanFacade::GetInstance();
    switch (status) {
      case TYDRA_SCAN_ITEM_FOUND:
        // The facade takes the category first and the size before the percentage, unlike the
        // plug-in; a null text goes on as an empty one.
        facade.NotifyScanProgress(category, text ? text : L"", sizeBytes, percent);
        break;
      case TYDRA_SCAN_CANCELLED:
        facade.NotifyScanAbort(category);
        break;
      case TYDRA_SCAN_CATEGORY_DONE:
        facade.NotifyScanEnd(category);
        break;
      default:
        break;
    }
  });
}

void TydraCleanProgressProc(int status, int n, const wchar_t* text, int percent, double sizeBytes, int category) {
  TydraLibrary* binding = currentBinding;
  if (!binding) return;
  Guarded(L"TydraCleanProgressProc", [&] {
    binding->RepeatStop(SorvanStageClean);
    SorvanFacade& facade = *SorvanFacade::GetInstance();
    switch (status) {
      case TYDRA_CLEAN_ITEM_CLEANED:
        facade.NotifyCleanProgress(category, text ? text : L"", sizeBytes, percent);
        break;
      case TYDRA_CLEAN_CANCELLED:
        facade.NotifyCleanAbort(category);
        break;
      case TYDRA_CLEAN_FINISHED:
        facade.NotifyCleanEnd(category);
        break;
      default:  // the start and the restore-point steps
        break;
    }
  });
}

char TydraCloseBrowsersProc(int reason) {
  if (!currentBinding) return 0;
  // Stays false, giving 0, when the reason is neither of the two or the facade throws. The request
  // can hold the worker until it is answered or ReleaseQuestions lets it go.
  bool closeBrowsers = false;
  Guarded(L"TydraCloseBrowsersProc", [&] {
    if (reason == TYDRA_ASK_FROM_SCAN)
      closeBrowsers = SorvanFacade::GetInstance()->NotifyBrowserShutdownRequest(SorvanStageScan);
    else if (reason == TYDRA_ASK_FROM_CLEAN)
      closeBrowsers = SorvanFacade::GetInstance()->NotifyBrowserShutdownRequest(SorvanStageClean);
  });
  return closeBrowsers ? 1 : 0;
}
