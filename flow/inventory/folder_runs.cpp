/*
 * Both tests judge a path by its text alone and never look at the disk; the first yields the
 * folder that the second compares later paths with.
 */
#include "inventory/folder_runs.h"

#include <cwctype>

#include "platform/path_component.h"

std::wstring_view FolderOfFullPath(std::wstring_view path) {
  if (path.size() < 4 || path[1] != L':' || path[2] != L'\\' || !iswalpha(path[0])) return {};
  if (path.find(L'/') != std::wstring_view::npos) return {};
  for (size_t start = 3;;) {
    const size_t end = path.find(L'\\', start);
    const std::wstring_view part = path.substr(start, end == std::wstring_view::npos ? end : end - start);
    if (part.empty() || part == L"." || part == L"..") return {};
    if (end == std::wstring_view::npos) break;
    start = end + 1;
  }
  const size_t last = path.rfind(L'\\');
  // The last backslash of C:\a.exe is at index 2, so it gets no folder; C:\a\b.exe gives C:\a.
  return last > 2 ? path.substr(0, last) : std::wstring_view();
}

bool IsFullPathIn(std::wstring_view path, std::wstring_view folder) {
  if (path.size() <= folder.size() + 1 || path[folder.size()] != L'\\' || !path.starts_with(folder)) return false;
  return plat::IsOneComponent(path.substr(folder.size() + 1));
}
