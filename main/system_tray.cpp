/*
 * Turns clicks on the tray icon into a menu or a command, and commands into calls on the window,
 * the page scripts, the scan facade and the business flow. HandleNotification uses one UI timer to
 * tell a left click from a double click. ShowMenu takes a fresh snapshot of the state, from which
 * CustomizeTrayMenu builds the items, and the chosen item comes back to OnCommand through the
 * handlers given to the tray. Clicks and balloons have an effect only between CreateTrayIcon and
 * RemoveTrayIcon.
 */
#include "system_tray.h"

#include <QUrl>
#include <algorithm>
#include <cassert>

#include "base/log.h"
#include "page/word_tables.h"
#include "platform/text.h"
#include "service/core_properties.h"
#include "service/scan_facade.h"

namespace shell {
namespace {

// The tray menu as it is defined, before its rules are applied.
std::vector<TrayMenuItem> trayMenu() {
  return {{IDM_SHOW_WINDOW, "Show Quenlo"},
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
}

// Only a web page may be opened from the help address the server hands out.
bool isWebAddress(const std::string& text) {
  // Strict parsing refuses malformed text instead of repairing it. A file address fails on its
  // scheme, and so does text without one.
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

}  // namespace

std::vector<TrayMenuItem> CustomizeTrayMenu(const TrayMenuState& state) {
  // The condition shared by the three rule-bound items. With a loaded page, no running work and no
  // update shown, but offline, Settings is enabled while Scan Now stays grey.
  const bool free = !state.busy && state.uiLoaded && !state.clientUpdateShown;
  std::vector<TrayMenuItem> items = trayMenu();
  for (TrayMenuItem& item : items) {
    switch (item.id) {
      case IDM_SETTINGS: item.enabled = free; break;
      case IDM_SCAN_NOW: item.enabled = free && state.online; break;
      case IDM_VIEW_SCAN_RESULTS: item.enabled = free && state.hasList; break;
      default: break;
    }
  }
  // The item goes in after the loop, since inserting into the vector while it is being walked
  // would invalidate the iterators.
  if (state.controlAndShift) {
    const auto viewResults = std::find_if(items.begin(), items.end(),
                                          [](const TrayMenuItem& item) { return item.id == IDM_VIEW_SCAN_RESULTS; });
    items.insert(viewResults,
                 {IDM_DEBUG_LOGGING, state.logging ? "Disable Debug Logging" : "Enable Debug Logging"});
  }
  return items;
}

std::string CutText(const std::string& text, size_t limit) {
  const std::wstring wide = plat::fromUtf8(text);
  size_t units = 0;
  size_t kept = 0;
  for (; kept < wide.size(); ++kept) {
    // A code point above 0xFFFF takes two UTF-16 units. With a limit of 3, two letters and an
    // emoji bring the count to 1, 2 and 4, so only the letters are kept.
    units += static_cast<uint32_t>(wide[kept]) > 0xFFFF ? 2 : 1;
    if (units > limit) break;
  }
  return kept == wide.size() ? text : plat::toUtf8(wide.substr(0, kept));
}

SystemTray::SystemTray(Tray& tray, page::BusinessFlowHandler& flow, page::PageScripts& scripts, plat::UiThread& ui,
                       TrayWindow window)
    : tray_(tray), flow_(flow), scripts_(scripts), ui_(ui), window_(std::move(window)) {}

// The timer's task holds a pointer to this object, so it must not fire once the object is gone.
SystemTray::~SystemTray() { ui_.KillTimer(IDT_TRAY_CLICK); }

void SystemTray::CreateTrayIcon(const std::string& productName) {
  assert(ui_.IsUiThread() && "called on the UI thread");
  // removed_ is never cleared, so a later call cannot bring the icon back.
  if (shown_ || removed_) return;
  tooltip_ = CutText(productName, kCreateTipLimit);
  tray_.Show(tooltip_, Tray::Handlers{[this](TrayClick click) { HandleNotification(click); },
                                      [this](int id) { OnCommand(id); }});
  shown_ = true;
}

void SystemTray::RemoveTrayIcon() {
  assert(ui_.IsUiThread() && "called on the UI thread");
  // A left click still waiting for its interval would otherwise open the menu after the icon has
  // gone.
  ui_.KillTimer(IDT_TRAY_CLICK);
  if (shown_) tray_.Hide();
  shown_ = false;
  removed_ = true;
}

void SystemTray::SetTooltipText(const std::string& text) {
  assert(ui_.IsUiThread() && "called on the UI thread");
  tooltip_ = CutText(text, kTipLimit);
  if (shown_) tray_.SetTooltip(tooltip_);
}

void SystemTray::ShowBalloon(const std::string& title, const std::string& text, page::BalloonIcon icon,
                             std::chrono::seconds timeout) {
  assert(ui_.IsUiThread() && "called on the UI thread");
  if (!shown_ || !tray_.SupportsBalloons()) return;
  tray_.ShowBalloon(CutText(title, kBalloonTitleLimit), CutText(text, kBalloonTextLimit), icon, timeout);
}

void SystemTray::HandleNotification(TrayClick click) {
  if (!shown_) return;
  switch (click) {
    case TrayClick::Right:
      ui_.KillTimer(IDT_TRAY_CLICK);
      ShowMenu();
      break;
    case TrayClick::Left:
      ui_.SetTimer(IDT_TRAY_CLICK, tray_.DoubleClickInterval(), [this] {
        // The timer repeats until it is killed, so this comes first and the menu opens once per
        // click. The task goes on using its captured pointer afterwards, which works because
        // StopTimer defers the deletion of a running timer.
        ui_.KillTimer(IDT_TRAY_CLICK);
        ShowMenu();
      });
      break;
    case TrayClick::Double:
      // Cancels the menu that the first click of the pair had scheduled.
      ui_.KillTimer(IDT_TRAY_CLICK);
      OnCommand(IDM_SHOW_WINDOW);
      break;
  }
}

void SystemTray::ShowMenu() {
  TrayMenuState state;
  state.busy = flow_.IsBusy();
  state.uiLoaded = flow_.IsUILoaded();
  state.clientUpdateShown = flow_.IsClientUpdateShown();
  state.online = flow_.IsOnline();
  state.hasList = flow_.HasProductList();
  state.controlAndShift = tray_.ControlAndShiftHeld();
  state.logging = IsLogging();
  tray_.ShowMenu(CustomizeTrayMenu(state));
}

void SystemTray::OnCommand(int id) {
  assert(ui_.IsUiThread() && "called on the UI thread");
  switch (id) {
    case IDM_SHOW_WINDOW:
      window_.bringWindowToFront();
      break;
    case IDM_VIEW_SCAN_RESULTS:
      window_.bringWindowToFront();
      scripts_.LoadTab(page::TabSoftware, page::SourceTray, page::StateClicked);
      break;
    case IDM_SCAN_NOW:
      ScanFacade::GetInstance()->StartScan(ScanOriginTray);
      break;
    case IDM_ABOUT:
      window_.showAbout();
      break;
    case IDM_SUPPORT_CENTER:
      OpenHelpPage();
      break;
    case IDM_SETTINGS:
      window_.bringWindowToFront();
      scripts_.LoadTab(page::TabSettings, page::SourceTray, page::StateClicked);
      break;
    case IDM_EXIT:
      window_.exit();
      break;
    case IDM_DEBUG_LOGGING:
      ToggleLogging();
      break;
    default:
      page::ReportLine("SystemTray: command " + std::to_string(id) + " is not known");
  }
}

void SystemTray::OpenHelpPage() {
  const std::string url = CoreProperties::GetInstance()->GetHelpPageURL();
  if (!isWebAddress(url)) {
    page::ReportLine("SystemTray: the help address \"" + url + "\" is not a web page; it is not opened");
    return;
  }
  flow_.OpenUrlInBrowser(url);
}

}  // namespace shell
