// The registry step of the software scan: programs found through the
// machine-wide Uninstall and App Paths keys. Each Uninstall entry names a
// folder (by its display icon, its install location or its uninstall
// command), which becomes a product folder and is walked like a scan root;
// the entry's uninstall data goes to the elements found there where theirs
// is still empty. App Paths executables are marked as such and offered as
// their product's identifying file.
//
// Both registry views are read, merged by subkey name: the 32-bit view (the
// one a 32-bit Windows program sees) first, then the 64-bit programs that it
// lacks, so one product is one entry. On a 32-bit machine they are one key,
// read once. Subkeys are taken in the order Windows enumerates them: by
// name, without regard to case.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inventory/scan_info.h"
#include "inventory/scan_walk.h"
#include "platform/registry.h"

class WatchList;

// One subkey of a registry key, read whole.
struct RegistryEntry {
  std::wstring name;
  std::vector<std::pair<std::wstring, plat::RegValue>> values;

  // The text of a REG_SZ value, or of a REG_EXPAND_SZ value with its
  // environment references expanded; empty when missing or of another type.
  // The empty name is the default value.
  std::wstring Text(std::wstring_view valueName) const;
};

// The subkeys of an HKEY_LOCAL_MACHINE key in both views; a subkey name that
// both views show comes once, as the 32-bit view has it.
std::vector<RegistryEntry> ReadRegistryEntries(const std::wstring& key);

class RegistryScan {
 public:
  RegistryScan(WatchList& list, FolderWalk& walk);

  void regScan();
  void regScanUninstallKey();
  void regScanAppPathsKey();
  // Walks the folder of the record's path (a folder, or a file's folder) as
  // a product folder. When that folder was walked already in this scan, the
  // record's uninstall data goes to the element of the path instead.
  void regScanPath(const scanInfo& info);

 private:
  void ScanUninstallEntry(const RegistryEntry& entry);
  void ScanAppPathsEntry(const RegistryEntry& entry);
  // The folder that the entry's "DisplayIcon" or "InstallLocation" names;
  // empty when it names none that exists outside the Windows folder.
  std::wstring DisplayIconFolder(const RegistryEntry& entry) const;
  std::wstring InstallLocationFolder(const RegistryEntry& entry) const;
  bool IsUsableFolder(const std::wstring& folder) const;
  void WalkProductFolder(const scanInfo& info, const std::wstring& folder);
  void PlaceData(const scanInfo& info);

  WatchList& list_;
  FolderWalk& walk_;
};

// The folder (without trailing backslash) of the program that the record's
// uninstall command (else its quiet one) names: the quoted path, or the
// text up to the first ".exe". Empty for an MSI product code ("{"), a
// relative path, a path under the Windows folder or a missing file.
std::wstring GetUninstallDirectory(const scanInfo& info, const WatchList& list);
