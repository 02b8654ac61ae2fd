// Wine's server for a prefix. While a wineserver runs for the machine root it
// holds the root's registry in memory and writes its own copy of system.reg
// and user.reg when it saves and when it ends (the registry keeps our changes
// across that: see registry.h).
#pragma once

#include <filesystem>

namespace plat {

// True when a wineserver serves the prefix folder now. It is found as Wine's
// programs find their server: in the folder "server-<device>-<inode>" (the
// prefix folder's device and inode numbers in lower-case hexadecimal) under
// one of the server roots Wine uses, in this order: the folder named in the
// prefix's "wineserver" file under $TMPDIR (else /tmp), /run/user/<uid>/wine,
// /tmp/.wine-<uid>. The server holds a lock on that folder's "lock" file
// while it runs. Never blocks; a server that cannot be found does not run.
bool WineserverServes(const std::filesystem::path& prefix);

}  // namespace plat
