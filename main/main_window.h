// The program's one top-level window: hidden at first, 850 x 700 capped to
// the work area and centred, never smaller than 700 x 350 (or the work
// area). Its close button (and Alt+F4) only hides it; the program goes on.
// F1 anywhere in the window asks the page for its tutorial: the key reaches
// the window when no child takes it, and from the page when the page leaves
// it unhandled.
#pragma once

#include <QMainWindow>
#include <functional>

namespace shell {

class MainWindow final : public QMainWindow {
 public:
  MainWindow(const QString& title, std::function<void()> onHelpKey);

  // Shows the window (restored when minimised), raises and activates it.
  void BringWindowToFront();
  // With a button the window is an ordinary one; without it is a tool
  // window, which task bars leave out (_NET_WM_STATE_SKIP_TASKBAR on X11).
  void SetTaskbarButtonVisible(bool visible);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void PlaceOnScreen();

  std::function<void()> onHelpKey_;
};

}  // namespace shell
