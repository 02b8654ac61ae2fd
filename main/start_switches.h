// The start switches. They are found anywhere in the whole command line
// (program path included) as case-sensitive substrings, also inside a longer
// word; nothing else is parsed.
#pragma once

#include <string>
#include <vector>

namespace shell {

enum StartMode : int { StartWithSplash = 0, StartNoSplash = 1, StartHidden = 2 };

// The command line as one text: the arguments joined by blanks.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

// "/HIDEWINDOW" gives 2; else "/NOSPLASH" gives 1; else 0.
StartMode GetStartMode(const std::string& commandLine);
bool HasNoStartScanSwitch(const std::string& commandLine);

inline constexpr char kNoStartScanSwitch[] = "/NOSTARTSCAN";

}  // namespace shell
