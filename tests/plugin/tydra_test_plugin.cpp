/*
 * Plays a cleaner without touching the system: a scan invents findings from scripted item counts,
 * and a clean only reports those findings back. The TydraTest_ functions set and read the script,
 * Tydra_GetEntries hands out the entry table, and the entries then drive the caller's callbacks. A
 * clean works from what the last scan left in findings, so without a scan it reports no items.
 * Each progress report ends at a numbered pause point, where a test can hold the worker, act and
 * let it go on.
 */
#include "tests/plugin/tydra_test_plugin.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kCategories[] = {TYDRA_CAT_INTERNET, TYDRA_CAT_JUNK_FILES, TYDRA_CAT_WINDOWS, TYDRA_CAT_APPLICATIONS};
constexpr int kNoPause = -1;

struct Finding {
  std::wstring text;
  double size;
};

// The script and what the entries did; guarded by `lock` where two threads
// meet (the worker and the test).
std::mutex lock;
std::condition_variable changed;
std::map<int, int> itemCounts;
bool browserRunning = false;
// A negative value keeps the reason given by the scan or clean; zero and up replaces it.
int questionReason = -1;
int missingEntry = 0;
bool noTable = false;
int pauseAt = kNoPause;
bool paused = false;
bool resumed = false;
int calls = 0;
int downloadResult = 1;
int downloads = 0;
std::wstring lastUrl;
int lastSilent = 0;

// The plug-in's own state, as a real cleaner keeps it between calls.
std::atomic<char> scanCancel{0};
std::atomic<char> cleanCancel{0};
// A scan whose mask matches no category closes with the value left here by an earlier one.
int lastCategory = TYDRA_CAT_INTERNET;
// Runs use this without taking the lock, so scans, cleans and TydraTest_Reset must not overlap.
std::map<int, std::vector<Finding>> findings;

// Works once per PauseAt, because the point is disarmed before waiting. The wait gives up the
// lock, which lets WaitPaused and Resume get in, and resumed is cleared afterwards so that the
// next pause blocks again.
void PausePoint(int point) {
  std::unique_lock guard(lock);
  if (pauseAt != point) return;
  pauseAt = kNoPause;
  paused = true;
  changed.notify_all();
  changed.wait(guard, [] { return resumed; });
  paused = false;
  resumed = false;
}

void BeginRun() {
  {
    std::lock_guard guard(lock);
    calls = 0;
  }
  PausePoint(0);
}

// One progress call; the text lives only during the call.
void Report(TydraProgressCallback progress, int status, int n, const std::wstring& text, int percent, double size,
            int category) {
  auto buffer = std::make_unique<wchar_t[]>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer.get());
  buffer[text.size()] = 0;
  progress(status, n, buffer.get(), percent, size, category);
  buffer.reset();
  int point;
  {
    std::lock_guard guard(lock);
    // Counted after the callback returns: PauseAt(3) holds the worker once the third report is
    // delivered, while point 0 comes before the first.
    point = ++calls;
  }
  PausePoint(point);
}

bool Ask(TydraCloseBrowsersCallback closeBrowsers, int reason) {
  int running, asked;
  {
    std::lock_guard guard(lock);
    running = browserRunning;
    asked = questionReason < 0 ? reason : questionReason;
  }
  // With no browser running the callback isn't called and the answer is yes; otherwise only 1
  // counts as consent.
  return !running || closeBrowsers(asked) == 1;
}

std::wstring ItemText(int category, int index) {
  if (category == TYDRA_CAT_INTERNET) return L"http://site" + std::to_wstring(index) + L".example/cookie";
  return L"C:\\users\\test\\cat" + std::to_wstring(category) + L"\\item-" + std::to_wstring(index) + L".tmp";
}

int ItemCount(int category) {
  std::lock_guard guard(lock);
  return itemCounts[category];
}

int ScanCategories(TydraProgressCallback progress, TydraCloseBrowsersCallback closeBrowsers, int mask) {
  BeginRun();
  // Cleared after pause point 0, so a cancel sent while the worker is held there is dropped; hold
  // it at point 1 or later to test cancelling.
  scanCancel = 0;
  findings.clear();
  for (int category : kCategories) {
    if (scanCancel != 0) break;
    if (!(mask & category)) continue;
    lastCategory = category;
    Report(progress, TYDRA_SCAN_CATEGORY_STARTED, 0, L"", 0, 0, category);
    if (category != TYDRA_CAT_INTERNET || Ask(closeBrowsers, TYDRA_ASK_FROM_SCAN)) {
      const int count = ItemCount(category);
      // Flag 1 stops between items; any other nonzero flag lets this category finish and stops
      // before the next. With 3 items the percentages are 33, 66 and 100.
      for (int i = 0; i < count && scanCancel != 1; ++i) {
        const Finding& found = findings[category].emplace_back(Finding{ItemText(category, i), 1000.0 * category + i});
        Report(progress, TYDRA_SCAN_ITEM_FOUND, 1, found.text, (i + 1) * 100 / count, found.size, category);
      }
    }
    Report(progress, TYDRA_SCAN_CATEGORY_DONE, 0, L"", 100, 0, category);
  }
  const bool cancelled = scanCancel != 0;
  Report(progress, cancelled ? TYDRA_SCAN_CANCELLED : TYDRA_SCAN_CATEGORY_DONE, 0, L"", 100, 0, lastCategory);
  scanCancel = 0;
  return 1;
}

char CancelScan(char flag) {
  scanCancel = flag;
  return flag;
}

