// The diagnostic log of the process: one UTF-8 text file,
// "<Documents>\Kestrane logs\wicklog_%Y%m%d-%H%M%S.txt" (the data folder when
// that folder cannot be made), written only while the registry switch
// "Generate Log File" is 1. Each line starts with the local time ("%c: ") and
// ends in CR LF; a file starts with "Log Begin" and ends with "Log End".
//
// One lock guards the file: lines from many threads never interleave, and
// start, stop and toggle are safe while others write. A start never empties
// an earlier log: a name already taken gets "-2", "-3", ... before ".txt".
//
// The switch is read on the first use of the log (what the library does at
// load); the file is closed with "Log End" by StopLogging and at exit.
#pragma once

#include <atomic>
#include <exception>
#include <string>

#include "base/export.h"

class VISTAL_FLOW_API CVtLog {
 public:
  CVtLog() = delete;

  // Opens a new log file and writes "Log Begin"; nothing when logging is on.
  static void StartLogging();
  // Writes "Log End" and closes the file.
  static void StopLogging();
  // Flips "Generate Log File" and stops (it was 1) or starts logging.
  static void ToggleLogging();

  // True while a log file is meant to be open.
  static std::atomic<bool> m_bLoggingEnabled;
};

// Writes one line of the main program.
VISTAL_FLOW_API void MainReportLog(const std::wstring& message);
VISTAL_FLOW_API bool IsLogging();
VISTAL_FLOW_API void ToggleLogging();

// ---- internal ----

// Writes one line; with an exception, its text (at most 255 characters) is
// appended to the message. A character that UTF-8 cannot hold (an unpaired
// surrogate) cuts the line there and the line is written again as
// "(character error retry) " with each such unit as "|%0x<hex>|".
void ReportLog(const std::wstring& message, const std::exception* error = nullptr);

// What the library does at load: closes any open log, then reads the switch
// and starts logging when it is 1. Runs by itself on the first use of the log;
// tests call it to start over on their own machine root.
void LoadLogSwitch();

// Ends the open log file and starts the next one in one step, so that no
// line another thread writes meanwhile is lost; nothing when logging is off.
void RollLogFileOver();

// The Windows path of the open log file; empty when none is open.
std::wstring CurrentLogPath();
