// Reading a hive from Wine's text format: the lines, the escapes of names
// and string data, the value lines of each type, and the key lines with the
// paths they make in the tree (RegHive::Parse).
#include "platform/reg_hive.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "platform/notices.h"
#include "platform/reg_hive_text.h"
#include "platform/string_room.h"
#include "platform/text.h"

namespace plat {

using namespace hive_text;

namespace {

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

// The heap a tree read from a large text is about to take, faulted in ahead
// by one call a block instead of a trap a page (in a new process, the first
// touch of the tree's pages costs more than reading the text into them).
// The blocks are of a size the allocator serves from its heap rather than
// from a mapping of their own, and are freed again below a small block that
// keeps them from the heap's top (which the allocator gives back to the
// system), so that the tree's allocations are carved from pages already in.
// Freeing that block once the tree is made lets go of what the tree did not
// take. Only a help: an allocator that served the blocks otherwise leaves
// the pages to fault in as they are written, as without it.
class HeapAhead {
 public:
  explicit HeapAhead(size_t textSize) {
    if (textSize < kFrom) return;
    const size_t bytes = std::min(kTreeBytesPerTextByte * textSize, kAtMost);
    std::vector<char*> blocks;
    blocks.reserve(bytes / kBlock + 1);
    for (size_t taken = 0; taken < bytes; taken += kBlock) {
      auto* block = static_cast<char*>(std::malloc(kBlock));
      if (!block) break;
      FaultIn(block, block + kBlock);
      blocks.push_back(block);
    }
    keeper_ = std::malloc(kKeeper);
    for (char* block : blocks) std::free(block);
  }
  ~HeapAhead() { std::free(keeper_); }
  HeapAhead(const HeapAhead&) = delete;
  HeapAhead& operator=(const HeapAhead&) = delete;

 private:
  static constexpr size_t kFrom = size_t{256} << 10;
  // A tree takes a little more than twice its text; this much is sure to be
  // taken.
  static constexpr size_t kTreeBytesPerTextByte = 2;
  // Enough for the hives Wine makes (a few MB). Much more held at once
  // slowed what the process did next (a huge hive's save, measured), and a
  // tree that large takes its time in any case.
  static constexpr size_t kAtMost = size_t{16} << 20;
  // Below the least size glibc's malloc maps apart (128 KiB).
  static constexpr size_t kBlock = size_t{64} << 10;
  // Above the sizes a thread keeps aside for itself once freed, so that
  // freeing it joins the free memory around it.
  static constexpr size_t kKeeper = size_t{4} << 10;

  void* keeper_ = nullptr;
};

}  // namespace

std::optional<RegHive> RegHive::Parse(std::string_view text) {
  Lines lines(text);
  const auto first = lines.Next();
  if (!first || trimRight(*first) != kHeader) return std::nullopt;
  const HeapAhead ahead(text.size());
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

}  // namespace plat
