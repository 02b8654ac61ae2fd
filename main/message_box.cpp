/*
 * Turns a caption and a text into either a line of the record file or a non-modal Qt box.
 * ShowResourceMessage looks up its strings and passes them to ShowMessage, which tries
 * recordMessage first and builds a box only when that returns false. On both paths the callback is
 * optional and is handed on by move.
 */
#include "message_box.h"

#include <QMessageBox>
#include <QTimer>
#include <cstdlib>
#include <fstream>

#include "resource_strings.h"

namespace shell {
namespace {

std::string escapeLineBreaks(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// Appends the message to the record file; false when no record is kept.
bool recordMessage(const std::string& caption, const std::string& text) {
  const char* record = std::getenv("QUENLO_MESSAGE_RECORD");
  if (!record || !*record) return false;
  std::ofstream(record, std::ios::app) << escapeLineBreaks(caption) << '\t' << escapeLineBreaks(text) << '\n';
  return true;
}

// Qt's labels break lines at line feeds; a carriage return would show.
QString displayText(const std::string& text) {
  QString shown = QString::fromStdString(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return shown;
}

}  // namespace

void ShowMessage(const std::string& caption, const std::string& text, MessageIcon icon, std::function<void()> closed) {
  if (recordMessage(caption, text)) {
    // The zero timer delays the callback until control is back in the event loop, so ShowMessage
    // has returned before it runs, just as with a real box.
    if (closed) QTimer::singleShot(0, std::move(closed));
    return;
  }
  auto* box = new QMessageBox(icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::Warning,
                              QString::fromStdString(caption), displayText(text), QMessageBox::Ok);
  // Qt deletes the box after it closes; no pointer to it is kept here.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  if (closed) QObject::connect(box, &QDialog::finished, box, [closed = std::move(closed)](int) { closed(); });
  box->show();
  box->raise();
  box->activateWindow();
}

void ShowResourceMessage(int id, std::function<void()> closed) {
  ShowMessage(LoadResourceString(IDS_APP_TITLE), LoadResourceString(id), MessageIcon::Error, std::move(closed));
}

}  // namespace shell
