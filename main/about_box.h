// The about box: the product's name, the program's version in its long form
// and the maker's notice line, in black over the about picture, with OK.
// It is not modal: the program goes on while it is open, and asking for it
// again brings the open one forward. Main thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

namespace shell {

struct AboutTexts {
  QString title;        // "About Quenlo"
  QString productName;  // "Quenlo"
  QString notice;       // the maker's notice line
  QString picturePath;  // the background; none shown when it cannot be read
};

class AboutBox {
 public:
  explicit AboutBox(AboutTexts texts) : texts_(std::move(texts)) {}
  ~AboutBox();

  // Shows the box centred on the primary screen, or brings the open one
  // forward.
  void ShowAboutDialog();
  // The box while it is open; null otherwise.
  QDialog* dialog() const { return dialog_; }

 private:
  const AboutTexts texts_;
  QPointer<QDialog> dialog_;
};

}  // namespace shell
