#include "service/service_tick.h"

#include "base/settings.h"
#include "platform/clock.h"

void ServiceTick::Run(TickHost& host, const plat::Clock& clock) {
  ++counter_;
  if (busy_ || !host.IsRunning() || !host.IsOnline() || !host.IsUiReady() || host.IsScanRunning() ||
      host.IsSelfUpdateRunning() || host.IsAutoUpdateQuestionOpen())
    return;
  busy_ = true;
  Work(host, clock);
  busy_ = false;
}

void ServiceTick::Work(TickHost& host, const plat::Clock& clock) {
  if (counter_ > kInitialCounter) {
    counter_ = 0;
    if (host.IsAutoUpdatePending()) host.TryAutoUpdate();
    // The update question may have pumped messages while the program exited.
    if (!host.IsRunning() || host.IsSelfUpdateRunning()) return;
    updateCheckDone_ = true;
  } else if (!updateCheckDone_) {
    return;
  }

  bool foreground = true;
  if (host.IsScanDue(foreground) && !host.IsTaskInProgress()) {
    host.StartScan(foreground);
  } else {
    if (!noScanReported_) host.NoStartScan();
    const bool releaseDue = ReleaseDue(clock);
    if (host.IsRunning() && host.HasHeldDownloads() && releaseDue) host.ReleaseHeldDownloads();
  }
  noScanReported_ = true;
}

// Held downloads wait for the minute of the day in "Download Time". A minute
// that passed while no tick got this far (a scan ran, the machine was
// offline) is caught up on the first tick that does.
bool ServiceTick::ReleaseDue(const plat::Clock& clock) {
  const int64_t now = clock.Now();
  const int64_t minute = (now + clock.UtcOffset(now)) / 60;
  const int64_t previous = lastReleaseCheck_.value_or(minute - 1);
  lastReleaseCheck_ = minute;
  if (!GetBoolSetting(setting::HoldDownloads)) return true;
  const int64_t target = GetDwordSetting(setting::DownloadTime);
  if (target < 0 || target >= kMinutesPerDay) return false;
  // The first minute after the previous check that falls on the target.
  const int64_t first = previous + 1;
  const int64_t wait = ((target - first % kMinutesPerDay) % kMinutesPerDay + kMinutesPerDay) % kMinutesPerDay;
  return first + wait <= minute;
}
