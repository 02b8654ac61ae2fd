/*
 * Builds a fixed-size dialog on first request and raises the same one on later requests. Closing
 * it deletes it, which clears the QPointer in AboutBox, so the next request builds a new one.
 */
#include "about_box.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

#include "page/module_version.h"

namespace shell {
namespace {

// 222 x 105 dialog units of an 8-point dialog font.
constexpr int kWidth = 333;
// With a 6 x 13 pixel font cell, 222 x 6 / 4 = 333 and 105 x 13 / 8 = 170.6, rounded to 171.
constexpr int kHeight = 171;

class AboutDialog final : public QDialog {
 public:
  AboutDialog(const AboutTexts& texts) : picture_(texts.picturePath) {
    setWindowTitle(texts.title);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    for (const QString& text : {texts.productName, QString::fromStdString(page::GetModuleVersionText(true)),
                                texts.notice}) {
      auto* label = new QLabel(text, this);
      QPalette palette = label->palette();
      palette.setColor(QPalette::WindowText, Qt::black);
      label->setPalette(palette);
      layout->addWidget(label);
    }
    layout->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // The labels are child widgets and paint after this, so their text lies over the picture.
    if (!picture_.isNull()) QPainter(this).drawPixmap(0, 0, picture_);
    QDialog::paintEvent(event);
  }

 private:
  const QPixmap picture_;
};

}  // namespace

// The dialog has no parent, so an open one is deleted here; a null pointer is harmless.
AboutBox::~AboutBox() { delete dialog_; }

void AboutBox::ShowAboutDialog() {
  if (!dialog_) {
    dialog_ = new AboutDialog(texts_);
    // On a 1920 x 1080 screen at the origin: (959, 539) - (166, 85) = (793, 454).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
      dialog_->move(screen->geometry().center() - dialog_->rect().center());
  }
  dialog_->show();
  dialog_->raise();
  dialog_->activateWindow();
}

}  // namespace shell
