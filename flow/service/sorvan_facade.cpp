/*
 * Runs cleaner batches for the main program and turns the worker's reports into callback records
 * and per-bucket findings. A start sets a delivery timer, resets the batch state and then starts
 * the binding's worker, so that order matters. Worker reports fill the buckets under one mutex and
 * settle the final record under another; the timer step on the main thread later sends that
 * record. A browser question blocks the worker on a future until the main program closes it or a
 * stop releases it. No mutex is held while the receiver is called, because the receiver may call
 * back into the facade.
 */
#include "service/sorvan_facade.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>

#include "base/log.h"
#include "catalogue/caapi.h"
#include "platform/text.h"
#include "platform/ui_thread.h"
#include "service/serv_core.h"
#include "service/tydra_library.h"

namespace {

constexpr int kAllCategories = SorvanCategoryInternet | SorvanCategoryJunkFiles | SorvanCategoryWindows;
// The order here is also the order in which a finished clean reports its categories.
constexpr int kCategories[] = {SorvanCategoryInternet, SorvanCategoryJunkFiles, SorvanCategoryWindows};

// Accepts 1 to 7. Mask 5 leaves no bit outside the known ones and passes; mask 9 leaves bit 8 and
// is refused, as is 0.
bool IsValidMask(unsigned long mask) { return mask != 0 && (mask & ~static_cast<unsigned long>(kAllCategories)) == 0; }

// The hosts of the addresses that the CA answer handed out.
std::set<std::wstring> SetupHosts() {
  // Rebuilt on each call, so it follows the client's present answer. Without a core or a client
  // the set stays empty, and every setup address is then refused.
  std::set<std::wstring> hosts;
  CServCore* core = CServCore::GetInstance();
  const Caapi* ca = core ? core->GetCaapi() : nullptr;
  if (!ca) return hosts;
  for (const std::string& url : {ca->GetProgressPage(), ca->GetHomePage(), ca->GetHelpPage(), ca->GetVexilLinkURL(),
                                 ca->GetSearch(), ca->GetUninstallPage(), ca->GetClientUpdateURL(), ca->GetUiURL()})
    if (std::wstring host = SetupUrlHost(plat::fromUtf8(url)); !host.empty()) hosts.insert(std::move(host));
  return hosts;
}

// Null when there is no core or the core has no cleaner, so callers test it before use.
TydraLibrary* CoreBinding() {
  CServCore* core = CServCore::GetInstance();
  return core ? core->GetCleaner() : nullptr;
}

}  // namespace

// Compares for equality, not by bit: 2 gives the junk files bucket, but a combined mask such as 3
// gives bucket 0, as does 8.
SorvanCategory BucketCategory(int category) {
  for (int c : kCategories)
    if (category == c) return static_cast<SorvanCategory>(c);
  return SorvanCategoryOther;
}

// Works by elimination, and an empty result means refused. It cuts the authority out of the
// address, splits off the port and folds the host's case, so an authority of "Host:443" yields
// "host".
std::wstring SetupUrlHost(std::wstring_view url) {
  // Blanks, control characters and backslashes are refused outright because URL parsers disagree
  // on them, and the host found here must be the one that is really contacted.
  if (std::any_of(url.begin(), url.end(), [](wchar_t c) { return c <= L' ' || c == 0x7f || c == L'\\'; }))
    return {};
  const size_t schemeEnd = url.find(L"://");
  if (schemeEnd == std::wstring_view::npos) return {};
  const std::wstring scheme = plat::foldCase(url.substr(0, schemeEnd));
  if (scheme != L"http" && scheme != L"https") return {};
  std::wstring_view authority = url.substr(schemeEnd + 3);
  // The authority ends at the first slash, question mark or hash; without one, the whole rest is
  // taken.
  authority = authority.substr(0, authority.find_first_of(L"/?#"));
  if (authority.find(L'@') != std::wstring_view::npos) return {};

  std::wstring_view host = authority;
  std::wstring_view port;
  // A bracketed IPv6 host contains colons itself, so the port can only be looked for after the
  // closing bracket. The brackets stay part of the host.
  if (!authority.empty() && authority.front() == L'[') {
    const size_t close = authority.find(L']');
    if (close == std::wstring_view::npos) return {};
    host = authority.substr(0, close + 1);
    port = authority.substr(close + 1);
  } else if (const size_t colon = authority.find(L':'); colon != std::wstring_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon);
  }
  // A port needs a colon and at least one digit, so "host:" is refused. Text after a closing
  // bracket that is not a port fails here too, as does a second colon in a host without brackets.
  if (!port.empty() && (port.front() != L':' || port.size() < 2 ||
                        !std::all_of(port.begin() + 1, port.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })))
    return {};
  return plat::foldCase(host);
}

