// The stand-in cleaner plug-in of the flow library's tests: it exports the
// contract's entry table (cleaner/tydra_contract.h) and these controls, with
// which a test scripts what the five entries do.
//
// A scan finds the scripted number of items per category; a clean cleans the
// findings of the last scan. Every progress text lives in a buffer that is
// freed as soon as the callback returns, so a receiver that keeps the pointer
// reads freed memory (which the address sanitizer reports).
//
// Pause points: point 0 is the start of entry 1 or 3 (before it clears its
// cancel request); point k > 0 is just after the k-th progress call of that
// run returned; the point after the final call comes before the entry clears
// its cancel request and returns.
#pragma once

#include "cleaner/tydra_contract.h"

// Back to a fresh plug-in: no items, no running browser, every entry present,
// no pause, downloads succeed, no findings, nothing recorded.
TYDRA_EXPORT void TydraTest_Reset(void);
// The number of items a scan finds in the category (1, 2, 4 or 8).
TYDRA_EXPORT void TydraTest_SetItems(int category, int count);
// Whether a supported browser runs (the scan and the clean then ask).
TYDRA_EXPORT void TydraTest_SetBrowserRunning(int running);
// Ask with this reason instead of the contract's (-1: the contract's).
TYDRA_EXPORT void TydraTest_SetQuestionReason(int reason);
// The table leaves entry `number` out (0: none); with `noTable` no table at all.
TYDRA_EXPORT void TydraTest_SetMissingEntry(int number, int noTable);
// The worker stops at pause point `point` of the next run (-1: none).
TYDRA_EXPORT void TydraTest_PauseAt(int point);
// 1 once the worker waits at the pause point, 0 after `timeoutMs`.
TYDRA_EXPORT int TydraTest_WaitPaused(int timeoutMs);
TYDRA_EXPORT void TydraTest_Resume(void);
// The progress calls of the last (or running) scan or clean.
TYDRA_EXPORT int TydraTest_Calls(void);
// What the next downloads answer (1 started, 0 failed).
TYDRA_EXPORT void TydraTest_SetDownloadResult(int result);
// The calls of entry 5 so far, and the last one's address and silent flag
// (the address is copied into `url`, at most `size` characters with the end).
TYDRA_EXPORT int TydraTest_Downloads(wchar_t* url, int size, int* silent);
