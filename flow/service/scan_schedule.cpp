/*
 * Works out when the next scan is due and keeps the outcome of the last one, with times in seconds
 * from the platform clock. The schedule derives its plan from the last scan's time plus an
 * interval, and one-off requests overwrite that plan until the next recalculation. The result
 * takes one outcome after each BeginScan and carries it across restarts through the settings. Each
 * class guards its own fields with its own mutex, so calls may come from different threads.
 */
#include "service/scan_schedule.h"

#include <algorithm>

#include "base/settings.h"
#include "base/string_table.h"
#include "platform/clock.h"

namespace {

int64_t now() { return plat::CurrentClock().Now(); }

constexpr wchar_t kNoResult[] = L"No scan result available";
constexpr wchar_t kSuccess[] = L"Scan was successful";

// Times are kept as their low 32 bits and read back unsigned, which holds
// until 2106.
int64_t storedTime(const DwordSetting& s) { return static_cast<uint32_t>(GetDwordSetting(s)); }

}  // namespace

int64_t IntervalForCheckMode(int32_t mode) {
  switch (mode) {
    case CheckModeEvery4Hours: return 14400;
    case CheckModeDaily: return 86400;
    case CheckModeWeekly: return 604800;
    case CheckModeEvery30Days: return 2592000;
    case CheckModeCustom: {
      // A negative interval would make every tick due.
      const int32_t custom = GetDwordSetting(setting::CustomInterval);
      return custom > 0 ? custom : 0;
    }
    case CheckModeTest: return 180;
    // CheckModeNone and unknown modes end here; the schedule takes 0 as nothing to plan.
    default: return 0;
  }
}

void ScanSchedule::SetInterval(int32_t checkMode) {
  const int64_t interval = IntervalForCheckMode(checkMode);
  std::lock_guard guard(lock_);
  interval_ = interval;
  // Counts from the last scan, not from now: with last_ 1000000 and a daily interval the plan is
  // 1086400, and if that is already past, the scan is due at once.
  next_ = interval_ ? last_ + interval_ : 0;
}

void ScanSchedule::Recompute() {
  std::lock_guard guard(lock_);
  next_ = interval_ ? last_ + interval_ : 0;
}

void ScanSchedule::SetLastScan(int64_t time) {
  // With no scan time stored, a first start plans one full interval from now instead of being due
  // immediately.
  const int64_t t = time ? time : now();
  std::lock_guard guard(lock_);
  foreground_ = false;
  last_ = t;
  next_ = interval_ ? last_ + interval_ : 0;
}

bool ScanSchedule::IsDue() const {
  std::lock_guard guard(lock_);
  // Without the zero test an empty plan would count as long overdue.
  return next_ != 0 && now() >= next_;
}

void ScanSchedule::SetNowPlus(int32_t seconds) {
  std::lock_guard guard(lock_);
  // Needs no interval, so a single scan can be planned while scheduled scans are off.
  next_ = now() + seconds;
  foreground_ = true;
}

// At 10000, a plan of 9000 moves to 10420 and one of 10300 to 10720.
void ScanSchedule::Postpone() {
  const int64_t t = now();
  std::lock_guard guard(lock_);
  // From now at the earliest: a plan long past would otherwise stay due.
  next_ = std::max(next_, t) + kPostponeSeconds;
  foreground_ = false;
}

void ScanSchedule::SetSoon() {
  std::lock_guard guard(lock_);
  next_ = now() + 5;
  foreground_ = false;
}

void ScanSchedule::Clear() {
  std::lock_guard guard(lock_);
  // last_ stays, so a later SetInterval still counts from the last scan.
  interval_ = 0;
  next_ = 0;
}

int64_t ScanSchedule::last() const { std::lock_guard g(lock_); return last_; }
int64_t ScanSchedule::next() const { std::lock_guard g(lock_); return next_; }
int64_t ScanSchedule::interval() const { std::lock_guard g(lock_); return interval_; }
bool ScanSchedule::foreground() const { std::lock_guard g(lock_); return foreground_; }

void ScanResult::BeginScan() {
  std::lock_guard guard(lock_);
  // None reopens the result for one outcome; successTime_ is kept, so a failed scan doesn't erase
  // the last success.
  state_ = None;
  scanTime_ = now();
  text_ = kNoResult;
}

void ScanResult::SetSucceeded() {
  std::lock_guard guard(lock_);
  // The first outcome of a scan stands: a cancelled scan stays cancelled.
  if (state_ != None) return;
  state_ = Succeeded;
  successTime_ = now();
  text_ = kSuccess;
}

void ScanResult::SetFailed(int32_t code) {
  std::lock_guard guard(lock_);
  if (state_ != None) return;
  state_ = Failed;
  text_ = LoadResourceString(code);
}

void ScanResult::SetCancelled() {
  std::lock_guard guard(lock_);
  if (state_ != None) return;
  state_ = Cancelled;
  text_ = LoadResourceString(IDS_SCAN_CANCELLED);
}

bool ScanResult::IsFailed() const { return GetState() == Failed; }
bool ScanResult::IsCancelled() const { return GetState() == Cancelled; }
bool ScanResult::IsSucceeded() const { return GetState() == Succeeded; }
int32_t ScanResult::GetState() const { std::lock_guard g(lock_); return state_; }
int64_t ScanResult::GetScanTime() const { std::lock_guard g(lock_); return scanTime_; }
int64_t ScanResult::GetSuccessTime() const { std::lock_guard g(lock_); return successTime_; }

std::wstring ScanResult::GetText() const {
  std::lock_guard guard(lock_);
  return text_;
}

void ScanResult::Save() const {
  std::lock_guard guard(lock_);
  // The cast may turn negative: 3000000000 is stored as -1294967296, and storedTime reads it back
  // as 3000000000.
  SetDwordSetting(setting::LastScanTime.name, static_cast<int32_t>(scanTime_));
  SetDwordSetting(setting::LastScanSuccess.name, static_cast<int32_t>(successTime_));
  SetDwordSetting(setting::LastScanResult.name, state_);
}

void ScanResult::Load() {
  const int64_t scanTime = storedTime(setting::LastScanTime);
  const int64_t successTime = storedTime(setting::LastScanSuccess);
  const int32_t state = GetDwordSetting(setting::LastScanResult);
  std::lock_guard guard(lock_);
  scanTime_ = scanTime;
  successTime_ = successTime;
  state_ = state;
  // A scan time with neither a success time nor an outcome is taken as a successful scan at that
  // time.
  if (scanTime_ != 0 && successTime_ == 0 && state_ == None) {
    successTime_ = scanTime_;
    state_ = Succeeded;
  }
  // The text is not stored; a loaded failure shows the general one.
  switch (state_) {
    case Succeeded: text_ = kSuccess; break;
    case Cancelled: text_ = LoadResourceString(IDS_SCAN_CANCELLED); break;
    case Failed: text_ = LoadResourceString(IDS_SCAN_FAILURE); break;
    default: text_ = kNoResult; break;
  }
}
