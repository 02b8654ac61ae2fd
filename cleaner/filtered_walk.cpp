#include "cleaner/filtered_walk.h"

#include "cleaner/folder_scan.h"
#include "cleaner/global_function.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tydra {
namespace {

constexpr int64_t kWeekSeconds = 604800;
// The files of a folder measured through one open of it at a time: few
// enough that their names and sizes take little room beside the listing.
constexpr size_t kMeasuredAtOnce = 256;

// The lower-cased extension of a name: the text from its last dot, trimmed.
std::wstring extensionOf(const std::wstring& name) {
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos) return {};
  std::wstring extension = plat::foldCase(name.substr(dot));
  while (!extension.empty() && extension.back() == L' ') extension.pop_back();
  return extension;
}

bool extensionMatches(const std::wstring& name, const std::wstring& wanted, int exact) {
  const std::wstring lowerWanted = plat::foldCase(wanted);
  if (lowerWanted == L".*" || extensionOf(name) == lowerWanted) return true;
  return exact == 0 && !lowerWanted.empty() && plat::foldCase(name).find(lowerWanted) != std::wstring::npos;
}

// Whether a walk passes over the file whatever the item.
bool neverOffered(const std::wstring& name, const std::wstring& path) {
  const std::wstring lower = plat::foldCase(name);
  return lower == L"index.dat" || lower == L"desktop.ini" ||
         plat::foldCase(path).find(L"maxthon3cache") != std::wstring::npos;
}

bool nameContains(const std::wstring& name, const std::wstring& part) {
  return part.empty() || part == L"*" || plat::foldCase(name).find(plat::foldCase(part)) != std::wstring::npos;
}

}  // namespace

bool IsScanRoot(const std::wstring& root) {
  if (root.size() < 4 || root[1] != L':' || root[2] != L'\\') return false;
  const wchar_t drive = plat::foldCase(root[0]);
  return drive >= L'a' && drive <= L'z' && root.find_first_not_of(L'\\', 3) != std::wstring::npos;
}

bool IsWithinAWeek(int64_t writeTime) { return plat::CurrentClock().Now() - writeTime < kWeekSeconds; }

void WalkSubFolders(const std::wstring& root, const FolderVisit& visit) {
  struct Level {
    std::wstring folder;
    std::vector<plat::DirEntry> entries;
    size_t next = 0;
  };
  std::vector<Level> stack;
  stack.push_back({root, plat::ListDirectory(root)});
  while (!stack.empty()) {
    if (stack.back().next == stack.back().entries.size()) {
      if (!visit(stack.back().folder, stack.back().entries)) return;
      stack.pop_back();
      continue;
    }
    const plat::DirEntry& entry = stack.back().entries[stack.back().next++];
    if (!entry.isDirectory || entry.isLink || stack.size() > plat::kMaxWalkDepth) continue;
    std::wstring path = plat::JoinPath(stack.back().folder, entry.name);
    if (!path.empty() && path.size() <= plat::kMaxWalkPath) {
      std::vector<plat::DirEntry> entries = plat::ListDirectory(path);
      stack.push_back({std::move(path), std::move(entries)});
    }
  }
}

std::vector<std::wstring> CollectSubFolders(const std::wstring& root) {
  std::vector<std::wstring> postOrder;
  WalkSubFolders(root, [&](const std::wstring& folder, std::vector<plat::DirEntry>&) {
    postOrder.push_back(folder);
    return true;
  });
  return postOrder;
}

void CPPGlobalFunction::ScanFolderFiltered(const std::wstring& root, const std::vector<std::wstring>& extensions,
                                           int itemId, int exact, const std::wstring& nameFilter) {
  if (!IsScanRoot(root) || !plat::DirectoryExists(root)) return;
  // Each folder's files from the listing its walk made, measured a few
  // hundred at a time through one open of the folder.
  std::vector<std::wstring> names;
  std::vector<std::wstring_view> offered;
  const auto addMeasured = [&](const std::wstring& folder) {
    offered.assign(names.begin(), names.end());
    const auto found = plat::RegularFilesInFolder(folder, offered);
    for (size_t i = 0; i < names.size(); ++i) {
      if (scanCancelled()) return false;
      const std::wstring path = plat::JoinPath(folder, names[i]);
      // A folder that could not be opened so (reached through a link) has
      // its files looked at by their paths.
      const plat::FileInfo* measured = found && (*found)[i] ? &*(*found)[i] : nullptr;
      if (found ? !measured : !plat::FileExists(path)) continue;
      AddItem(kFileItem, itemId, path, L"", plat::HiveId::CurrentUser, 0, false, 0.0, L"", measured);
    }
    return !scanCancelled();
  };
  WalkSubFolders(root, [&](const std::wstring& folder, std::vector<plat::DirEntry>& entries) {
    for (size_t next = 0; next < entries.size();) {
      names.clear();
      for (; next < entries.size() && names.size() < kMeasuredAtOnce; ++next) {
        // Taken out of the listing, so that a folder of many thousand files
        // does not hold every name twice while its items are made.
        std::wstring name = std::move(entries[next].name);
        if (entries[next].isDirectory || entries[next].isLink || !nameContains(name, nameFilter)) continue;
        const std::wstring path = plat::JoinPath(folder, name);
        if (path.empty() || path.size() > plat::kMaxWalkPath || neverOffered(name, path)) continue;
        for (const std::wstring& extension : extensions) {
          if (!extensionMatches(name, extension, exact)) continue;
          names.push_back(std::move(name));
          break;
        }
      }
      if (!addMeasured(folder)) return false;
    }
    std::vector<plat::DirEntry>().swap(entries);  // its names are of no more use
    return true;
  });
}

void CPPGlobalFunction::ScanFolderByNameAndExtension(const std::wstring& folder, const std::wstring& namePart,
                                                     const std::wstring& extension, int exact, int itemId) {
  if (!IsScanRoot(folder)) return;
  for (const plat::DirEntry& entry : plat::ListDirectory(folder)) {
    if (scanCancelled()) return;
    if (entry.isDirectory || entry.isLink || !nameContains(entry.name, namePart)) continue;
    const std::wstring path = plat::JoinPath(folder, entry.name);
    if (path.empty() || path.size() > plat::kMaxWalkPath) continue;
    if (neverOffered(entry.name, path) || !extensionMatches(entry.name, extension, exact)) continue;
    if (IsProtectedSystemFile(folders_.windows, path)) continue;
    const auto info = plat::GetFileInfo(path);
    if (!info || info->isDirectory) continue;
    if (itemId == 84 && IsWithinAWeek(info->writeTime)) continue;
    AddItem(kFileItem, itemId, path, L"", plat::HiveId::CurrentUser, 0, false, 0.0, L"");
  }
}

}  // namespace tydra
