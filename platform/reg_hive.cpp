#include "platform/reg_hive.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <unordered_set>
#include <utility>

#include "platform/notices.h"
#include "platform/text.h"

namespace plat {
namespace {

constexpr std::string_view kHeader = "WINE REGISTRY Version 2";
constexpr std::string_view kTimeTag = "#time=";
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kTicks1601To1970 = 116444736000000000ULL;
constexpr char kDigits[] = "0123456789abcdef";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isHexDigit(char c) { return digitValue(c) >= 0; }

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool consume(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Reads up to `maxDigits` digits of `base` at text[pos]; nothing when there is none.
std::optional<uint32_t> readNumber(std::string_view text, size_t& pos, int base, size_t maxDigits) {
  uint32_t value = 0;
  size_t digits = 0;
  for (; digits < maxDigits && pos < text.size(); ++digits, ++pos) {
    const int d = digitValue(text[pos]);
    if (d < 0 || d >= base) break;
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// ---- Names ----

// Wine orders names by their upper case: the folded character, ASCII letters
// in upper case. Folding never gives an upper-case ASCII letter, so two
// names order alike exactly when they are equal without regard to case.
char32_t orderChar(char32_t c) {
  const auto folded = static_cast<char32_t>(foldCase(static_cast<wchar_t>(c)));
  return (folded >= U'a' && folded <= U'z') ? folded - 32 : folded;
}

// The next character of a UTF-8 name, as Wine orders it.
char32_t nextOrderChar(std::string_view name, size_t& pos) {
  const auto byte = static_cast<unsigned char>(name[pos]);
  if (byte >= 0x80) return orderChar(decodeUtf8(name, pos));
  ++pos;
  return (byte >= 'a' && byte <= 'z') ? byte - 32 : byte;
}

// Below, equal to or above zero as `a` sorts before, with or after `b`.
int compareNames(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t x = nextOrderChar(a, i);
    const char32_t y = nextOrderChar(b, j);
    if (x != y) return x < y ? -1 : 1;
  }
  return static_cast<int>(i < a.size()) - static_cast<int>(j < b.size());
}

size_t hashName(std::string_view name) {
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (size_t pos = 0; pos < name.size();) {
    hash ^= nextOrderChar(name, pos);
    hash *= 1099511628211ULL;
  }
  return static_cast<size_t>(hash);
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

// ---- "#" lines, held in one string, each ended by "\n" ----

// The tag that identifies a "#" line: up to and including "=", or the whole line.
std::string_view optionTag(std::string_view line) {
  line = trimRight(line);
  const size_t eq = line.find('=');
  return eq == std::string_view::npos ? line : line.substr(0, eq + 1);
}

// Takes the first line of `lines` into `line`; false when none is left.
bool takeLine(std::string_view& lines, std::string_view& line) {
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

// ---- Reading ----

// The lines of a text without their line ends ("\n" or "\r\n").
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  std::optional<std::string_view> Next() {
    if (pos_ >= text_.size()) return std::nullopt;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  }

  // The next line, without its indent, when it goes on with hex data; a line
  // of any other kind is left for the caller.
  std::optional<std::string_view> Continuation() {
    const size_t saved = pos_;
    if (auto line = Next()) {
      const std::string_view data = trimLeft(*line);
      if (!data.empty() && isHexDigit(data.front())) return data;
    }
    pos_ = saved;
    return std::nullopt;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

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

// Text read from the file as a name: UTF-8. A surrogate that is not half of
// a pair becomes U+FFFD.
class NameText {
 public:
  explicit NameText(std::string& out) : out_(out) {}
  void Ascii(std::string_view run) {
    flush();
    out_ += run;
  }
  void Unit(char16_t unit) {
    if (high_ != 0 && unit >= 0xDC00 && unit <= 0xDFFF) {
      appendUtf8(out_, 0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (unit - 0xDC00));
      high_ = 0;
      return;
    }
    flush();
    if (unit >= 0xD800 && unit <= 0xDBFF)
      high_ = unit;
    else
      appendUtf8(out_, unit);
  }
  void Char(char32_t c) {
    flush();
    appendUtf8(out_, c);
  }
  void Finish() { flush(); }

 private:
  void flush() {
    if (high_ != 0) appendUtf8(out_, 0xFFFD);
    high_ = 0;
  }

  std::string& out_;
  char16_t high_ = 0;  // a high surrogate waiting for its pair
};

// Appends the character at text[pos]: a UTF-8 sequence, or else the byte
// itself taken as Latin-1, so that no input is refused.
template <class Text>
void appendRaw(std::string_view text, size_t& pos, Text& out) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (len > 1 && pos + len <= text.size()) {
    const std::string_view sequence = text.substr(pos, len);
    size_t used = 0;
    const char32_t c = decodeUtf8(sequence, used);
    if (used == len && (c != 0xFFFD || sequence == "\xEF\xBF\xBD")) {
      out.Char(c);
      pos += len;
      return;
    }
  }
  out.Char(lead);
  ++pos;
}

// The escape that follows a backslash, at text[pos].
template <class Text>
void readEscape(std::string_view text, size_t& pos, Text& out) {
  static constexpr std::string_view kLetters = "abefnrtv";
  static constexpr char16_t kCodes[] = {7, 8, 27, 12, 10, 13, 9, 11};
  const char c = text[pos];
  if (const size_t k = kLetters.find(c); k != std::string_view::npos) {
    out.Unit(kCodes[k]);
    ++pos;
  } else if (c == 'x') {
    ++pos;
    out.Unit(static_cast<char16_t>(readNumber(text, pos, 16, 4).value_or(u'x')));
  } else if (c >= '0' && c <= '7') {
    out.Unit(static_cast<char16_t>(*readNumber(text, pos, 8, 3)));
  } else {
    appendRaw(text, pos, out);  // \\ \" \[ \] and any other character stand for themselves
  }
}

bool isPlainAscii(char c, char end) { return c != end && c != '\\' && static_cast<unsigned char>(c) < 0x80; }

// Reads escaped text from text[pos] up to the unescaped `end`, and moves pos
// past it. False when `end` never comes.
template <class Text>
bool readString(std::string_view text, size_t& pos, char end, Text& out) {
  while (pos < text.size() && text[pos] != end) {
    size_t run = pos;
    while (run < text.size() && isPlainAscii(text[run], end)) ++run;
    if (run > pos) {
      out.Ascii(text.substr(pos, run - pos));
      pos = run;
    } else if (text[pos] != '\\') {
      appendRaw(text, pos, out);
    } else if (++pos < text.size()) {
      readEscape(text, pos, out);
    }
  }
  out.Finish();
  if (pos >= text.size()) return false;
  ++pos;
  return true;
}

// The "N):" that ends "hex(N):" or "str(N):", N in hex.
std::optional<uint32_t> readTypeTag(std::string_view& text) {
  size_t pos = 0;
  const auto type = readNumber(text, pos, 16, 8);
  text.remove_prefix(pos);
  if (!type || !consume(text, "):")) return std::nullopt;
  return type;
}

// What the reader fills before it copies the result out at its exact size.
struct Scratch {
  std::string text;
};

std::optional<RegValue> readStringData(std::string_view text, uint32_t type, Scratch& scratch) {
  scratch.text.clear();
  DataText out(scratch.text);
  size_t pos = 0;
  if (!readString(text, pos, '"', out)) return std::nullopt;
  scratch.text.append(2, '\0');
  return RegValue{type, scratch.text};
}

std::optional<RegValue> readDword(std::string_view text) {
  size_t pos = 0;
  const auto number = readNumber(text, pos, 16, 8);
  if (!number || !trimLeft(text.substr(pos)).empty()) return std::nullopt;
  return RegValue::Dword(*number);
}

// Comma-separated bytes, going on over lines that end with a backslash.
std::optional<RegValue> readHexData(std::string_view text, uint32_t type, Lines& lines, Scratch& scratch) {
  std::string& data = scratch.text;
  data.clear();
  for (;;) {
    const size_t start = data.size();
    data.resize(start + text.size() + 1);  // more than the line can hold: each byte takes a digit
    char* out = data.data() + start;
    size_t pos = 0;
    for (;;) {
      // Most bytes are two digits and a comma.
      while (pos + 2 < text.size() && text[pos + 2] == ',' && isHexDigit(text[pos]) && isHexDigit(text[pos + 1])) {
        *out++ = static_cast<char>(digitValue(text[pos]) << 4 | digitValue(text[pos + 1]));
        pos += 3;
      }
      while (pos < text.size() && isSpace(text[pos])) ++pos;
      const auto byte = readNumber(text, pos, 16, 2);
      if (!byte) break;
      if (pos < text.size() && isHexDigit(text[pos])) return std::nullopt;
      *out++ = static_cast<char>(*byte);
      while (pos < text.size() && isSpace(text[pos])) ++pos;
      if (pos < text.size() && text[pos] == ',') ++pos;
    }
    data.resize(static_cast<size_t>(out - data.data()));
    const std::string_view rest = trimRight(text.substr(pos));
    if (rest.empty()) return RegValue{type, data};
    if (rest != "\\") return std::nullopt;
    const auto next = lines.Continuation();
    if (!next) return std::nullopt;
    text = *next;
  }
}

std::optional<RegValue> readData(std::string_view text, Lines& lines, Scratch& scratch) {
  if (consume(text, "\"") || consume(text, "str:\"")) return readStringData(text, REG_SZ, scratch);
  if (consume(text, "str(")) {
    const auto type = readTypeTag(text);
    if (!type || !consume(text, "\"")) return std::nullopt;
    return readStringData(text, *type, scratch);
  }
  if (consume(text, "dword:")) return readDword(text);
  if (consume(text, "hex:")) return readHexData(text, REG_BINARY, lines, scratch);
  if (consume(text, "hex(")) {
    const auto type = readTypeTag(text);
    if (!type) return std::nullopt;
    return readHexData(text, *type, lines, scratch);
  }
  return std::nullopt;
}

// `"name"=data` or `@=data`, added to `values`; a line that cannot be read
// adds nothing.
void readValueLine(std::vector<RegKey::Value>& values, std::string_view line, Lines& lines, Scratch& scratch) {
  size_t pos = 1;
  scratch.text.clear();
  if (line.front() == '"') {
    NameText out(scratch.text);
    if (!readString(line, pos, '"', out)) return;
  }
  std::string name = scratch.text;
  const std::string_view rest = trimLeft(line.substr(pos));
  if (!rest.starts_with('=')) return;
  if (auto value = readData(trimLeft(rest.substr(1)), lines, scratch))
    values.push_back({std::move(name), std::move(*value)});
}

// Finds or creates the key of each key line in turn. The keys of the last
// line are kept with the length of the path up to each: the next line, most
// often a sibling or a child of the last, starts where the two paths part.
class KeyPaths {
 public:
  explicit KeyPaths(RegKey& root) : root_(root) {}

  // The key of `path` (UTF-8, its components parted by "\"), with its
  // missing parents created and given `stamp`.
  RegKey& Find(std::string_view path, uint64_t stamp) {
    const auto common = static_cast<size_t>(std::mismatch(path.begin(), path.end(), path_.begin(), path_.end()).first -
                                            path.begin());
    size_t kept = 0;
    while (kept < levels_.size() && levels_[kept].first <= common &&
           (levels_[kept].first == path.size() || path[levels_[kept].first] == '\\'))
      ++kept;
    levels_.resize(kept);
    RegKey* key = kept ? levels_.back().second : &root_;
    std::string_view part;
    for (PathParts parts(path.substr(kept ? levels_.back().first : 0)); parts.Next(part);) {
      RegKey* sub = key->FindSubKey(part);
      if (!sub) {
        sub = &key->AddSubKey(std::string(part), RegKey::Place::End);
        sub->SetStamp(stamp);
      }
      key = sub;
      levels_.emplace_back(static_cast<size_t>(part.data() + part.size() - path.data()), key);
    }
    path_.assign(path);
    return *key;
  }

 private:
  RegKey& root_;
  std::string path_;                                 // of the last line
  std::vector<std::pair<size_t, RegKey*>> levels_;  // its keys, by the end of their name in path_
};

// `[path] stamp`: the key, created with its missing parents. A key that comes
// again takes the later stamp. Nothing when the line cannot be read.
RegKey* readKeyLine(KeyPaths& keys, std::string_view line, Scratch& scratch) {
  size_t pos = 1;
  scratch.text.clear();
  NameText out(scratch.text);
  if (!readString(line, pos, ']', out)) return nullptr;
  const std::string_view rest = trimLeft(line.substr(pos));
  uint64_t stamp = 0;
  const bool stamped = std::from_chars(rest.data(), rest.data() + rest.size(), stamp).ec == std::errc();
  const std::string_view path = scratch.text;
  size_t depth = 0;
  std::string_view part;
  for (PathParts parts(path); parts.Next(part);) ++depth;
  if (depth > kMaxKeyDepth) {
    Notice(L"registry: key of " + std::to_wstring(depth) + L" levels not loaded: " + fromUtf8(path).substr(0, 200) +
           L"...");
    return nullptr;
  }
  RegKey& key = keys.Find(path, stamp);
  if (stamped) key.SetStamp(stamp);
  return &key;
}

// ---- Writing ----

// The text being written, in one buffer that a character is stored into
// through a pointer, so that a character costs a store and a value no
// allocation. The buffer (one handed in, or a new one) is given at least the
// room the text is expected to need, doubles when that is not enough, and
// holds the text handed out.
class TextOut {
 public:
  explicit TextOut(size_t room, std::string buffer = {}) : text_(std::move(buffer)) {
    text_.resize(std::max({room, text_.capacity(), size_t{256}}));
  }

  // Room for `n` more characters; Advance() says how far they were written.
  char* Room(size_t n) {
    if (text_.size() - used_ < n) text_.resize(std::max(2 * text_.size(), used_ + n));
    return text_.data() + used_;
  }
  void Advance(const char* to) { used_ = static_cast<size_t>(to - text_.data()); }
  void Put(char c) { *Room(1) = c, ++used_; }
  void Put(std::string_view run) {
    std::memcpy(Room(run.size()), run.data(), run.size());
    used_ += run.size();
  }
  size_t size() const { return used_; }
  std::string_view view() const { return {text_.data(), used_}; }
  void Truncate(size_t length) { used_ = std::min(used_, length); }
  // The text, in the buffer it was written into.
  std::string Take() && {
    text_.resize(used_);
    return std::move(text_);
  }

 private:
  std::string text_;
  size_t used_ = 0;
};

// Appends `value` in `base` (8, 10 or 16) with at least `width` digits.
void appendNumber(TextOut& out, uint64_t value, unsigned base, int width) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = kDigits[value % base];
    value /= base;
  } while (value != 0);
  while (count < width) digits[count++] = '0';
  char* p = out.Room(static_cast<size_t>(count));
  while (count > 0) *p++ = digits[--count];
  out.Advance(p);
}

// Which ASCII characters a text writes as they are: printable, and no
// backslash or other character that takes one in that place ("\"" in value
// names and data, "[" and "]" in key names).
struct PlainChars {
  bool plain[128] = {};
  constexpr explicit PlainChars(std::string_view special) {
    for (int c = 32; c < 128; ++c) plain[c] = c != '\\' && special.find(static_cast<char>(c)) == std::string_view::npos;
  }
  bool operator()(char32_t c) const { return c < 128 && plain[c]; }
};
constexpr PlainChars kPlainInValue("\"");
constexpr PlainChars kPlainInKey("[]");

// UTF-16LE text escaped as Wine's server writes it: a backslash before "\"
// and the special characters; \a \b \t \n \v \f \r \e; octal for other
// control characters (three digits when an octal digit follows); \x for
// anything above ASCII (four digits when a hex digit follows). The result is
// ASCII, at most six characters a unit.
void escape(TextOut& out, std::string_view utf16le, const PlainChars& plain) {
  static constexpr std::string_view kLetters = ".......abtnvfr.............e....";
  const size_t count = utf16le.size() / 2;
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf16le.data());
  auto unitAt = [bytes](size_t k) { return static_cast<char16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8)); };
  char* p = out.Room(6 * count);
  for (size_t i = 0; i < count; ++i) {
    const char16_t c = unitAt(i);
    if (plain(c)) {
      *p++ = static_cast<char>(c);
      continue;
    }
    const char16_t next = i + 1 < count ? unitAt(i + 1) : u'\0';
    *p++ = '\\';
    if (c > 127) {
      *p++ = 'x';
      out.Advance(p);
      appendNumber(out, c, 16, next < 128 && isHexDigit(static_cast<char>(next)) ? 4 : 1);
      p = out.Room(6 * (count - i));
    } else if (c < 32 && kLetters[c] != '.') {
      *p++ = kLetters[c];
    } else if (c < 32) {
      out.Advance(p);
      appendNumber(out, c, 8, next >= u'0' && next <= u'7' ? 3 : 1);
      p = out.Room(6 * (count - i));
    } else {
      *p++ = static_cast<char>(c);
    }
  }
  out.Advance(p);
}

// A UTF-8 name escaped the same way; most names need no escape at all.
void escapeName(TextOut& out, std::string_view name, const PlainChars& plain) {
  if (std::all_of(name.begin(), name.end(), [&plain](char c) { return plain(static_cast<unsigned char>(c)); })) {
    out.Put(name);
    return;
  }
  std::string units;
  DataText text(units);
  for (size_t pos = 0; pos < name.size();) text.Char(decodeUtf8(name, pos));
  escape(out, units, plain);
}

// The text of string data that ends with its terminator, without it.
std::optional<std::string_view> terminatedText(std::string_view data) {
  if (data.size() < 2 || data.size() % 2 != 0 || data[data.size() - 2] != '\0' || data.back() != '\0')
    return std::nullopt;
  return data.substr(0, data.size() - 2);
}

// The type of "hex(N):" and "str(N):".
void appendTypeTag(TextOut& out, std::string_view kind, uint32_t type) {
  out.Put(kind);
  out.Put('(');
  appendNumber(out, type, 16, 1);
  out.Put("):");
}

// Bytes as "hex:" or "hex(N):", wrapped with ",\" before column 80; the line
// began at position `lineStart` of the text. Three characters a byte, and a
// break of four after each line full.
void writeHex(TextOut& out, size_t lineStart, const RegValue& value) {
  if (value.type == REG_BINARY)
    out.Put("hex:");
  else
    appendTypeTag(out, "hex", value.type);
  size_t column = out.size() - lineStart;
  char* p = out.Room(value.data.size() * 7 + 1);
  for (size_t i = 0; i < value.data.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value.data[i]);
    *p++ = kDigits[byte >> 4];
    *p++ = kDigits[byte & 15];
    column += 2;
    if (i + 1 == value.data.size()) break;
    *p++ = ',';
    if (++column > 76) {
      p = std::copy_n("\\\n  ", 4, p);
      column = 2;
    }
  }
  *p++ = '\n';
  out.Advance(p);
}

