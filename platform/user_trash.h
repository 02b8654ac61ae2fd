// The part of the user's trash that belongs to the machine root. A Windows
// program under Wine that sends a file to the recycle bin (SHFileOperation
// with FOF_ALLOWUNDO) moves it into the user's freedesktop.org trash, not
// into a "$Recycle.Bin" folder of the root: the file goes to "files/<name>"
// and a "info/<name>.trashinfo" beside it names where it came from, as the
// percent-encoded host path Wine gave it ("<root>/dosdevices/c:/docs/a.txt").
// The trash is "$XDG_DATA_HOME/Trash" (an absolute XDG_DATA_HOME only), else
// "~/.local/share/Trash".
//
// The trash lies outside the machine root, so its removals are the one
// exception to "nothing outside the root": only an entry whose .trashinfo
// names a file that lay in the root is ever listed or removed, and the
// removal is made so that nothing else can go:
//   - the trash folder is opened once (links followed there only: the user's
//     data folder may be a link); its "files" and "info" folders are opened
//     beneath it with no link followed (contained_delete.h);
//   - the entry's name is one component, checked as such;
//   - the .trashinfo is read again (a regular file, not through a link, of
//     bounded size) and must still name the same Windows path of the root;
//   - a folder entry is removed depth first, each folder opened beneath its
//     parent with no link followed, and a link is removed itself, never
//     what it points to.
//
// Threads: any thread; nothing is shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct TrashEntry {
  std::string name;           // its name in the trash's "files" folder (one component, UTF-8)
  std::wstring originalPath;  // where it was deleted from: a Windows path of the machine root
  uint64_t size = 0;          // its bytes (a folder's: those of the files in it); 0 when it is gone
};

// "$XDG_DATA_HOME/Trash", or "<home>/.local/share/Trash".
std::filesystem::path UserTrashFolder();

// The host path a .trashinfo names (its "Path" key of the "[Trash Info]"
// group, percent-decoded); nullopt when the text is no trash info or the
// path is not absolute or holds a "." or ".." component.
std::optional<std::string> TrashInfoPath(std::string_view text);

// The Windows path of a host path through the drive letters of the machine
// root ("dosdevices/<letter>:" or the folder such a link leads to), when
// the drive's folder lies inside the root and so does the path, every link
// on its way resolved (a profile folder that links into the home folder is
// outside). nullopt otherwise, and for a name that cannot be a Windows name.
std::optional<std::wstring> RootPathOfHostPath(const std::string& hostPath);

// The entries of the user's trash that came from the machine root, in the
// order of their names; an entry whose .trashinfo lost its file is listed
// with size 0, so that its clean takes the stray info away. Empty when there
// is no trash, or its "files" or "info" folder cannot be opened as above.
std::vector<TrashEntry> ListRootTrash();

// Removes the entry `name` (its file or folder, then its .trashinfo) when
// its .trashinfo, read again now, still names `originalPath`. True when
// both are gone afterwards.
bool RemoveRootTrashEntry(std::string_view name, std::wstring_view originalPath);

}  // namespace plat
