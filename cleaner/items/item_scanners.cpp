/*
 * Gathers the installers of the separate areas behind one call, and gives the scanners a guarded
 * way to record a single file.
 */
#include "cleaner/items/item_scanners.h"

#include "cleaner/global_function.h"
#include "platform/files.h"

namespace tydra {

void AddExistingFile(CPPGlobalFunction& store, const std::wstring& path, int id) {
  // The empty test stops paths that PathUnder left empty.
  if (!path.empty() && plat::FileExists(path)) store.AddFileIfExists(path, id);
}

void InstallItemScanners(CPPGlobalFunction& store) {
  InstallWindowsHistoryItemScanners(store);
  InstallJunkItemScanners(store);
  InstallBrowserItemScanners(store);
  InstallShortcutItemScanners(store);
  InstallWindowsTraceItemScanners(store);
  InstallApplicationItemScanners(store);
  InstallMessengerItemScanners(store);
  InstallOfficeItemScanners(store);
}

}  // namespace tydra