// Strings in string form only when properly terminated, a dword only with
// four bytes; anything else as hex.
void writeValue(TextOut& out, const RegKey::Value& entry) {
  const size_t lineStart = out.size();
  if (entry.name.empty()) {
    out.Put("@=");
  } else {
    out.Put('"');
    escapeName(out, entry.name, kPlainInValue);
    out.Put("\"=");
  }
  const RegValue& value = entry.value;
  const bool stringType = value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ;
  if (const auto text = stringType ? terminatedText(value.data) : std::nullopt) {
    if (value.type != REG_SZ) appendTypeTag(out, "str", value.type);
    out.Put('"');
    escape(out, *text, kPlainInValue);
    out.Put("\"\n");
  } else if (value.type == REG_DWORD && value.data.size() == 4) {
    out.Put("dword:");
    appendNumber(out, *value.asDword(), 16, 8);
    out.Put('\n');
  } else {
    writeHex(out, lineStart, value);
  }
}

// A key is written when it has values, has no subkeys, or carries "#" lines
// other than its time; a key with subkeys only is implied by them.
bool hasOwnBlock(const RegKey& key, bool isRoot) {
  if (!key.values().empty() || (!isRoot && key.subKeys().empty())) return true;
  return findLine(key.options(), [](std::string_view line) { return !line.starts_with(kTimeTag); }) !=
         std::string_view::npos;
}

