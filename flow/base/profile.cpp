/*
 * Describes the computer as text, drawing on the platform's machine facts and on the processor key
 * of the registry. The fact getters of the class query anew at each call and check the include
 * flag first. Manufacturer, model and caption come from free functions that ignore that flag and
 * share one cache, filled on demand under a mutex. Time stamps are formatted separately, in local
 * time with their UTC offset.
 */
#include "base/profile.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include "base/log.h"
#include "platform/clock.h"
#include "platform/machine_facts.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

constexpr wchar_t kProcessorKey[] = L"Hardware\\Description\\System\\CentralProcessor\\0";
constexpr int kIntelPentium = 586;
constexpr wchar_t kCaptionPrefix[] = L"Microsoft ";
// What the management interface answers for a property it does not have.
constexpr wchar_t kNotFound[] = L" Error code = 0x80041002";
constexpr wchar_t kComputerSystemFailure[] = L"IEnumWbemClassObject Next failed for Manufacturer and model.";
constexpr wchar_t kOperatingSystemFailure[] = L"Query for operating system name failed.";

// The management-interface answers, kept for the run once found.
struct FactCache {
  // Held while a missing fact is being asked for, so threads that need it at the same moment wait
  // for the answer instead of querying in parallel.
  std::mutex lock;
  std::wstring manufacturer;
  std::wstring model;
  std::wstring caption;
};

FactCache& cache() {
  // Never destroyed: a scan may ask it until the end of the run.
  static FactCache* const instance = new FactCache();
  return *instance;
}

// Blanks inside the text stay. Text made of blanks alone becomes empty, which cachedFact treats as
// not found.
std::wstring trim(const std::wstring& text) {
  const wchar_t* blanks = L" \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  // Without this exit, substr would get npos as its start and throw std::out_of_range.
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

using FactQuery = std::optional<std::wstring> (plat::MachineFacts::*)() const;

// The cached fact; asks for it (and assigns it, trimmed) while it is empty.
std::wstring cachedFact(std::wstring FactCache::*field, FactQuery query, const wchar_t* failure) {
  FactCache& c = cache();
  std::lock_guard guard(c.lock);
  std::wstring& value = c.*field;
  if (value.empty()) {
    if (auto answer = (plat::CurrentMachineFacts().*query)()) value = trim(*answer);
    // Reached for a missing answer and for a blank one, at each call until a fact is found. The
    // cache lock is still held here, so the logging code must not call back into these cached
    // getters.
    if (value.empty()) ReportLog(std::wstring(failure) + kNotFound);
  }
  // The returned copy is made before the guard lets go, so a reset on another thread cannot
  // disturb it.
  return value;
}

std::optional<plat::RegValue> processorValue(const wchar_t* name) {
  return plat::Root().registry().QueryValue(plat::HiveId::LocalMachine, kProcessorKey, name);
}

}  // namespace

std::wstring Wick_Profile::GetWindowsFolder() const {
  if (!includeSysInfo_) return {};
  return plat::CurrentMachineFacts().WindowsFolder().value_or(L"");
}

std::wstring Wick_Profile::GetScreenResolution() const {
  if (!includeSysInfo_) return {};
  auto screen = plat::CurrentMachineFacts().Screen();
  if (!screen) return {};
  return std::to_wstring(screen->width) + L"x" + std::to_wstring(screen->height);
}

std::wstring Wick_Profile::GetProcessorCount() const {
  if (!includeSysInfo_) return {};
  auto processor = plat::CurrentMachineFacts().Processor();
  return processor ? std::to_wstring(processor->count) : L"";
}

std::wstring Wick_Profile::GetProcessorInfo() const {
  if (!includeSysInfo_) return {};
  std::wstring text;
  auto processor = plat::CurrentMachineFacts().Processor();
  // The level part depends on the processor type, the clock part only on the registry. Level 6,
  // revision 10 and 2400 MHz give "Level 6, Revision 10, ~2400 MHZ"; with another type the text
  // starts at the comma: ", ~2400 MHZ".
  if (processor && processor->type == kIntelPentium)
    text = L"Level " + std::to_wstring(processor->level) + L", Revision " + std::to_wstring(processor->revision);
  auto mhz = processorValue(L"~MHZ");
  if (mhz && mhz->asDword())
    text += L", ~" + std::to_wstring(static_cast<int32_t>(*mhz->asDword())) + L" MHZ";
  return text;
}

std::wstring Wick_Profile::GetProcessorIdentifier() const {
  if (!includeSysInfo_) return {};
  auto value = processorValue(L"Identifier");
  return value ? value->asString().value_or(L"") : L"";
}

std::wstring Wick_Profile::GetOsVersionString() const {
  if (!includeSysInfo_) return {};
  auto v = plat::CurrentMachineFacts().OsVersion();
  if (!v) return {};
  // Version 6.1, build 7601 with "Service Pack 1" gives "6.1 Service Pack 1 (Build 7601)". An
  // empty service pack leaves two spaces before the bracket.
  return std::to_wstring(v->major) + L"." + std::to_wstring(v->minor) + L" " + v->servicePack + L" (Build " +
         std::to_wstring(v->build & 0xFFFF) + L")";
}

std::wstring Wick_Profile::GetPhysicalMemory() const {
  if (!includeSysInfo_) return {};
  auto bytes = plat::CurrentMachineFacts().PhysicalMemory();
  return bytes ? std::to_wstring(*bytes) : L"";
}

std::wstring Wick_Profile::GetTimeStamp() const { return FormatIsoTime(timeStamp_); }

std::wstring GetComputerManufacturer() {
  return cachedFact(&FactCache::manufacturer, &plat::MachineFacts::Manufacturer, kComputerSystemFailure);
}

std::wstring GetComputerModel() {
  return cachedFact(&FactCache::model, &plat::MachineFacts::Model, kComputerSystemFailure);
}

std::wstring TrimOsCaption() {
  std::wstring caption = cachedFact(&FactCache::caption, &plat::MachineFacts::OsCaption, kOperatingSystemFailure);
  // Edits the local copy only; the cache keeps the full caption. The match is case-sensitive and
  // removes one prefix.
  if (caption.starts_with(kCaptionPrefix)) caption.erase(0, std::char_traits<wchar_t>::length(kCaptionPrefix));
  return caption;
}

std::wstring FormatIsoTime(int64_t time) {
  const plat::Clock& clock = plat::CurrentClock();
  // A profile whose time stamp was never set holds 0, so its stamp shows the moment of each call.
  if (time == 0) time = clock.Now();
  // The offset of the formatted moment itself, so a time on the other side
  // of a daylight-saving change carries its own offset.
  const std::tm local = clock.LocalTime(time);
  char text[64] = {};
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = local.tm_gmtoff;
  // The sign is printed on its own, so hours and minutes are taken from the absolute value;
  // otherwise both would carry a minus. An offset of -12600 seconds gives 210 minutes and so
  // "-0330".
  const long minutes = std::labs(offset) / 60;
  char zone[32] = {};
  std::snprintf(zone, sizeof zone, "%c%02ld%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return plat::fromUtf8(std::string(text) + zone);
}

void ResetProfileCaches() {
  FactCache& c = cache();
  std::lock_guard guard(c.lock);
  // Empty is the cache's only mark for "not known yet", so clearing is enough to make the next use
  // ask again.
  c.manufacturer.clear();
  c.model.clear();
  c.caption.clear();
}
