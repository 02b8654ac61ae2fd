#include "splash.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include "page/business_flow.h"

namespace shell {
namespace {

// How long the start waits for the display to show the splash.
constexpr int kExposeWaitMs = 2000;

class SplashPicture final : public QWidget {
 public:
  explicit SplashPicture(QPixmap picture)
      : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
        picture_(std::move(picture)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Never shown (the window has no frame); it names the window to tools.
    setWindowTitle(QStringLiteral("Quenlo splash"));
    resize(picture_.size());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawPixmap(0, 0, picture_);
  }

 private:
  const QPixmap picture_;
};

}  // namespace

SplashWindow::SplashWindow() = default;
SplashWindow::~SplashWindow() = default;

void SplashWindow::ShowSplash(const QString& picturePath) {
  QPixmap picture = LoadSplashBitmap(picturePath);
  if (picture.isNull()) return;
  CreateSplashWindow(std::move(picture));
  SetSplashImage();
}

QPixmap SplashWindow::LoadSplashBitmap(const QString& picturePath) {
  QPixmap picture(picturePath);
  if (picture.isNull())
    page::ReportLine("ShowSplash - the splash picture " + picturePath.toStdString() + " cannot be read");
  return picture;
}

void SplashWindow::CreateSplashWindow(QPixmap picture) {
  window_ = std::make_unique<SplashPicture>(std::move(picture));
}

// Centred on the primary screen's available area, shown and painted.
void SplashWindow::SetSplashImage() {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect work = screen->availableGeometry();
    window_->move(work.left() + (work.width() - window_->width()) / 2,
                  work.top() + (work.height() - window_->height()) / 2);
  }
  window_->show();
  // No event loop runs yet: let the display map the window, then paint it.
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const QWindow* shown = window_->windowHandle();
    if ((shown && shown->isExposed()) || waited.elapsed() >= kExposeWaitMs) break;
    QThread::msleep(10);
  }
  window_->repaint();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void SplashWindow::HideSplash() {
  if (window_) window_->hide();
}

}  // namespace shell
