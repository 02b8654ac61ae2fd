// The downloader's settings as the service core reads and applies them.
#pragma once

#include <cstdint>

struct DownloadSettings {
  bool limited = false;
  int32_t limit = 5;       // the speed cap, at least 5
  int32_t maxRunning = 3;  // simultaneous transfers, at least 1
};
