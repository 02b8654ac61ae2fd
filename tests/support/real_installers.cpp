/*
 * Builds small installers and programs with outside tools and runs commands on a Wine prefix, so
 * tests can work with real packages. Everything is started through run(), which waits for the
 * child and turns its end into one number. Commands on a prefix share the variables of
 * WineEnvironment, which tie them to that prefix and its own home folder. Build failures throw,
 * while failures on a prefix come back as a status or false.
 */
#include "support/real_installers.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/wineserver_end.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

bool onPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  // The <= lets an empty last entry count too. An empty entry leaves the bare tool name, which is
  // looked for in the current folder, as a shell does.
  for (size_t start = 0; start <= rest.size();) {
    const size_t end = std::min(rest.find(':', start), rest.size());
    const fs::path candidate = fs::path(rest.substr(start, end - start)) / tool;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs the command with our environment, the given variables replacing
// theirs, in a UTF-8 character set (Wine's or the tools'); the exit status,
// or -1.
int run(const std::vector<std::string>& command, const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env = WineEnvironmentWith(overrides);
  std::vector<char*> envp, argv;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // argv and envp hold bare pointers into args and env, so both vectors must stay unchanged until
  // the spawn. The command must not be empty, since argv[0] names the program.
  std::vector<std::string> args = command;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // An exit status is 0 to 255 here, so -1 can stand for a child ended by a signal as well as for
  // one that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wine links the profile's Desktop, Documents and friends into HOME: a
// folder of the prefix's own here.
fs::path wineHome(const fs::path& prefix) { return prefix / "host-home"; }

}  // namespace

std::vector<std::pair<std::string, std::string>> WineEnvironment(const fs::path& prefix) {
  return {{"WINEPREFIX", prefix.string()},
          {"HOME", wineHome(prefix).string()},
          {"WINEDEBUG", "-all"},
          // No question about Wine's Mono and Gecko (nothing is fetched).
          {"WINEDLLOVERRIDES", "mscoree,mshtml=,winemenubuilder.exe=d"},
          {"DISPLAY", ""}};
}

std::string MissingInstallerTools() {
  std::string missing;
  for (const char* tool : {"wine", "wineboot", "wineserver", "x86_64-w64-mingw32-gcc", "x86_64-w64-mingw32-windres",
                           "wixl"})
    if (!onPath(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
  return missing;
}

fs::path BuildMsi(const fs::path& folder, const std::string& name, const std::string& executable,
                  const std::string& version, const std::string& upgradeCode, int exitCode, char entrySwitch) {
  const int status = run({"bash", std::string(QUENLO_SOURCE_DIR) + "/scripts/make-msi.sh", folder.string(), name,
                          executable, version, upgradeCode, std::to_string(exitCode), std::string(1, entrySwitch)},
                         {});
  // The name must agree with the one the script gives its package: "app.exe" at version "1.2" is
  // expected as "app-1.2.msi".
  const fs::path package = folder / (fs::path(executable).stem().string() + "-" + version + ".msi");
  if (status != 0 || !fs::exists(package))
    throw std::runtime_error("make-msi.sh could not build " + package.string());
  return package;
}

void BuildExitProgram(const fs::path& file, uint32_t exitCode) {
  fs::create_directories(file.parent_path());
  const fs::path source = file.parent_path() / (file.filename().string() + ".c");
  // The u suffix and the cast let codes above the int range through: 4294967295 makes main return
  // -1.
  std::ofstream(source) << "int main(void) { return (int)" << exitCode << "u; }\n";
  const int status = run({"x86_64-w64-mingw32-gcc", "-Os", "-s", "-o", file.string(), source.string()}, {});
  fs::remove(source);
  if (status != 0 || !fs::exists(file)) throw std::runtime_error("MinGW-w64 could not build " + file.string());
}

int RunOnPrefix(const fs::path& prefix, const std::vector<std::string>& command) {
  const auto env = WineEnvironment(prefix);
  const int status = run(command, env);
  // The command can end while other Wine processes still run. This waits for the prefix's server
  // to end, by which time it has saved the registry to the hive files. Its own status is dropped,
  // so the caller sees the command's.
  run({"wineserver", "-w"}, env);
  return status;
}

namespace {

// A machine root opened before Wine made it says "#arch=win32" in its
// hives; this Wine is 64-bit and refuses such a prefix.
void markWin64(const fs::path& hive) {
  std::ifstream in(hive, std::ios::binary);
  // A new prefix has no hives yet, and Wine will make them itself.
  if (!in) return;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = text.find("#arch=win32");
  if (at == std::string::npos) return;
  text.replace(at, 11, "#arch=win64");
  std::ofstream(hive, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

bool MakeWinePrefix(const fs::path& prefix) {
  fs::create_directories(wineHome(prefix));
  markWin64(prefix / "system.reg");
  markWin64(prefix / "user.reg");
  const int status = RunOnPrefix(prefix, {"wineboot", "-i"});
  // A zero status alone is not enough: the system folder must be there too.
  if (status == 0 && fs::exists(prefix / "drive_c" / "windows" / "system32")) return true;
  // Said beside Wine's own output, so that a failure under load tells why.
  std::fprintf(stderr, "wineboot -i on %s ended with status %d (-1: it could not start, or a signal ended it)\n",
               prefix.c_str(), status);
  return false;
}

std::string WindowsPathOnPrefix(const fs::path& prefix, const fs::path& file) {
  // The file has to lie under drive_c: "drive_c/Temp/a.msi" gives "C:\Temp\a.msi", while one
  // outside would give a path with "..".
  std::string path = "C:\\" + fs::relative(file, prefix / "drive_c").string();
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

}  // namespace testing_support