// One line as read: a line whose text ends in CR gets one more before its
// LF, which reading takes as the line end, so the line comes back whole.
void writeLine(TextOut& out, std::string_view line) {
  out.Put(line);
  if (line.ends_with('\r')) out.Put('\r');
  out.Put('\n');
}

void writeKeyBlock(TextOut& out, const RegKey& key, std::string_view path) {
  out.Put("\n[");
  out.Put(path);
  out.Put("] ");
  appendNumber(out, key.stamp(), 10, 1);
  out.Put('\n');
  std::string_view options = key.options();
  for (std::string_view line; takeLine(options, line);) writeLine(out, line);
  for (const RegKey::Value& value : key.values()) writeValue(out, value);
}

// Every key below the root, depth first, without recursion: one path is
// grown and cut back as the walk goes down and up.
void writeKeys(TextOut& out, const RegKey& root) {
  if (hasOwnBlock(root, true)) writeKeyBlock(out, root, "");
  struct Level {
    const RegKey* key;
    size_t next;        // the subkey to visit next
    size_t pathLength;  // the path's length at this key
  };
  std::vector<Level> stack{{&root, 0, 0}};
  TextOut path(256);
  while (!stack.empty()) {
    Level& level = stack.back();
    const auto& subKeys = level.key->subKeys();
    if (level.next == subKeys.size()) {
      stack.pop_back();
      continue;
    }
    const RegKey& sub = *subKeys[level.next++];
    path.Truncate(level.pathLength);
    if (stack.size() > 1) path.Put("\\\\");
    escapeName(path, sub.name(), kPlainInKey);
    if (hasOwnBlock(sub, false)) writeKeyBlock(out, sub, path.view());
    stack.push_back({&sub, 0, path.size()});
  }
}

}  // namespace

