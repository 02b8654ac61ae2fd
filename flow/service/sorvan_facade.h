// The cleaner facade: the main program's cleaner page starts and stops a
// cleaner scan or clean of a category mask, receives its events (records of
// facade_callbacks.h through the one SorvanResultCallback), reads the findings per
// (stage, category) bucket, answers whether running browsers may be closed,
// and asks the cleaner to download and run a setup.
//
// Events reach the receiver on the cleaner worker thread at once (0 started,
// 2 progress, 5 category cancelled, 6 category finished, 8 browser question),
// on the starting thread at once (4 start refused), and on the main thread
// through the delivery timer (the batch's final record: 3 aborted or 7
// finished). The timer (kDeliveryTimerId, 1000 ms, on the main window) also
// opens the gate for progress: at most one progress event per tick, the other
// progress calls are only recorded.
//
// Event 8: a receiver that shows the question takes a token with
// OpenBrowserQuestion and writes it into the record's value; it answers with
// SetBrowserResponse and ends the question with CloseBrowserQuestion on every
// path (answered, dropped, shutdown). The worker waits until the question
// ends. Value 0 means no question was shown: the answer is then "no". A stop
// of the running work or the end of the binding also ends the wait.
//
// Findings: one bucket per (stage, category), created on first use. A bucket
// holds one entry (text, size) per item found or cleaned, and its count is the
// number of entries. A scan clears the buckets of its categories (both
// stages) and every clean bucket; a clean clears the clean buckets of its
// categories; an aborted scan clears the buckets of the category it stopped
// in. Details are read between LockDetails and UnlockDetails, after a run's
// final event and before the next start; the lock only marks the reading
// (a lock left unmatched refuses nothing). A bucket lives as long as the
// binding, so a pointer stays valid until the plug-in unloads.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/export.h"
#include "base/facade_callbacks.h"

namespace plat {
class UiThread;
}
class TydraLibrary;

// The detail buckets: the cleaner categories 1, 2 and 4; every other
// category (8 included) falls in bucket 0.
enum SorvanCategory : int32_t {
  SorvanCategoryOther = 0,
  SorvanCategoryInternet = 1,
  SorvanCategoryJunkFiles = 2,
  SorvanCategoryWindows = 4,
};

struct SorvanDetailEntry {
  std::wstring text;  // a path, a registry name or a web address
  double size = 0;    // bytes
};

struct SorvanDetails {
  int32_t stage = SorvanStageScan;
  int32_t category = SorvanCategoryOther;
  int32_t count = 0;  // the number of entries
  std::vector<SorvanDetailEntry> items;
};

// The bucket of a cleaner category.
SorvanCategory BucketCategory(int category);

// The lower-cased host of an http or https address; empty for any other
// address, one with user information, blanks or backslashes, or no host.
std::wstring SetupUrlHost(std::wstring_view url);

class VISTAL_FLOW_API SorvanFacade {
 public:
  // Timer 1000 is the service tick, 1001 the main program's hint.
  static constexpr uint32_t kDeliveryTimerId = 1002;
  static constexpr int kDeliveryTimerMs = 1000;

  static SorvanFacade* GetInstance();
  static void InitSorvanFacade(SorvanResultCallback callback);

  // Masks 1 to 7 only (any other: false, no event). A start refused by the
  // binding (work running, plug-in unusable, details locked, no main window
  // or no timer) sends event 4 and returns false; the running batch is left
  // as it was.
  bool StartScan(unsigned long categoryMask);
  bool StartClean(unsigned long categoryMask);
  // Stops the running scan (clean); nothing when none of that kind runs. A
  // stopped batch ends with event 3.
  void StopScan();
  void StopClean();

  // Main thread only. Null while a scan or clean runs, or without a binding.
  const SorvanDetails* LockDetails(SorvanStage stage, SorvanCategory category);
  void UnlockDetails(SorvanStage stage, SorvanCategory category);
  // The bucket's count (an empty bucket is created when missing).
  int GetCount(SorvanStage stage, SorvanCategory category);

