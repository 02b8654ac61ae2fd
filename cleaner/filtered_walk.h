// The pieces of the filtered folder walks (the walks themselves are members
// of CPPGlobalFunction).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace tydra {

// Whether a folder may be the root of a walk: drive-absolute ("X:\..."),
// not a drive root. An empty or relative text never is: it is never taken
// relative to the current folder.
bool IsScanRoot(const std::wstring& root);
// Whether the write time (seconds since 1970) lies less than seven days
// before now.
bool IsWithinAWeek(int64_t writeTime);
// Each folder of the tree with its listing, deepest first, the root itself
// last, each folder listed once; links to folders are neither listed nor
// walked. The visit may take what it wants out of the listing; the walk ends
// when it returns false.
using FolderVisit = std::function<bool(const std::wstring& folder, std::vector<plat::DirEntry>& entries)>;
void WalkSubFolders(const std::wstring& root, const FolderVisit& visit);
// The folders of the tree, in the order of WalkSubFolders.
std::vector<std::wstring> CollectSubFolders(const std::wstring& root);

}  // namespace tydra
