// The contract between the flow library and the cleaner plug-in Tydra_SDK
// (libTydra_SDK.so). Both sides are built from this one header.
//
// The plug-in exports one C function, Tydra_GetEntries, which returns its
// table of five entry points indexed by number 1 to 5. The flow library takes
// each entry by that number and uses the plug-in only when all five are
// present. Everything else in the plug-in stays hidden.
//
// Threads: every entry runs synchronously on the caller's thread. The caller
// runs the scan (1) and the clean (3) on a worker thread of its own and calls
// the cancel entries (2, 4) from another thread; the plug-in calls both
// callbacks on the thread that called entry 1 or 3.
//
// Text is wide text of the process (wchar_t: 32 bits on Linux, 16 on
// Windows), zero-terminated. That is fine here: both sides live in one
// process and are built from one tree.
#pragma once

#ifdef __cplusplus
#define TYDRA_EXTERN_C extern "C"
#else
#define TYDRA_EXTERN_C
#endif
#define TYDRA_EXPORT TYDRA_EXTERN_C __attribute__((visibility("default")))

// The version of this contract; Tydra_GetEntries answers no table for another.
#define TYDRA_CONTRACT_VERSION 1
#define TYDRA_GET_ENTRIES_SYMBOL "Tydra_GetEntries"
// The plug-in's name; its file is "lib" + name + ".so".
#define TYDRA_PLUGIN_NAME "Tydra_SDK"

// The cleaner categories (TYDRA_CATEGORY); a scan or clean takes a mask of
// them. The flow library only asks for masks 1 to 7.
enum TydraCategory {
  TYDRA_CAT_INTERNET = 1,      // browser traces
  TYDRA_CAT_JUNK_FILES = 2,
  TYDRA_CAT_WINDOWS = 4,       // Windows history and system traces
  TYDRA_CAT_APPLICATIONS = 8,  // application traces
};

// Progress statuses of a scan (entry 1). Every scan ends with exactly one
// final call: TYDRA_SCAN_CATEGORY_DONE for the last category started when it
// finished, TYDRA_SCAN_CANCELLED when it was cancelled.
//
// status                      n  text        percent        size    category
// TYDRA_SCAN_CATEGORY_STARTED 0  ""          0              0       the category
// TYDRA_SCAN_ITEM_FOUND       1  the item    category's %   bytes   the category
// TYDRA_SCAN_CATEGORY_DONE    0  ""          100            0       the category
// TYDRA_SCAN_CANCELLED        0  ""          100            0       last category started
//
// So the last category of a finished scan is reported done twice: its own end
// and the end of the whole scan.
enum TydraScanStatus {
  TYDRA_SCAN_CATEGORY_STARTED = 0,
  TYDRA_SCAN_ITEM_FOUND = 1,
  TYDRA_SCAN_CANCELLED = 2,
  TYDRA_SCAN_CATEGORY_DONE = 3,
};

// Progress statuses of a clean (entry 3). Every clean ends with exactly one
// final call, TYDRA_CLEAN_FINISHED or TYDRA_CLEAN_CANCELLED.
//
// status                    n                     text               percent          size   category
// TYDRA_CLEAN_STARTED       0                     ""                 0                0      the whole mask
// TYDRA_CLEAN_RESTORE_POINT 0                     restore point name 5, 10, 15, 20    0      the whole mask
// TYDRA_CLEAN_ITEM_CLEANED  cleaned so far in     the item           n*100/all found  bytes  the category
//                           this category
// TYDRA_CLEAN_FINISHED      count of the last     ""                 100              0      the whole mask
//                           category pass
// TYDRA_CLEAN_CANCELLED     as for FINISHED       ""                 100              0      the whole mask
enum TydraCleanStatus {
  TYDRA_CLEAN_STARTED = 0,
  TYDRA_CLEAN_RESTORE_POINT = 1,
  TYDRA_CLEAN_ITEM_CLEANED = 2,
  TYDRA_CLEAN_CANCELLED = 3,
  TYDRA_CLEAN_FINISHED = 4,
};

// The status of a progress call: a TydraScanStatus during entry 1, a
// TydraCleanStatus during entry 3.
typedef int TydraProgressStatus;

// Why the plug-in asks whether running browsers may be closed.
enum TydraCloseBrowsersReason {
  TYDRA_ASK_FROM_SCAN = 0,
  TYDRA_ASK_FROM_CLEAN = 1,
};

// The progress callback. `text` is never null and is valid only during the
// call: a receiver that keeps it copies it.
typedef void (*TydraProgressCallback)(TydraProgressStatus status, int n, const wchar_t* text, int percent,
                                      double sizeBytes, int category);
