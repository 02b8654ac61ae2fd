// Windows programs built at test time with MinGW-w64 and run by Wine on a
// prefix that wineboot makes in a folder of the test's own. Wine's processes
// get a home folder of their own (HOME, and XDG_DATA_HOME below it), no
// display and no menus, so nothing reaches the real home or the user's
// desktop. Every run waits for the prefix's wineserver before returning.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

// Why Windows programs cannot be built and run here (Wine or MinGW-w64
// missing), or nullopt when they can.
std::optional<std::string> WineProgramsUnavailable();

class WineProgram {
 public:
  // Compiles the C source (with `libraries`, e.g. "-lole32") in a work
  // folder beside `prefix`. Throws when it does not compile.
  WineProgram(const std::filesystem::path& prefix, const std::string& source, const std::string& libraries);
  // Removes the work folder (and its home folder).
  ~WineProgram();
  WineProgram(const WineProgram&) = delete;
  WineProgram& operator=(const WineProgram&) = delete;

  // Wine's home folder; its freedesktop.org data folder is
  // home()/.local/share.
  std::filesystem::path home() const { return work_ / "home"; }
  std::filesystem::path dataHome() const { return home() / ".local" / "share"; }

  // Makes the prefix (wineboot -i). Throws when it fails.
  void Boot() const;
  // Runs the program from C:\ with the arguments (already quoted for the
  // shell) and waits for the wineserver; the program's exit status.
  int Run(const std::string& arguments) const;

 private:
  std::string Environment() const;

  std::filesystem::path prefix_;
  std::filesystem::path work_;
};

// The path quoted for the shell.
std::string ShellQuoted(const std::string& text);

}  // namespace testing_support
