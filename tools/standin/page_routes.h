// The stand-in's user-interface page under /ui/:
//   GET  /ui/, /ui/main.htm, /ui/page.js, /ui/page.css
//                     the page (compiled in from page/); /ui/ is main.htm
//   POST /ui/log      the page records one call of a page function (a JSON text)
//   GET  /ui/log      every record so far, one per line
//   POST /ui/control  sets what the page does by itself (a JSON text, e.g.
//                     {"popup":{"answer":"yes","checkbox":true,"delayMs":100}})
//   GET  /ui/control  the page reads it when it has loaded ("{}" at first)
//   GET  /ui/help.htm a page for the page's help link
//   GET  /ui/products?machineId=ID
//                     the machine's products as the catalogue service reports
//                     them (JSON: seq, productId, name, installed, latest,
//                     outOfDate, uninstallable), [] before its first upload
#pragma once

#include <httplib.h>

namespace standin {

// The files of page/, compiled in at build time (page/embed.cmake).
struct PageFile {
  const char* name;
  const unsigned char* data;
  size_t size;
};
extern const PageFile kPageFiles[];
extern const size_t kPageFileCount;

class VexilServer;

void AddPageRoutes(httplib::Server& http, const VexilServer& vexil);

}  // namespace standin
