/*
 * Keeps the two registered callbacks in one process-wide set behind a mutex and calls them when a
 * task reports a start or an end.
 */
#include "catalogue/self_update_notices.h"

#include <mutex>
#include <utility>

namespace {

std::mutex noticesLock;
SelfUpdateNotices selfUpdateNotices;  // guarded by noticesLock

void notify(std::function<void()> SelfUpdateNotices::*which) {
  std::function<void()> notice;
  {
    std::lock_guard guard(noticesLock);
    // Copied under the lock and called after it, so a notice may itself register new ones without
    // a deadlock.
    notice = selfUpdateNotices.*which;
  }
  if (notice) notice();
}

}  // namespace

void SetSelfUpdateNotices(SelfUpdateNotices notices) {
  std::lock_guard guard(noticesLock);
  selfUpdateNotices = std::move(notices);
}

void NotifySelfUpdateInstallerStarting() { notify(&SelfUpdateNotices::installerStarting); }

void NotifySelfUpdateEnded(TaskHost* core) {
  notify(&SelfUpdateNotices::updateEnded);
  if (core) core->SetSelfUpdateRunning(false);
}
