// Printing the page (the page's window.print()): the engine lays the page out
// as PDF pages, and each is drawn on the printer with the page's title at the
// top left, its address at the top right and "Page n of m" at the bottom
// centre, in the paper's margins. Main thread; the engine's layout arrives
// later, and `done` is told whether the pages were printed.
#pragma once

#include <QPrinter>
#include <QString>
#include <functional>
#include <memory>

class QWebEnginePage;

namespace browser {

// The texts printed around page `number` (from 1) of `count`.
struct PrintHeaderFooter {
  QString topLeft;
  QString topRight;
  QString bottomCentre;
};
PrintHeaderFooter GetPrintHeaderFooter(const QString& title, const QString& url, int number, int count);

// Prints what the page shows now on `printer` (its paper, with margins wide
// enough for the header and the footer).
void PrintPage(QWebEnginePage& page, std::shared_ptr<QPrinter> printer, std::function<void(bool printed)> done);

}  // namespace browser
