// CTydraApp: the cleaner's one application object, built on the first entry
// call (never when the library is loaded) and destroyed when it is unloaded.
// It owns the item store, the scan state, the daily log and the language
// texts, runs the scan and the clean of the entries, and makes the restore
// point that every clean begins with.
//
// Threads: a scan or clean runs on the caller's thread from start to end, and
// calls the caller's callbacks on that thread with no lock of the cleaner
// held. One runs at a time: a call that arrives while one runs is refused at
// once with the cancelled final status. The cancel requests are atomics that
// any thread may set.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cleaner/cleaner_log.h"
#include "cleaner/cleaning_process.h"
#include "cleaner/global_function.h"
#include "cleaner/language.h"
#include "cleaner/scan_state.h"
#include "cleaner/tydra_contract.h"

namespace tydra {

// A Windows SYSTEMTIME: eight 16-bit fields, stored as 16 bytes little-endian.
struct SystemTime {
  uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;

  static SystemTime FromSeconds(int64_t secondsSince1970);
  int64_t ToSeconds() const;
  std::string ToBytes() const;
  // nullopt unless exactly 16 bytes.
  static std::optional<SystemTime> FromBytes(const std::string& bytes);
};

// "Software\Sorvan\Tydra\SYSRES" and its value.
inline constexpr wchar_t kRestoreKey[] = L"Software\\Sorvan\\Tydra\\SYSRES";
inline constexpr wchar_t kRestoreValue[] = L"LastRestorePointTime";

class CTydraApp {
 public:
  explicit CTydraApp(CancelFlags& cancel);
  ~CTydraApp();
  CTydraApp(const CTydraApp&) = delete;
  CTydraApp& operator=(const CTydraApp&) = delete;

  // The item store, the application data folder, the log and the language
  // texts (installed as the library's).
  void InitInstance();

  // The scan and the clean of the entries (their statuses are in the contract).
  int ScanCategories(TydraProgressCallback progress, TydraCloseBrowsersCallback closeBrowsers, int categoryMask);
  int CleanCategories(TydraProgressCallback progress, TydraCloseBrowsersCallback closeBrowsers, int categoryMask);

  // Makes a restore point when one is due, reporting status 1 with the
  // percents 5, 10, 15 and 20 (only 20 when none is due); true when a point
  // was completed or none was due.
  bool CreateRestorePoint(const std::wstring& name, int categoryMask);
  // Due without a stored time, when the clock went back, or from 49 whole
  // hours after the last point.
  bool IsRestorePointDue() const;
  std::optional<SystemTime> LoadLastRestorePointTime() const;
  bool SaveLastRestorePointTime();

  CPPGlobalFunction& store() { return store_; }
  CTydraScan& scan() { return scan_; }
  const std::wstring& appDataFolder() const { return appDataFolder_; }

 private:
  void SendClean(int status, int n, const std::wstring& text, int percent, int category);

  CancelFlags& cancel_;
  std::atomic<bool> busy_{false};
  CTydraScan scan_;
  CPPGlobalFunction store_;
  CTydraCleaningProcess cleaning_;
  std::wstring appDataFolder_;
  std::unique_ptr<CleanerLog> log_;
  std::unique_ptr<LanguageStrings> strings_;
  TydraProgressCallback cleanProgress_ = nullptr;
  int lastPassCount_ = 0;
};

}  // namespace tydra