std::vector<std::wstring_view> SplitKeyPath(std::wstring_view path) {
  std::vector<std::wstring_view> parts;
  std::wstring_view part;
  for (PathParts next(path); next.Next(part);) parts.push_back(part);
  return parts;
}

size_t RegNameHash::operator()(std::string_view name) const { return hashName(name); }
size_t RegNameHash::operator()(const RegKey* key) const { return hashName(key->name()); }
bool RegNameEqual::operator()(std::string_view a, std::string_view b) const { return compareNames(a, b) == 0; }
bool RegNameEqual::operator()(const RegKey* a, const RegKey* b) const { return (*this)(a->name(), b->name()); }
bool RegNameEqual::operator()(std::string_view a, const RegKey* b) const { return (*this)(a, b->name()); }
bool RegNameEqual::operator()(const RegKey* a, std::string_view b) const { return (*this)(a->name(), b); }

// ---- RegKey ----

struct RegKey::ManySubKeys {
  std::unordered_set<RegKey*, RegNameHash, RegNameEqual> index;
  std::vector<std::unique_ptr<RegKey>> added;
};

RegKey::RegKey(std::string name) : name_(std::move(name)) {}
RegKey::RegKey(RegKey&&) noexcept = default;
RegKey& RegKey::operator=(RegKey&&) noexcept = default;

