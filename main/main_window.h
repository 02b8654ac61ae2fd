// The program's one top-level window: hidden at first, 850 x 700 capped to
// the work area and centred, never smaller than 700 x 350 (or the work
// area). Its close button (and Alt+F4) only hides it; the program goes on.
// F1 anywhere in the window asks the page for its tutorial.
#pragma once

#include <QMainWindow>
#include <functional>

namespace shell {

class MainWindow final : public QMainWindow {
 public:
  MainWindow(const QString& title, std::function<void()> onHelpKey);

  // Shows the window (restored when minimised), raises and activates it.
  void BringWindowToFront();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void PlaceOnScreen();
};

}  // namespace shell
