/*
 * Wraps Qt's show, close and key handling for a program that outlives its window. The constructor
 * sets title, icon and geometry without showing anything; afterwards BringWindowToFront shows the
 * window and closeEvent hides it, so the same object serves again and again. The F1 callback may
 * be empty, in which case the key is taken without effect.
 */
#include "main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QKeyEvent>
#include <algorithm>

namespace shell {
namespace {

constexpr int kWidth = 850;
constexpr int kHeight = 700;
constexpr int kMinimumWidth = 700;
constexpr int kMinimumHeight = 350;

}  // namespace

MainWindow::MainWindow(const QString& title, std::function<void()> onHelpKey) : onHelpKey_(std::move(onHelpKey)) {
  setWindowTitle(title);
  setWindowIcon(QIcon(QStringLiteral(":/images/quenlo.png")));
  PlaceOnScreen();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_F1 || event->modifiers() != Qt::NoModifier) return QMainWindow::keyPressEvent(event);
  event->accept();
  if (onHelpKey_) onHelpKey_();
}

void MainWindow::SetTaskbarButtonVisible(bool visible) {
  if ((windowType() == Qt::Tool) == !visible) return;
  const bool shown = isVisible();
  // Qt hides a window whose flags change, hence the visibility noted before and the show() after;
  // a hidden window stays hidden.
  setWindowFlags((windowFlags() & ~Qt::WindowType_Mask) | (visible ? Qt::Window : Qt::Tool));
  if (shown) show();
}

void MainWindow::PlaceOnScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, kWidth, kHeight);
  const QRect desktop = screen ? screen->geometry() : work;
  const int width = std::min(kWidth, work.width());
  const int height = std::min(kHeight, work.height());
  setMinimumSize(std::min(kMinimumWidth, work.width()), std::min(kMinimumHeight, work.height()));
  setMaximumSize(std::max(kWidth, work.width()), std::max(kHeight, work.height()));
  resize(width, height);
  // Size is capped by the work area, but centring uses the whole screen: 1920 pixels wide gives an
  // offset of (1920 - 850) / 2 = 535.
  move(desktop.x() + (desktop.width() - width) / 2, desktop.y() + (desktop.height() - height) / 2);
}

void MainWindow::BringWindowToFront() {
  if (isMinimized()) showNormal();
  else show();
  if (isActiveWindow()) return;
  raise();
  activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  hide();
}

}  // namespace shell
