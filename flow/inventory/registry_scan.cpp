/*
 * Turns registry subkeys into records and feeds them to the folder walk and the watch list. An
 * Uninstall entry becomes a scanInfo with its strings and one folder, chosen from up to three
 * sources; an App Paths entry becomes a record with only the executable's path. Both go through
 * regScanPath, which asks the shared walk whether the folder was listed already: a new folder is
 * walked as a product, while for a known one the record's strings are placed on an element already
 * in the list. The App Paths step then looks up its file, which that walk may have just added, so
 * the lookup has to follow regScanPath.
 */
#include "inventory/registry_scan.h"

#include <algorithm>
#include <cwctype>
#include <unordered_set>

#include "base/helpers.h"
#include "base/log.h"
#include "inventory/scan_walk.h"
#include "inventory/watch_list.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/special_folders.h"
#include "platform/text.h"

namespace {

const std::wstring kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::wstring kAppPathsKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";

// Windows enumerates subkeys by the ordinal of their upper-cased names.
bool RegistryOrder(const std::wstring& a, const std::wstring& b) {
  // Upper-casing rather than lower-casing matters for characters between the two letter ranges:
  // "a" compares as 0x41 and so sorts before "_" (0x5F), which lower-casing would reverse.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const wint_t ua = std::towupper(a[i]);
    const wint_t ub = std::towupper(b[i]);
    if (ua != ub) return ua < ub;
  }
  // A prefix sorts first ("App" before "App2"). Names that differ only in case fall back to the
  // plain comparison, so "APP" comes before "App" and distinct names never tie.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The text inside a leading pair of double quotes (to the end when the
// quote is not closed); other text as it is.
std::wstring Unquoted(const std::wstring& text) {
  if (text.empty() || text.front() != L'"') return text;
  const size_t close = text.find(L'"', 1);
  // The second argument is a length, not a position: for `"C:\a.exe" /u` the closing quote is at
  // 9, and 8 characters from position 1 give `C:\a.exe`.
  return text.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
}

// The file of a "DisplayIcon" value: `"C:\...\app.exe",0` or `C:\...\app.exe,0`.
std::wstring IconFile(const std::wstring& icon) {
  if (!icon.empty() && icon.front() == L'"') return Unquoted(icon);
  // Without a comma, find returns npos and substr keeps the whole text.
  return icon.substr(0, icon.find(L','));
}

// A drive path ("C:\...") or a UNC path ("\\server\...").
bool IsAbsolutePath(const std::wstring& path) {
  // The size test comes first so that the three index reads stay in range. "C:app.exe" fails for
  // lack of the backslash, as it is relative to the drive's current folder.
  const bool drive = path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\';
  return drive || path.rfind(L"\\\\", 0) == 0;
}

// A value of an Uninstall entry, logged when it is there.
std::wstring LoggedText(const RegistryEntry& entry, const wchar_t* name, const wchar_t* label) {
  std::wstring text = entry.Text(name);
  if (!text.empty()) ReportLog(L"WatchList::regScanUninstallKey: " + std::wstring(label) + Quoted(text));
  return text;
}

// The record to its current parent and to each of that parent's children.
void ApplyScanInfoToParent(const scanInfo& info) {
  // The parent is null when the product folder was blacklisted and the record brought none; then
  // there is nothing to fill.
  if (info.currentParent) info.currentParent->ApplyScanInfoToAll(info, true);
}

}  // namespace

std::wstring RegistryEntry::Text(std::wstring_view valueName) const {
  for (const auto& [name, value] : values) {
    // The first value whose name matches decides, even when it holds no text: the search does not
    // go on to a later one.
    if (!plat::equalsNoCase(name, valueName)) continue;
    const std::optional<std::wstring> text = value.asString();
    if (!text) return {};
    return value.type == plat::REG_EXPAND_SZ ? plat::ExpandEnvironmentStrings(*text) : *text;
  }
  return {};
}

