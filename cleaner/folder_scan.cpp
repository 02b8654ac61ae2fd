/*
 * Walks folder trees and registry keys for one cleaning item and hands what it finds to AddItem.
 * ScanFolder lists a folder, lets PassesOver reject entries by name, extension or cookie keep
 * list, and records the remaining files through RecordSiteCookie or RecordFoundFile. On the
 * registry side ScanRegistryKey descends through the subkeys and leaves their values to
 * ScanRegistryValues. The walks ask scanCancelled as they go, so a stopped scan keeps what was
 * already added.
 */
#include "cleaner/folder_scan.h"

#include <array>

#include "cleaner/cookie_stores.h"
#include "cleaner/filtered_walk.h"
#include "cleaner/global_function.h"
#include "cleaner/string_file.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/text.h"

namespace tydra {
namespace {

constexpr std::array<std::wstring_view, 98> kProtectedExtensions = {
    L"acm", L"ade", L"adp", L"app", L"asa", L"asp", L"aspx", L"ax", L"bas", L"bat", L"bin", L"bpl", L"cer", L"chm",
    L"clb", L"cmd", L"cnt", L"cnv", L"com", L"cpl", L"cpx", L"crt", L"csh", L"dll", L"drv", L"dtd", L"exe", L"fxp",
    L"grp", L"h1s", L"hlp", L"hta", L"ime", L"inf", L"ins", L"isp", L"its", L"js", L"jse", L"ksh", L"lnk", L"mad",
    L"maf", L"mag", L"mam", L"man", L"maq", L"mar", L"mas", L"mat", L"mau", L"mav", L"maw", L"mda", L"mdb", L"mde",
    L"mdt", L"mdw", L"mdz", L"msc", L"msi", L"msp", L"mst", L"mui", L"nls", L"ocx", L"ops", L"pal", L"pcd", L"pif",
    L"prf", L"prg", L"pst", L"rdp", L"reg", L"scf", L"scr", L"sct", L"shb", L"shs", L"sys", L"tlb", L"tsp", L"url",
    L"vb", L"vbe", L"vbs", L"vsmacros", L"vss", L"vst", L"vsw", L"ws", L"wsc", L"wsf", L"wsh", L"xsd", L"xsl", L"vbd",
};

constexpr std::array<std::wstring_view, 7> kSkippedNames = {
    L"desktop.ini", L"index.dat", L"thumbs.db", L"naturallyspeaking", L"dragon naturallyspeaking", L"quick launch",
    L"\\boot\\",
};

// The longest text a value's data is read into, its terminator aside.
constexpr size_t kValueTextChars = 259;

std::wstring trimmed(std::wstring_view text) {
  const size_t first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring_view::npos) return {};
  const size_t last = text.find_last_not_of(L" \t\r\n");
  return std::wstring(text.substr(first, last - first + 1));
}

// The lower-cased extension of a name, with its dot; a name the splitter
// gives no extension takes the text from its last dot.
std::wstring extensionOf(const std::wstring& name) {
  std::wstring extension = CSplitPath(name).extension;
  if (extension.empty()) {
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos) extension = name.substr(dot);
  }
  return plat::foldCase(extension);
}

// The items whose shortcuts are document history, and the Office recent
// folders, whose "index.dat" is theirs to clean.
bool keepsShortcuts(int id) {
  return id == 0 || id == 55 || id == 63 || id == 64 || id == 65 || id == 66 || id == 71 || id == 76;
}
// Item 0 keeps its shortcuts but still passes over "index.dat".
bool keepsIndexDat(int id) { return id != 0 && keepsShortcuts(id); }

plat::Registry& registry() { return plat::Root().registry(); }

}  // namespace

bool IsProtectedExtension(std::wstring_view extension) {
  // Trimmed once around the whole text and again after the dot, so " .DLL " becomes "dll", the
  // form the table uses. An empty extension matches nothing and is not protected.
  std::wstring text = plat::foldCase(trimmed(extension));
  if (!text.empty() && text.front() == L'.') text = trimmed(std::wstring_view(text).substr(1));
  for (std::wstring_view protectedOne : kProtectedExtensions)
    if (text == protectedOne) return true;
  return false;
}

bool IsSkippedName(std::wstring_view name, bool keepIndexDat) {
  const std::wstring lower = plat::foldCase(name);
  for (std::wstring_view skipped : kSkippedNames)
    if (lower == skipped && !(keepIndexDat && skipped == L"index.dat")) return true;
  return false;
}

