// Removal of one entry of a folder beneath the machine root, made through
// descriptors rather than a path: the folder that holds the entry is opened
// from the root's own folder with no link followed and nothing above the
// root reached on the way (the kernel refuses both, at the moment of the
// open), and the entry is removed from that open folder. Whatever a folder
// on the way became since it was last looked at (a link out of the root
// above all), nothing outside the root is removed, and a link that is
// removed is the link itself, never what it points to. A folder to be
// listed is opened the same way (OpenBeneath), so what is listed is a folder
// beneath the root at the moment it is opened.
//
// Threads: any thread; nothing is shared.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string_view>

#include "platform/descriptor.h"
#include "platform/path_component.h"

namespace plat {

// A descriptor of the folder at `path` (links followed once, here) that
// removals beneath it start from; -1 when it is no folder. The caller
// closes it.
int OpenRemovalRoot(const char* path);

// A descriptor of the folder at `folder`, a path relative to the folder
// open as `rootFd` of real folders only ("" for that folder itself), opened
// with `flags` (O_PATH to remove from it, O_RDONLY to list it) with no link
// followed and nothing above `rootFd` reached on the way (the components of
// `folder` as RemoveBeneath takes them); -1, with errno set, otherwise. The
// caller closes it.
int OpenBeneath(int rootFd, std::string_view folder, int flags);

// Removes `name` from the folder `folder`, a path relative to the folder
// open as `rootFd` of real folders only ("" for that folder itself): a file
// or a link when `isFolder` is false (a folder is refused), an empty folder
// when it is true (anything else is refused). `name` must be one component
// ("", ".", ".." and names holding "/" are refused), and so must each of
// `folder`'s. The status of the folder after the removal; nullopt, with
// errno set, when nothing was removed.
std::optional<struct ::stat> RemoveBeneath(int rootFd, std::string_view folder, std::string_view name, bool isFolder);

// Removes `name` (one component, as RemoveBeneath takes it) from the folder
// open as `folderFd` (opened by OpenBeneath), as RemoveBeneath removes it:
// the entry of that very folder, whatever its path leads to now. The status
// of the folder after the removal; nullopt, with errno set, when nothing
// was removed.
std::optional<struct ::stat> RemoveIn(int folderFd, std::string_view name, bool isFolder);

// Whether the folder open as `folderFd` lies now at the host path `real`
// (absolute, every link on it resolved), as the kernel names the open
// folder: false once it was renamed or moved, or anything above it was, and
// when that cannot be told (no /proc).
bool FolderStillAt(int folderFd, std::string_view real);

}  // namespace plat
