// The scanners of the cleaning items, installed in the store by item id.
#pragma once

#include <string>

namespace tydra {

class CPPGlobalFunction;

// base + rest, or empty when the base folder is unknown: a path built on a
// folder the machine lacks is never looked at.
inline std::wstring PathUnder(const std::wstring& base, const std::wstring& rest) {
  return base.empty() ? base : base + rest;
}

// Records the path for the item when it is an existing file (not a folder).
void AddExistingFile(CPPGlobalFunction& store, const std::wstring& path, int id);

// The result of the clipboard item (109), which stands for data that is no
// file: the language text of "IDS_FIND_CLIPBOARDDATA" (the key itself where
// the language file lacks it). The clean knows the item by it.
std::wstring ClipboardDataText();

// Every item scanner the cleaner has.
void InstallItemScanners(CPPGlobalFunction& store);
// The Windows history items 0, 1, 2 and 4.
void InstallWindowsHistoryItemScanners(CPPGlobalFunction& store);
// The junk-file items 77, 81 to 84, 95, 96 and 98 to 101.
void InstallJunkItemScanners(CPPGlobalFunction& store);
// The browser items of the Internet category (browser_items.h lists them).
void InstallBrowserItemScanners(CPPGlobalFunction& store);
// The broken-shortcut items 116 and 117.
void InstallShortcutItemScanners(CPPGlobalFunction& store);
// The Windows trace items 105 and 107 to 113.
void InstallWindowsTraceItemScanners(CPPGlobalFunction& store);
// The application items 118 to 123, 125 to 133, 136 and 137.
void InstallApplicationItemScanners(CPPGlobalFunction& store);
// The messenger items 138 to 142.
void InstallMessengerItemScanners(CPPGlobalFunction& store);
// The Office items 25 to 43, 51 to 55, 63 to 66, 71, 76 and 144 to 150.
void InstallOfficeItemScanners(CPPGlobalFunction& store);

}  // namespace tydra
