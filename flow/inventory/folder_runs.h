// Paths taken a folder at a time: the runs of full paths of one folder that
// follow each other in a list, so that each folder is looked at once for
// all of its files (presence at load, identities at a rescan).
//
// Threads: any thread; nothing is shared.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// The folder of a path that is already in its full form ("X:\\a\\...\\name":
// no '/', no empty, "." or ".." component, no trailing backslash), with at
// least one folder below the drive; empty for any other path.
std::wstring_view FolderOfFullPath(std::wstring_view path);

// Whether FolderOfFullPath(path) is `folder`, a folder it gave: the path
// is the folder, a backslash and one component.
bool IsFullPathIn(std::wstring_view path, std::wstring_view folder);

// Calls `run(folder, first, end)` for each run [first, end) of `paths` in
// order: the full paths of one folder that follow each other, or a path
// that is not in its full form alone (with an empty folder).
template <typename Run>
void ForEachFolderRun(const std::vector<std::wstring_view>& paths, Run&& run) {
  for (size_t first = 0; first < paths.size();) {
    const std::wstring_view folder = FolderOfFullPath(paths[first]);
    size_t end = first + 1;
    if (!folder.empty())
      while (end < paths.size() && IsFullPathIn(paths[end], folder)) ++end;
    run(folder, first, end);
    first = end;
  }
}
