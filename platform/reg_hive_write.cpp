// Writing a hive as Wine's server writes its files: one buffer the text is
// stored into through a pointer, the escapes of names and string data, the
// value lines of each type, and the keys depth first (RegHive::Serialize).
#include "platform/reg_hive.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/reg_hive_text.h"
#include "platform/string_room.h"
#include "platform/text.h"

namespace plat {

using namespace hive_text;

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// The text being written, in one buffer that a character is stored into
// through a pointer, so that a character costs a store and a value no
// allocation. The buffer (one handed in, or a new one) is given at least the
// room the text is expected to need, doubles when that is not enough, and
// holds the text handed out. Its room is not cleared: the text is stored
// over it.
class TextOut {
 public:
  explicit TextOut(size_t room, std::string buffer = {}) : text_(std::move(buffer)) {
    ResizeForOverwrite(text_, std::max({room, text_.capacity(), size_t{256}}));
  }

  // Room for `n` more characters; Advance() says how far they were written.
  char* Room(size_t n) {
    if (text_.size() - used_ < n) ResizeForOverwrite(text_, std::max(2 * text_.size(), used_ + n));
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

// The digits of `value` in `Base`, last first; their number. (A base known
// when compiling divides by a shift or a multiplication.)
template <unsigned Base>
int reversedDigits(uint64_t value, char* digits) {
  int count = 0;
  do {
    digits[count++] = kDigits[value % Base];
    value /= Base;
  } while (value != 0);
  return count;
}

// Appends `value` in `base` (8, 10 or 16) with at least `width` digits.
void appendNumber(TextOut& out, uint64_t value, unsigned base, int width) {
  char digits[24];
  int count = base == 16 ? reversedDigits<16>(value, digits)
              : base == 8 ? reversedDigits<8>(value, digits)
                          : reversedDigits<10>(value, digits);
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
  char special[2] = {};
  constexpr explicit PlainChars(std::string_view specials) {
    if (specials.size() > 2) throw std::logic_error("at most two special characters");  // (made when compiling)
    for (int c = 32; c < 128; ++c) plain[c] = c != '\\' && specials.find(static_cast<char>(c)) == std::string_view::npos;
    for (size_t i = 0; i < specials.size(); ++i) special[i] = specials[i];
  }
  bool operator()(char32_t c) const { return c < 128 && plain[c]; }

  // Whether the four UTF-16 units that `units` holds in its 16-bit lanes
  // are all plain, told at once: each lies in 0x20..0x7F and is no
  // backslash or special character. (A lane below the bound borrows from
  // the lane above it, which can only add a finding where one is made.)
  bool AllPlain(uint64_t units) const {
    constexpr uint64_t kEachLane = 0x0001000100010001ULL;
    constexpr uint64_t kLaneTops = 0x8000800080008000ULL;
    const auto anyBelow = [](uint64_t lanes, uint64_t bound) { return ((lanes - kEachLane * bound) & ~lanes & kLaneTops) != 0; };
    const auto anyIs = [&anyBelow](uint64_t lanes, char c) {
      return anyBelow(lanes ^ (kEachLane * static_cast<unsigned char>(c)), 1);
    };
    if ((units & 0xFF80FF80FF80FF80ULL) != 0 || anyBelow(units, 0x20) || anyIs(units, '\\')) return false;
    return !(special[0] && anyIs(units, special[0])) && !(special[1] && anyIs(units, special[1]));
  }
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
    // Most text is plain ASCII: four units at a time, as long as it lasts.
    if constexpr (std::endian::native == std::endian::little) {
      for (uint64_t units = 0; i + 4 <= count; i += 4, p += 4) {
        std::memcpy(&units, bytes + 2 * i, sizeof units);
        if (!plain.AllPlain(units)) break;
        p[0] = static_cast<char>(bytes[2 * i]);
        p[1] = static_cast<char>(bytes[2 * i + 2]);
        p[2] = static_cast<char>(bytes[2 * i + 4]);
        p[3] = static_cast<char>(bytes[2 * i + 6]);
      }
      if (i == count) break;
    }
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

// Bytes as "hex:" or "hex(N):", wrapped before column 80; the line began at
// position `lineStart` of the text.
void writeHex(TextOut& out, size_t lineStart, const RegValue& value) {
  char* p = out.Room(HexRoom(value.data.size()));
  out.Advance(WriteHex(p, value.type, value.data, out.size() - lineStart, true));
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

// Three characters a byte, and a break of four after each line full.
char* hive_text::WriteHex(char* p, uint32_t type, std::string_view data, size_t column, bool wrap) {
  const char* const start = p;
  if (type == REG_BINARY) {
    p = std::copy_n("hex:", 4, p);
  } else {
    p = std::copy_n("hex(", 4, p);
    char digits[8];
    int count = reversedDigits<16>(type, digits);
    while (count > 0) *p++ = digits[--count];
    p = std::copy_n("):", 2, p);
  }
  column += static_cast<size_t>(p - start);
  for (size_t i = 0; i < data.size(); ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    *p++ = kDigits[byte >> 4];
    *p++ = kDigits[byte & 15];
    column += 2;
    if (i + 1 == data.size()) break;
    *p++ = ',';
    if (++column > 76 && wrap) {
      p = std::copy_n("\\\n  ", 4, p);
      column = 2;
    }
  }
  if (wrap) *p++ = '\n';
  return p;
}

std::string RegHive::Serialize(std::string buffer) const {
  TextOut out(TextRoom(textSize_), std::move(buffer));
  out.Put(kHeader);
  out.Put('\n');
  for (const std::string& line : comments_) writeLine(out, line);
  if (!options_.empty()) out.Put('\n');
  for (const std::string& line : options_) writeLine(out, line);
  writeKeys(out, root_);
  return std::move(out).Take();
}

}  // namespace plat
