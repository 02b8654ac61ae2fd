// What reading (reg_hive_read.cpp), the key tree (reg_hive.cpp) and writing
// (reg_hive_write.cpp) of a hive share: the format's fixed texts and
// character classes, the "#" lines a key holds in one string, the parts of a
// key path, and string data as UTF-16LE. For those three files only, but
// for the hex form of data, which the .reg text of held changes
// (held_changes.cpp) writes too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat::hive_text {

inline constexpr std::string_view kHeader = "WINE REGISTRY Version 2";
inline constexpr std::string_view kTimeTag = "#time=";

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

inline int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool isHexDigit(char c) { return digitValue(c) >= 0; }

inline std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  return s;
}

inline std::string_view trimRight(std::string_view s) {
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The components of a key path in turn; empty components are skipped.
template <class Char>
class PathParts {
 public:
  explicit PathParts(std::basic_string_view<Char> path) : rest_(path) {}

  bool Next(std::basic_string_view<Char>& part) {
    while (!rest_.empty()) {
      const size_t end = std::min(rest_.find(Char('\\')), rest_.size());
      part = rest_.substr(0, end);
      rest_.remove_prefix(std::min(end + 1, rest_.size()));
      if (!part.empty()) return true;
    }
    return false;
  }

 private:
  std::basic_string_view<Char> rest_;
};

// ---- Data in hex form ----

// The most characters WriteHex writes for data of `bytes` bytes.
inline size_t HexRoom(size_t bytes) { return 16 + 7 * bytes; }

// Writes data as Wine's files and the registry editor's .reg files both
// write it: "hex:" for REG_BINARY, else "hex(<type in hex>):", then each
// byte as two lower-case digits, separated by commas. With `wrap`, a line
// (which began `column` characters before `p`) is broken with ",\",
// a line feed and two blanks once it passes column 76; then a line feed
// ends it. Without, nothing follows the last byte. Returns the end.
char* WriteHex(char* p, uint32_t type, std::string_view data, size_t column, bool wrap);

// ---- "#" lines, held in one string, each ended by "\n" ----

// Takes the first line of `lines` into `line`; false when none is left.
inline bool takeLine(std::string_view& lines, std::string_view& line) {
  if (lines.empty()) return false;
  const size_t end = lines.find('\n');
  line = lines.substr(0, end);
  lines.remove_prefix(end + 1);
  return true;
}

// Where the first line for which `matches` holds starts; npos when none does.
template <class Matches>
size_t findLine(std::string_view lines, Matches matches) {
  size_t start = 0;
  for (std::string_view line; takeLine(lines, line); start += line.size() + 1)
    if (matches(line)) return start;
  return std::string_view::npos;
}

// Text read from the file as string data: UTF-16LE bytes. The file's escapes
// give UTF-16 code units, so a character outside the BMP may come as two.
class DataText {
 public:
  explicit DataText(std::string& out) : out_(out) {}
  void Ascii(std::string_view run) {
    const size_t start = out_.size();
    out_.resize(start + 2 * run.size());
    for (size_t k = 0; k < run.size(); ++k) {
      out_[start + 2 * k] = run[k];
      out_[start + 2 * k + 1] = '\0';
    }
  }
  void Unit(char16_t unit) {
    out_ += static_cast<char>(unit & 0xFF);
    out_ += static_cast<char>(unit >> 8);
  }
  void Char(char32_t c) {
    if (c < 0x10000) return Unit(static_cast<char16_t>(c));
    c -= 0x10000;
    Unit(static_cast<char16_t>(0xD800 | (c >> 10)));
    Unit(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
  }
  void Finish() {}

 private:
  std::string& out_;
};

}  // namespace plat::hive_text
