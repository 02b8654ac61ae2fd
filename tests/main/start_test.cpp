#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/registry.h"
#include "start_checks.h"
#include "start_switches.h"
#include "support/temp_root.h"

namespace shell {
namespace {

TEST(StartSwitches, FoundAnywhereAndOnlyInUpperCase) {
  // The switches are looked for as plain text anywhere in the line, the program's path included:
  // X/NOSTARTSCANY counts, and so does a folder named HIDEWINDOW. Hiding wins over leaving out the
  // splash, whichever comes first.
  const std::vector<std::tuple<std::string, StartMode, bool>> cases = {
      {"/opt/q/prog", StartWithSplash, false},
      {"/opt/q/prog /HIDEWINDOW", StartHidden, false},
      {"/opt/q/prog /HIDEWINDOW /NOSPLASH", StartHidden, false},
      {"/opt/q/prog /NOSPLASH /HIDEWINDOW", StartHidden, false},
      {"/opt/q/prog /NOSPLASH", StartNoSplash, false},
      {"/opt/q/prog /hidewindow /nosplash /nostartscan", StartWithSplash, false},
      {"/opt/q/prog X/NOSTARTSCANY", StartWithSplash, true},
      {"/opt/q/prog/HIDEWINDOW/prog /NOSTARTSCAN", StartHidden, true},
  };
  for (const auto& [line, mode, noStartScan] : cases) {
    EXPECT_EQ(GetStartMode(line), mode) << line;
    EXPECT_EQ(HasNoStartScanSwitch(line), noStartScan) << line;
  }
  // Arguments are joined by one space without quotes, so a switch split over two arguments does
  // not turn into the whole one.
  EXPECT_EQ(JoinCommandLine({"/p", "/HIDE", "WINDOW"}), "/p /HIDE WINDOW");
}

TEST(StartChecks, TheWindowNeedsADisplayAndAsRootTheSandboxOff) {
  // Each row is a complete pretended environment. A local display leads to a socket by its number,
  // so :7 and unix:7.0 both need X7. A display with a host name, Wayland and the offscreen
  // platform pass with no socket there. For root, a sandbox variable set to 0 counts as little as
  // one not set.
  const struct {
    const char* name;
    std::map<std::string, std::string> variables;
    bool root;
    bool socketExists;
    const char* missing;  // a part of the line; null when nothing is missing
  } cases[] = {
      {"nothing set", {}, false, true, "neither DISPLAY nor WAYLAND_DISPLAY"},
      {"empty DISPLAY", {{"DISPLAY", ""}}, false, true, "neither DISPLAY nor WAYLAND_DISPLAY"},
      {"local X display", {{"DISPLAY", ":7"}}, false, true, nullptr},
      {"local X display with screen", {{"DISPLAY", "unix:7.0"}}, false, true, nullptr},
      {"local X display gone", {{"DISPLAY", ":7"}}, false, false, "/tmp/.X11-unix/X7 is missing"},
      {"remote X display", {{"DISPLAY", "desk.example:0"}}, false, false, nullptr},
      {"Wayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, false, false, nullptr},
      {"a platform without display", {{"QT_QPA_PLATFORM", "offscreen"}}, false, false, nullptr},
      {"xcb asked for, no display", {{"QT_QPA_PLATFORM", "xcb"}}, false, true, "neither DISPLAY"},
      {"root without the switch", {{"DISPLAY", ":7"}}, true, true, "QTWEBENGINE_DISABLE_SANDBOX=1"},
      {"root with it off wrongly", {{"DISPLAY", ":7"}, {"QTWEBENGINE_DISABLE_SANDBOX", "0"}}, true, true,
       "QTWEBENGINE_DISABLE_SANDBOX=1"},
      {"root with the switch", {{"DISPLAY", ":7"}, {"QTWEBENGINE_DISABLE_SANDBOX", "1"}}, true, true, nullptr},
      {"root without a display: the display first", {}, true, true, "neither DISPLAY"},
  };
  for (const auto& c : cases) {
    // Names the row in each failure below, also in one raised inside the exists callback.
    SCOPED_TRACE(c.name);
    WindowEnvironment environment;
    // An unset variable gives nullopt, while the row with an empty DISPLAY gives an empty string;
    // both must end in the same message.
    environment.variable = [&](const char* name) -> std::optional<std::string> {
      const auto it = c.variables.find(name);
      return it == c.variables.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    environment.root = c.root;
    environment.exists = [&](const std::filesystem::path& path) {
      EXPECT_EQ(path.parent_path(), "/tmp/.X11-unix");
      return c.socketExists;
    };
    const auto missing = MissingForTheWindow(environment);
    // Stops the test on a mismatch, so the message read below is there whenever a row expects one.
    ASSERT_EQ(missing.has_value(), c.missing != nullptr) << missing.value_or("");
    if (c.missing) {
      EXPECT_NE(missing->find(c.missing), std::string::npos) << *missing;
    }
  }
}

TEST(StartChecks, TheStandInMustBeOnThisMachine) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:65535", "http://127.0.0.1:65535"},
      {"http://127.0.0.1:0", std::nullopt},
      {"http://127.0.0.1:65536", std::nullopt},
      {"http://127.0.0.1", std::nullopt},
      {"http://127.0.0.1:80/ui", std::nullopt},
      {"https://127.0.0.1:8080", std::nullopt},
      {"http://localhost:8080", std::nullopt},
      {"http://127.0.0.1.example.com:8080", std::nullopt},
      {"http://10.0.0.1:8080", std::nullopt},
  };
  for (const auto& [url, base] : cases) EXPECT_EQ(StandinBase(url), base) << url;
}

TEST(StartChecks, PointingAtTheStandInSetsTheServerAndThePage) {
  testing_support::TempRoot root;
  // The call takes no root, so the temporary one has to exist before it for the settings to land
  // in the registry read below.
  ASSERT_TRUE(PointAtStandin("http://127.0.0.1:8012"));
  plat::Registry& registry = root.root().registry();
  const auto read = [&](const wchar_t* name) {
    return registry.QueryValue(plat::HiveId::CurrentUser, L"Software\\Kestrane\\Quenlo", name)->asString().value();
  };
  EXPECT_EQ(read(L"ClientLink URL"), L"http://127.0.0.1:8012/cgi-bin/wickcheck.fcgi");
  EXPECT_EQ(read(L"UI URL"), L"http://127.0.0.1:8012/ui/");
}

TEST(StartChecks, TheTemporaryFolderMustTakeANewFile) {
  testing_support::TempRoot root;
  EXPECT_TRUE(IsTempFolderUsable());
  const std::wstring temp = L"C:\\users\\" + root.root().userName() + L"\\AppData\\Local\\Temp";
  EXPECT_TRUE(std::filesystem::is_empty(root.Host(temp)));  // the probe is gone
  std::filesystem::remove_all(root.Host(temp));
  // A file in the folder's place makes the probe fail for every user; taking away write permission
  // would not stop root.
  root.WriteFile(temp, "a file, not a folder");
  EXPECT_FALSE(IsTempFolderUsable());
}

}  // namespace
}  // namespace shell
