// The tray without a display: the menu's rules, its items and the logging
// item, the clicks, the commands, the help address, and the limits of the
// tooltip and the balloon.
#include <algorithm>

#include "base/log.h"
#include "flow_fixture.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "system_tray.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

// A fixed interval lets the tests move the manual clock to just before the limit and then onto it.
constexpr auto kInterval = 400ms;

// The tray as a record of what was asked of it.
class FakeTray final : public Tray {
 public:
  // Keeps the handlers, so that a test can play the desktop by calling clicked and chosen itself.
  void Show(const std::string& tooltip, Handlers handlers) override {
    calls.push_back("show " + tooltip);
    // The parameter hides the member of the same name, hence `this->`.
    this->handlers = std::move(handlers);
  }
  void Hide() override { calls.push_back("hide"); }
  void SetTooltip(const std::string& text) override { calls.push_back("tooltip " + text); }
  bool SupportsBalloons() const override { return balloons; }
  void ShowBalloon(const std::string& title, const std::string& text, page::BalloonIcon,
                   std::chrono::milliseconds timeout) override {
    // The timeout is recorded in milliseconds, so 25s reads as 25000; the icon is not recorded.
    calls.push_back("balloon " + title + "|" + text + "|" + std::to_string(timeout.count()));
  }
  // Keeps a copy of each menu shown, so tests can check how often one appeared as well as what it
  // held.
  void ShowMenu(const std::vector<TrayMenuItem>& items) override { menus.push_back(items); }
  bool ControlAndShiftHeld() const override { return controlAndShift; }
  std::chrono::milliseconds DoubleClickInterval() const override { return kInterval; }

  Handlers handlers;
  std::vector<std::string> calls;
  std::vector<std::vector<TrayMenuItem>> menus;
  bool balloons = true;
  bool controlAndShift = false;
};

class SystemTrayTest : public page::FlowTest {
 protected:
  // Runs once the members exist. Every test therefore starts with "show Quenlo" already in the
  // calls and with handlers ready for the first click.
  SystemTrayTest() { tray_.CreateTrayIcon("Quenlo"); }

  void Click(TrayClick click) { fake_.handlers.clicked(click); }
  // Whether the item of that id was enabled in the menu shown last.
  bool Enabled(int id) {
    // Needs a menu shown before, as back() on an empty vector is undefined. An id missing from the
    // menu fails the test and counts as not enabled.
    const auto& menu = fake_.menus.back();
    const auto item = std::find_if(menu.begin(), menu.end(), [id](const TrayMenuItem& i) { return i.id == id; });
    EXPECT_NE(item, menu.end()) << id;
    return item != menu.end() && item->enabled;
  }
  void SetHelpAddress(const std::string& url) {
    ASSERT_TRUE(root_.root().registry().SetValue(plat::HiveId::CurrentUser, L"Software\\Kestrane\\Quenlo",
                                                 L"HelpPage URL", plat::RegValue::String(plat::fromUtf8(url))));
  }

  // fake_ and window_ stand before tray_, which uses both, so they are built first and destroyed
  // last.
  FakeTray fake_;
  std::vector<std::string> window_;
  SystemTray tray_{fake_, flow_, scripts_, ui_,
                   TrayWindow{[this] { window_.push_back("front"); }, [this] { window_.push_back("about"); },
                              [this] { window_.push_back("exit"); }}};
};

// A state and what it should do to the three items that depend on it; the other items are expected
// to be enabled in every row.
struct RuleCase {
  const char* name;
  TrayMenuState state;
  bool settings;
  bool scanNow;
  bool viewResults;
};

class TrayMenuRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(TrayMenuRules, GreyTheItemsWhoseRuleDoesNotHold) {
  const RuleCase& c = GetParam();
  const auto items = CustomizeTrayMenu(c.state);
  auto enabled = [&](int id) {
    // Relies on greyed items staying in the menu: the found item is read without a check for the
    // end.
    return std::find_if(items.begin(), items.end(), [id](const TrayMenuItem& i) { return i.id == id; })->enabled;
  };
  EXPECT_EQ(enabled(IDM_SETTINGS), c.settings);
  EXPECT_EQ(enabled(IDM_SCAN_NOW), c.scanNow);
  EXPECT_EQ(enabled(IDM_VIEW_SCAN_RESULTS), c.viewResults);
  for (int id : {IDM_SHOW_WINDOW, IDM_ABOUT, IDM_SUPPORT_CENTER, IDM_EXIT}) EXPECT_TRUE(enabled(id)) << id;
}

