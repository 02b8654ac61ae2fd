// Builds the installed software of a machine on a temporary root: program
// files (PE images with a version resource), Start-menu shortcuts written
// with the shell-link writer, and the Uninstall and App Paths keys of
// HKEY_LOCAL_MACHINE in system.reg.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace testing_support {

class TempRoot;

using RegValues = std::vector<std::pair<std::wstring, plat::RegValue>>;

inline plat::RegValue Sz(const std::wstring& text) { return plat::RegValue::String(text); }
inline plat::RegValue ExpandSz(const std::wstring& text) { return plat::RegValue::String(text, plat::REG_EXPAND_SZ); }

class MachineFixture {
 public:
  static constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  static constexpr wchar_t kAppPathsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";

  explicit MachineFixture(TempRoot& root) : root_(root) {}

  // The root's folders, as the shell gives them.
  static std::wstring CommonStartMenu();
  static std::wstring UserStartMenu();
  static std::wstring CommonPrograms();
  static std::wstring ProgramFiles();
  static std::wstring CommonFiles();
  static std::wstring TempFolder();

  // A program file whose version resource names the product and its
  // version (company "Fixture Ltd").
  void AddProgram(const std::wstring& path, const std::wstring& productName = L"",
                  const std::wstring& productVersion = L"1.0") const;
  void AddFile(const std::wstring& path, const std::string& bytes) const;
  void AddFolder(const std::wstring& path) const;
  // A shortcut to the target, as the shell writes it.
  void AddShortcut(const std::wstring& linkPath, const std::wstring& target) const;
  void AddUninstallEntry(const std::wstring& name, const RegValues& values,
                         plat::RegView view = plat::RegView::Native) const;
  // A shell command that takes the entry (native view) out of the hive
  // file, as a real uninstaller removes its entry: for the small scripts
  // that stand in for uninstallers.
  std::string RemoveUninstallEntryCommand(const std::wstring& name) const;
  // An App Paths entry whose default value names the executable.
  void AddAppPath(const std::wstring& exeName, const plat::RegValue& exePath,
                  plat::RegView view = plat::RegView::Native) const;
  // Sets or clears the folder's read-only attribute (the owner's write bit).
  void SetReadOnly(const std::wstring& folder, bool readOnly) const;
  // Makes the root a 64-bit machine, whose 32-bit registry view lies under
  // "Software\Wow6432Node".
  void MakeWin64() const;

 private:
  TempRoot& root_;
};

}  // namespace testing_support
