// The scanners of the cleaning items, installed in the store by item id.
#pragma once

namespace tydra {

class CPPGlobalFunction;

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

}  // namespace tydra
