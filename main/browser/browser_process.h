// The browser engine's process-wide set-up, all of which must happen before
// QApplication exists: the program's scheme, the engine's environment and
// the Chromium switches, which reach Qt WebEngine as the application's
// arguments after "--webEngineArgs".
#pragma once

#include <string>
#include <vector>

#include "browser/chromium_flags.h"

namespace browser {

// Registers "quenlo-local" as a secure, CORS-enabled scheme with a host.
void RegisterProgramScheme();

// Sets the engine's environment and returns the arguments to construct
// QApplication with: the program, then "--webEngineArgs" and the flags.
std::vector<std::string> PrepareBrowserProcess(const std::string& program, const ChromiumSetup& setup);

}  // namespace browser
