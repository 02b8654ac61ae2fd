// The broken-shortcut items: start-menu shortcuts (116) with the start-menu
// order keys whose folder is gone, and desktop shortcuts (117). A shortcut is
// broken only when its target is a path on a fixed drive that no longer
// exists: targets on network shares, on removable or absent drives, help
// centre links, shell folders and Windows Installer's icon cache are taken
// as sound, and a shortcut the user cannot write is never offered.
#include <atomic>
#include <string>
#include <vector>

#include "cleaner/file_helpers.h"
#include "cleaner/global_function.h"
#include "cleaner/items/item_scanners.h"
#include "cleaner/system_helpers.h"
#include "platform/drive_type.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/shell_link.h"
#include "platform/text.h"

namespace tydra {
namespace {

constexpr wchar_t kShellFolders[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr wchar_t kMenuOrder[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MenuOrder\\";
// A desktop shortcut with a longer path is left alone.
constexpr size_t kLongestDesktopLink = 225;

// A program folder from the Shell Folders key, with a trailing backslash;
// empty when the value is missing, not a string or too long.
std::wstring programFolder(plat::HiveId hive, const wchar_t* name) {
  const auto value = plat::Root().registry().QueryValue(hive, kShellFolders, name);
  if (!value || (value->type != plat::REG_SZ && value->type != plat::REG_EXPAND_SZ)) return {};
  std::wstring folder = value->asString().value_or(L"");
  if (folder.empty() || folder.size() > 260) return {};
  if (folder.back() != L'\\') folder += L'\\';
  return folder;
}

std::vector<std::wstring> shortcutsIn(const std::wstring& folder) {
  std::vector<std::wstring> links;
  if (folder.empty()) return links;
  std::atomic<int> counter{0};
  const std::atomic<uint8_t> stop{0};
  CFileInfoArray walk;
  walk.AddDir(folder, true, false, counter, stop);
  for (const CFileInfo& file : walk.items())
    if (plat::foldCase(file.path).ends_with(L".lnk")) links.push_back(file.path);
  return links;
}

std::wstring withoutX86(std::wstring path) {
  const std::wstring marker = L" (x86)";
  for (size_t at = plat::foldCase(path).find(marker); at != std::wstring::npos;
       at = plat::foldCase(path).find(marker, at))
    path.erase(at, marker.size());
  return path;
}

// Whether a shortcut with this (non-empty) target still works, or points
// somewhere that may come back.
bool targetIsSound(const CPPGlobalFunction& store, const std::wstring& target) {
  if (plat::PathExists(target)) return true;
  if (store.is64Bit() && plat::PathExists(withoutX86(target))) return true;
  const std::wstring lower = plat::foldCase(target);
  if (lower.starts_with(L"hcp:") || lower.starts_with(L"{") || lower.find(L"installer\\{") != std::wstring::npos)
    return true;
  if (lower.starts_with(L"\\\\") || lower.starts_with(L"//")) return true;  // a network share
  if (target.size() < 3 || target[1] != L':' || (target[2] != L'\\' && target[2] != L'/')) return true;
  return plat::GetDriveType(target[0]) != plat::DriveType::Fixed;
}

// The shortcut's target; empty when it cannot be read.
std::wstring ResolveShortcutTarget(const std::wstring& link) {
  const auto decoded = plat::ReadShellLink(link);
  return decoded ? decoded->target : std::wstring();
}

// A shortcut the user may change: a regular file inside the root, not
// read-only.
bool isWritable(const std::wstring& link) {
  const auto info = plat::GetFileInfo(link);
  return info && !info->isDirectory && !info->readOnly && plat::IsDeletablePath(link);
}

void addBrokenShortcuts(CPPGlobalFunction& store, const std::vector<std::wstring>& links, size_t longest, int id) {
  for (const std::wstring& link : links) {
    if (store.scanCancelled()) return;
    if (link.size() > longest || !isWritable(link)) continue;
    const std::wstring target = ResolveShortcutTarget(link);
    if (!target.empty() && !targetIsSound(store, target)) store.AddFileIfExists(link, id);
  }
}

// The start-menu shortcut test over one folder.
void ScanBrokenShortcutsIn(CPPGlobalFunction& store, const std::wstring& folder, int id) {
  addBrokenShortcuts(store, shortcutsIn(folder), std::wstring::npos, id);
}

struct ProgramFolders {
  std::wstring common, user;
};

// The order keys below `key` whose folder exists in neither program folder
// are offered (the parent key with the sub-key's name); the others are
// examined in turn.
void ScanMenuOrderKey(CPPGlobalFunction& store, const ProgramFolders& folders, const std::wstring& key,
                      const std::wstring& rel, int id) {
  for (const std::wstring& name : plat::Root().registry().SubKeys(plat::HiveId::CurrentUser, key)) {
    if (store.scanCancelled()) return;
    if (plat::foldCase(name).starts_with(L"wow6432node")) continue;
    const std::wstring folder = rel + name;
    if (!plat::DirectoryExists(folders.common + folder) && !plat::DirectoryExists(folders.user + folder))
      store.AddItem(kRegistryItem, id, key, name, plat::HiveId::CurrentUser, 0, false, 0.0, L"");
    else
      ScanMenuOrderKey(store, folders, key + L"\\" + name, folder + L"\\", id);
  }
}

void ScanStartMenuShortcuts(CPPGlobalFunction& store, int id) {
  const ProgramFolders folders{programFolder(plat::HiveId::LocalMachine, L"Common Programs"),
                               programFolder(plat::HiveId::CurrentUser, L"Programs")};
  // Without both folders every order key would look orphaned.
  if (!folders.common.empty() && !folders.user.empty()) {
    ScanMenuOrderKey(store, folders, std::wstring(kMenuOrder) + L"Start Menu\\Programs", L"", id);
    if (GetOsMajorVersion() > 5 && !store.scanCancelled())
      ScanMenuOrderKey(store, folders, std::wstring(kMenuOrder) + L"Start Menu2\\Programs", L"", id);
  }
  for (const std::wstring& folder : {folders.common, folders.user}) {
    if (store.scanCancelled()) return;
    ScanBrokenShortcutsIn(store, folder, id);
  }
}

void ScanDesktopShortcuts(CPPGlobalFunction& store, int id) {
  std::vector<std::wstring> links = shortcutsIn(store.folders().desktop);
  for (std::wstring& link : shortcutsIn(store.folders().commonDesktop)) links.push_back(std::move(link));
  addBrokenShortcuts(store, links, kLongestDesktopLink, id);
}

}  // namespace

void InstallShortcutItemScanners(CPPGlobalFunction& store) {
  store.SetScanner(116, &ScanStartMenuShortcuts);
  store.SetScanner(117, &ScanDesktopShortcuts);
}

}  // namespace tydra