RegKey::~RegKey() {
  // However deep the tree, no destructor below this one has subkeys left
  // to free: they are taken over here and freed one level at a time.
  std::vector<std::unique_ptr<RegKey>> pending;
  auto takeSubKeys = [&pending](RegKey& key) {
    for (auto& sub : key.subKeys_) pending.push_back(std::move(sub));
    key.subKeys_.clear();
    if (!key.many_) return;
    for (auto& sub : key.many_->added) pending.push_back(std::move(sub));
    key.many_->added.clear();
  };
  takeSubKeys(*this);
  while (!pending.empty()) {
    std::unique_ptr<RegKey> key = std::move(pending.back());
    pending.pop_back();
    takeSubKeys(*key);
  }
}

// Few names are searched in turn; from this many on, a hash of the names
// finds them (most keys have a handful of subkeys and values, and a table
// each would take more memory than the names).
constexpr size_t kIndexFrom = 16;

const std::vector<std::unique_ptr<RegKey>>& RegKey::subKeys() const {
  placeAdded();
  return subKeys_;
}

// A merge: each added subkey goes before the first sibling that sorts after
// it, from where the one before it went.
void RegKey::placeAdded() const {
  if (!many_ || many_->added.empty()) return;
  auto& added = many_->added;
  std::sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return compareNames(a->name_, b->name_) < 0; });
  std::vector<std::unique_ptr<RegKey>> placed;
  placed.reserve(subKeys_.size() + added.size());
  auto next = added.begin();
  for (auto& sibling : subKeys_) {
    for (; next != added.end() && compareNames((*next)->name_, sibling->name_) < 0; ++next) placed.push_back(std::move(*next));
    placed.push_back(std::move(sibling));
  }
  for (; next != added.end(); ++next) placed.push_back(std::move(*next));
  subKeys_ = std::move(placed);
  added.clear();
}

