/*
 * Puts the icon, its balloons and its menu on screen through Qt, and turns Qt's activation reasons
 * and triggered actions into calls of the two handlers that Show stores. One menu object serves
 * every showing: ShowMenu refills it, and each item's id travels in the connection made for its
 * action.
 */
#include "tray_qt.h"

#include <QCursor>
#include <QGuiApplication>
#include <QStyleHints>

namespace shell {
namespace {

QSystemTrayIcon::MessageIcon messageIcon(page::BalloonIcon icon) {
  switch (icon) {
    case page::BalloonIcon::Info: return QSystemTrayIcon::Information;
    case page::BalloonIcon::Error: return QSystemTrayIcon::Critical;
    case page::BalloonIcon::None: break;
  }
  return QSystemTrayIcon::NoIcon;
}

}  // namespace

QtTray::QtTray(const QIcon& icon) : icon_(icon) {}

void QtTray::Show(const std::string& tooltip, Handlers handlers) {
  // Stored before the icon is shown, so that the first click already finds them.
  handlers_ = std::move(handlers);
  QObject::connect(&icon_, &QSystemTrayIcon::activated, &menu_, [this](QSystemTrayIcon::ActivationReason reason) {
    if (!handlers_.clicked) return;
    switch (reason) {
      case QSystemTrayIcon::Trigger: handlers_.clicked(TrayClick::Left); break;
      case QSystemTrayIcon::Context: handlers_.clicked(TrayClick::Right); break;
      case QSystemTrayIcon::DoubleClick: handlers_.clicked(TrayClick::Double); break;
      // Other reasons, such as a middle click, reach no handler.
      default: break;
    }
  });
  icon_.setToolTip(QString::fromStdString(tooltip));
  icon_.show();
}

void QtTray::Hide() {
  menu_.close();
  icon_.hide();
}

void QtTray::SetTooltip(const std::string& text) { icon_.setToolTip(QString::fromStdString(text)); }

bool QtTray::SupportsBalloons() const { return QSystemTrayIcon::supportsMessages(); }

void QtTray::ShowBalloon(const std::string& title, const std::string& text, page::BalloonIcon icon,
                         std::chrono::milliseconds timeout) {
  icon_.showMessage(QString::fromStdString(title), QString::fromStdString(text), messageIcon(icon),
                    static_cast<int>(timeout.count()));
}

void QtTray::FillMenu(const std::vector<TrayMenuItem>& items) {
  // Dropped first, so that the test at the end of the loop starts from null and the first item
  // that is not a separator becomes the default, enabled or not.
  menu_.setDefaultAction(nullptr);
  menu_.clear();
  for (const TrayMenuItem& item : items) {
    if (item.id == 0) {
      menu_.addSeparator();
      continue;
    }
    QAction* action = menu_.addAction(QString::fromStdString(item.text));
    action->setEnabled(item.enabled);
    // The id is captured by value: the choice comes after this loop, when `item` no longer exists.
    QObject::connect(action, &QAction::triggered, &menu_, [this, id = item.id] {
      if (handlers_.chosen) handlers_.chosen(id);
    });
    if (!menu_.defaultAction()) menu_.setDefaultAction(action);
  }
}

void QtTray::ShowMenu(const std::vector<TrayMenuItem>& items) {
  FillMenu(items);
  // popup returns at once, unlike exec; the choice arrives later through the `chosen` handler.
  menu_.popup(QCursor::pos());
}

bool QtTray::ControlAndShiftHeld() const {
  // Asks for the keys' state now; keyboardModifiers() would give the state as of the last event Qt
  // handled.
  const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
  return held.testFlag(Qt::ControlModifier) && held.testFlag(Qt::ShiftModifier);
}

std::chrono::milliseconds QtTray::DoubleClickInterval() const {
  return std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

}  // namespace shell
