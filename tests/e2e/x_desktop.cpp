/*
 * Drives and inspects the X display by running command line tools through the shell and parsing
 * what they print. RunCommand is the base of the helpers: it folds a failed start and a non-zero
 * exit into nullopt, which the callers turn into false, empty or nullopt. The tray functions share
 * panelGeometry, first to learn that the panel is up and later to find its icon. The display is
 * whichever one the environment names.
 */
#include "x_desktop.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kTrayTimeout = 20s;

// The tray panel's window ("panel", of class trayer) as "x y width height".
std::optional<std::array<int, 4>> panelGeometry() {
  // The pipeline's status is that of head, so a search that finds nothing arrives as empty text,
  // not as nullopt.
  auto id = RunCommand("timeout 10 xdotool search --name '^panel$' 2>/dev/null | head -n 1");
  if (!id || id->empty()) return std::nullopt;
  id->erase(id->find_last_not_of("\n") + 1);
  const auto shell = RunCommand("timeout 10 xdotool getwindowgeometry --shell " + *id);
  if (!shell) return std::nullopt;
  // -1 stands for a value not reported; only the width is tested for it below.
  std::array<int, 4> geometry{-1, -1, -1, -1};
  std::istringstream lines(*shell);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals);
    const int value = std::atoi(line.c_str() + equals + 1);
    if (name == "X") geometry[0] = value;
    else if (name == "Y") geometry[1] = value;
    else if (name == "WIDTH") geometry[2] = value;
    else if (name == "HEIGHT") geometry[3] = value;
  }
  if (geometry[2] < 0) return std::nullopt;
  return geometry;
}

}  // namespace

std::optional<std::string> RunCommand(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  std::array<char, 4096> buffer{};
  // Read to the end before pclose, so that the command is never cut off while it still writes.
  for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
  // Non-zero also when timeout stopped the command; whatever it had printed is then dropped.
  const int status = ::pclose(pipe);
  if (status != 0) return std::nullopt;
  return out;
}

std::unique_ptr<Program> StartSystemTray(const std::filesystem::path& output) {
  Program::Options options;
  options.executable = "/usr/bin/trayer";
  options.arguments = {"--edge", "top", "--align", "left", "--widthtype", "request", "--height", "32",
                       "--SetDockType", "true", "--expand", "false"};
  options.output = output;
  auto tray = std::make_unique<Program>(options);
  const auto deadline = std::chrono::steady_clock::now() + kTrayTimeout;
  // The deadline is looked at only between polls, so a slow query can overrun it. Returning null
  // destroys the Program with it.
  while (!panelGeometry()) {
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(100ms);
  }
  return tray;
}

std::optional<ScreenPoint> TrayIconCentre() {
  const auto panel = panelGeometry();
  // An empty panel is a sliver; an icon makes it at least its own width.
  if (!panel || (*panel)[2] < 16) return std::nullopt;
  // A panel at 0,0 of 32 x 32 gives 16,16.
  return ScreenPoint{(*panel)[0] + (*panel)[2] / 2, (*panel)[1] + (*panel)[3] / 2};
}

bool WindowShown(const std::string& name) {
  // The closing "true" keeps the status 0 when the search finds no window. The name is placed
  // inside a quoted regular expression, so it must hold no single quote, and special characters
  // act as a pattern.
  const auto ids = RunCommand("timeout 10 xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null; true");
  return ids && !ids->empty();
}

// The pointer rests 0.2 s before the first click; repeated clicks are 60 ms apart, close enough
// for a double click.
bool ClickAt(ScreenPoint point, int button, int count) {
  // (--sync would wait for ever when the pointer is there already.)
  return RunCommand("timeout 10 xdotool mousemove " + std::to_string(point.x) + " " + std::to_string(point.y) +
                    " sleep 0.2 click --repeat " + std::to_string(count) + " --delay 60 " + std::to_string(button))
      .has_value();
}

// The keys go in unquoted, so "Up Return" becomes two keys pressed in turn.
bool PressKeys(const std::string& keys) { return RunCommand("timeout 10 xdotool key --delay 60 " + keys).has_value(); }

std::string PixelAt(ScreenPoint point) {
  const auto text = RunCommand("timeout 10 import -silent -window root -crop 1x1+" + std::to_string(point.x) + "+" +
                               std::to_string(point.y) + " -depth 8 txt:- 2>/dev/null");
  if (!text) return {};
  // "0,0: (31,111,178)  #1F6FB2  srgb(31,111,178)"
  const size_t open = text->find('(', text->find('\n'));
  // The search for "(" starts after the header line; with no newline or bracket, npos carries
  // through to the check below.
  const size_t close = text->find(')', open);
  if (open == std::string::npos || close == std::string::npos) return {};
  // In the sample line the brackets are at 5 and 16, so 10 characters from 6 are taken:
  // "31,111,178".
  return text->substr(open + 1, close - open - 1);
}

}  // namespace e2e