RegKey* RegKey::FindSubKey(std::wstring_view name) const { return FindSubKey(toUtf8(name)); }

RegKey* RegKey::FindSubKey(std::string_view name) const {
  if (many_) {
    const auto found = many_->index.find(name);
    return found == many_->index.end() ? nullptr : *found;
  }
  for (const auto& sub : subKeys_)
    if (compareNames(sub->name_, name) == 0) return sub.get();
  return nullptr;
}

RegKey& RegKey::AddSubKey(std::wstring_view name, Place place) { return AddSubKey(toUtf8(name), place); }

RegKey& RegKey::AddSubKey(std::string name, Place place) {
  auto key = std::make_unique<RegKey>(std::move(name));
  RegKey& added = *key;
  if (many_ && place == Place::Sorted) {
    many_->added.push_back(std::move(key));
  } else if (place == Place::Sorted) {  // found by halves: the siblings are in Wine's order
    const auto pos = std::partition_point(subKeys_.begin(), subKeys_.end(), [&added](const auto& sibling) {
      return compareNames(added.name_, sibling->name_) >= 0;
    });
    subKeys_.insert(pos, std::move(key));
  } else {
    placeAdded();  // the added ones come before
    subKeys_.push_back(std::move(key));
  }
  if (many_) {
    many_->index.insert(&added);
  } else if (subKeys_.size() >= kIndexFrom) {
    many_ = std::make_unique<ManySubKeys>();
    for (const auto& sub : subKeys_) many_->index.insert(sub.get());
  }
  return added;
}

