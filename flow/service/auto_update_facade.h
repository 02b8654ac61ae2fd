// The program's own update. The CA server's answer leaves an installer's
// address in "ClientUpdate URL" and its version in "ClientUpdate Version";
// the service tick asks whether an update is pending and lets the facade
// start it at once ("Autoupdate Mode" 1) or offer it to the user first (2).
// Starting it queues a download of the installer with a silent install
// ("/S") behind it on the task manager; when the installer is about to run,
// the main program is told on its own thread so that it can end itself while
// the installer runs on.
//
// The facade sits between the service core and the main program's four
// self-update callbacks; its flags (running, declined, page ready) live in
// the core.
#pragma once

#include <atomic>

#include "base/export.h"
#include "base/facade_callbacks.h"

class VISTAL_FLOW_API AutoUpdateFacade {
 public:
  static AutoUpdateFacade* GetInstance();
  // Registers the main program's callbacks; any may be null (it is then
  // skipped).
  static void InitAutoUpdateFacade(AutoUpdateStartingCallback starting, AutoUpdateEndingCallback ending,
                                   AutoUpdateAvailableCallback available, InstallerStartingCallback installerStarting);

  // The main program's page has loaded; the service tick works from now on.
  void FlagUIReady();
  // An update is offered by the CA server and may start: the mode is 1, or 2
  // and the user has not declined it in this run. While a task is in
  // progress the update waits, so that it never stops another task's work.
  bool IsAutoUpdatePending();
  // The service tick's step: start the update (mode 1), offer it (mode 2),
  // or, when the user declined it, turn mode 1 into mode 2.
  void TryAutoUpdate();

  // Tells the main program that an automatic update starts, then runs it.
  void NotifyAboutStartingAutoUpdate(bool value);
  // Asks the main program, whose callback returns at once: true when it has
  // put the question to the user (the answer comes through
  // AnswerAutoUpdateAvailable; until then the question is open and the
  // service tick waits), false when it has not (the update is declined for
  // the run). Without the question callback nothing happens.
  void NotifyAboutAvailAutoUpdate(bool value);
  // The user's answer to the open question: yes runs the update, no declines
  // it for the run. Without an open question nothing happens.
  void AnswerAutoUpdateAvailable(bool accepted);
  bool IsAutoUpdateQuestionOpen() const { return questionOpen_; }
  // Runs the update without asking.
  void StartAutoUpdate(bool value);
  // Every end of the update: the main program is told, the running flag
  // clears and the service tick works again.
  void NotifyAboutEndingAutoUpdate();
  // The installer is about to run: the main program's shutdown is posted to
  // its own thread (never run on the calling task thread).
  void NotifyAboutStartingInstaller(bool value);

 private:
  AutoUpdateFacade() = default;
  // Queues the download and install of the offered update; false (with the
  // update ended) when it cannot.
  bool RunSelfUpdate();

  std::atomic<AutoUpdateStartingCallback> starting_{nullptr};
  std::atomic<AutoUpdateEndingCallback> ending_{nullptr};
  std::atomic<AutoUpdateAvailableCallback> available_{nullptr};
  std::atomic<InstallerStartingCallback> installerStarting_{nullptr};
  std::atomic<bool> questionOpen_{false};
};
