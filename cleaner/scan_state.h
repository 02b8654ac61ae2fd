// The state of the running or last scan, and the two cancel requests.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace tydra {

// The scan-cancel and clean-cancel requests: one byte each, written from
// another thread (the cancel entries) and polled by the running scan or
// clean. A scan skips its remaining items while the scan byte is exactly 1,
// and stops before the next category while it is anything but 0.
struct CancelFlags {
  std::atomic<uint8_t> scan{0};
  std::atomic<uint8_t> clean{0};
};

// The four categories in the order they run, and their list index.
inline constexpr std::array<int, 4> kCategories{1, 2, 4, 8};
// 0..3 for the categories 1, 2, 4, 8; -1 for anything else.
inline int CategoryIndex(int category) {
  switch (category) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return -1;
  }
}

class CPPGlobalFunction;

// CTydraScan: the percent of the running category pass, the category
// running (1 before any scan; never cleared), the results found in the
// running pass, and the results each category produced in the scan that
// last ran it (which the clean reads).
//
// The four passes choose which items of their category are scanned, in a
// fixed order with fixed percent steps (tables in scan_driver.cpp). A pass
// whose options are all off returns at once, leaving the percent as it was;
// a group of items whose options are all off is skipped with its steps.
struct CTydraScan {
  int percent = 0;
  std::atomic<int> currentCategory{1};
  int foundCounter = 0;
  std::array<int, 4> foundCount{};

  // Percent 0, found counter 0, the scan-cancel request and the store's
  // shared-store flags cleared: the start of a scan.
  void Reset(CPPGlobalFunction& store, CancelFlags& cancel);
  // The pass of the category (1, 2, 4 or 8).
  void ScanCategory(int category, CPPGlobalFunction& store);
  // Category 1. When it will scan something and a browser runs, the host is
  // asked first (reason 0): any answer but 1 ends the pass with nothing
  // scanned; on 1 the browsers are closed.
  void ScanInternet(CPPGlobalFunction& store);
  void ScanJunkFiles(CPPGlobalFunction& store);
  void ScanWindows(CPPGlobalFunction& store);
  void ScanApplications(CPPGlobalFunction& store);
};

}  // namespace tydra