bool RegKey::RemoveSubKey(std::wstring_view name) { return RemoveSubKey(toUtf8(name)); }

bool RegKey::RemoveSubKey(std::string_view name) {
  RegKey* key = FindSubKey(name);
  if (!key) return false;
  placeAdded();
  if (many_) many_->index.erase(key);
  std::erase_if(subKeys_, [key](const auto& sub) { return sub.get() == key; });
  if (subKeys_.size() < kIndexFrom) many_.reset();
  return true;
}

size_t RegKey::valueAt(std::string_view name) const {
  if (valueIndex_) {
    const auto found = valueIndex_->find(name);
    return found == valueIndex_->end() ? values_.size() : found->second;
  }
  for (size_t i = 0; i < values_.size(); ++i)
    if (compareNames(values_[i].name, name) == 0) return i;
  return values_.size();
}

const RegValue* RegKey::FindValue(std::wstring_view name) const {
  const size_t pos = valueAt(toUtf8(name));
  return pos < values_.size() ? &values_[pos].value : nullptr;
}

void RegKey::SetValue(std::wstring_view name, RegValue value) { SetValue(toUtf8(name), std::move(value)); }

void RegKey::SetValue(std::string name, RegValue value) {
  if (const size_t pos = valueAt(name); pos < values_.size()) {
    values_[pos].value = std::move(value);
    return;
  }
  values_.push_back({std::move(name), std::move(value)});
  if (valueIndex_) {
    valueIndex_->emplace(values_.back().name, values_.size() - 1);
  } else if (values_.size() >= kIndexFrom) {
    valueIndex_ = std::make_unique<std::unordered_map<std::string, size_t, RegNameHash, RegNameEqual>>();
    for (size_t i = 0; i < values_.size(); ++i) valueIndex_->emplace(values_[i].name, i);
  }
}

bool RegKey::RemoveValue(std::wstring_view name) {
  const std::string key = toUtf8(name);
  const size_t pos = valueAt(key);
  if (pos == values_.size()) return false;
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(pos));
  if (values_.size() < kIndexFrom) {
    valueIndex_.reset();
    return true;
  }
  valueIndex_->erase(valueIndex_->find(key));
  for (auto& entry : *valueIndex_)
    if (entry.second > pos) --entry.second;
  return true;
}

void RegKey::setOptions(std::string_view before, std::string_view line, std::string_view after) {
  std::string options(before.size() + line.size() + 1 + after.size(), '\n');
  char* p = std::copy(before.begin(), before.end(), options.data());
  p = std::copy(line.begin(), line.end(), p) + 1;
  std::copy(after.begin(), after.end(), p);
  options_ = std::move(options);
}

void RegKey::SetOption(std::string_view line) {
  const std::string_view options = options_;
  const size_t same = findLine(options, [tag = optionTag(line)](std::string_view kept) { return optionTag(kept) == tag; });
  if (same == std::string_view::npos) return setOptions(options, line, {});
  const size_t end = options.find('\n', same) + 1;
  setOptions(options.substr(0, same), line, options.substr(end));
}

