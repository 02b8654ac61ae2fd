// The tray's Qt side, the about box and the splash on an offscreen display:
// the menu as Qt shows it, a box that does not block, and a splash centred
// on the available area that a bad picture never stops.
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <fstream>

#include "about_box.h"
#include "offscreen_app.h"
#include "page/module_version.h"
#include "splash.h"
#include "tray_qt.h"

namespace shell {
namespace {

class TrayWindowsTest : public OffscreenAppTest {
 protected:
  // Each test gets a fresh folder, deleted with the fixture, so a name the test never writes there
  // is sure to be missing.
  QTemporaryDir folder_;
};

TEST_F(TrayWindowsTest, TheMenuShowsItsItemsWithTheFirstAsDefaultAndReportsTheOneChosen) {
  QtTray tray{QIcon()};
  std::vector<int> chosen;
  // Only the second handler is set, so the ids it collects are the whole record of what the tray
  // reports.
  tray.Show("Quenlo", Tray::Handlers{{}, [&](int id) { chosen.push_back(id); }});
  // The entry with neither id nor text must come out as a separator, and the trailing false greys
  // out its item.
  tray.ShowMenu({{1013, "Show Quenlo"}, {}, {1011, "View Scan Results", false}, {1020, "Exit"}});
  const QList<QAction*> actions = tray.menu().actions();
  ASSERT_EQ(actions.size(), 4);
  EXPECT_EQ(actions[0]->text(), "Show Quenlo");
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_FALSE(actions[2]->isEnabled());
  EXPECT_EQ(tray.menu().defaultAction(), actions[0]);
  // Triggering the action stands in for a click; the list must then hold 1020 alone, so building
  // the menu reported nothing.
  actions[3]->trigger();
  EXPECT_EQ(chosen, std::vector<int>{1020});
  // Shown again, the menu is built afresh.
  tray.ShowMenu({{1016, "Scan Now"}});
  ASSERT_EQ(tray.menu().actions().size(), 1);
  EXPECT_EQ(tray.menu().defaultAction()->text(), "Scan Now");
  tray.Hide();
}

TEST_F(TrayWindowsTest, TheAboutBoxShowsTheVersionWithoutBlockingAndOnlyOnce) {
  // The picture is never created, so the box must open without it.
  AboutBox about({"About Quenlo", "Quenlo", "notice", folder_.filePath("none.png")});
  about.ShowAboutDialog();  // returns at once: nothing waits for the box
  QDialog* box = about.dialog();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_FALSE(box->isModal());
  EXPECT_EQ(box->windowTitle(), "About Quenlo");
  QStringList texts;
  for (const QLabel* label : box->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(QString::fromStdString(page::GetModuleVersionText(true)))) << texts.join("|").toStdString();
  EXPECT_TRUE(texts.contains("notice"));
  about.ShowAboutDialog();
  EXPECT_EQ(about.dialog(), box);
  box->accept();
  // No event loop runs in the test, so the deletion queued by closing the box is delivered by
  // hand. After this the local pointer dangles, and only the about box's own, now null, may be
  // read.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(about.dialog(), nullptr);
}

TEST_F(TrayWindowsTest, TheSplashIsCentredOnTheAvailableAreaAndHidesAnyNumberOfTimes) {
  QPixmap picture(120, 80);
  // A new pixmap holds undefined pixels until it is filled.
  picture.fill(Qt::transparent);
  const QString path = folder_.filePath("splash.png");
  ASSERT_TRUE(picture.save(path));
  SplashWindow splash;
  splash.HideSplash();  // none shown yet
  splash.ShowSplash(path);
  ASSERT_NE(splash.window(), nullptr);
  EXPECT_TRUE(splash.window()->isVisible());
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  // On an area 800 by 600 at the origin, the 120 by 80 picture would land at (340, 260).
  EXPECT_EQ(splash.window()->geometry(),
            QRect(work.left() + (work.width() - 120) / 2, work.top() + (work.height() - 80) / 2, 120, 80));
  splash.HideSplash();
  splash.HideSplash();
  // Hiding keeps the window object, which this line still reads.
  EXPECT_FALSE(splash.window()->isVisible());
}

TEST_F(TrayWindowsTest, AMissingOrCorruptSplashPictureShowsNothingAndReturns) {
  const QString corrupt = folder_.filePath("corrupt.png");
  // The text opens with the real PNG signature, so a check of the first bytes passes and only
  // decoding can reject it. The unnamed stream closes at the end of the statement, so the file is
  // complete before it is loaded.
  std::ofstream(corrupt.toStdString()) << "\x89PNG\r\n\x1a\nnot really";
  for (const QString& path : {folder_.filePath("missing.png"), corrupt}) {
    SplashWindow splash;
    splash.ShowSplash(path);
    EXPECT_EQ(splash.window(), nullptr) << path.toStdString();
    splash.HideSplash();
  }
}

}  // namespace
}  // namespace shell
