// A user's browser traces in a cleaner test root: Firefox, Chrome and Safari
// profiles with their real databases (Firefox's places in WAL mode), a
// Netscape-family cookies.txt and Safari's cookie list, each holding one
// thing no clean may remove (a bookmarked place, a kept site's cookies).
#pragma once

#include <filesystem>
#include <vector>

#include "support/cleaner_root.h"

namespace testing_support {

struct BrowserTraces {
  std::vector<std::filesystem::path> databases;  // host paths of every database made
};

// Writes the traces below the root's application data folders.
BrowserTraces AddBrowserTraces(CleanerRoot& root);
// Whether every database is whole and still holds what must stay.
void ExpectBrowserTracesKept(const BrowserTraces& traces);

}  // namespace testing_support
