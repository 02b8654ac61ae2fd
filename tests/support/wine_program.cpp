/*
 * Compiles a C source to an .exe in a work folder beside the prefix and runs it through shell
 * commands. Each Wine command starts with the text from Environment(), which points Wine at the
 * prefix and a separate home. Boot comes before Run unless the prefix already has a drive_c,
 * because Run copies the program there.
 */
#include "support/wine_program.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/wineserver_end.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

constexpr char kCompiler[] = "/usr/bin/x86_64-w64-mingw32-gcc";
constexpr char kProgramName[] = "quenlo-test-program.exe";

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so it closes them, adds an escaped
  // quote and opens them again: it's becomes 'it'\''s'.
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::optional<std::string> WineProgramsUnavailable() {
  if (access(kCompiler, X_OK) != 0) return std::string("MinGW-w64 (gcc-mingw-w64-x86-64) is not installed");
  if (std::system("command -v wine >/dev/null 2>&1 && command -v wineboot >/dev/null 2>&1") != 0)
    return std::string("Wine is not installed");
  return std::nullopt;
}

WineProgram::WineProgram(const fs::path& prefix, const std::string& source, const std::string& libraries)
    : prefix_(prefix), work_(prefix.parent_path() / (prefix.filename().string() + "-wine")) {
  fs::create_directories(dataHome());
  std::ofstream(work_ / "program.c") << source;
  // A wmain entry point needs -municode to link. This is a plain text search, so the word in a
  // comment of the source counts too.
  const bool wide = source.find("wmain") != std::string::npos;
  run(std::string(kCompiler) + (wide ? " -municode" : "") + " -O1 -o " + ShellQuoted((work_ / kProgramName).string()) +
      " " + ShellQuoted((work_ / "program.c").string()) + " " + libraries);
}

WineProgram::~WineProgram() {
  std::error_code ec;
  // The error codes keep the destructor from throwing when the program or folder is already gone.
  fs::remove(prefix_ / "drive_c" / kProgramName, ec);
  fs::remove_all(work_, ec);
}

std::string WineProgram::Environment() const {
  return "env " + WineLocaleAssignments() + "HOME=" + ShellQuoted(home().string()) + " XDG_DATA_HOME=" + ShellQuoted(dataHome().string()) +
         " WINEPREFIX=" + ShellQuoted(prefix_.string()) +
         " WINEDEBUG=-all DISPLAY= WAYLAND_DISPLAY= "
         "WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d' ";
}

void WineProgram::Boot() const { run(Environment() + "wineboot -i >/dev/null 2>&1"); }

int WineProgram::Run(const std::string& arguments) const {
  // Copied afresh for each run, since the end of Run removes it; this throws when drive_c does not
  // exist.
  fs::copy_file(work_ / kProgramName, prefix_ / "drive_c" / kProgramName, fs::copy_options::overwrite_existing);
  const int status =
      std::system((Environment() + "wine 'C:\\" + kProgramName + "' " + arguments + " >/dev/null 2>&1").c_str());
  // Waits before the program file is removed and the caller reads the prefix, as the wineserver
  // can outlive the program and write the hives later.
  std::system((Environment() + "wineserver -w").c_str());
  fs::remove(prefix_ / "drive_c" / kProgramName);
  return status;
}

}  // namespace testing_support
