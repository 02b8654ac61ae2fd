/*
 * Joins the arguments into one text and searches it for the start switches.
 */
#include "start_switches.h"

namespace shell {

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  // Arguments are not quoted: "a" and "b c" give "a b c", which is enough for a substring search.
  for (const auto& argument : arguments) line += (line.empty() ? "" : " ") + argument;
  return line;
}

StartMode GetStartMode(const std::string& commandLine) {
  if (commandLine.find("/HIDEWINDOW") != std::string::npos) return StartHidden;
  if (commandLine.find("/NOSPLASH") != std::string::npos) return StartNoSplash;
  return StartWithSplash;
}

bool HasNoStartScanSwitch(const std::string& commandLine) {
  return commandLine.find(kNoStartScanSwitch) != std::string::npos;
}

}  // namespace shell
