// A diagnostic line whose text is made only while the log is on, for the
// steps taken once for every entry of a walk: making the text (the quoted
// path and the words around it) costs more than many of those steps.
//
// Threads: any thread, as ReportLog.
#pragma once

#include "base/log.h"

// ReportLog(make()) while the log is on; nothing is made otherwise.
template <typename Make>
void ReportLogMade(Make&& make) {
  if (IsLogging()) ReportLog(make());
}
