// The notification-area icon as the program uses it: one icon with a
// tooltip, balloons, and a menu shown at the cursor. The program uses Qt's
// (tray_qt.h); in its test mode the icon is also recorded (tray_record.h).
// What the clicks and the menu mean is system_tray.h's. Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "page/business_flow.h"

namespace shell {

enum class TrayClick { Left, Right, Double };

// One item of the tray menu; id 0 is a separator.
struct TrayMenuItem {
  int id = 0;
  std::string text;
  bool enabled = true;
  bool operator==(const TrayMenuItem&) const = default;
};

class Tray {
 public:
  struct Handlers {
    std::function<void(TrayClick)> clicked;
    // An item of the menu shown last was chosen.
    std::function<void(int id)> chosen;
  };
  virtual ~Tray() = default;

  // Adds the icon with its tooltip; from now on clicks and choices reach
  // `handlers`.
  virtual void Show(const std::string& tooltip, Handlers handlers) = 0;
  // Takes the icon away (its menu and balloon with it).
  virtual void Hide() = 0;
  virtual void SetTooltip(const std::string& text) = 0;
  virtual bool SupportsBalloons() const = 0;
  virtual void ShowBalloon(const std::string& title, const std::string& text, page::BalloonIcon icon,
                           std::chrono::milliseconds timeout) = 0;
  // Shows the menu at the cursor at once; its first item is the default.
  virtual void ShowMenu(const std::vector<TrayMenuItem>& items) = 0;
  // Whether both Ctrl and Shift are held now.
  virtual bool ControlAndShiftHeld() const = 0;
  // How long a first click waits for a second one.
  virtual std::chrono::milliseconds DoubleClickInterval() const = 0;
};

}  // namespace shell