std::vector<RegistryEntry> ReadRegistryEntries(const std::wstring& key) {
  plat::Registry& registry = plat::Root().registry();
  std::vector<RegistryEntry> entries;
  std::unordered_set<std::wstring> seen;  // the names taken, case folded
  // Each view is sorted on its own, so the result is not sorted as a whole: 32-bit names B and D
  // with native names A and b give B, D, A.
  for (const plat::RegView view : {plat::RegView::Wow32, plat::RegView::Native}) {
    std::vector<std::wstring> names = registry.SubKeys(plat::HiveId::LocalMachine, key, view);
    std::sort(names.begin(), names.end(), RegistryOrder);
    for (const std::wstring& name : names) {
      // The folded name is the key, so "App" and "APP" count as one entry. A skipped name does not
      // have its values read.
      if (!seen.insert(plat::foldCase(name)).second) continue;
      entries.push_back(RegistryEntry{name, registry.Values(plat::HiveId::LocalMachine, key + L"\\" + name, view)});
    }
  }
  return entries;
}

std::wstring GetUninstallDirectory(const scanInfo& info, const WatchList& list) {
  // The quiet command is consulted only when the ordinary one is empty; an ordinary command that
  // yields no folder does not fall back to it.
  const std::wstring& command = info.uninstallString.empty() ? info.quietUninstallString : info.uninstallString;
  if (command.empty() || command.find(L'{') != std::wstring::npos) return {};
  std::wstring file;
  if (command.front() == L'"') {
    file = Unquoted(command);
  } else {
    const std::wstring lower = plat::foldCase(command);
    const size_t exe = lower.find(L".exe");
    if (exe == std::wstring::npos) return {};
    // Adding 4 keeps the extension and drops the arguments: in `C:\App\Un.exe /S` the match is at
    // 9, so 13 characters are taken. The cut is made in the same folded text that was searched, so
    // the offset fits.
    file = lower.substr(0, exe + 4);
  }
  // The tests on the text run before the disk is asked. An absolute path holds a backslash, so the
  // rfind below finds one.
  if (!IsAbsolutePath(file) || list.IsInWindowsDir(file) || !plat::PathExists(file)) return {};
  return file.substr(0, file.rfind(L'\\'));
}

RegistryScan::RegistryScan(WatchList& list, FolderWalk& walk) : list_(list), walk_(walk) {}

// Uninstall entries go first because they can name the top of a product. Once `C:\P` is walked,
// `C:\P\bin` below it counts as scanned, and an App Paths file there stays with `C:\P`; in the
// other order `bin` would be made a product of its own.
void RegistryScan::regScan() {
  RollOverLog();
  ReportLog(L"start uninstall key scan");
  regScanUninstallKey();
  ReportLog(L"end uninstall key scan");
  RollOverLog();
  ReportLog(L"start app path key scan");
  regScanAppPathsKey();
}

void RegistryScan::regScanUninstallKey() {
  ReportLog(L"WatchList::regScanUninstallKey: regScan: " + kUninstallKey);
  for (const RegistryEntry& entry : ReadRegistryEntries(kUninstallKey)) ScanUninstallEntry(entry);
}

// The strings are read before a folder is sought, because the last source, GetUninstallDirectory,
// works from the record's commands.
void RegistryScan::ScanUninstallEntry(const RegistryEntry& entry) {
  ReportLog(L"WatchList::regScanUninstallKey: keyName= " + Quoted(entry.name));
  scanInfo record;
  record.quietUninstallString = LoggedText(entry, L"QuietUninstallString", L"quiet string = ");
  record.displayName = LoggedText(entry, L"DisplayName", L"DisplayName = ");
  record.uninstallString = LoggedText(entry, L"UninstallString", L"uninstall string = ");
  // The first source that names a usable folder decides.
  std::wstring folder = DisplayIconFolder(entry);
  const wchar_t* source = L"'DisplayIcon' loc ";
  if (folder.empty()) {
    folder = InstallLocationFolder(entry);
    source = L"'InstallLocation' ";
  }
  if (folder.empty()) {
    folder = GetUninstallDirectory(record, list_);
    source = L"'uninstall path' loc ";
  }
  // Without a folder there is no element to aim at, so the strings read above are dropped.
  if (folder.empty()) return;
  // The chosen folder is stored as the install location even when the icon or the uninstall
  // command supplied it. HasData is therefore true for each Uninstall record that reaches
  // PlaceData.
  record.installLocation = folder;
  record.path = folder;
  ReportLog(L"WatchList::regScanUninstallKey: scanning " + std::wstring(source) + Quoted(folder));
  regScanPath(record);
}

