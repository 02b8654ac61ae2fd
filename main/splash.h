// The splash picture shown while the program starts: a borderless window
// with the picture (its transparent pixels see-through where the desktop
// composites windows), centred on the primary screen's available area, from
// before the service core starts until the start page has loaded or failed.
// Main thread only.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <memory>

namespace shell {

class SplashWindow {
 public:
  SplashWindow();
  ~SplashWindow();

  // Shows the picture and returns once it is on the screen (bounded: a
  // display that never shows it does not hold the start up). A picture that
  // cannot be read shows nothing, and the start goes on.
  void ShowSplash(const QString& picturePath);
  // Hides the splash; harmless when it is hidden already or none was shown.
  void HideSplash();
  // The window while one was made; null otherwise.
  QWidget* window() const { return window_.get(); }

 private:
  // The picture; a null one (logged) when it cannot be read.
  static QPixmap LoadSplashBitmap(const QString& picturePath);
  void CreateSplashWindow(QPixmap picture);
  void SetSplashImage();

  std::unique_ptr<QWidget> window_;
};

}  // namespace shell