SorvanFacade* SorvanFacade::GetInstance() {
  // Never destroyed: a binding may still report while the process exits.
  static SorvanFacade* const instance = new SorvanFacade();
  return instance;
}

// Passing null turns events off: Send then drops each record. The pointer is atomic, so a change
// takes effect from the next record on.
void SorvanFacade::InitSorvanFacade(SorvanResultCallback callback) { GetInstance()->callback_ = callback; }

// ---- starts and stops (main thread) ----

bool SorvanFacade::StartScan(unsigned long categoryMask) { return Start(SorvanStageScan, categoryMask); }

bool SorvanFacade::StartClean(unsigned long categoryMask) { return Start(SorvanStageClean, categoryMask); }

// Runs on the main thread. The checks up to the busy test change nothing, so a refusal there
// leaves a running batch, its timer and its findings alone.
bool SorvanFacade::Start(SorvanStage stage, unsigned long categoryMask) {
  if (!IsValidMask(categoryMask)) return false;
  CServCore* core = CServCore::GetInstance();
  TydraLibrary* binding = core ? core->GetCleaner() : nullptr;
  plat::UiThread* ui = core ? core->GetHwnd() : nullptr;
  if (!binding || !ui || !binding->IsLoaded() || binding->IsBusy()) return NotifyAbortedStart(stage);

  // The previous batch's end is delivered before this batch touches anything.
  binding->ReleaseWorker();
  if (batchBinding_ && workerEnded_) HandleEndOfThread();

  // The timer comes before the worker: without it the batch's final record would have no way to
  // the receiver, and at this point there is no worker to stop yet.
  if (!ui->SetTimer(kDeliveryTimerId, std::chrono::milliseconds(kDeliveryTimerMs), [this] { DeliveryStep(); })) {
    ReportLog(L"SorvanFacade::Start(): the delivery timer cannot be created");
    return NotifyAbortedStart(stage);
  }
  // The timer runs on this thread, so it cannot fire before the batch is set.
  const int mask = static_cast<int>(categoryMask);
  // Must precede the binding's start, since the worker may report at once and a later reset would
  // wipe out its findings or its end mark.
  PrepareBatch(stage, mask);
  const bool started = stage == SorvanStageScan ? binding->StartScan(mask) : binding->StartClean(mask);
  if (!started) {
    ui->KillTimer(kDeliveryTimerId);
    return NotifyAbortedStart(stage);
  }
  // Set only after a successful start, so these two members describe a batch that really began.
  // HandleEndOfThread and BindingReleased clear them again.
  ui_ = ui;
  batchBinding_ = binding;
  return true;
}

bool SorvanFacade::NotifyAbortedStart(SorvanStage stage) {
  SendEvent(SorvanEventStartRefused, stage, 1);
  return false;
}

void SorvanFacade::PrepareBatch(SorvanStage stage, int categoryMask) {
  // A batch that ends without any end report counts as aborted.
  SetFinal(SorvanEventAborted, stage, 0, 1);
  {
    std::lock_guard guard(detailsLock_);
    // A scan of mask 1 empties both buckets of category 1 and the clean buckets of 2 and 4, but
    // keeps the scan findings of 2 and 4. A clean leaves all scan findings in place.
    if (stage == SorvanStageScan)
      ClearBuckets([&](const SorvanDetails& b) { return b.stage == SorvanStageClean || (b.category & categoryMask); });
    else
      ClearBuckets([&](const SorvanDetails& b) { return b.stage == SorvanStageClean && (b.category & categoryMask); });
  }
  {
    std::lock_guard guard(questionLock_);
    questions_.clear();
    questionsReleased_ = false;
  }
  // Starts as the full mask; the end reports take their bits out one by one. The closed gate holds
  // progress events back until the first timer tick.
  remaining_ = categoryMask;
  gate_ = false;
  workerEnded_ = false;
}

