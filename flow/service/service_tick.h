// The 2000 ms service tick: its process-wide state and its steps. What the
// tick asks of the running system goes through TickHost, which the service
// core implements.
#pragma once

#include <cstdint>
#include <optional>

namespace plat {
class Clock;
}

class TickHost {
 public:
  virtual ~TickHost() = default;
  // Checked again after every step that can pump messages.
  virtual bool IsRunning() = 0;
  virtual bool IsOnline() = 0;
  virtual bool IsUiReady() = 0;
  virtual bool IsScanRunning() = 0;
  virtual bool IsSelfUpdateRunning() = 0;
  // The user is being asked about the program's own update.
  virtual bool IsAutoUpdateQuestionOpen() = 0;
  virtual bool IsAutoUpdatePending() = 0;
  virtual void TryAutoUpdate() = 0;
  // The schedule is due; `foreground` tells how the scan starts.
  virtual bool IsScanDue(bool& foreground) = 0;
  virtual bool IsTaskInProgress() = 0;
  virtual void StartScan(bool foreground) = 0;
  virtual void NoStartScan() = 0;
  virtual bool HasHeldDownloads() = 0;
  virtual void ReleaseHeldDownloads() = 0;
};

class ServiceTick {
 public:
  static constexpr uint32_t kInitialCounter = 15;
  static constexpr uint32_t kMinutesPerDay = 24 * 60;

  void Run(TickHost& host, const plat::Clock& clock);
  // The setters of the modes and the schedule delay the next update check.
  void ResetCounter() { counter_ = 0; }

  uint32_t counter() const { return counter_; }
  bool updateCheckDone() const { return updateCheckDone_; }
  bool noScanReported() const { return noScanReported_; }

 private:
  // Runs steps 4 to 8; false when the tick ended early.
  void Work(TickHost& host, const plat::Clock& clock);
  bool ReleaseDue(const plat::Clock& clock);

  uint32_t counter_ = kInitialCounter;
  bool busy_ = false;
  bool updateCheckDone_ = false;
  bool noScanReported_ = false;
  // Local minute (since 1970) of the previous release check.
  std::optional<int64_t> lastReleaseCheck_;
};