// The ask callback, before the browser items of a scan or a clean when a
// supported browser runs: 1 lets the plug-in end the running browsers and go
// on; any other answer skips the browser items.
typedef char (*TydraCloseBrowsersCallback)(int reason);

// Entry 1, ScanCategories: scans the categories of the mask in the order 1,
// 2, 4, 8 while no cancel is requested. It clears the scan-cancel request when
// it starts and when it ends. Before the Internet category it asks with
// TYDRA_ASK_FROM_SCAN when a browser runs; an answer other than 1 ends that
// category at once. The findings stay in the plug-in for the next clean.
// Returns 1.
typedef int (*TydraScanCategoriesFn)(TydraProgressCallback progress, TydraCloseBrowsersCallback closeBrowsers,
                                     int categoryFlags);
// Entry 2, CancelScan: stores the flag as the scan-cancel request and returns
// it; the caller passes 1. A running scan skips its remaining items and stops
// before the next category. Callable from any thread.
typedef char (*TydraCancelScanFn)(char flag);
// Entry 3, CleanCategories: cleans the findings of the last scan for the
// categories of the mask, after a restore point. It clears the clean-cancel
// request when it starts and when it ends (finished or cancelled), so a
// cancel that lands after a clean's final call never reaches the next clean.
// Before the Internet items it asks with TYDRA_ASK_FROM_CLEAN when a browser
// runs, and skips them unless the answer is 1. Returns 1.
typedef int (*TydraCleanCategoriesFn)(TydraProgressCallback progress, TydraCloseBrowsersCallback closeBrowsers,
                                      int categoryFlags);
// Entry 4, CancelClean: sets the clean-cancel request. Callable from any
// thread.
typedef void (*TydraCancelCleanFn)(void);
// Entry 5, DownloadAndRunSetup: downloads the setup at `url` (owned by the
// caller, valid during the call) and starts it, with "/verysilent" when
// `silent` is not 0, without waiting for it. Only http and https addresses are
// accepted. Returns 1 when the setup was downloaded and started, 0 otherwise
// (address refused, download failed, start failed).
typedef int (*TydraDownloadAndRunSetupFn)(const wchar_t* url, char silent);

// The entry numbers.
enum TydraEntryNumber {
  TYDRA_ENTRY_SCAN_CATEGORIES = 1,
  TYDRA_ENTRY_CANCEL_SCAN = 2,
  TYDRA_ENTRY_CLEAN_CATEGORIES = 3,
  TYDRA_ENTRY_CANCEL_CLEAN = 4,
  TYDRA_ENTRY_DOWNLOAD_AND_RUN_SETUP = 5,
  TYDRA_ENTRY_COUNT = 5,
};

// An entry as the table holds it; the caller converts it to the entry's own
// type (TydraEntryType below) before calling it.
typedef void (*TydraEntry)(void);

// The table of entries; entry[0] is unused, entry[n] is entry number n.
typedef struct TydraEntryTable {
  TydraEntry entry[TYDRA_ENTRY_COUNT + 1];
} TydraEntryTable;

// The plug-in's one export: its table for that contract version, or null
// when it does not speak that version. The table lives as long as the plug-in
// stays loaded.
typedef const TydraEntryTable* (*TydraGetEntriesFn)(int contractVersion);
TYDRA_EXPORT const TydraEntryTable* Tydra_GetEntries(int contractVersion);

#ifdef __cplusplus
// The type of entry number N.
template <int N>
struct TydraEntryType;
template <>
struct TydraEntryType<TYDRA_ENTRY_SCAN_CATEGORIES> {
  using type = TydraScanCategoriesFn;
};
template <>
struct TydraEntryType<TYDRA_ENTRY_CANCEL_SCAN> {
  using type = TydraCancelScanFn;
};
template <>
struct TydraEntryType<TYDRA_ENTRY_CLEAN_CATEGORIES> {
  using type = TydraCleanCategoriesFn;
};
template <>
struct TydraEntryType<TYDRA_ENTRY_CANCEL_CLEAN> {
  using type = TydraCancelCleanFn;
};
template <>
struct TydraEntryType<TYDRA_ENTRY_DOWNLOAD_AND_RUN_SETUP> {
  using type = TydraDownloadAndRunSetupFn;
};

// Entry number N of the table, typed; null when the table lacks it.
template <int N>
typename TydraEntryType<N>::type TydraGetEntry(const TydraEntryTable& table) {
  return reinterpret_cast<typename TydraEntryType<N>::type>(table.entry[N]);
}

// Puts the function in the table as entry number N (the plug-in's side).
template <int N>
void TydraSetEntry(TydraEntryTable& table, typename TydraEntryType<N>::type fn) {
  table.entry[N] = reinterpret_cast<TydraEntry>(fn);
}
#endif
