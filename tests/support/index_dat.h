// Internet cache stores (index.dat) for the cleaner's tests, written as bytes
// in the layout Internet Explorer 5.2 and Wine's wininet share.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct IndexDatEntry {
  std::string location;      // "http://...", "Cookie:user@host/", "Visited: user@http://..."
  std::string fileName;      // the cached file's name; empty for none
  int directory = 0xFF;      // index of its cache directory (0xFF: none)
  bool cookie = false;       // the COOKIE_CACHE_ENTRY flag
};

struct IndexDat {
  bool wine = false;                     // Wine's signature instead of Internet Explorer's
  std::vector<std::string> directories;  // cache directory names (8 characters)
  std::vector<IndexDatEntry> entries;
};

std::string BuildIndexDat(const IndexDat& store);

// A store the fuzzer found and the tests keep ("index-dat-endless.dat":
// libmsiecf never finishes it; "index-dat-huge-block.dat": it asks for
// gigabytes), with Wine's signature.
std::string FoundStore(const std::string& name);

}  // namespace testing_support
