// The browsers that keep their history, cookie and cache files open, and
// ending them before their traces are scanned or cleaned. Processes are the
// programs running from the machine root, as the platform layer's process
// table lists them; no other process is ever looked at or ended.
//
// Threads: runs on the thread of the scan or clean; the callbacks are called
// with no lock of the cleaner held.
#pragma once

#include <chrono>
#include <string>

#include "cleaner/tydra_contract.h"

namespace tydra {

// How long the clean waits for ended browsers to be gone before it touches
// their files.
inline constexpr std::chrono::milliseconds kBrowserExitWait{5000};

// Whether a process of that executable name (the file name alone, without
// regard to case) runs.
bool IsProcessRunning(const std::wstring& exeName);
// Whether any browser the cleaner closes runs (SeaMonkey is closed but not
// looked for).
bool AreBrowsersRunning();
// Ends every process of the name and waits (bounded) until they are gone.
// False for an empty name, when the processes cannot be listed, or when a
// matching process could not be ended or did not go in time; true also when
// none runs.
bool TerminateProcessByName(const std::wstring& exeName);
// Ends every running browser; true only when every one of them is gone.
bool CloseRunningBrowsers();
// Before the Internet items of a clean: when the last scan found any and a
// browser runs, asks the host (reason 1) with the text
// "IDS_CLOSE_BROWSERS_BEFORE_CLEAN" and closes the browsers on the answer 1.
// True when the clean may go on with the Internet items. Without that text
// nothing is asked and nothing closed.
bool CloseBrowsersBeforeClean(int internetFoundCount, TydraCloseBrowsersCallback ask);

}  // namespace tydra