void SorvanFacade::StopScan() {
  // Waiting questions are released only when the binding accepts the stop; otherwise a clean's
  // open question would be ended by a call meant for a scan.
  if (TydraLibrary* binding = CoreBinding(); binding && binding->StopScan()) ReleaseQuestions();
}

void SorvanFacade::StopClean() {
  if (TydraLibrary* binding = CoreBinding(); binding && binding->StopClean()) ReleaseQuestions();
}

// ---- delivery (main thread) ----

void SorvanFacade::DeliveryStep() {
  // Each tick allows one more progress event, then looks whether the worker has marked its end.
  gate_ = true;
  if (workerEnded_.load(std::memory_order_acquire)) HandleEndOfThread();
}

void SorvanFacade::HandleEndOfThread() {
  // The batch state is cleared before the record goes out, so a receiver that starts the next
  // batch from within the final event finds no old batch.
  if (ui_) ui_->KillTimer(kDeliveryTimerId);
  ui_ = nullptr;
  batchBinding_ = nullptr;
  workerEnded_ = false;
  SorvanResultFacade record;
  {
    // Copied under the lock and sent outside it: a start made by the receiver calls SetFinal,
    // which takes this same non-recursive mutex.
    std::lock_guard guard(finalLock_);
    record = final_;
  }
  Send(record);
}

void SorvanFacade::BindingReleased(const TydraLibrary* binding, bool unloaded) {
  // Another binding's release leaves the current batch alone. For the batch's own binding the
  // timer stops and the final record is not sent.
  if (binding == batchBinding_) {
    if (ui_) ui_->KillTimer(kDeliveryTimerId);
    ui_ = nullptr;
    batchBinding_ = nullptr;
    workerEnded_ = false;
  }
  if (!unloaded) return;
  // The plug-in kept the findings these buckets describe; they went with it.
  std::lock_guard guard(detailsLock_);
  // Frees the buckets themselves, so pointers obtained from LockDetails end here.
  buckets_.clear();
  detailsLocked_ = false;
}

// Replaces the whole record, so the last report before the worker's end decides what the main
// thread delivers.
void SorvanFacade::SetFinal(int32_t event, int32_t stage, int32_t category, int32_t value) {
  SorvanResultFacade record{};
  record.event = event;
  record.stage = stage;
  record.category = category;
  record.value = value;
  std::lock_guard guard(finalLock_);
  final_ = record;
}

// Takes the record by reference because the receiver can answer through it, as the browser
// question does with `value`. Exceptions are logged and stopped here, so they reach neither the
// worker nor the timer.
void SorvanFacade::Send(SorvanResultFacade& record) {
  const SorvanResultCallback callback = callback_;
  if (!callback) return;
  try {
    callback(record);
  } catch (const std::exception& error) {
    ReportLog(L"*** Error caught exception in SorvanFacade::Send(): ", &error);
  } catch (...) {
    ReportLog(L"*** Error caught exception in SorvanFacade::Send():  in catch all block.");
  }
}

void SorvanFacade::SendEvent(int32_t event, int32_t stage, int32_t category, int32_t value) {
  SorvanResultFacade record{};
  record.event = event;
  record.stage = stage;
  record.category = category;
  record.value = value;
  Send(record);
}

// ---- the worker's reports ----

void SorvanFacade::NotifyThreadStart(SorvanStage stage) {
  // Remembered because NotifyThreadEnd is not told the stage, yet needs it for a stopped batch.
  stage_ = stage;
  workerEnded_ = false;
  SendEvent(SorvanEventStarted, stage);
}

void SorvanFacade::NotifyThreadEnd(bool stopped) {
  if (stopped) {
    // A stop overrides whatever the reports settled, even a finished batch; the category already
    // in the record is kept.
    std::lock_guard guard(finalLock_);
    final_.event = SorvanEventAborted;
    final_.stage = stage_;
    final_.value = 1;
  }
  stage_ = SorvanStageNone;
  // Has to come last: once this is set, the main thread may send the final record and start
  // another batch.
  workerEnded_.store(true, std::memory_order_release);
}

