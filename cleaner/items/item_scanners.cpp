#include "cleaner/items/item_scanners.h"

namespace tydra {

void InstallItemScanners(CPPGlobalFunction& store) {
  InstallWindowsHistoryItemScanners(store);
  InstallJunkItemScanners(store);
  InstallBrowserItemScanners(store);
  InstallShortcutItemScanners(store);
}

}  // namespace tydra
