#include "browser/page_printer.h"

#include <QBuffer>
#include <QMarginsF>
#include <QPageLayout>
#include <QPainter>
#include <QPdfDocument>
#include <QWebEnginePage>
#include <algorithm>

namespace browser {
namespace {

// The paper's margins hold the header and the footer.
constexpr qreal kMarginMm = 15;
// The resolution the engine's pages are drawn at: sharp on paper, and never
// a printer's full 1200 dpi of pixels per page.
constexpr int kMaxImageDpi = 200;

// Draws the engine's pages with their headers and footers; false when the
// layout is not a readable PDF or the printer cannot be painted on.
bool drawPages(const QByteArray& pdf, QPrinter& printer, const QString& title, const QString& url) {
  QBuffer buffer;
  buffer.setData(pdf);
  if (!buffer.open(QIODevice::ReadOnly)) return false;
  QPdfDocument document;
  document.load(&buffer);
  const int count = document.pageCount();
  if (document.status() != QPdfDocument::Status::Ready || count <= 0) return false;
  // The margins before the painter is given the whole sheet (in full-page
  // mode the layout's paint area is the whole sheet too).
  const QPageLayout layout = printer.pageLayout();
  printer.setFullPage(true);
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  const int dpi = printer.resolution();
  const QRect paper = layout.fullRectPixels(dpi);
  const QRect content = layout.paintRectPixels(dpi);
  const QSize imageSize = layout.fullRectPixels(std::min(dpi, kMaxImageDpi)).size();
  QFont font = painter.font();
  font.setPointSizeF(8);
  painter.setFont(font);
  for (int page = 0; page < count; ++page) {
    if (page > 0 && !printer.newPage()) {
      painter.end();
      return false;
    }
    painter.drawImage(paper, document.render(page, imageSize));
    const PrintHeaderFooter texts = GetPrintHeaderFooter(title, url, page + 1, count);
    const QRect header(content.left(), paper.top(), content.width(), content.top() - paper.top());
    const QRect footer(content.left(), content.bottom(), content.width(), paper.bottom() - content.bottom());
    const QFontMetrics metrics(painter.font(), &printer);
    const int half = header.width() / 2;
    painter.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(texts.topLeft, Qt::ElideRight, half));
    painter.drawText(header, Qt::AlignRight | Qt::AlignVCenter,
                     metrics.elidedText(texts.topRight, Qt::ElideMiddle, half));
    painter.drawText(footer, Qt::AlignHCenter | Qt::AlignVCenter, texts.bottomCentre);
  }
  return painter.end();
}

}  // namespace

PrintHeaderFooter GetPrintHeaderFooter(const QString& title, const QString& url, int number, int count) {
  return {title, url, QStringLiteral("Page %1 of %2").arg(number).arg(count)};
}

void PrintPage(QWebEnginePage& page, std::shared_ptr<QPrinter> printer, std::function<void(bool)> done) {
  printer->setPageMargins(QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter);
  const QString title = page.title();
  const QString url = page.url().toString(QUrl::FullyEncoded);
  page.printToPdf(
      [printer, title, url, done = std::move(done)](const QByteArray& pdf) {
        done(!pdf.isEmpty() && drawPages(pdf, *printer, title, url));
      },
      printer->pageLayout());
}

}  // namespace browser
