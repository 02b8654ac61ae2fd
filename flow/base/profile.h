// The machine profile: the description of the computer that the inventory
// upload carries (operating system, manufacturer and model, processor,
// memory, screen, Windows folder) and the upload's ISO 8601 time stamp.
// Values that describe the hardware are given only while the user allows it
// ("Include Sys Info"); manufacturer, model and the operating-system caption
// always.
#pragma once

#include <cstdint>
#include <string>

class Wick_Profile {
 public:
  Wick_Profile() = default;
  virtual ~Wick_Profile() = default;

  bool GetIncludeSysInfo() const { return includeSysInfo_; }
  void SetIncludeSysInfo(bool include) { includeSysInfo_ = include; }
  int64_t GetTimeStampValue() const { return timeStamp_; }
  void SetTimeStamp(int64_t seconds) { timeStamp_ = seconds; }

  // Each is empty when the system information is not included or the fact
  // cannot be found.
  std::wstring GetWindowsFolder() const;
  // "%dx%d" of the primary screen.
  std::wstring GetScreenResolution() const;
  std::wstring GetProcessorCount() const;
  // "Level %d, Revision %d" for an x86 processor, then ", ~%d MHZ" when the
  // registry knows the clock; either part may be missing.
  std::wstring GetProcessorInfo() const;
  // REG_SZ "Identifier" of HKLM "Hardware\Description\System\CentralProcessor\0".
  std::wstring GetProcessorIdentifier() const;
  // "%d.%d %s (Build %d)": major, minor, service pack, build & 0xFFFF.
  std::wstring GetOsVersionString() const;
  // Total physical memory in bytes, decimal.
  std::wstring GetPhysicalMemory() const;
  // FormatIsoTime of the stored time stamp.
  std::wstring GetTimeStamp() const;

 private:
  bool includeSysInfo_ = true;
  int64_t timeStamp_ = 0;
};

// The computer's manufacturer and model, and the operating-system caption
// without a leading "Microsoft ", each trimmed. Asked of the machine facts on
// first use and kept for the run; a fact that cannot be found is logged,
// stays empty and is asked for again on the next use.
std::wstring GetComputerManufacturer();
std::wstring GetComputerModel();
std::wstring TrimOsCaption();

// ISO 8601 local time with the offset from UTC that holds at that time:
// "2013-05-01T14:30:00+0200". 0 means now.
std::wstring FormatIsoTime(int64_t time);

// ---- internal ----

// Forgets the cached manufacturer, model and caption (tests that change the
// machine).
void ResetProfileCaches();
