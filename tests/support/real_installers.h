// Real Windows installers on a real Wine prefix, made at test time by the
// real tools: a prefix made by `wineboot -i`, programs with a version
// resource built by MinGW-w64 and packed by wixl into Windows Installer
// packages (scripts/make-msi.sh, which the README's run uses too), and
// Wine's own msiexec. Every command runs with WINEPREFIX and HOME inside the
// test's own folder, without Wine's Mono and Gecko installers, and is waited
// for together with the prefix's wineserver (as `wineserver -w` does), so
// that the hives hold what it wrote. Nothing is checked in; nothing outside
// the test's folder is touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Empty when every tool is installed; otherwise the missing ones.
std::string MissingInstallerTools();

// Builds FOLDER/<executable> (ending with `exitCode`) and its package
// FOLDER/<stem>-<version>.msi, which installs into "C:\Program Files\<name>"
// with its own Uninstall entry "<name>" (the quiet command "MsiExec.exe
// /<entrySwitch>{product code} /qn": X removes, I is the maintenance run)
// and the major upgrade of `upgradeCode`. Returns the package's path;
// throws when the build fails.
std::filesystem::path BuildMsi(const std::filesystem::path& folder, const std::string& name,
                               const std::string& executable, const std::string& version,
                               const std::string& upgradeCode, int exitCode = 0, char entrySwitch = 'X');

// Builds the Windows program FILE with MinGW-w64: it does nothing and ends
// with `exitCode` (any 32-bit code). Throws when the build fails.
void BuildExitProgram(const std::filesystem::path& file, uint32_t exitCode);

// The environment a Windows program runs in on the prefix: WINEPREFIX, a
// HOME of the prefix's own, no debug output, no display, and no question
// about Wine's Mono and Gecko.
std::vector<std::pair<std::string, std::string>> WineEnvironment(const std::filesystem::path& prefix);

// Runs the command (a program and its arguments) on the prefix and waits for
// it and for the prefix's wineserver to end. Returns its exit status, or -1
// when it could not run.
int RunOnPrefix(const std::filesystem::path& prefix, const std::vector<std::string>& command);

// Makes (or brings up to date) the Wine prefix in the folder with
// `wineboot -i`; true when it succeeded, else its status is said on the
// standard error.
bool MakeWinePrefix(const std::filesystem::path& prefix);

// The Windows path of a file in the prefix's drive_c ("C:\..."). (A prefix
// whose dosdevices folder was there before Wine made it has no "Z:" drive.)
std::string WindowsPathOnPrefix(const std::filesystem::path& prefix, const std::filesystem::path& file);

}  // namespace testing_support
