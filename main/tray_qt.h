// The tray icon on Qt: QSystemTrayIcon with a menu of its own, shown at the
// cursor when asked (never by Qt itself, so a left click can wait for a
// double click). Balloons are Qt's messages: desktop notifications where
// the desktop has them, else Qt's own balloon. Main thread only.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include "tray.h"

namespace shell {

class QtTray final : public Tray {
 public:
  explicit QtTray(const QIcon& icon);

  void Show(const std::string& tooltip, Handlers handlers) override;
  void Hide() override;
  void SetTooltip(const std::string& text) override;
  bool SupportsBalloons() const override;
  void ShowBalloon(const std::string& title, const std::string& text, page::BalloonIcon icon,
                   std::chrono::milliseconds timeout) override;
  void ShowMenu(const std::vector<TrayMenuItem>& items) override;
  bool ControlAndShiftHeld() const override;
  std::chrono::milliseconds DoubleClickInterval() const override;

  // The menu as it was filled last (it is refilled before each showing).
  QMenu& menu() { return menu_; }

 private:
  void FillMenu(const std::vector<TrayMenuItem>& items);

  QSystemTrayIcon icon_;
  QMenu menu_;
  Handlers handlers_;
};

}  // namespace shell