bool IsProtectedSystemFolder(const std::wstring& windowsFolder, const std::wstring& folder) {
  if (windowsFolder.empty()) return false;
  const std::wstring system32 = windowsFolder + L"\\system32";
  // The backslash added to both sides makes the folder itself match while a sibling such as
  // "system32x" does not. Without it the prefix test would accept that sibling too.
  if ((plat::foldCase(folder) + L"\\").rfind(plat::foldCase(system32) + L"\\", 0) == 0) return true;
  // Reached when the text alone shows nothing, to catch a folder that leads into system32 under
  // another name.
  return plat::LiesWithin(folder, system32);
}

bool IsProtectedSystemFile(const std::wstring& windowsFolder, const std::wstring& path) {
  const size_t slash = path.find_last_of(L'\\');
  // The folder decides for the file, so the last part is cut off; a path without a backslash is
  // tested whole.
  return IsProtectedSystemFolder(windowsFolder, slash == std::wstring::npos ? path : path.substr(0, slash));
}

std::wstring ValueDataAsText(const plat::RegValue& value) {
  std::string_view bytes(value.data);
  size_t chars = 0;
  // Counts two-byte units up to the first pair of zero bytes. The bound needs both bytes of a
  // unit, so an odd last byte is dropped: 7 bytes without a zero pair give 3 characters. The bytes
  // 41 00 00 00 give "A".
  while (chars < kValueTextChars && 2 * chars + 1 < bytes.size() && (bytes[2 * chars] || bytes[2 * chars + 1]))
    ++chars;
  return plat::fromUtf16le(bytes.substr(0, 2 * chars));
}

// ScanFolder asks this for folders as well as files, so a folder rejected here is not walked into
// and its whole subtree is left out.
bool CPPGlobalFunction::PassesOver(const std::wstring& name, const std::wstring& path, int itemId) const {
  const bool skipsExtensionTest = itemId == 77 || itemId == 83 || itemId == 98 || itemId == 137 || itemId == 14;
  const std::wstring extension = extensionOf(name);
  // A shortcut has a protected extension, so the items whose history consists of shortcuts need
  // this exception or they would find none.
  if (!skipsExtensionTest && IsProtectedExtension(extension) && !(extension == L".lnk" && keepsShortcuts(itemId)))
    return true;
  if (IsSkippedName(name, keepsIndexDat(itemId))) return true;
  if (itemId == 77 && plat::foldCase(path).find(L"maxthon3cache") != std::wstring::npos) return true;
  const bool cookieItem = itemId == 9 || itemId == 58 || itemId == 24 || itemId == 62;
  return cookieItem && IsCookieKept(cookieKeepList_, path);
}

void CPPGlobalFunction::RecordFoundFile(const std::wstring& path, int itemId) {
  AddItem(kFileItem, itemId, path, L"", plat::HiveId::CurrentUser, 0, false, 0.0, L"");
  if (itemId == 81 && is64Bit_) item81Paths_.push_back(path);
}

// True means that the file is dealt with, even when its site is on the keep list and nothing was
// added. False sends the caller on to RecordFoundFile.
bool CPPGlobalFunction::RecordSiteCookie(const std::wstring& path, int itemId) {
  if (path.find(L'@') != std::wstring::npos || plat::foldCase(path).find(L".txt") == std::wstring::npos) return false;
  const std::wstring site = HostFromUrlFile(path);
  if (IsCookieKept(cookieKeepList_, site)) return true;
  // The shown text is no real path: "C:\c\A1.txt" with the host example.com becomes
  // "C:\c\A1.txt[@example.com]". The real path therefore travels as the value name, from which
  // SettledSize measures the file.
  AddItem(kFileItem, itemId, path + L"[@" + site + L"]", path, plat::HiveId::CurrentUser, 0, false, 0.0, L"");
  return true;
}

void CPPGlobalFunction::ScanFolder(const std::wstring& folder, int, int, int itemId) {
  if (!IsScanRoot(folder)) return;
  struct Level {
    std::wstring folder;
    std::vector<plat::DirEntry> entries;
    bool systemFiles = false;  // protected system files, never recorded
    size_t next = 0;
  };
  // An explicit stack: a tree of any depth is walked in constant stack space.
  std::vector<Level> stack;
  // The flag is worked out once for each folder and passed down to its sub-folders, so the files
  // need no test of their own.
  stack.push_back({folder, plat::ListDirectory(folder), IsProtectedSystemFolder(folders_.windows, folder)});
  while (!stack.empty()) {
    if (stack.back().next == stack.back().entries.size()) {
      stack.pop_back();
      continue;
    }
    if (scanCancelled()) return;
    // A copy, because pushing a level may reallocate the stack.
    const plat::DirEntry entry = stack.back().entries[stack.back().next++];
    const std::wstring path = plat::JoinPath(stack.back().folder, entry.name);
    if (path.empty() || path.size() > plat::kMaxWalkPath) continue;
    if (entry.isLink || PassesOver(entry.name, path, itemId)) continue;
    if ((itemId == 9 || itemId == 58) && !entry.isDirectory && RecordSiteCookie(path, itemId)) continue;
    if (entry.isDirectory) {
      // The root is itself a level, so folders are entered down to kMaxWalkDepth levels below it;
      // deeper ones are left out.
      if (stack.size() <= plat::kMaxWalkDepth)
        stack.push_back({path, plat::ListDirectory(path),
                         stack.back().systemFiles || IsProtectedSystemFolder(folders_.windows, path)});
    } else if (!stack.back().systemFiles)
      RecordFoundFile(path, itemId);
  }
}

