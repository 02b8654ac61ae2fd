// When the service tick starts the next scan of installed software, and the
// outcome of the last scan as kept under the product key.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

enum CheckModeType : int32_t {
  CheckModeNone = 0,
  CheckModeEvery4Hours = 1,
  CheckModeDaily = 2,
  CheckModeWeekly = 3,
  CheckModeEvery30Days = 4,
  CheckModeCustom = 5,  // "Custom Interval" seconds
  CheckModeTest = 6,    // every 3 minutes
};

// Seconds between scans for a check mode; 0 = no schedule (also for a
// "Custom Interval" that is missing, 0 or negative).
int64_t IntervalForCheckMode(int32_t mode);

class ScanSchedule {
 public:
  // How far a refused background scan is moved.
  static constexpr int64_t kPostponeSeconds = 420;

  void SetInterval(int32_t checkMode);
  void Recompute();
  // 0 = now. Makes the next scan a background scan.
  void SetLastScan(int64_t time);
  bool IsDue() const;
  void SetNowPlus(int32_t seconds);
  // 420 seconds after the plan, or after now when the plan is past; the
  // next scan is a background scan.
  void Postpone();
  void SetSoon();
  // Scheduled scans switched off: no interval, nothing planned.
  void Clear();

  int64_t last() const;
  int64_t next() const;
  int64_t interval() const;
  bool foreground() const;

 private:
  mutable std::mutex lock_;
  int64_t last_ = 0;
  int64_t next_ = 0;
  int64_t interval_ = 0;
  bool foreground_ = true;
};

// The outcome of the last scan. Thread-safe: the worker sets the outcome
// while a cancelling thread may mark it cancelled; the first outcome of a
// scan stands until the next BeginScan.
class ScanResult {
 public:
  enum State : int32_t { None = 0, Failed = 1, Cancelled = 2, Succeeded = 3 };
  virtual ~ScanResult() = default;

  void BeginScan();
  void SetSucceeded();
  void SetFailed(int32_t code);
  void SetCancelled();
  bool IsFailed() const;
  bool IsCancelled() const;
  bool IsSucceeded() const;
  int32_t GetState() const;
  std::wstring GetText() const;
  int64_t GetScanTime() const;
  int64_t GetSuccessTime() const;
  void Save() const;
  void Load();

 private:
  mutable std::mutex lock_;
  int32_t state_ = None;
  std::wstring text_;
  int64_t scanTime_ = 0;
  int64_t successTime_ = 0;
};