void SorvanFacade::NotifyScanProgress(int category, const wchar_t* text, double size, int percent) {
  NotifyProgress(SorvanStageScan, category, text, size, percent);
}

void SorvanFacade::NotifyCleanProgress(int category, const wchar_t* text, double size, int percent) {
  NotifyProgress(SorvanStageClean, category, text, size, percent);
}

void SorvanFacade::NotifyProgress(SorvanStage stage, int category, const wchar_t* text, double size, int percent) {
  const SorvanCategory bucket = BucketCategory(category);
  {
    std::lock_guard guard(detailsLock_);
    SorvanDetails& details = Bucket(stage, bucket);
    details.items.push_back({text, size});
    details.count = static_cast<int32_t>(details.items.size());
  }
  // The finding is already recorded; only the event is throttled. The exchange closes the gate in
  // the same step, so one tick lets one event through.
  if (!gate_.exchange(false)) return;
  SorvanResultFacade record{};
  record.event = SorvanEventProgress;
  record.stage = stage;
  record.category = bucket;
  record.value = std::clamp(percent, 0, 100);
  record.text = text;
  record.size = size;
  Send(record);
}

void SorvanFacade::NotifyScanAbort(int category) {
  const SorvanCategory bucket = BucketCategory(category);
  {
    std::lock_guard guard(detailsLock_);
    // Empties the category in both stages, so a partial scan result is not shown as complete.
    ClearBuckets([&](const SorvanDetails& b) { return b.category == bucket; });
  }
  SetFinal(SorvanEventAborted, SorvanStageScan, bucket, 1);
}

void SorvanFacade::NotifyCleanAbort(int categoryMask) {
  // What was cleaned before the stop stays listed: those items are gone.
  SetFinal(SorvanEventAborted, SorvanStageClean, BucketCategory(categoryMask), 1);
}

void SorvanFacade::NotifyScanEnd(int category) {
  // The plug-in reports the last category once more when the whole scan ends.
  const bool single = BucketCategory(category) != SorvanCategoryOther;
  // With mask 3, the ends of 1 and 2 each find their bit and send a category event, leaving 0. A
  // repeated 2 finds no bit and settles the batch as finished. A category outside the three skips
  // the mask and does the same.
  if (single && (remaining_.fetch_and(~category) & category))
    SendCategoryEnd(SorvanStageScan, category);
  else
    SetFinal(SorvanEventBatchFinished, SorvanStageScan, 0, 0);
}

void SorvanFacade::NotifyCleanEnd(int categoryMask) {
  // Keeps only categories not yet reported: with 7 remaining, an end of 5 reports 1 and 4 and
  // leaves 2, and a repeat reports nothing.
  const int ended = remaining_.fetch_and(~categoryMask) & categoryMask;
  for (int c : kCategories)
    if (ended & c) SendCategoryEnd(SorvanStageClean, c);
  SetFinal(SorvanEventBatchFinished, SorvanStageClean, 0, 0);
}

void SorvanFacade::SendCategoryEnd(SorvanStage stage, int category) {
  int32_t count;
  {
    std::lock_guard guard(detailsLock_);
    // Read under the lock but sent after it, since the receiver may call GetCount, which takes the
    // same mutex.
    count = Bucket(stage, category).count;
  }
  SendEvent(SorvanEventCategoryFinished, stage, category, count);
}

// ---- the browser question ----

bool SorvanFacade::NotifyBrowserShutdownRequest(SorvanStage stage) {
  // Reset first, so an answer to an earlier question cannot count for this one. Without a receiver
  // the value stays 0, nothing is waited for, and the answer is no.
  browserAnswer_ = false;
  SorvanResultFacade record{};
  record.event = SorvanEventCloseBrowsers;
  record.stage = stage;
  Send(record);
  if (record.value != 0) WaitForQuestion(record.value);
  const bool closeBrowsers = browserAnswer_;
  if (!closeBrowsers) NotifyCancelCat(stage, SorvanCategoryInternet);
  return closeBrowsers;
}

void SorvanFacade::NotifyCancelCat(SorvanStage stage, int category) {
  SendEvent(SorvanEventCategoryCancelled, stage, category);
}