void CPPGlobalFunction::AddFileIfExists(const std::wstring& path, int itemId) {
  const std::wstring file = trimmed(path);
  if (file.empty() || scanCancelled()) return;
  // The search is case-blind only because folders_.boot is stored in lower case. The empty test
  // matters, since an empty text is found in every path and would reject them all.
  if (!folders_.boot.empty() && plat::foldCase(file).find(folders_.boot) != std::wstring::npos) return;
  if (!plat::PathExists(file)) return;
  // A fixed path may run through a link of the profile (Desktop, Documents
  // ...) into the home folder: nothing outside the root is reported.
  const size_t slash = file.find_last_of(L'\\');
  const bool folder = plat::DirectoryExists(file);
  // A folder must itself lie inside the root; for a file its parent folder is tested.
  if (!plat::IsInsideRoot(folder || slash == std::wstring::npos ? file : file.substr(0, slash))) return;
  const CSplitPath parts(file);
  const std::wstring name = parts.name + parts.extension;
  if (IsSkippedName(name)) return;
  AddItem(kFileItem, itemId, file, L"", plat::HiveId::CurrentUser, 0, false, 0.0, L"");
}

namespace {

plat::RegView viewFor(plat::HiveId root, bool is64Bit) {
  // On 64-bit Windows machine-wide keys are read in the 32-bit view; the other hives use the
  // native one.
  return root == plat::HiveId::LocalMachine && is64Bit ? plat::RegView::Wow32 : plat::RegView::Native;
}

}  // namespace

// Returns 1 when cancelled on entry, 2 for a missing key and 259 once the subkeys are done. The
// results of the inner calls are dropped, so 259 does not prove that the whole tree was read.
// Values directly in the starting key are not recorded; a caller that wants them uses
// ScanRegistryValues.
int CPPGlobalFunction::ScanRegistryKey(plat::HiveId rootKey, const std::wstring& keyPath, int flag, int itemId) {
  constexpr int kNoMoreItems = 259, kFileNotFound = 2;
  if (scanCancelled()) return 1;
  const plat::RegView view = viewFor(rootKey, is64Bit_);
  if (!registry().KeyExists(rootKey, keyPath, view)) return kFileNotFound;
  for (const std::wstring& name : registry().SubKeys(rootKey, keyPath, view)) {
    const std::wstring sub = keyPath + L"\\" + name;
    ScanRegistryValues(rootKey, sub, itemId);
    ScanRegistryKey(rootKey, sub, flag, itemId);
  }
  return kNoMoreItems;
}

void CPPGlobalFunction::ScanRegistryValues(plat::HiveId rootKey, const std::wstring& keyPath, int itemId) {
  const plat::RegView view = viewFor(rootKey, is64Bit_);
  if (!registry().KeyExists(rootKey, keyPath, view)) return;
  for (const auto& [name, value] : registry().Values(rootKey, keyPath, view)) {
    // In the Run history this value holds the order of the entries, not a command that was typed.
    if (itemId == 3 && plat::equalsNoCase(name, L"MRUList")) continue;
    if (scanCancelled()) return;
    // For a registry item the path is the key, the value name stands beside it and the data goes
    // along as the extra text.
    AddItem(kRegistryItem, itemId, keyPath, name, rootKey, 0, false, 0.0, ValueDataAsText(value));
  }
}

void CPPGlobalFunction::AddRegistryValueIfExists(plat::HiveId rootKey, const std::wstring& keyPath,
                                                 const std::wstring& valueName, int itemId) {
  const auto value = registry().QueryValue(rootKey, keyPath, valueName, viewFor(rootKey, is64Bit_));
  if (!value || scanCancelled()) return;
  AddItem(kRegistryItem, itemId, keyPath, valueName, rootKey, 0, false, 0.0, ValueDataAsText(*value));
}

}  // namespace tydra