  void SetBrowserResponse(bool closeBrowsers);
  int32_t OpenBrowserQuestion();
  void CloseBrowserQuestion(int32_t token);

  // Downloads and starts a setup, silently, through the cleaner. Only http
  // and https addresses on a host that the CA answer named (one of its page,
  // catalogue, update or UI addresses) are accepted. False when refused or
  // when the download or start failed. Blocks until the cleaner has started
  // the setup.
  bool InvokeDownload(const wchar_t* url);

  // ---- internal ----

  // Called by the cleaner binding's worker, on its thread.
  void NotifyThreadStart(SorvanStage stage);
  // The worker's last step: the final record is settled, then the batch is
  // marked ended for the delivery timer. `stopped`: the user asked to stop.
  void NotifyThreadEnd(bool stopped);
  void NotifyScanProgress(int category, const wchar_t* text, double size, int percent);
  void NotifyCleanProgress(int category, const wchar_t* text, double size, int percent);
  void NotifyScanAbort(int category);
  void NotifyCleanAbort(int categoryMask);
  void NotifyScanEnd(int category);
  void NotifyCleanEnd(int categoryMask);
  bool NotifyBrowserShutdownRequest(SorvanStage stage);
  // Ends every open question wait now, and lets no new one wait until the
  // next start.
  void ReleaseQuestions();
  // A binding is going away (after its worker was joined): its batch's timer
  // stops; when the plug-in was unloaded, the findings go too.
  void BindingReleased(const TydraLibrary* binding, bool unloaded);

 private:
  SorvanFacade() = default;

  bool Start(SorvanStage stage, unsigned long categoryMask);
  // A start refused: event 4 at once; false.
  bool NotifyAbortedStart(SorvanStage stage);
  void PrepareBatch(SorvanStage stage, int categoryMask);
  void DeliveryStep();
  // The batch's end: the timer stops and the final record is sent.
  void HandleEndOfThread();
  // Event 5: the category was cancelled (browsers left open).
  void NotifyCancelCat(SorvanStage stage, int category);
  void SetFinal(int32_t event, int32_t stage, int32_t category, int32_t value);
  void Send(SorvanResultFacade& record);
  void SendEvent(int32_t event, int32_t stage, int32_t category = 0, int32_t value = 0);
  void NotifyProgress(SorvanStage stage, int category, const wchar_t* text, double size, int percent);
  void SendCategoryEnd(SorvanStage stage, int category);
  void WaitForQuestion(int32_t token);

  // Callers hold detailsLock_.
  SorvanDetails& Bucket(int32_t stage, int32_t category);
  template <typename Pred>
  void ClearBuckets(Pred pred);

  std::atomic<SorvanResultCallback> callback_{nullptr};
  std::atomic<int32_t> stage_{SorvanStageNone};
  std::atomic<int32_t> remaining_{0};  // categories whose end is not yet reported
  std::atomic<bool> gate_{false};      // a tick passed since the last progress event
  std::atomic<bool> workerEnded_{false};
  std::atomic<bool> browserAnswer_{false};

  // The running batch: main thread only.
  plat::UiThread* ui_ = nullptr;
  const TydraLibrary* batchBinding_ = nullptr;

  std::mutex finalLock_;
  SorvanResultFacade final_{};

  std::mutex detailsLock_;
  std::vector<std::unique_ptr<SorvanDetails>> buckets_;
  bool detailsLocked_ = false;  // between LockDetails and UnlockDetails

  struct Question {
    std::promise<void> closed;
    std::shared_future<void> ended = closed.get_future().share();
  };
  std::mutex questionLock_;
  std::map<int32_t, std::unique_ptr<Question>> questions_;
  int32_t nextToken_ = 1;
  bool questionsReleased_ = false;
};
