// What the software scan and its registry step share: the limits of the
// folder walk, the walk itself as the registry step sees it (it hands each
// product folder it finds to the walk), and the path and log helpers both
// use. Neither scan is included here, so the registry step depends on the
// walk only through this header.
#pragma once

#include <cstddef>
#include <string>

#include "inventory/scan_info.h"

// Directories are listed down to this depth below a scan root.
inline constexpr int kScanMaxDepth = 6;
// The longest path or name the walk takes (MAX_PATH less its terminator).
inline constexpr size_t kScanMaxPath = 259;

// The folder walk of one software scan. It runs on the scan's thread.
class FolderWalk {
 public:
  virtual ~FolderWalk() = default;
  // The folder was listed in this scan (compared as written, case and all).
  virtual bool IsScanned(const std::wstring& folder) const = 0;
  // Lists one directory and handles each entry.
  virtual void gatherFiles(const scanInfo& info, int maxDepth, int depth) = 0;
};

// The text in double quotes, for log lines.
std::wstring Quoted(const std::wstring& text);

// Replaces a path holding "~" (a short 8.3 form) by its long form.
void InPlaceShortToLongpath(std::wstring& path);

// Starts a new diagnostic log file when logging is on, losing no line.
void RollOverLog();
