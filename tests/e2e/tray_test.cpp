// The tray icon on a desktop with a real system tray (trayer on the test's
// display), worked with the mouse and keyboard as a user would: the window
// opened by a double click, the menu by a right or a late left click, Exit
// chosen from it; and the balloon of a scan.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e_fixture.h"
#include "x_desktop.h"

namespace e2e {
namespace {

// The menu's items in order; which are greyed is the unit tests' matter.
bool IsTrayMenu(const std::string& line) {
  static const std::regex menu(
      R"(menu Show Quenlo \| - \| \[?View Scan Results\]? \| - \| \[?Scan Now\]? \| - \| About Quenlo\.\.\. \| )"
      R"(Support Center \| \[?Settings\.\.\.\]? \| - \| Exit)");
  return std::regex_match(line, menu);
}

class TrayTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    tray_ = StartSystemTray(root_.path() / "trayer.out");
    ASSERT_NE(tray_, nullptr) << "trayer did not come up";
  }
  void TearDown() override {
    if (HasFailure())
      for (const auto& line : TrayRecord()) std::cerr << "tray: " << line << "\n";
    E2eTest::TearDown();
    tray_.reset();
  }

  // Started hidden in the tray, its page ready and its icon in the tray.
  // No scan comes in the way (a scan that fails asks in the page, which
  // shows the window): the machine is known from an earlier start and its
  // scans are not scheduled.
  ScreenPoint StartInTray() {
    SetRegistryString(L"Machine ID", L"tray-test-machine");
    SetRegistryDword(L"Is Updates Scheduled", 0);
    SetRegistryDword(L"Vexil Updatable", 0);
    Launch({"/HIDEWINDOW", "/NOSTARTSCAN"});
    ConnectToPage(StartUrl());
    EXPECT_TRUE(WaitForLog("UI is ready"));
    std::optional<ScreenPoint> icon;
    EXPECT_TRUE(WaitFor([&] { return (icon = TrayIconCentre()).has_value(); }, kStartTimeout))
        << "the icon never reached the tray";
    // The page learns of the window's show and hide at its load a moment
    // later, more so on a busy machine.
    EXPECT_TRUE(WaitFor([&] { return Visibility() == "hidden"; }, kStartTimeout)) << "the window never hid";
    return icon.value_or(ScreenPoint{});
  }
  std::vector<std::string> TrayRecord() const {
    std::ifstream in(root_.path() / "tray.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool Recorded(const std::string& line) const {
    const auto lines = TrayRecord();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  bool WaitForRecord(const std::string& line) {
    return WaitFor([&] { return Recorded(line); }, kStartTimeout);
  }
  bool WaitForMenu() {
    return WaitFor(
        [&] {
          const auto lines = TrayRecord();
          return std::any_of(lines.begin(), lines.end(), IsTrayMenu);
        },
        kStartTimeout);
  }
  std::string Visibility() { return page().Evaluate("document.visibilityState").toString().toStdString(); }

  std::unique_ptr<Program> tray_;
};

TEST_F(TrayTest, ADoubleClickOpensTheWindowAndExitFromTheMenuEndsTheProgram) {
  const ScreenPoint icon = StartInTray();
  ASSERT_EQ(Visibility(), "hidden");
  EXPECT_EQ(TrayRecord().front(), "icon Quenlo");

  ASSERT_TRUE(ClickAt(icon, 1, 2));
  EXPECT_TRUE(WaitFor([&] { return Visibility() == "visible"; }, kStartTimeout));
  ASSERT_TRUE(WaitForRecord("click double"));
  std::this_thread::sleep_for(1s);  // longer than any double-click interval
  for (const auto& line : TrayRecord()) EXPECT_NE(line.rfind("menu ", 0), 0u) << "a double click shows no menu";

  ASSERT_TRUE(ClickAt(icon, 3));
  ASSERT_TRUE(WaitForMenu());
  ASSERT_TRUE(PressKeys("Up Return"));  // the last item
  const auto code = program_->WaitForExit(kExitTimeout);
  ASSERT_TRUE(code.has_value()) << "Exit did not end the program";
  EXPECT_EQ(*code, 0);
  const auto record = TrayRecord();
  ASSERT_GE(record.size(), 2u);
  EXPECT_EQ(record[record.size() - 2], "chosen 1020");
  EXPECT_EQ(record.back(), "hide");
  // The service core stopped in order: its task list was saved.
  EXPECT_TRUE(std::filesystem::exists(
      root_.Host(L"C:\\users\\" + root_.root().userName() + L"\\AppData\\Roaming\\Kestrane\\Quenlo\\data\\tasks.xml")));
  EXPECT_NE(Log().find("Log End"), std::string::npos);
}

TEST_F(TrayTest, ALeftClickShowsTheMenuAfterTheDoubleClickInterval) {
  const ScreenPoint icon = StartInTray();
  ASSERT_TRUE(ClickAt(icon, 1));
  ASSERT_TRUE(WaitForMenu());
  // The menu follows the left click, whatever notices (a scan's tooltip)
  // came between: no other click came before it.
  const auto record = TrayRecord();
  const auto menu = std::find_if(record.begin(), record.end(), IsTrayMenu);
  const auto lastClick = std::find_if(std::make_reverse_iterator(menu), record.rend(),
                                      [](const std::string& line) { return line.rfind("click ", 0) == 0; });
  ASSERT_NE(lastClick, record.rend()) << "a menu with no click before it";
  EXPECT_EQ(*lastClick, "click left");
  PressKeys("Escape");
  EXPECT_EQ(Visibility(), "hidden");
}

TEST_F(TrayTest, AScanThatEndsWhileTheWindowIsInTheTrayShowsItsBalloon) {
  // The stand-in takes the inventory: the fixture's refusal is spent here.
  server_.FailNext("/cgi-bin/wickcheck.fcgi", 503, 1);
  httplib::Client(server_.BaseUrl()).Get("/cgi-bin/wickcheck.fcgi");
  Launch({"/HIDEWINDOW"});
  std::string balloon;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto& line : TrayRecord())
          if (line.rfind("balloon ", 0) == 0) balloon = line;
        return !balloon.empty();
      },
      kStartTimeout));
  EXPECT_EQ(balloon.rfind("balloon Quenlo\tupdates:\\t\\t", 0), 0u) << balloon;
  EXPECT_NE(balloon.find("\\nscan:\\t\\tsuccessful\\nscanned on:\\t"), std::string::npos) << balloon;
  EXPECT_EQ(balloon.substr(balloon.rfind('\t') + 1), "info");
  EXPECT_TRUE(Recorded("tooltip Quenlo: scanning"));
}

}  // namespace
}  // namespace e2e
