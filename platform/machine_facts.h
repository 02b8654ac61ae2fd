// Facts about the machine that Windows programs ask the system and its
// management interface for: the Windows folder, the primary screen, the
// processor, the physical memory, the Windows version and the computer's
// manufacturer, model and operating-system caption.
//
// The host provider answers from the machine root and the host: the Windows
// version, the caption and the manufacturer and model from the root's HKLM
// (where Windows keeps them), manufacturer and model falling back to the
// host's DMI data; processor and memory from the host; the screen as the
// program sets it. Every fact is optional: nullopt when it cannot be found.
// Tests install a provider of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace plat {

struct ScreenSize {
  int width = 0;
  int height = 0;
};

// What GetSystemInfo tells of the processors.
struct ProcessorFacts {
  int count = 0;
  int type = 0;      // 586 for the x86 family, as 32-bit Windows reports it
  int level = 0;     // the processor family
  int revision = 0;  // model << 8 | stepping
};

// What GetVersionEx tells.
struct OsVersionFacts {
  int major = 0;
  int minor = 0;
  int build = 0;
  std::wstring servicePack;  // "Service Pack 1", or empty
};

class MachineFacts {
 public:
  virtual ~MachineFacts() = default;
  virtual std::optional<std::wstring> WindowsFolder() const = 0;
  virtual std::optional<ScreenSize> Screen() const = 0;
  virtual std::optional<ProcessorFacts> Processor() const = 0;
  virtual std::optional<uint64_t> PhysicalMemory() const = 0;
  virtual std::optional<OsVersionFacts> OsVersion() const = 0;
  // Win32_ComputerSystem "Manufacturer" and "Model"; Win32_OperatingSystem
  // "Caption" ("Microsoft Windows 7 Professional ").
  virtual std::optional<std::wstring> Manufacturer() const = 0;
  virtual std::optional<std::wstring> Model() const = 0;
  virtual std::optional<std::wstring> OsCaption() const = 0;
};

class HostMachineFacts : public MachineFacts {
 public:
  // C:\windows of the root.
  std::optional<std::wstring> WindowsFolder() const override;
  // As set by SetScreenSize; nullopt before.
  std::optional<ScreenSize> Screen() const override;
  // sysconf and /proc/cpuinfo.
  std::optional<ProcessorFacts> Processor() const override;
  // sysinfo.
  std::optional<uint64_t> PhysicalMemory() const override;
  // HKLM "Software\Microsoft\Windows NT\CurrentVersion": the version from
  // "CurrentMajorVersionNumber"/"CurrentMinorVersionNumber" or "CurrentVersion",
  // "CurrentBuildNumber", "CSDVersion"; 6.1 build 7601 where missing.
  std::optional<OsVersionFacts> OsVersion() const override;
  // HKLM "HARDWARE\DESCRIPTION\System\BIOS" "SystemManufacturer" and
  // "SystemProductName", else the host's /sys/class/dmi/id/sys_vendor and
  // product_name.
  std::optional<std::wstring> Manufacturer() const override;
  std::optional<std::wstring> Model() const override;
  // "ProductName" of the CurrentVersion key, "Microsoft " put before it
  // unless it already begins so.
  std::optional<std::wstring> OsCaption() const override;
};

// The primary screen's size in pixels; the program sets it from its display.
void SetScreenSize(ScreenSize size);

MachineFacts& CurrentMachineFacts();
// Installs a provider (tests); nullptr restores the host provider.
void SetMachineFacts(std::shared_ptr<MachineFacts> facts);

}  // namespace plat
