// The pieces of the filtered folder walks (the walks themselves are members
// of CPPGlobalFunction).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tydra {

// Whether a folder may be the root of a walk: drive-absolute ("X:\..."),
// not a drive root. An empty or relative text never is: it is never taken
// relative to the current folder.
bool IsScanRoot(const std::wstring& root);
// Whether the write time (seconds since 1970) lies less than seven days
// before now.
bool IsWithinAWeek(int64_t writeTime);
// The folders of the tree, deepest first, the root itself last; links to
// folders are neither listed nor walked.
std::vector<std::wstring> CollectSubFolders(const std::wstring& root);

}  // namespace tydra