bool RegistryScan::IsUsableFolder(const std::wstring& folder) const {
  // The folder is tested both as written and as a map path; a match of either with the Windows
  // folder rules it out.
  if (plat::PathExists(folder) && !list_.IsInWindowsDir(folder) &&
      !list_.IsInWindowsDir(WatchList::CreateMapPath(folder))) {
    return true;
  }
  ReportLog(L"WatchList::regScanUninstallKey: " + Quoted(folder) + L" is missing or excluded, passed over");
  return false;
}

std::wstring RegistryScan::DisplayIconFolder(const RegistryEntry& entry) const {
  const std::wstring icon = entry.Text(L"DisplayIcon");
  if (icon.empty()) return {};
  ReportLog(L"WatchList::regScanUninstallKey: DisplayIcon found.");
  const std::wstring file = IconFile(icon);
  // An icon such as `app.exe,0` names a file but no folder, so the next source gets its turn.
  if (file.find(L'\\') == std::wstring::npos) {
    ReportLog(L"WatchList::regScanUninstallKey: no path as part of display name, discarding.");
    return {};
  }
  std::wstring folder = GetDirName(file.c_str());
  if (!IsUsableFolder(folder)) return {};
  // The long form matters because IsScanned compares text: `C:\PROGRA~1\App` would not match the
  // same folder listed under its long name.
  InPlaceShortToLongpath(folder);
  return folder;
}

std::wstring RegistryScan::InstallLocationFolder(const RegistryEntry& entry) const {
  std::wstring location = Unquoted(entry.Text(L"InstallLocation"));
  if (location.empty()) return {};
  InPlaceShortToLongpath(location);
  return IsUsableFolder(location) ? location : std::wstring();
}

// Checks the path, reduces a file to its folder, and then either walks that folder or places the
// data. Both entry kinds come through here, so a path that is missing or excluded is stopped at
// this point.
void RegistryScan::regScanPath(const scanInfo& info) {
  const std::wstring& path = info.path;
  if (path.empty()) {
    ReportLog(L"WatchList::regScanPath: null exePath, returning.");
    return;
  }
  ReportLog(L"WatchList::regScanPath: trying exePath " + Quoted(path));
  const std::optional<plat::FileInfo> attributes = plat::GetFileInfo(path);
  if (!attributes) {
    ReportLog(L"WatchList::regScanPath: exePath points to nowhere!");
    return;
  }
  const std::wstring mapPath = WatchList::CreateMapPath(path);
  // A folder is ruled out only by lying in the Windows folder, while a file is held against the
  // list's exclusions. A blacklisted folder passes here and is dealt with in WalkProductFolder.
  const bool excluded = attributes->isDirectory
                            ? list_.IsInWindowsDir(path) || list_.IsInWindowsDir(mapPath)
                            : list_.IsExcludedPath(path) || list_.IsExcludedPath(mapPath);
  if (excluded) {
    ReportLog(L"WatchList::regScanPath: excluded exePath, returning.");
    return;
  }
  std::wstring folder = path;
  if (!attributes->isDirectory) {
    folder = GetDirName(path.c_str());
    InPlaceShortToLongpath(folder);
  }
  // A second walk of a listed folder would return at once and reach no file, so the data is handed
  // to an existing element instead.
  if (walk_.IsScanned(folder)) {
    PlaceData(info);
  } else {
    WalkProductFolder(info, folder);
  }
}

