// A user's browser traces in a cleaner test root: Firefox, Chrome and Safari
// profiles with their real databases (Firefox's places in WAL mode, Chrome's
// cookies both where older and where today's versions keep them), a
// Netscape-family cookies.txt and Safari's cookie list, each holding one
// thing no clean may remove (a bookmarked place, a kept site's cookies).
#pragma once

#include <filesystem>
#include <vector>

#include "support/cleaner_root.h"

namespace testing_support {

struct BrowserTraces {
  std::vector<std::filesystem::path> databases;  // host paths of every database made
  std::filesystem::path cookiesTxt, cookiesPlist;
  // Files where today's browsers keep their cache and session, which a clean
  // with every option on removes.
  std::vector<std::filesystem::path> modernFiles;
};

// Writes the traces below the root's application data folders.
BrowserTraces AddBrowserTraces(CleanerRoot& root);
// Whether every database is whole and still holds what must stay.
void ExpectBrowserTracesKept(const BrowserTraces& traces);
// Whether a clean with every option on took what may go: the visited place,
// the downloads and the tracking site's cookies in every store.
void ExpectBrowserTracesCleaned(const BrowserTraces& traces);

}  // namespace testing_support
