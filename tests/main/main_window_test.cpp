/*
 * Checks how the main window starts, closes, comes back and changes its taskbar button, on Qt's
 * offscreen platform. OffscreenAppTest selects that platform before the suite starts and holds the
 * QApplication as a base member, so the application exists before window_ is built and outlives
 * it. Each test gets a fresh window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>

#include "main_window.h"
#include "offscreen_app.h"

namespace shell {
namespace {

class MainWindowTest : public OffscreenAppTest {
 protected:
  int helpKeys_ = 0;
  MainWindow window_{QStringLiteral("Quenlo"), [this] { ++helpKeys_; }};
};

TEST_F(MainWindowTest, StartsHiddenCentredAndCappedToTheWorkArea) {
  EXPECT_FALSE(window_.isVisible());
  EXPECT_EQ(window_.windowTitle(), "Quenlo");
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(window_.width(), std::min(850, work.width()));
  EXPECT_EQ(window_.height(), std::min(700, work.height()));
  EXPECT_EQ(window_.minimumWidth(), std::min(700, work.width()));
  EXPECT_EQ(window_.minimumHeight(), std::min(350, work.height()));
  const QRect desktop = QGuiApplication::primaryScreen()->geometry();
  // The position is centred on the full screen, though the size is capped to the work area. On a
  // 1920x1080 screen an 850x700 window starts at x = 535, y = 190.
  EXPECT_EQ(window_.x(), desktop.x() + (desktop.width() - window_.width()) / 2);
  EXPECT_EQ(window_.y(), desktop.y() + (desktop.height() - window_.height()) / 2);
}

TEST_F(MainWindowTest, ClosingOnlyHides) {
  window_.BringWindowToFront();
  ASSERT_TRUE(window_.isVisible());
  EXPECT_FALSE(window_.close());  // the close is refused ...
  EXPECT_FALSE(window_.isVisible());  // ... and the window hidden
}

TEST_F(MainWindowTest, BringWindowToFrontRestoresAMinimisedWindow) {
  window_.showMinimized();
  window_.BringWindowToFront();
  EXPECT_TRUE(window_.isVisible());
  EXPECT_FALSE(window_.isMinimized());
}

TEST_F(MainWindowTest, TheTaskbarButtonComesAndGoesAndTheWindowStaysAsItWas) {
  window_.SetTaskbarButtonVisible(false);
  EXPECT_EQ(window_.windowType(), Qt::Tool);
  EXPECT_FALSE(window_.isVisible());
  window_.BringWindowToFront();
  window_.SetTaskbarButtonVisible(true);
  EXPECT_EQ(window_.windowType(), Qt::Window);
  // Qt hides a widget when its window flags change, so a visible window has to be shown again
  // after the switch.
  EXPECT_TRUE(window_.isVisible());
  window_.SetTaskbarButtonVisible(false);
  EXPECT_EQ(window_.windowType(), Qt::Tool);
  EXPECT_TRUE(window_.isVisible());
}

}  // namespace
}  // namespace shell