// busy, UI loaded, client update shown, online, list held
INSTANTIATE_TEST_SUITE_P(
    Table, TrayMenuRules,
    ::testing::Values(RuleCase{"Idle", {false, true, false, true, true}, true, true, true},
                      RuleCase{"Busy", {true, true, false, true, true}, false, false, false},
                      RuleCase{"ClientUpdateShown", {false, true, true, true, true}, false, false, false},
                      RuleCase{"PageNotLoaded", {false, false, false, true, true}, false, false, false},
                      RuleCase{"Offline", {false, true, false, false, true}, true, false, true},
                      RuleCase{"NoList", {false, true, false, true, false}, true, true, false},
                      RuleCase{"OfflineWithoutList", {false, true, false, false, false}, true, false, false}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

TEST(TrayMenu, HoldsEveryItemInOrderAndTheLoggingItemOnlyWithControlAndShift) {
  const std::vector<TrayMenuItem> plain = CustomizeTrayMenu(TrayMenuState{false, true, false, true, true});
  // The empty entries are default items between the groups. Comparing whole vectors checks order,
  // ids, texts and the enabled flag together.
  const std::vector<TrayMenuItem> expected{{IDM_SHOW_WINDOW, "Show Quenlo"},
                                           {},
                                           {IDM_VIEW_SCAN_RESULTS, "View Scan Results"},
                                           {},
                                           {IDM_SCAN_NOW, "Scan Now"},
                                           {},
                                           {IDM_ABOUT, "About Quenlo..."},
                                           {IDM_SUPPORT_CENTER, "Support Center"},
                                           {IDM_SETTINGS, "Settings..."},
                                           {},
                                           {IDM_EXIT, "Exit"}};
  EXPECT_EQ(plain, expected);

  // The sixth value stands for Control and Shift being held, the seventh for logging.
  TrayMenuState held{false, true, false, true, true, true, false};
  std::vector<TrayMenuItem> withItem = expected;
  // Position 2 is right after "Show Quenlo" and the empty entry below it. The item's text names
  // what a click would do, so it changes once logging is on.
  withItem.insert(withItem.begin() + 2, TrayMenuItem{IDM_DEBUG_LOGGING, "Enable Debug Logging"});
  EXPECT_EQ(CustomizeTrayMenu(held), withItem);
  held.logging = true;
  withItem[2].text = "Disable Debug Logging";
  EXPECT_EQ(CustomizeTrayMenu(held), withItem);
}

TEST_F(SystemTrayTest, TheMenuFollowsTheShellState) {
  // Nothing has reported the page as loaded yet, which greys Settings although no scan runs.
  Click(TrayClick::Right);
  EXPECT_FALSE(Enabled(IDM_SETTINGS)) << "the page has not loaded";
  flow_.SetUILoaded();
  Click(TrayClick::Right);
  EXPECT_TRUE(Enabled(IDM_SETTINGS));
  EXPECT_TRUE(Enabled(IDM_SCAN_NOW));
  EXPECT_FALSE(Enabled(IDM_VIEW_SCAN_RESULTS));
  HoldList({Product(1, "One", 1, false)});
  Click(TrayClick::Right);
  EXPECT_TRUE(Enabled(IDM_VIEW_SCAN_RESULTS));
  // Pending work is run before the next click, so that the menu is built from the new state and
  // not from the one before.
  flow_.OnConnectivityChanged(false);
  ui_.ProcessPendingEvents();
  Click(TrayClick::Right);
  EXPECT_FALSE(Enabled(IDM_SCAN_NOW));
  EXPECT_TRUE(Enabled(IDM_SETTINGS));
  // Back online, so the scan is the only reason left. It greys Settings and the results, which
  // being offline does not.
  flow_.OnConnectivityChanged(true);
  flow_.OnScanStarted(ScanResultFacade{0, 0, "", nullptr, ScanOriginTray});
  ui_.ProcessPendingEvents();
  Click(TrayClick::Right);
  EXPECT_FALSE(Enabled(IDM_SETTINGS));
  EXPECT_FALSE(Enabled(IDM_VIEW_SCAN_RESULTS));
  // One menu for each of the five right clicks: the state changes in between show none.
  EXPECT_EQ(fake_.menus.size(), 5u);
}

TEST_F(SystemTrayTest, ARightClickShowsTheMenuAtOnceALeftClickAfterTheDoubleClickInterval) {
  Click(TrayClick::Right);
  EXPECT_EQ(fake_.menus.size(), 1u);
  Click(TrayClick::Left);
  // At 399 ms the click may still become a double click; the next millisecond completes the 400
  // and the menu appears.
  ui_.Advance(kInterval - 1ms);
  EXPECT_EQ(fake_.menus.size(), 1u);
  ui_.Advance(1ms);
  EXPECT_EQ(fake_.menus.size(), 2u);
  // The wait for a double click must end with the first menu, or a repeating timer would show it
  // again here.
  ui_.Advance(kInterval * 3);
  EXPECT_EQ(fake_.menus.size(), 2u) << "shown once";
  EXPECT_TRUE(window_.empty());
}

TEST_F(SystemTrayTest, ADoubleClickOpensTheWindowWithoutTheMenu) {
  Click(TrayClick::Left);
  // The desktop reports a double click as a left click followed by the double one. The second
  // comes after 200 ms, while the menu is still pending, and has to cancel it.
  ui_.Advance(kInterval / 2);
  Click(TrayClick::Double);
  ui_.Advance(kInterval * 3);
  EXPECT_TRUE(fake_.menus.empty());
  EXPECT_EQ(window_, std::vector<std::string>{"front"});
}

TEST_F(SystemTrayTest, TheLoggingItemTogglesLoggingAndSaysWhatItWillDo) {
  fake_.controlAndShift = true;
  // Logging is shared by the whole process, so the test works from whichever state it finds and
  // toggles twice to leave it unchanged.
  const bool before = IsLogging();
  Click(TrayClick::Right);
  ASSERT_EQ(fake_.menus.back()[2].id, IDM_DEBUG_LOGGING);
  EXPECT_EQ(fake_.menus.back()[2].text, before ? "Disable Debug Logging" : "Enable Debug Logging");
  fake_.handlers.chosen(IDM_DEBUG_LOGGING);
  EXPECT_EQ(IsLogging(), !before);
  Click(TrayClick::Right);
  EXPECT_EQ(fake_.menus.back()[2].text, before ? "Enable Debug Logging" : "Disable Debug Logging");
  fake_.handlers.chosen(IDM_DEBUG_LOGGING);
  EXPECT_EQ(IsLogging(), before);
}

TEST_F(SystemTrayTest, TheCommandsBringTheWindowAndTheirTab) {
  fake_.handlers.chosen(IDM_SHOW_WINDOW);
  fake_.handlers.chosen(IDM_VIEW_SCAN_RESULTS);
  fake_.handlers.chosen(IDM_SETTINGS);
  fake_.handlers.chosen(IDM_ABOUT);
  fake_.handlers.chosen(IDM_EXIT);
  EXPECT_EQ(window_, (std::vector<std::string>{"front", "front", "front", "about", "exit"}));
  // Three commands bring the window to the front, but only two load a tab: IDM_SHOW_WINDOW leaves
  // the page on the tab it has.
  EXPECT_EQ(Texts(), (std::vector<std::string>{R"(LoadTab("software",'{"source":"tray","state":"clicked"}');)",
                                               R"(LoadTab("settings",'{"source":"tray","state":"clicked"}');)"}));
}

TEST_F(SystemTrayTest, TheHelpItemOpensOnlyAWebPage) {
  const std::vector<std::pair<std::string, bool>> addresses{
      {"https://help.example.com/quenlo?topic=1", true},
      {"HTTP://help.example.com/", true},
      {"mailto:help@example.com", false},
      {"file:///etc/passwd", false},
      {"C:\\Windows\\notepad.exe", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"", false}};
  for (const auto& [address, opens] : addresses) {
    // Without clearing, an address opened by an earlier row would be counted for this one.
    browser_.opened.clear();
    SetHelpAddress(address);
    fake_.handlers.chosen(IDM_SUPPORT_CENTER);
    EXPECT_EQ(browser_.opened, opens ? std::vector<std::string>{address} : std::vector<std::string>{}) << address;
  }
}

TEST_F(SystemTrayTest, TooltipAndBalloonAreCutAtTheTaskbarsLimitsNeverInsideACharacter) {
  EXPECT_EQ(fake_.calls.front(), "show Quenlo");
  tray_.SetTooltipText(std::string(200, 'a'));
  EXPECT_EQ(fake_.calls.back(), "tooltip " + std::string(kTipLimit, 'a'));
  // A character outside the basic plane takes two units: it does not fit in one.
  tray_.SetTooltipText(std::string(kTipLimit - 1, 'a') + "\xF0\x9F\x98\x80" + "b");
  // The emoji needs two UTF-16 units and only one is left, so it is dropped whole. The "b" behind
  // it would fit but is dropped as well: the text is cut there, not patched together.
  EXPECT_EQ(fake_.calls.back(), "tooltip " + std::string(kTipLimit - 1, 'a'));
  // Both texts are longer than their limits, and each is cut to its own.
  tray_.ShowBalloon(std::string(70, 't'), std::string(300, 'x'), page::BalloonIcon::Info, 25s);
  EXPECT_EQ(fake_.calls.back(),
            "balloon " + std::string(kBalloonTitleLimit, 't') + "|" + std::string(kBalloonTextLimit, 'x') + "|25000");
  // The limit counts units, not bytes: é is one unit but two bytes in UTF-8, so the three
  // characters kept take four bytes.
  EXPECT_EQ(CutText("Qu\xC3\xA9nlo", 3), "Qu\xC3\xA9");
}

TEST_F(SystemTrayTest, NoBalloonWhereTheDesktopHasNoneAndNothingOnceTheIconIsGone) {
  fake_.balloons = false;
  tray_.ShowBalloon("Quenlo", "text", page::BalloonIcon::Info, 25s);
  // Only the call from the fixture's constructor is there: the balloon was held back before it
  // reached the tray.
  EXPECT_EQ(fake_.calls, std::vector<std::string>{"show Quenlo"});
  fake_.balloons = true;
  tray_.RemoveTrayIcon();
  tray_.SetTooltipText("later");
  tray_.ShowBalloon("Quenlo", "text", page::BalloonIcon::Info, 25s);
  // The fake still holds its handlers after "hide", so this plays a click that arrives late; it
  // must show nothing.
  Click(TrayClick::Right);
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"show Quenlo", "hide"}));
  EXPECT_TRUE(fake_.menus.empty());
}

TEST_F(SystemTrayTest, ALeftClickStillWaitingWhenTheIconGoesShowsNoMenu) {
  Click(TrayClick::Left);
  // Removing the icon has to end the wait begun by the click, or the menu would open 400 ms later
  // for an icon that is gone.
  tray_.RemoveTrayIcon();
  ui_.Advance(kInterval * 2);
  EXPECT_TRUE(fake_.menus.empty());
}

TEST_F(SystemTrayTest, TheSettingsSentToTheLoadedPageResetTheTooltip) {
  flow_.OnScanStarted(ScanResultFacade{0, 0, "", nullptr, ScanOriginPage});
  flow_.SendAllSettings();
  ui_.ProcessPendingEvents();
  // Only the last tooltip matters; those set earlier, for instance by the scan start, may come
  // before it in the list.
  EXPECT_EQ(tooltips_.back(), "product");
}

}  // namespace
}  // namespace shell
