// A stand-in for wine, for tests whose Windows programs are shell scripts
// that begin with "MZ": it runs the program given to it from its folder,
// where the process starts it, with its arguments. Under the exit-code
// relay (platform/process.h) the program and its arguments come as one
// Windows command line after the relay and its code file; the stand-in
// splits it (a quoted program path, then arguments at blanks), runs it, and
// writes its exit code to the code file in the machine root, as the relay
// does.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// Writes ROOT/host-bin/wine and returns a PATH that finds it first, before
// the folders of this process's PATH.
std::string PathWithFakeWine(const std::filesystem::path& root);

}  // namespace testing_support
