/*
 * Shows message boxes and the folder dialog without blocking, and hands addresses and folders to
 * the desktop's default handlers. Each box or dialog is made on the heap, deletes itself on
 * closing, and carries the caller's callback in a signal connection, so the answer arrives after
 * the method has returned. Only the folder dialog is remembered, which keeps it to one at a time.
 */
#include "desktop_qt.h"

#include <QApplication>
#include <QDesktopServices>
#include <QAbstractButton>
#include <QMessageBox>
#include <QUrl>

namespace shell {
namespace {

// Qt's labels break lines at line feeds; a carriage return would show.
QString displayText(const std::string& text) {
  QString shown = QString::fromStdString(text);
  // Only the CR LF pair is replaced: "a\r\nb" becomes "a\nb", and a lone CR stays.
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return shown;
}

}  // namespace

void QtDesktop::ShowMessage(const std::string& caption, const std::string& text, MessageIcon icon,
                            std::function<void()> closed) {
  auto* box = new QMessageBox(icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::Warning,
                              QString::fromStdString(caption), displayText(text), QMessageBox::Ok);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  // Calling an empty std::function would throw, so the signal is connected only when there is a
  // callback.
  if (closed) QObject::connect(box, &QDialog::finished, box, [closed = std::move(closed)](int) { closed(); });
  box->show();
  box->raise();
  box->activateWindow();
}

void QtDesktop::AskRetry(const std::string& caption, const std::string& text,
                         std::function<void(bool)> answered) {
  auto* box = new QMessageBox(QMessageBox::Critical, QString::fromStdString(caption), displayText(text),
                              QMessageBox::Retry | QMessageBox::Cancel);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  QObject::connect(box, &QMessageBox::buttonClicked, box, [box, answered = std::move(answered)](QAbstractButton* button) {
    // Maps the button object back to its standard value: Retry answers true, Cancel false.
    answered(box->standardButton(button) == QMessageBox::Retry);
  });
  box->show();
  box->raise();
  box->activateWindow();
}

void QtDesktop::BrowseForFolder(const std::filesystem::path& initialFolder,
                                const std::vector<std::filesystem::path>& drives, Chosen chosen) {
  // The QPointer turns null once the closed dialog is deleted, so a later request opens a new one.
  // While it is set, the new `chosen` is never called; only the first caller gets an answer.
  if (folderDialog_) {
    folderDialog_->raise();
    folderDialog_->activateWindow();
    return;
  }
  auto* dialog = new QFileDialog(owner_, QString(), QString::fromStdString(initialFolder.string()));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  QList<QUrl> places;
  for (const auto& drive : drives) places << QUrl::fromLocalFile(QString::fromStdString(drive.string()));
  dialog->setSidebarUrls(places);
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, chosen = std::move(chosen)](int result) {
    const QStringList files = dialog->selectedFiles();
    // The result code is tested as well, because selectedFiles() can name a folder even when the
    // user cancelled.
    if (result != QDialog::Accepted || files.isEmpty()) chosen(std::nullopt);
    else chosen(std::filesystem::path(files.first().toStdString()));
  });
  folderDialog_ = dialog;
  dialog->open();  // shown at once; the answer comes with finished()
}

void QtDesktop::Beep() { QApplication::beep(); }

void QtDesktop::OpenUrl(const std::string& url) {
  // Strict parsing makes a malformed address an invalid QUrl instead of letting Qt correct it.
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

void QtDesktop::OpenFolder(const std::filesystem::path& hostFolder) {
  // fromLocalFile keeps characters such as # and % as part of the path; parsed as a URL, "a#b"
  // would lose its end as a fragment.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(hostFolder.string())));
}

}  // namespace shell
