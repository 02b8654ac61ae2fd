// Small helpers that the whole cleaner shares: a registry key holder, shell
// folders, the cleaner's application data folder, folder trees, the Windows
// version and the 64-bit test. Everything goes through the platform layer;
// none of these throws: failures are a false result or an empty path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace tydra {

// The access masks a key is opened with.
inline constexpr uint32_t kKeyReadWrite = 0x2001F;
inline constexpr uint32_t kKeyRead = 0x20019;

// The product key of the cleaner under HKEY_CURRENT_USER (and HKEY_LOCAL_MACHINE
// for the language number).
inline constexpr wchar_t kProductKey[] = L"Software\\Sorvan\\Tydra";

// An open registry key. On the machine root a key "handle" is the key's path
// in its hive: opening checks (or creates) the key, and every value call
// goes to that path.
class RegistryKey {
 public:
  explicit RegistryKey(plat::HiveId root, uint32_t access = kKeyReadWrite, plat::RegView view = plat::RegView::Native)
      : root_(root), access_(access), view_(view) {}

  // Opens root\path. When the key is missing and `create` is asked for, it
  // is created, unless the holder's access is plain read: a read never
  // creates anything.
  bool Open(const std::wstring& path, bool create);
  void Close() { open_ = false; }
  bool IsOpen() const { return open_; }
  const std::wstring& path() const { return path_; }

  // A REG_SZ or REG_EXPAND_SZ value; false (and `out` unchanged) for a
  // missing value or one of another type.
  bool QueryString(const std::wstring& name, std::wstring& out) const;
  // The value whatever its type; nullopt when missing or the key is not open.
  std::optional<plat::RegValue> QueryValue(const std::wstring& name) const;
  // False when the key is not open, was opened read-only, or the hive cannot be saved.
  bool SetValue(const std::wstring& name, const plat::RegValue& value);
  // REG_SZ "LastCleanDNS" with the text and its terminating NUL.
  bool WriteLastCleanDns(const std::wstring& text);
  // The names of the subkeys of "Uninstall" under the held key (opened for
  // reading only); false when that key is missing.
  bool EnumerateSubkeys(std::vector<std::wstring>& out) const;
  // The value names of "PrivacyApplication" under the held key.
  bool EnumerateOptionValues(std::vector<std::wstring>& out) const;

 private:
  plat::HiveId root_;
  uint32_t access_;
  plat::RegView view_;
  bool open_ = false;
  std::wstring path_;
};

// A shell special folder (CSIDL); false when the id is unknown.
bool GetShellFolder(int csidl, std::wstring& out);
// The cleaner's application data folder (CSIDL_APPDATA + "Sorvan\Tydra"),
// created with its parents when missing; empty when it cannot be made.
std::wstring GetAppDataFolder();
// Creates every missing folder of the path; true when the whole path is a
// folder at the end (false when a file stands in the way).
bool CreateFolderTree(const std::wstring& path);
// The major Windows version of the machine (6 when it cannot be told).
int GetOsMajorVersion();
// True when the library runs as a 32-bit program on 64-bit Windows, which is
// the case on every 64-bit machine root.
bool IsWow64();
bool Is64BitWindows();

}  // namespace tydra