void SorvanFacade::WaitForQuestion(int32_t token) {
  std::shared_future<void> ended;
  {
    std::lock_guard guard(questionLock_);
    const auto it = questions_.find(token);
    // An unknown token is a question that has already ended (or never was).
    if (questionsReleased_ || it == questions_.end()) return;
    // The copied future keeps the shared state alive after the question is erased. The wait
    // happens outside the lock because closing a question needs that lock.
    ended = it->second->ended;
  }
  ended.wait();
}

int32_t SorvanFacade::OpenBrowserQuestion() {
  std::lock_guard guard(questionLock_);
  const int32_t token = nextToken_;
  // Wraps from INT32_MAX to 1, skipping 0, which in the record means that no question was shown.
  nextToken_ = nextToken_ == INT32_MAX ? 1 : nextToken_ + 1;
  questions_[token] = std::make_unique<Question>();
  return token;
}

void SorvanFacade::CloseBrowserQuestion(int32_t token) {
  std::lock_guard guard(questionLock_);
  const auto it = questions_.find(token);
  // A second close, or one after a release, finds nothing and returns; setting the same promise
  // twice would throw.
  if (it == questions_.end()) return;
  it->second->closed.set_value();
  questions_.erase(it);
}

void SorvanFacade::ReleaseQuestions() {
  std::lock_guard guard(questionLock_);
  for (auto& [token, question] : questions_) question->closed.set_value();
  questions_.clear();
  // Covers a question opened after the stop: WaitForQuestion sees the flag and returns at once,
  // until PrepareBatch resets it.
  questionsReleased_ = true;
}

void SorvanFacade::SetBrowserResponse(bool closeBrowsers) { browserAnswer_ = closeBrowsers; }

// ---- details ----

SorvanDetails& SorvanFacade::Bucket(int32_t stage, int32_t category) {
  for (auto& b : buckets_)
    if (b->stage == stage && b->category == category) return *b;
  auto bucket = std::make_unique<SorvanDetails>();
  bucket->stage = stage;
  bucket->category = category;
  buckets_.push_back(std::move(bucket));
  return *buckets_.back();
}

template <typename Pred>
void SorvanFacade::ClearBuckets(Pred pred) {
  for (auto& b : buckets_)
    if (pred(*b)) {
      // Emptied in place rather than removed, so pointers to the bucket remain valid.
      b->items.clear();
      b->count = 0;
    }
}

const SorvanDetails* SorvanFacade::LockDetails(SorvanStage stage, SorvanCategory category) {
  TydraLibrary* binding = CoreBinding();
  // Refused while work runs, because the worker appends to the entries and could move them under
  // the reader. The mutex itself is released on return.
  if (!binding || binding->IsBusy()) return nullptr;
  std::lock_guard guard(detailsLock_);
  detailsLocked_ = true;
  return &Bucket(stage, category);
}

void SorvanFacade::UnlockDetails(SorvanStage, SorvanCategory) {
  std::lock_guard guard(detailsLock_);
  detailsLocked_ = false;
}

int SorvanFacade::GetCount(SorvanStage stage, SorvanCategory category) {
  std::lock_guard guard(detailsLock_);
  return Bucket(stage, category).count;
}

// ---- setup download ----

bool SorvanFacade::InvokeDownload(const wchar_t* url) {
  if (!url) return false;
  const std::wstring host = SetupUrlHost(url);
  // The host must equal one from the CA answer exactly, both sides having gone through
  // SetupUrlHost; a subdomain of a named host does not match.
  if (host.empty() || !SetupHosts().count(host)) {
    ReportLog(L"SorvanFacade::InvokeDownload(): refused setup address " + std::wstring(url));
    return false;
  }
  TydraLibrary* binding = CoreBinding();
  if (!binding) return false;
  try {
    return binding->DownloadAndRunSetup(url);
  } catch (const std::exception& error) {
    ReportLog(L"*** Error caught exception in SorvanFacade::InvokeDownload(): ", &error);
  } catch (...) {
    ReportLog(L"*** Error caught exception in SorvanFacade::InvokeDownload():  in catch all block.");
  }
  return false;
}