void RegistryScan::WalkProductFolder(const scanInfo& info, const std::wstring& folder) {
  // Copy clears topLevel, so gatherFiles refuses a blacklisted folder. With createParents off,
  // subfolders stay part of this product instead of becoming products themselves.
  scanInfo copy = info.Copy();
  copy.path = folder;
  copy.subdirectory = false;
  copy.trackLinkPaths = false;
  copy.createParents = false;
  // A system folder (Program Files, a drive root) is never a product.
  if (!list_.IsBlacklisted(folder)) copy.currentParent = list_.FindOrCreateParentElement(folder);
  // This reaches the parent and the children it already has. Files that the walk below adds get
  // the same strings from the record it carries.
  ApplyScanInfoToParent(copy);
  ReportLog(L"WatchList::regScanPath: recursing into " + Quoted(folder));
  walk_.gatherFiles(copy, kScanMaxDepth, 0);
}

void RegistryScan::PlaceData(const scanInfo& info) {
  // App Paths records carry only a path and end here; the file itself is still marked afterwards
  // by ScanAppPathsEntry.
  if (!info.HasData()) {
    ReportLog(L"WatchList::regScanPath: dropping boring scanInfo struct");
    return;
  }
  ReportLog(L"WatchList::regScanPath: looking for somewhere to put data from regscan of " + Quoted(info.path));
  const WatchList::ElementPtr element = list_.FindElement(info.path);
  if (!element) {
    ReportLog(L"WatchList::regScanPath: fumbled data - no exact element found");
    return;
  }
  if (element->IsParent()) {
    ReportLog(L"WatchList::regScanPath: filling in existing dir");
    // For a folder, or a file with a parent, the strings go to the whole product; only a file
    // without a parent takes them alone.
    static_cast<WatchListParentElement&>(*element).ApplyScanInfoToAll(info, true);
  } else if (const WatchList::ParentPtr parent = list_.ParentOf(static_cast<WatchListFileElement&>(*element))) {
    ReportLog(L"WatchList::regScanPath: filling in parent of indicated file");
    parent->ApplyScanInfoToAll(info, true);
  } else {
    ReportLog(L"WatchList::regScanPath: filling in existing independent file");
    element->ApplyScanInfo(info, true);
  }
}

void RegistryScan::regScanAppPathsKey() {
  ReportLog(L"WatchList::regScanAppPathsKey: regScan: " + kAppPathsKey);
  for (const RegistryEntry& entry : ReadRegistryEntries(kAppPathsKey)) ScanAppPathsEntry(entry);
}

void RegistryScan::ScanAppPathsEntry(const RegistryEntry& entry) {
  ReportLog(L"WatchList::regScanAppPathsKey: regScan: looking for " + Quoted(L"\\Path"));
  // The "Path" value is only logged; the executable comes from the default value, read below under
  // the empty name.
  const std::wstring searchPath = entry.Text(L"Path");
  if (!searchPath.empty()) {
    ReportLog(L"WatchList::regScanAppPathsKey: regScan: keyName= \"" + entry.name + L"\\Path\" exists as: " +
              Quoted(searchPath));
  }
  ReportLog(L"WatchList::regScanAppPathsKey: looking for keyName= \"" + entry.name + L"\\exePath\"");
  std::wstring exe = Unquoted(entry.Text(L""));
  if (exe.empty()) return;
  if (!plat::PathExists(exe)) {
    ReportLog(L"WatchList::regScanAppPathsKey: no file " + Quoted(exe) + L" found.");
    return;
  }
  ReportLog(L"WatchList::regScanAppPathsKey: regScan: keyName=" + entry.name + L"\\exePath exists");
  InPlaceShortToLongpath(exe);
  scanInfo record;
  record.path = exe;
  regScanPath(record);
  const WatchList::ElementPtr element = list_.FindElement(exe);
  if (!element) {
    ReportLog(L"WatchList::regScanAppPathsKey: failed to find element " + Quoted(exe));
    return;
  }
  // The default value may name a folder, whose element cannot be cast to a file or marked as an
  // executable.
  if (element->IsParent()) return;
  auto& file = static_cast<WatchListFileElement&>(*element);
  // The flag is set before the offer. The walk may have offered this file already, but without the
  // flag, so it is offered again here.
  file.SetInAppPaths(true);
  if (const WatchList::ParentPtr parent = list_.ParentOf(file)) parent->OfferAsSignature(&file);
}
