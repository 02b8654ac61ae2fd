// The program in the notification area: the tray icon with its tooltip and
// balloons, its menu with the enabling rules and the hidden logging item,
// and what each menu command does.
//
// A right click shows the menu at once. A left click shows it once the
// double-click interval has passed without a second click; a double click
// brings the main window forward instead and shows no menu.
//
// Main thread only (the flow library's notices reach it through the business
// flow, which moves them there).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "page/business_flow.h"
#include "page/page_scripts.h"
#include "platform/ui_thread.h"
#include "tray.h"

namespace shell {

// The tray menu's commands; the main window carries them out.
enum TrayCommand : int {
  IDM_VIEW_SCAN_RESULTS = 1011,
  IDM_SHOW_WINDOW = 1013,
  IDM_SCAN_NOW = 1016,
  IDM_ABOUT = 1017,
  IDM_SUPPORT_CENTER = 1018,
  IDM_SETTINGS = 1019,
  IDM_EXIT = 1020,
  IDM_DEBUG_LOGGING = 1075,
};

// The left click's wait for a second click.
inline constexpr uint32_t IDT_TRAY_CLICK = 4568;

// Text limits, in UTF-16 units as the taskbar counts them.
inline constexpr size_t kCreateTipLimit = 99;
inline constexpr size_t kTipLimit = 127;
inline constexpr size_t kBalloonTextLimit = 255;
inline constexpr size_t kBalloonTitleLimit = 63;

// The shell's state as the menu's rules read it.
struct TrayMenuState {
  bool busy = false;  // a software scan or a cleaner run
  bool uiLoaded = false;
  bool clientUpdateShown = false;
  bool online = false;
  bool hasList = false;
  bool controlAndShift = false;
  bool logging = false;
};

// The menu as it is shown in that state: each rule-bound item greyed unless
// its rule holds, and the logging item (before "View Scan Results") only
// while Ctrl and Shift are held.
std::vector<TrayMenuItem> CustomizeTrayMenu(const TrayMenuState& state);

// The first `limit` UTF-16 units of a UTF-8 text, never half a character.
std::string CutText(const std::string& text, size_t limit);

// What the tray's commands need of the program around it.
struct TrayWindow {
  std::function<void()> bringWindowToFront;
  std::function<void()> showAbout;
  // The one orderly Exit.
  std::function<void()> exit;
};

class SystemTray {
 public:
  SystemTray(Tray& tray, page::BusinessFlowHandler& flow, page::PageScripts& scripts, plat::UiThread& ui,
             TrayWindow window);
  ~SystemTray();
  SystemTray(const SystemTray&) = delete;
  SystemTray& operator=(const SystemTray&) = delete;

  // Adds the icon with the product name as its tooltip.
  void CreateTrayIcon(const std::string& productName);
  // Takes the icon away for good: nothing is shown on it afterwards.
  void RemoveTrayIcon();
  // Kept while the icon is away, shown only while it is there.
  void SetTooltipText(const std::string& text);
  void ShowBalloon(const std::string& title, const std::string& text, page::BalloonIcon icon,
                   std::chrono::seconds timeout);
  // A menu command, from the menu or from the program.
  void OnCommand(int id);

 private:
  void HandleNotification(TrayClick click);
  void ShowMenu();
  void OpenHelpPage();

  Tray& tray_;
  page::BusinessFlowHandler& flow_;
  page::PageScripts& scripts_;
  plat::UiThread& ui_;
  const TrayWindow window_;
  std::string tooltip_;
  bool shown_ = false;
  bool removed_ = false;
};

}  // namespace shell
