/*
 * Runs a scan or a clean as a chain of guarded steps on the calling thread and reports through the
 * caller's callback. Both claim busy_ first, and a refused call still sends its final status. A
 * scan empties the item store and fills it one category at a time; a later clean works from what
 * the store then holds. The clean tries for a restore point, asks about running browsers if
 * Internet results are to go, then makes one pass per category. The time of the last restore point
 * is kept in the registry as the bytes of a SystemTime. InitInstance has to come before either
 * run.
 */
#include "cleaner/tydra_app.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "cleaner/running_browsers.h"
#include "cleaner/system_helpers.h"
#include "platform/clock.h"
#include "platform/folder_cache.h"
#include "platform/machine_facts.h"
#include "platform/restore_point.h"
#include "platform/text.h"

namespace tydra {
namespace {

constexpr wchar_t kProductName[] = L"Tydra";
constexpr size_t kDescriptionChars = 255;  // the description field, its terminator aside

// Runs one step of a scan or clean; an exception ends the step with a log line.
template <typename Fn>
void Guarded(const wchar_t* where, Fn&& fn) {
  // An exception from fn stops here, so the caller goes on with its next step; a result the step
  // had not yet assigned keeps its earlier value.
  try {
    fn();
  } catch (const std::exception& error) {
    WriteLog(std::wstring(L"*** Error caught exception in ") + where + L"(): " + plat::fromUtf8(error.what()));
  } catch (...) {
    WriteLog(std::wstring(L"*** Error caught exception in ") + where + L"()");
  }
}

// Windows versions with System Restore: ME, XP, Vista and later, and any
// 32-bit program on 64-bit Windows.
bool restoreSupported() {
  // A version that cannot be read counts as unsupported. With major version 5, only minor version
  // 1 passes.
  if (IsWow64()) return true;
  const auto version = plat::CurrentMachineFacts().OsVersion();
  if (!version) return false;
  return version->major > 5 || (version->major == 5 && version->minor == 1);
}

// Clears a busy flag when the call that set it ends.
struct BusyGuard {
  // Build this only after the exchange on the flag returned false. In a refused call it would
  // clear the flag of the run still in progress.
  std::atomic<bool>& busy;
  ~BusyGuard() { busy = false; }
};

}  // namespace

SystemTime SystemTime::FromSeconds(int64_t secondsSince1970) {
  namespace chrono = std::chrono;
  const chrono::sys_seconds t{chrono::seconds{secondsSince1970}};
  // Floor rounds towards the past, so the time of day is never negative: -1 gives 1969-12-31
  // 23:59:59. For 90061 the date is day 1, 1970-01-02, and the remaining 3661 seconds are
  // 01:01:01.
  const chrono::sys_days date = chrono::floor<chrono::days>(t);
  const chrono::year_month_day ymd{date};
  const chrono::hh_mm_ss<chrono::seconds> time{t - date};
  SystemTime st;
  st.year = static_cast<uint16_t>(static_cast<int>(ymd.year()));
  st.month = static_cast<uint16_t>(static_cast<unsigned>(ymd.month()));
  st.dayOfWeek = static_cast<uint16_t>(chrono::weekday{date}.c_encoding());
  st.day = static_cast<uint16_t>(static_cast<unsigned>(ymd.day()));
  st.hour = static_cast<uint16_t>(time.hours().count());
  st.minute = static_cast<uint16_t>(time.minutes().count());
  st.second = static_cast<uint16_t>(time.seconds().count());
  return st;
}

int64_t SystemTime::ToSeconds() const {
  namespace chrono = std::chrono;
  // The fields are taken as UTC, as FromSeconds writes them; dayOfWeek and milliseconds play no
  // part.
  const chrono::sys_days date{chrono::year{year} / chrono::month{month} / chrono::day{day}};
  return chrono::duration_cast<chrono::seconds>(date.time_since_epoch()).count() + hour * 3600LL + minute * 60LL +
         second;
}

std::string SystemTime::ToBytes() const {
  std::string bytes;
  for (uint16_t field : {year, month, dayOfWeek, day, hour, minute, second, milliseconds}) {
    // Low byte first, whatever the machine's own order: the year 2024 is 0x07E8 and is stored as
    // E8 07.
    bytes += static_cast<char>(field & 0xFF);
    bytes += static_cast<char>(field >> 8);
  }
  return bytes;
}

std::optional<SystemTime> SystemTime::FromBytes(const std::string& bytes) {
  if (bytes.size() != 16) return std::nullopt;
  const auto field = [&](size_t i) {
    // The casts to unsigned char keep a byte such as E8 from turning negative and filling the high
    // byte with ones.
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  };
  return SystemTime{field(0), field(1), field(2), field(3), field(4), field(5), field(6), field(7)};
}

// The members are built in the order the class declares them, so scan_ exists before store_ refers
// to it, and store_ before cleaning_ does.
CTydraApp::CTydraApp(CancelFlags& cancel) : cancel_(cancel), store_(scan_, cancel), cleaning_(store_, cancel) {}

CTydraApp::~CTydraApp() {
  // The library's pointers are dropped before the members they point to are destroyed, which
  // happens after this body.
  InstallLanguageStrings(nullptr);
  InstallLibraryLog(nullptr);
}

void CTydraApp::InitInstance() {
  appDataFolder_ = GetAppDataFolder();
  // The log needs the folder, so the folder comes first. The log is installed before the texts and
  // the store are set up.
  log_ = std::make_unique<CleanerLog>(appDataFolder_);
  InstallLibraryLog(log_.get());
  strings_ = std::make_unique<LanguageStrings>(GetLanguageFileName());
  InstallLanguageStrings(strings_.get());
  store_.Init();
}

int CTydraApp::ScanCategories(TydraProgressCallback progress, TydraCloseBrowsersCallback closeBrowsers,
                              int categoryMask) {
  const auto send = [progress](int status, int percent, int category) {
    if (progress) progress(status, 0, L"", percent, 0.0, category);
  };
  if (busy_.exchange(true)) {
    send(TYDRA_SCAN_CANCELLED, 100, scan_.currentCategory);
    return 1;
  }
  BusyGuard guard{busy_};
  // A scan changes nothing: each folder on the way is checked against the
  // disk once for the whole scan, not once per file found in it.
  plat::LookupBatch lookups;
  store_.SetCallbacks(progress, closeBrowsers);
  scan_.Reset(store_, cancel_);
  Guarded(L"CTydraApp::ScanCategories", [&] {
    store_.LoadOptions();
    store_.ClearResults();
  });
  for (int category : kCategories) {
    // A cancel request makes the loop pass over all remaining categories. A mask of 5 scans
    // categories 1 and 4.
    if (cancel_.scan != 0 || !(categoryMask & category)) continue;
    scan_.currentCategory = category;
    send(TYDRA_SCAN_CATEGORY_STARTED, 0, category);
    scan_.foundCount[CategoryIndex(category)] = 0;
    // A category that throws is logged and still reported as done, and the scan moves on to the
    // next one.
    Guarded(L"CTydraScan::ScanCategory", [&] { scan_.ScanCategory(category, store_); });
    send(TYDRA_SCAN_CATEGORY_DONE, 100, category);
  }
  // The final status is read from the cancel request before the request is cleared; the other way
  // round, a cancelled scan would report itself done.
  send(cancel_.scan != 0 ? TYDRA_SCAN_CANCELLED : TYDRA_SCAN_CATEGORY_DONE, 100, scan_.currentCategory);
  cancel_.scan = 0;
  return 1;
}

int CTydraApp::CleanCategories(TydraProgressCallback progress, TydraCloseBrowsersCallback closeBrowsers,
                               int categoryMask) {
  if (busy_.exchange(true)) {
    if (progress) progress(TYDRA_CLEAN_CANCELLED, 0, L"", 100, 0.0, categoryMask);
    return 1;
  }
  BusyGuard guard{busy_};
  // Cleared only after busy_ is claimed, so a refused call cannot wipe out a cancel meant for the
  // running clean.
  cancel_.clean = 0;
  cleanProgress_ = progress;
  lastPassCount_ = 0;
  std::array<size_t, 4> found{};
  // The counts are taken once, before any pass; found[i] belongs to kCategories[i], and found[0]
  // is the Internet category.
  for (size_t i = 0; i < kCategories.size(); ++i) found[i] = store_.Results(kCategories[i]).size();
  SendClean(TYDRA_CLEAN_STARTED, 0, L"", 0, categoryMask);
  // The result is not used: the clean goes on whether or not a point was made.
  Guarded(L"CTydraApp::CreateRestorePoint", [&] {
    CreateRestorePoint(FormatFirst(GetLanguageString(L"IDS_RES_POINT_NAME"), kProductName), categoryMask);
  });
  // Asked once per clean, and only when it will clean Internet results.
  bool internetAllowed = true;
  if ((categoryMask & TYDRA_CAT_INTERNET) && found[0] > 0)
    Guarded(L"CloseBrowsersBeforeClean", [&] {
      internetAllowed = CloseBrowsersBeforeClean(static_cast<int>(found[0]), closeBrowsers);
    });
  // The sum covers the categories outside the mask too. With 30 and 10 items found and only the
  // first category cleaned, its last item is reported at 30 * 100 / 40 = 75 percent.
  int total = 0;
  for (int count : scan_.foundCount) total += count;
  cleaning_.SetProgress(progress);
  // Each folder on the way is checked against the disk once for the whole
  // clean: every removal is made from a folder opened beneath the root with
  // no link followed, so a folder changed since it was checked can make a
  // removal fail but never lead it out of the root.
  plat::LookupBatch lookups;
  for (size_t i = 0; i < kCategories.size() && cancel_.clean == 0; ++i) {
    const int category = kCategories[i];
    if (!(categoryMask & category) || found[i] == 0 || (category == TYDRA_CAT_INTERNET && !internetAllowed)) continue;
    Guarded(L"CTydraCleaningProcess::StartCleanProcess", [&] {
      // Each pass overwrites the count, so passes of 12 and then 3 items end in a final call with
      // 3, not 15.
      lastPassCount_ = cleaning_.StartCleanProcess(category, store_.ResultsToClean(category), total);
    });
  }
  const bool cancelled = cancel_.clean != 0;
  cancel_.clean = 0;
  SendClean(cancelled ? TYDRA_CLEAN_CANCELLED : TYDRA_CLEAN_FINISHED, lastPassCount_, L"", 100, categoryMask);
  return 1;
}

bool CTydraApp::CreateRestorePoint(const std::wstring& name, int categoryMask) {
  WriteLog(L"CTydraApp::CreateRestorePoint");
  const auto step = [&](int percent) { SendClean(TYDRA_CLEAN_RESTORE_POINT, 0, name, percent, categoryMask); };
  if (!IsRestorePointDue()) {
    step(20);
    return true;
  }
  step(5);
  bool made = false;
  plat::RestorePoints& points = plat::CurrentRestorePoints();
  if (restoreSupported() && points.Available()) {
    step(10);
    std::wstring description =
        name.empty() ? FormatFirst(GetLanguageString(L"IDS_CREATING_RESTORE_POINT"), kProductName) : name;
    // The smaller length is used, so a text of 300 characters is cut to 255 and one of 40 is not
    // padded.
    description.resize(std::min(description.size(), kDescriptionChars));
    if (const auto sequence = points.Begin(description)) {
      plat::CurrentClock().Sleep(std::chrono::milliseconds(512));
      step(15);
      made = points.End(*sequence);
      // The time is saved only for a completed point, so a failed attempt does not push the next
      // one back. A point that was begun but could not be ended is removed.
      if (made)
        SaveLastRestorePointTime();
      else
        points.Remove(*sequence);
    }
  }
  step(20);
  return made;
}

bool CTydraApp::IsRestorePointDue() const {
  const auto stored = LoadLastRestorePointTime();
  if (!stored) return true;
  const int64_t then = stored->ToSeconds();
  const int64_t now = plat::CurrentClock().Now();
  // The division drops the started hour: 176399 seconds give 48 and no new point is due, 176400
  // give 49 and one is. A stored time equal to the present second also counts as due.
  return now <= then || (now - then) / 3600 > 48;
}

std::optional<SystemTime> CTydraApp::LoadLastRestorePointTime() const {
  RegistryKey key(plat::HiveId::CurrentUser, kKeyRead);
  if (!key.Open(kRestoreKey, false)) return std::nullopt;
  const auto value = key.QueryValue(kRestoreValue);
  // A missing key, a missing value and data of the wrong length all come out as nullopt, which
  // IsRestorePointDue takes as due.
  return value ? SystemTime::FromBytes(value->data) : std::nullopt;
}

bool CTydraApp::SaveLastRestorePointTime() {
  RegistryKey key(plat::HiveId::CurrentUser);
  const SystemTime now = SystemTime::FromSeconds(plat::CurrentClock().Now());
  return key.Open(kRestoreKey, true) && key.SetValue(kRestoreValue, plat::RegValue{plat::REG_BINARY, now.ToBytes()});
}

void CTydraApp::SendClean(int status, int n, const std::wstring& text, int percent, int category) {
  if (cleanProgress_) cleanProgress_(status, n, text.c_str(), percent, 0.0, category);
}

}  // namespace tydra
