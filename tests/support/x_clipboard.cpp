/*
 * Drives xclip through the shell and polls the clipboard until the offered target shows up.
 */
#include "support/x_clipboard.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/wine_program.h"

namespace testing_support {

std::optional<std::string> XclipUnavailable() {
  if (std::system("command -v xclip >/dev/null 2>&1") != 0) return std::string("xclip is not installed");
  return std::nullopt;
}

bool PutOnClipboard(const std::string& text, const std::string& target) {
  // xclip stays in the background as the clipboard's owner until another
  // takes the clipboard or the display ends.
  const std::string put = "printf %s " + ShellQuoted(text) + " | xclip -selection clipboard -t " + ShellQuoted(target) +
                          " >/dev/null 2>&1";
  if (std::system(put.c_str()) != 0) return false;
  // Matches whole lines, so "text/plain" is not found in a listed "text/plain;charset=utf-8".
  const std::string listed = "xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -qx " + ShellQuoted(target);
  // A monotonic clock keeps the 20 seconds right when the system time is changed. The deadline is
  // tested between commands, so it does not cut a running one short.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::system(listed.c_str()) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace testing_support