void RegKey::Touch(int64_t now) {
  const uint64_t seconds = now < 0 ? 0 : static_cast<uint64_t>(now);
  const uint64_t ticks = seconds * kTicksPerSecond + kTicks1601To1970;
  char line[48];
  const int length = std::snprintf(line, sizeof line, "#time=%x%08x", static_cast<unsigned>(ticks >> 32),
                                   static_cast<unsigned>(ticks & 0xFFFFFFFFu));
  stamp_ = seconds;
  const std::string_view options = options_;
  const size_t kept = findLine(options, [](std::string_view o) { return o.starts_with(kTimeTag); });
  if (kept == std::string_view::npos) return setOptions({}, {line, static_cast<size_t>(length)}, options);  // Wine writes the time first
  const size_t end = options.find('\n', kept) + 1;
  setOptions(options.substr(0, kept), {line, static_cast<size_t>(length)}, options.substr(end));
}

void RegKey::SetValues(std::vector<Value>&& values) {
  values_.reserve(values_.size() + values.size());
  for (Value& entry : values) SetValue(std::move(entry.name), std::move(entry.value));
}

// ---- RegHive ----

RegHive::RegHive(std::string_view relativeTo)
    : comments_{";; All keys relative to " + std::string(relativeTo)}, options_{"#arch=win32"} {}

std::optional<RegHive> RegHive::Parse(std::string_view text) {
  Lines lines(text);
  const auto first = lines.Next();
  if (!first || trimRight(*first) != kHeader) return std::nullopt;
  RegHive hive;
  hive.textSize_ = text.size();
  Scratch scratch;
  KeyPaths keys(hive.root_);
  RegKey* key = nullptr;
  std::vector<RegKey::Value> values;  // of `key`, given to it at once when the next key comes
  bool inKeys = false;
  while (const auto raw = lines.Next()) {
    const std::string_view line = trimLeft(*raw);
    if (line.empty()) continue;
    switch (line.front()) {
      case '[':
        if (key) key->SetValues(std::move(values));
        values.clear();
        key = readKeyLine(keys, line, scratch);
        inKeys = true;
        break;
      case '@':
      case '"':
        if (key) readValueLine(values, line, lines, scratch);
        break;
      case '#':
        if (!inKeys)
          hive.options_.emplace_back(line);
        else if (key)
          key->SetOption(line);
        break;
      case ';':
        if (!inKeys) hive.comments_.emplace_back(line);
        break;
      default:  // not a line of this format
        break;
    }
  }
  if (key) key->SetValues(std::move(values));
  return hive;
}

std::string RegHive::Serialize(std::string buffer) const {
  TextOut out(textSize_ + textSize_ / 16, std::move(buffer));
  out.Put(kHeader);
  out.Put('\n');
  for (const std::string& line : comments_) writeLine(out, line);
  if (!options_.empty()) out.Put('\n');
  for (const std::string& line : options_) writeLine(out, line);
  writeKeys(out, root_);
  return std::move(out).Take();
}

bool RegHive::IsWin64() const {
  return std::any_of(options_.begin(), options_.end(),
                     [](const std::string& line) { return trimRight(line) == "#arch=win64"; });
}

const RegKey* RegHive::Find(std::wstring_view path) const {
  const std::string path8 = toUtf8(path);
  const RegKey* key = &root_;
  std::string_view part;
  for (PathParts parts{std::string_view(path8)}; parts.Next(part);) {
    key = key->FindSubKey(part);
    if (!key) return nullptr;
  }
  return key;
}

RegKey* RegHive::Find(std::wstring_view path) {
  return const_cast<RegKey*>(std::as_const(*this).Find(path));
}

RegKey& RegHive::Create(std::wstring_view path, int64_t now) {
  const std::string path8 = toUtf8(path);
  RegKey* key = &root_;
  std::string_view part;
  for (PathParts parts{std::string_view(path8)}; parts.Next(part);) {
    RegKey* sub = key->FindSubKey(part);
    if (!sub) {
      key->Touch(now);
      sub = &key->AddSubKey(std::string(part), RegKey::Place::Sorted);
      sub->Touch(now);
    }
    key = sub;
  }
  return *key;
}

bool RegHive::Remove(std::wstring_view path, int64_t now) {
  const auto parts = SplitKeyPath(path);
  if (parts.empty()) return false;
  RegKey* parent = &root_;
  for (size_t i = 0; parent && i + 1 < parts.size(); ++i) parent = parent->FindSubKey(parts[i]);
  if (!parent || !parent->RemoveSubKey(parts.back())) return false;
  parent->Touch(now);
  return true;
}

}  // namespace plat
