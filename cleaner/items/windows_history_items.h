// The recycle bin of the machine root: the "$Recycle.Bin" folders of its
// drives (never a drive that leads out of the root), one folder per user
// holding a "$I..." file (the deleted item's original path and size) and its
// "$R..." twin (the item itself, a file or a folder); and the entries of the
// user's trash that Windows programs under Wine recycled from the root
// (platform/user_trash.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tydra {

struct RecycleBinEntry {
  std::wstring originalPath;  // where the item was deleted from
  uint64_t size = 0;
  std::wstring dataPath;      // its "$R..." file or folder in the bin; empty for a trash entry
  std::wstring trashName;     // its name in the user's trash; empty for a bin entry
};

// The original path and size of a "$I" file (version 1 of Vista to 8, or
// version 2 of Windows 10); nullopt for anything else.
std::optional<RecycleBinEntry> ReadRecycleBinInfo(const std::string& bytes);
// Every item of every drive's recycle bin, then the root's trash entries.
std::vector<RecycleBinEntry> ListRecycleBin();

}  // namespace tydra
