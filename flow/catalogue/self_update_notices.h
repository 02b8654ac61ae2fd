// The main program's part in the program's own update: the two notices the
// self-update's tasks send it, the download task when the update's download
// fails and the install task when it starts the update's installer.
//
// Threads: the notices are registered from any thread (the self-update, as
// it starts) and sent from task threads. A notice is called with no lock
// held; one that is not registered is skipped.
#pragma once

#include <functional>

#include "catalogue/task_host.h"

// The main program's part in the self-update, registered by the self-update.
struct SelfUpdateNotices {
  // The installer of the program's own update has started. The receiver
  // only asks the main thread to shut down, and returns.
  std::function<void()> installerStarting;
  // The self-update has ended.
  std::function<void()> updateEnded;
};
void SetSelfUpdateNotices(SelfUpdateNotices notices);
// The installer of the program's own update has started: the starting
// notice goes out.
void NotifySelfUpdateInstallerStarting();
// The program's own update has ended (its download failed, or its install
// ran): the ending notice goes out and the core's running flag clears (when
// there is a core).
void NotifySelfUpdateEnded(TaskHost* core);
