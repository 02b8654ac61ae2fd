// The identities of files (files.h, FileIdentity) taken many at a time: the
// files of one folder through one open of that folder, for a pass that
// checks every file of a product against what it was when last read.
//
// Threads: any thread; nothing is shared but the machine root's folder
// cache, which has a lock of its own.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace plat {

// The identity a file's status gives.
FileIdentity FileIdentityOf(const struct ::stat& status);

// For each name, what GetFileIdentity says of folder\name, in the same
// cases: links followed, a name matched without regard to case as the
// folder's listing spells it, nullopt when nothing is there. The way to
// the folder is walked once and the folder opened once, from the root's
// own folder with no link followed on its way (MachineRoot::ResolveEach),
// and each name is looked at in it; a folder that cannot be opened so (it
// lies outside the root, or is missing), or that is asked for one name
// alone, has each name looked at by its host path, as GetFileIdentity
// does, and a name that is not one component is given to GetFileIdentity
// itself.
std::vector<std::optional<FileIdentity>> FileIdentitiesIn(std::wstring_view folder,
                                                          const std::vector<std::wstring_view>& names);

}  // namespace plat