int CleanCategories(TydraProgressCallback progress, TydraCloseBrowsersCallback closeBrowsers, int mask) {
  BeginRun();
  cleanCancel = 0;
  size_t total = 0;
  for (const auto& [category, list] : findings) total += list.size();
  Report(progress, TYDRA_CLEAN_STARTED, 0, L"", 0, 0, mask);
  for (int percent : {5, 10, 15, 20}) Report(progress, TYDRA_CLEAN_RESTORE_POINT, 0, L"Tydra", percent, 0, mask);
  int lastPass = 0;
  for (int category : kCategories) {
    if (cleanCancel) break;
    const std::vector<Finding> list = findings[category];
    if (!(mask & category) || list.empty()) continue;
    if (category == TYDRA_CAT_INTERNET && !Ask(closeBrowsers, TYDRA_ASK_FROM_CLEAN)) continue;
    int n = 0;
    for (const Finding& item : list) {
      if (cleanCancel) break;
      ++n;
      // total counts the findings of all scanned categories, even those outside mask, while n
      // restarts in each category. With 2 items in each of two categories, each pass reports 25
      // and 50.
      Report(progress, TYDRA_CLEAN_ITEM_CLEANED, n, item.text, static_cast<int>(n * 100 / total), item.size, category);
    }
    lastPass = n;
  }
  const bool cancelled = cleanCancel != 0;
  Report(progress, cancelled ? TYDRA_CLEAN_CANCELLED : TYDRA_CLEAN_FINISHED, lastPass, L"", 100, 0, mask);
  cleanCancel = 0;
  return 1;
}

void CancelClean() { cleanCancel = 1; }

int DownloadAndRunSetup(const wchar_t* url, char silent) {
  std::lock_guard guard(lock);
  ++downloads;
  lastUrl = url ? url : L"";
  lastSilent = silent;
  std::wstring scheme = lastUrl.substr(0, lastUrl.find(L"://"));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](wchar_t c) { return std::towlower(c); });
  // With no separator, substr returns the whole string, so a bare "http" would match the scheme;
  // the find check rejects it. An upper-case HTTPS scheme passes, ftp gives 0.
  const bool web = lastUrl.find(L"://") != std::wstring::npos && (scheme == L"http" || scheme == L"https");
  return web ? downloadResult : 0;
}

}  // namespace

const TydraEntryTable* Tydra_GetEntries(int contractVersion) {
  static TydraEntryTable table;
  std::lock_guard guard(lock);
  if (contractVersion != TYDRA_CONTRACT_VERSION || noTable) return nullptr;
  // Rebuilt in the same static storage on each successful call, so pointers handed out earlier see
  // the new contents and a slot blanked before is filled again.
  table = {};
  TydraSetEntry<TYDRA_ENTRY_SCAN_CATEGORIES>(table, ScanCategories);
  TydraSetEntry<TYDRA_ENTRY_CANCEL_SCAN>(table, CancelScan);
  TydraSetEntry<TYDRA_ENTRY_CLEAN_CATEGORIES>(table, CleanCategories);
  TydraSetEntry<TYDRA_ENTRY_CANCEL_CLEAN>(table, CancelClean);
  TydraSetEntry<TYDRA_ENTRY_DOWNLOAD_AND_RUN_SETUP>(table, DownloadAndRunSetup);
  if (missingEntry > 0 && missingEntry <= TYDRA_ENTRY_COUNT) table.entry[missingEntry] = nullptr;
  return &table;
}

void TydraTest_Reset() {
  std::lock_guard guard(lock);
  itemCounts.clear();
  browserRunning = false;
  questionReason = -1;
  missingEntry = 0;
  noTable = false;
  pauseAt = kNoPause;
  resumed = false;
  calls = 0;
  downloadResult = 1;
  downloads = 0;
  lastUrl.clear();
  lastSilent = 0;
  findings.clear();
  lastCategory = TYDRA_CAT_INTERNET;
  scanCancel = 0;
  cleanCancel = 0;
}

void TydraTest_SetItems(int category, int count) {
  std::lock_guard guard(lock);
  itemCounts[category] = count;
}

void TydraTest_SetBrowserRunning(int running) {
  std::lock_guard guard(lock);
  browserRunning = running != 0;
}

void TydraTest_SetQuestionReason(int reason) {
  std::lock_guard guard(lock);
  questionReason = reason;
}

void TydraTest_SetMissingEntry(int number, int noTableAtAll) {
  std::lock_guard guard(lock);
  missingEntry = number;
  noTable = noTableAtAll != 0;
}

void TydraTest_PauseAt(int point) {
  std::lock_guard guard(lock);
  pauseAt = point;
}

int TydraTest_WaitPaused(int timeoutMs) {
  std::unique_lock guard(lock);
  return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [] { return paused; }) ? 1 : 0;
}

// Belongs after WaitPaused: with no worker held, resumed stays set and the next pause passes
// straight through.
void TydraTest_Resume() {
  std::lock_guard guard(lock);
  resumed = true;
  changed.notify_all();
}

int TydraTest_Calls() {
  std::lock_guard guard(lock);
  return calls;
}

void TydraTest_SetDownloadResult(int result) {
  std::lock_guard guard(lock);
  downloadResult = result;
}

int TydraTest_Downloads(wchar_t* url, int size, int* silent) {
  std::lock_guard guard(lock);
  if (url && size > 0) {
    // size includes the terminator: with size 4, at most 3 characters are copied.
    const size_t n = std::min(lastUrl.size(), static_cast<size_t>(size - 1));
    std::wmemcpy(url, lastUrl.data(), n);
    url[n] = 0;
  }
  if (silent) *silent = lastSilent;
  return downloads;
}
