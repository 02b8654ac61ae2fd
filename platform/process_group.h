// Whether a started child's process group still has live members: the
// programs an installer or uninstaller started and left running when it
// ended (a copy of itself that goes on with the work, as many uninstallers
// hand over to). Every child of StartProcess leads a group of its own
// (process.h), whose id is the child's pid.
//
// Reads /proc; any thread. A process that has ended but is not yet reaped
// (a zombie) does not count.
#pragma once

namespace plat {

// True while a process of the host's process group `group` runs.
bool ProcessGroupRuns(int group);

}  // namespace plat
