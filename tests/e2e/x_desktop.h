// The test's own X display as a user works it: a system tray (trayer) on
// it, the windows shown on it, clicks and keys (xdotool), and its pixels
// (ImageMagick's import). Every call is bounded.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "program.h"

namespace e2e {

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

// The output of the command run through the shell; nullopt when it fails.
std::optional<std::string> RunCommand(const std::string& command);

// Starts trayer as a panel at the screen's top left, and returns once it
// owns the display's system tray; null when it does not come up.
std::unique_ptr<Program> StartSystemTray(const std::filesystem::path& output);
// The centre of the one icon the tray panel holds; nullopt while it holds
// none.
std::optional<ScreenPoint> TrayIconCentre();

// True when a window of that exact name is mapped.
bool WindowShown(const std::string& name);
// Clicks `button` (1 left, 3 right) `count` times at the point.
bool ClickAt(ScreenPoint point, int button, int count = 1);
// Presses and releases the keys, by their X names ("Up", "Return").
bool PressKeys(const std::string& keys);
// The colour of one pixel of the screen as "r,g,b"; empty when it cannot be
// read.
std::string PixelAt(ScreenPoint point);

}  // namespace e2e
