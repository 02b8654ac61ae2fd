// Which browsers, which Office generation, which messengers and which two
// stand-alone programs the machine has, found once when the cleaner starts
// from the machine's registry (HKEY_LOCAL_MACHINE) and its Program Files
// folders. Nothing is started, created or written.
//
// A value other than 0 means installed; where it is a major version it is
// that number when it could be read, and 1 when only a fallback test found
// the product. On 64-bit Windows the 32-bit view of the registry is read, and
// the Wow6432Node keys and the x86 Program Files folder are searched only when
// the native list found nothing; on 32-bit Windows they are never read.
//
// Threads: runs on the thread that initialises the cleaner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/version_info.h"

namespace tydra {

struct InstalledValues {
  int ie = 0;  // major version
  int netscape = 0;
  int opera = 0;
  int firefox = 0;  // major version
  int aolExplorer = 0;
  int chrome = 0;
  int safari = 0;
  int seaMonkey = 0;
  int maxthon = 0;  // major version
  int yahooMessenger = 0;  // major version
  int aim = 0;
  int msnMessenger = 0;
  int skype = 0;
  int uTorrent = 0;
  std::wstring officeVersionName;  // "MS Office 2007", ... or empty

  bool operator==(const InstalledValues&) const = default;
};

// The version resource of one file (GetFileVersionInfo and VerQueryValue).
class CFileVersionInfo {
 public:
  // Reads the resource and its first translation; false (nothing kept) when
  // the file is missing or either is absent.
  bool Load(const std::wstring& path);
  // The string of the first translation's table; empty when nothing is
  // loaded or the value is missing.
  std::wstring GetString(const std::wstring& name) const;
  std::wstring GetFileVersionString() const { return GetString(L"FileVersion"); }
  std::wstring GetProductVersionString() const { return GetString(L"ProductVersion"); }

 private:
  std::optional<VersionInfoBlock> block_;
  uint32_t translation_ = 0;  // language << 16 | code page
};

// The leading number of "FileVersion" as a decimal text; "0" for a missing
// file or one without version resource.
std::wstring GetFileMajorVersion(const std::wstring& path);
// The leading number of "ProductVersion"; 0 for a missing file.
int GetProductMajorVersion(const std::wstring& path);

class InstallDetection {
 public:
  // Everything, in order: the lists, the browsers, Office, Skype, uTorrent,
  // the messengers.
  void Run();

  void CollectInstallLists();
  void DetectInstalledBrowsers();
  void DetectMSOffice();
  int DetectSkype();
  int DetectUTorrent();
  void DetectMessengers();
  int GetFirefoxVersion() const;
  int GetMaxthonVersion() const;

  const InstalledValues& values() const { return values_; }
  bool isWow64() const { return isWow64_; }

 private:
  // Whether an uninstall subkey starts with the name (native list, then the
  // Wow one on 64-bit Windows when the native one has none).
  bool HasUninstallEntry(const std::wstring& name) const;
  // Whether a Program Files sub-folder starting with the name holds the
  // file part (any file part when empty), native folder first.
  bool HasProgramFolder(const std::wstring& name, const std::wstring& filePart) const;
  // A text value of HKLM (32-bit view on 64-bit Windows); nullopt when the
  // key or value is missing.
  std::optional<std::wstring> MachineString(const std::wstring& key, const std::wstring& name) const;
  bool MachineKeyExists(const std::wstring& key) const;
  // The uninstall or App Paths key, under Wow6432Node on 64-bit Windows when `wow`.
  std::wstring SoftwareKey(const std::wstring& rest, bool wow) const;
  int DetectInternetExplorer() const;
  int DetectAolExplorer() const;
  int DetectChrome() const;
  int DetectSafari() const;

  bool isWow64_ = false;
  std::vector<std::wstring> uninstallNames_, uninstallNamesWow_;
  std::wstring programFilesDir_, programFilesX86Dir_;
  std::vector<std::wstring> programFilesNames_, programFilesX86Names_;
  InstalledValues values_;
};

}  // namespace tydra
