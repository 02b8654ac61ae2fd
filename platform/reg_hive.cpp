#include "platform/reg_hive.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

#include "platform/notices.h"
#include "platform/text.h"

namespace plat {
namespace {

constexpr std::string_view kHeader = "WINE REGISTRY Version 2";
constexpr std::string_view kTimeTag = "#time=";
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kTicks1601To1970 = 116444736000000000ULL;

// Text as the file holds it: UTF-16 code units, so that characters outside
// the BMP are written as two \x escapes, as Wine does.
using Units = std::u16string;

Units unitsOfBytes(std::string_view bytes) {
  Units out(bytes.size() / 2, u'\0');
  for (size_t k = 0; k < out.size(); ++k)
    out[k] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                   (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
  return out;
}

std::string bytesOfUnits(std::u16string_view units) {
  std::string out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

Units toUnits(std::wstring_view text) { return unitsOfBytes(toUtf16le(text)); }
std::wstring fromUnits(std::u16string_view units) { return fromUtf16le(bytesOfUnits(units)); }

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

// Wine orders names by their upper case.
wchar_t orderChar(wchar_t c) {
  c = foldCase(c);
  return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
}

bool sortsBefore(std::wstring_view a, std::wstring_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](wchar_t x, wchar_t y) { return orderChar(x) < orderChar(y); });
}

// The tag that identifies a "#" line: up to and including "=", or the whole line.
std::string_view optionTag(std::string_view line) {
  line = trimRight(line);
  const size_t eq = line.find('=');
  return eq == std::string_view::npos ? line : line.substr(0, eq + 1);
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

// Appends the character at text[pos]: a UTF-8 sequence, or else the byte
// itself taken as Latin-1, so that no input is refused.
void appendRaw(std::string_view text, size_t& pos, Units& out) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (len > 1 && pos + len <= text.size()) {
    const std::string_view sequence = text.substr(pos, len);
    const std::wstring decoded = fromUtf8(sequence);
    if (decoded.size() == 1 && toUtf8(decoded) == sequence) {
      out += toUnits(decoded);
      pos += len;
      return;
    }
  }
  out += static_cast<char16_t>(lead);
  ++pos;
}

// The escape that follows a backslash, at text[pos].
void readEscape(std::string_view text, size_t& pos, Units& out) {
  static constexpr std::string_view kLetters = "abefnrtv";
  static constexpr char16_t kCodes[] = {7, 8, 27, 12, 10, 13, 9, 11};
  const char c = text[pos];
  if (const size_t k = kLetters.find(c); k != std::string_view::npos) {
    out += kCodes[k];
    ++pos;
  } else if (c == 'x') {
    ++pos;
    out += static_cast<char16_t>(readNumber(text, pos, 16, 4).value_or(u'x'));
  } else if (c >= '0' && c <= '7') {
    out += static_cast<char16_t>(*readNumber(text, pos, 8, 3));
  } else {
    appendRaw(text, pos, out);  // \\ \" \[ \] and any other character stand for themselves
  }
}

// Reads escaped text from text[pos] up to the unescaped `end`, and moves pos
// past it. Nothing when `end` never comes.
std::optional<Units> readString(std::string_view text, size_t& pos, char end) {
  Units out;
  while (pos < text.size() && text[pos] != end) {
    if (text[pos] != '\\') {
      appendRaw(text, pos, out);
    } else if (++pos < text.size()) {
      readEscape(text, pos, out);
    }
  }
  if (pos >= text.size()) return std::nullopt;
  ++pos;
  return out;
}

// The "N):" that ends "hex(N):" or "str(N):", N in hex.
std::optional<uint32_t> readTypeTag(std::string_view& text) {
  size_t pos = 0;
  const auto type = readNumber(text, pos, 16, 8);
  text.remove_prefix(pos);
  if (!type || !consume(text, "):")) return std::nullopt;
  return type;
}

std::optional<RegValue> readStringData(std::string_view text, uint32_t type) {
  size_t pos = 0;
  auto units = readString(text, pos, '"');
  if (!units) return std::nullopt;
  units->push_back(u'\0');
  return RegValue{type, bytesOfUnits(*units)};
}

std::optional<RegValue> readDword(std::string_view text) {
  size_t pos = 0;
  const auto number = readNumber(text, pos, 16, 8);
  if (!number || !trimLeft(text.substr(pos)).empty()) return std::nullopt;
  return RegValue::Dword(*number);
}

// Comma-separated bytes, going on over lines that end with a backslash.
std::optional<RegValue> readHexData(std::string_view text, uint32_t type, Lines& lines) {
  RegValue value{type, {}};
  for (;;) {
    size_t pos = 0;
    for (;;) {
      while (pos < text.size() && isSpace(text[pos])) ++pos;
      const auto byte = readNumber(text, pos, 16, 2);
      if (!byte) break;
      if (pos < text.size() && isHexDigit(text[pos])) return std::nullopt;
      value.data += static_cast<char>(*byte);
      while (pos < text.size() && isSpace(text[pos])) ++pos;
      if (pos < text.size() && text[pos] == ',') ++pos;
    }
    const std::string_view rest = trimRight(text.substr(pos));
    if (rest.empty()) return value;
    if (rest != "\\") return std::nullopt;
    const auto next = lines.Continuation();
    if (!next) return std::nullopt;
    text = *next;
  }
}

std::optional<RegValue> readData(std::string_view text, Lines& lines) {
  if (consume(text, "\"") || consume(text, "str:\"")) return readStringData(text, REG_SZ);
  if (consume(text, "str(")) {
    const auto type = readTypeTag(text);
    if (!type || !consume(text, "\"")) return std::nullopt;
    return readStringData(text, *type);
  }
  if (consume(text, "dword:")) return readDword(text);
  if (consume(text, "hex:")) return readHexData(text, REG_BINARY, lines);
  if (consume(text, "hex(")) {
    const auto type = readTypeTag(text);
    if (!type) return std::nullopt;
    return readHexData(text, *type, lines);
  }
  return std::nullopt;
}

// `"name"=data` or `@=data`; a line that cannot be read changes nothing.
void readValueLine(RegKey& key, std::string_view line, Lines& lines) {
  size_t pos = 1;
  Units name;
  if (line.front() == '"') {
    auto quoted = readString(line, pos, '"');
    if (!quoted) return;
    name = std::move(*quoted);
  }
  const std::string_view rest = trimLeft(line.substr(pos));
  if (!rest.starts_with('=')) return;
  if (auto value = readData(trimLeft(rest.substr(1)), lines))
    key.SetValue(fromUnits(name), std::move(*value));
}

// `[path] stamp`: the key, created with its missing parents. A key that comes
// again takes the later stamp. Nothing when the line cannot be read.
RegKey* readKeyLine(RegKey& root, std::string_view line) {
  size_t pos = 1;
  const auto escaped = readString(line, pos, ']');
  if (!escaped) return nullptr;
  const std::string_view rest = trimLeft(line.substr(pos));
  uint64_t stamp = 0;
  const bool stamped = std::from_chars(rest.data(), rest.data() + rest.size(), stamp).ec == std::errc();
  const std::wstring path = fromUnits(*escaped);
  const std::vector<std::wstring_view> parts = SplitKeyPath(path);
  if (parts.size() > kMaxKeyDepth) {
    Notice(L"registry: key of " + std::to_wstring(parts.size()) + L" levels not loaded: " +
           std::wstring(path.substr(0, 200)) + L"...");
    return nullptr;
  }
  RegKey* key = &root;
  for (const std::wstring_view part : parts) {
    RegKey* sub = key->FindSubKey(part);
    if (!sub) {
      sub = &key->AddSubKey(std::wstring(part), RegKey::Place::End);
      sub->SetStamp(stamp);
    }
    key = sub;
  }
  if (stamped) key->SetStamp(stamp);
  return key;
}

// ---- Writing ----

// Text escaped as Wine's server writes it: a backslash before "\" and the
// `special` characters; \a \b \t \n \v \f \r \e; octal for other control
// characters (three digits when an octal digit follows); \x for anything
// above ASCII (four digits when a hex digit follows). The result is ASCII.
std::string escape(std::u16string_view text, std::string_view special) {
  static constexpr std::string_view kLetters = ".......abtnvfr.............e....";
  std::string out;
  out.reserve(text.size());
  char buf[16];
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const char16_t next = i + 1 < text.size() ? text[i + 1] : u'\0';
    if (c > 127) {
      const bool padded = next < 128 && isHexDigit(static_cast<char>(next));
      std::snprintf(buf, sizeof buf, padded ? "\\x%04x" : "\\x%x", static_cast<unsigned>(c));
      out += buf;
    } else if (c < 32 && kLetters[c] != '.') {
      out += '\\';
      out += kLetters[c];
    } else if (c < 32) {
      const bool padded = next >= u'0' && next <= u'7';
      std::snprintf(buf, sizeof buf, padded ? "\\%03o" : "\\%o", static_cast<unsigned>(c));
      out += buf;
    } else {
      if (c == '\\' || special.find(static_cast<char>(c)) != std::string_view::npos) out += '\\';
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The text of string data that ends with its terminator, without it.
std::optional<Units> terminatedText(std::string_view data) {
  if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
  Units units = unitsOfBytes(data);
  if (units.back() != u'\0') return std::nullopt;
  units.pop_back();
  return units;
}

// Bytes as "hex:" or "hex(N):", wrapped with ",\" before column 80. The
// text is laid out in place: three characters a byte, and a break of four
// after each line full.
void writeHex(std::string& out, std::string line, const RegValue& value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (value.type == REG_BINARY) {
    line += "hex:";
  } else {
    char buf[32];
    std::snprintf(buf, sizeof buf, "hex(%x):", value.type);
    line += buf;
  }
  size_t column = line.size();
  out += line;
  const size_t start = out.size();
  out.resize(start + value.data.size() * 7 + 1);
  char* p = out.data() + start;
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
  out.resize(static_cast<size_t>(p - out.data()));
}

// Strings in string form only when properly terminated, a dword only with
// four bytes; anything else as hex.
void writeValue(std::string& out, const std::wstring& name, const RegValue& value) {
  std::string line = name.empty() ? "@=" : "\"" + escape(toUnits(name), "\"") + "\"=";
  const bool stringType = value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ;
  char buf[32];
  if (stringType) {
    if (const auto text = terminatedText(value.data)) {
      if (value.type != REG_SZ) {
        std::snprintf(buf, sizeof buf, "str(%x):", value.type);
        line += buf;
      }
      out += line + '"' + escape(*text, "\"") + "\"\n";
      return;
    }
  }
  if (value.type == REG_DWORD && value.data.size() == 4) {
    std::snprintf(buf, sizeof buf, "dword:%08x\n", *value.asDword());
    out += line + buf;
    return;
  }
  writeHex(out, std::move(line), value);
}

// A key is written when it has values, has no subkeys, or carries "#" lines
// other than its time; a key with subkeys only is implied by them.
bool hasOwnBlock(const RegKey& key, bool isRoot) {
  if (!key.values().empty() || (!isRoot && key.subKeys().empty())) return true;
  return std::any_of(key.options().begin(), key.options().end(),
                     [](const std::string& line) { return !line.starts_with(kTimeTag); });
}

// One line as read: a line whose text ends in CR gets one more before its
// LF, which reading takes as the line end, so the line comes back whole.
void writeLine(std::string& out, std::string_view line) {
  out += line;
  if (line.ends_with('\r')) out += '\r';
  out += '\n';
}

void writeKeyBlock(std::string& out, const RegKey& key, const std::string& path) {
  out += "\n[" + path + "] " + std::to_string(key.stamp()) + "\n";
  for (const std::string& line : key.options()) writeLine(out, line);
  for (const auto& [name, value] : key.values()) writeValue(out, name, value);
}

// Every key below the root, depth first, without recursion: one path is
// grown and cut back as the walk goes down and up.
void writeKeys(std::string& out, const RegKey& root) {
  if (hasOwnBlock(root, true)) writeKeyBlock(out, root, "");
  struct Level {
    const RegKey* key;
    size_t next;        // the subkey to visit next
    size_t pathLength;  // the path's length at this key
  };
  std::vector<Level> stack{{&root, 0, 0}};
  std::string path;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.key->subKeys().size()) {
      stack.pop_back();
      continue;
    }
    const RegKey& sub = *level.key->subKeys()[level.next++];
    path.resize(level.pathLength);
    if (stack.size() > 1) path += "\\\\";
    path += escape(toUnits(sub.name()), "[]");
    if (hasOwnBlock(sub, false)) writeKeyBlock(out, sub, path);
    stack.push_back({&sub, 0, path.size()});
  }
}

}  // namespace

std::vector<std::wstring_view> SplitKeyPath(std::wstring_view path) {
  std::vector<std::wstring_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L'\\', start);
    if (end == std::wstring_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// ---- RegKey ----

RegKey::~RegKey() {
  // However deep the tree, no destructor below this one has subkeys left
  // to free: they are taken over here and freed one level at a time.
  std::vector<std::unique_ptr<RegKey>> pending = std::move(subKeys_);
  while (!pending.empty()) {
    std::unique_ptr<RegKey> key = std::move(pending.back());
    pending.pop_back();
    for (auto& sub : key->subKeys_) pending.push_back(std::move(sub));
    key->subKeys_.clear();
  }
}

// Few names are searched in turn; from this many on, a map by folded name
// finds them (most keys have a handful of subkeys and values, and a map
// each would take more memory than the names).
constexpr size_t kIndexFrom = 16;

RegKey* RegKey::FindSubKey(std::wstring_view name) const {
  if (!subIndex_) {
    for (const auto& sub : subKeys_)
      if (equalsNoCase(sub->name(), name)) return sub.get();
    return nullptr;
  }
  const auto found = subIndex_->find(foldCase(name));
  return found == subIndex_->end() ? nullptr : found->second;
}

RegKey& RegKey::AddSubKey(std::wstring name, Place place) {
  auto pos = subKeys_.end();
  if (place == Place::Sorted)  // found by halves: the siblings are in Wine's order
    pos = std::partition_point(subKeys_.begin(), subKeys_.end(),
                               [&name](const auto& sibling) { return !sortsBefore(name, sibling->name()); });
  RegKey& key = **subKeys_.insert(pos, std::make_unique<RegKey>(std::move(name)));
  if (subIndex_) {
    subIndex_->emplace(foldCase(key.name()), &key);
  } else if (subKeys_.size() >= kIndexFrom) {
    subIndex_ = std::make_unique<std::unordered_map<std::wstring, RegKey*>>();
    for (const auto& sub : subKeys_) subIndex_->emplace(foldCase(sub->name()), sub.get());
  }
  return key;
}

bool RegKey::RemoveSubKey(std::wstring_view name) {
  const RegKey* key = FindSubKey(name);
  if (!key) return false;
  if (subIndex_) subIndex_->erase(foldCase(name));
  std::erase_if(subKeys_, [key](const auto& sub) { return sub.get() == key; });
  if (subKeys_.size() < kIndexFrom) subIndex_.reset();
  return true;
}

size_t RegKey::valueAt(std::wstring_view name) const {
  if (!valueIndex_) {
    for (size_t i = 0; i < values_.size(); ++i)
      if (equalsNoCase(values_[i].first, name)) return i;
    return values_.size();
  }
  const auto found = valueIndex_->find(foldCase(name));
  return found == valueIndex_->end() ? values_.size() : found->second;
}

const RegValue* RegKey::FindValue(std::wstring_view name) const {
  const size_t pos = valueAt(name);
  return pos < values_.size() ? &values_[pos].second : nullptr;
}

void RegKey::SetValue(std::wstring_view name, RegValue value) {
  if (const size_t pos = valueAt(name); pos < values_.size()) {
    values_[pos].second = std::move(value);
    return;
  }
  values_.emplace_back(std::wstring(name), std::move(value));
  if (valueIndex_) {
    valueIndex_->emplace(foldCase(name), values_.size() - 1);
  } else if (values_.size() >= kIndexFrom) {
    valueIndex_ = std::make_unique<std::unordered_map<std::wstring, size_t>>();
    for (size_t i = 0; i < values_.size(); ++i) valueIndex_->emplace(foldCase(values_[i].first), i);
  }
}

bool RegKey::RemoveValue(std::wstring_view name) {
  const size_t pos = valueAt(name);
  if (pos == values_.size()) return false;
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(pos));
  if (values_.size() < kIndexFrom) {
    valueIndex_.reset();
    return true;
  }
  valueIndex_->erase(foldCase(name));
  for (auto& entry : *valueIndex_)
    if (entry.second > pos) --entry.second;
  return true;
}

void RegKey::SetOption(std::string line) {
  const auto same = std::find_if(options_.begin(), options_.end(), [&line](const std::string& kept) {
    return optionTag(kept) == optionTag(line);
  });
  if (same != options_.end())
    *same = std::move(line);
  else
    options_.push_back(std::move(line));
}

void RegKey::Touch(int64_t now) {
  const uint64_t seconds = now < 0 ? 0 : static_cast<uint64_t>(now);
  const uint64_t ticks = seconds * kTicksPerSecond + kTicks1601To1970;
  char line[48];
  std::snprintf(line, sizeof line, "#time=%x%08x", static_cast<unsigned>(ticks >> 32),
                static_cast<unsigned>(ticks & 0xFFFFFFFFu));
  stamp_ = seconds;
  const auto kept = std::find_if(options_.begin(), options_.end(),
                                 [](const std::string& o) { return o.starts_with(kTimeTag); });
  if (kept != options_.end())
    *kept = line;
  else
    options_.insert(options_.begin(), line);  // Wine writes the time first
}

// ---- RegHive ----

RegHive::RegHive(std::string_view relativeTo)
    : comments_{";; All keys relative to " + std::string(relativeTo)}, options_{"#arch=win32"} {}

std::optional<RegHive> RegHive::Parse(std::string_view text) {
  Lines lines(text);
  const auto first = lines.Next();
  if (!first || trimRight(*first) != kHeader) return std::nullopt;
  RegHive hive;
  RegKey* key = nullptr;
  bool inKeys = false;
  while (const auto raw = lines.Next()) {
    const std::string_view line = trimLeft(*raw);
    if (line.empty()) continue;
    switch (line.front()) {
      case '[':
        key = readKeyLine(hive.root_, line);
        inKeys = true;
        break;
      case '@':
      case '"':
        if (key) readValueLine(*key, line, lines);
        break;
      case '#':
        if (!inKeys)
          hive.options_.emplace_back(line);
        else if (key)
          key->SetOption(std::string(line));
        break;
      case ';':
        if (!inKeys) hive.comments_.emplace_back(line);
        break;
      default:  // not a line of this format
        break;
    }
  }
  return hive;
}

std::string RegHive::Serialize() const {
  std::string out(kHeader);
  out += '\n';
  for (const std::string& line : comments_) writeLine(out, line);
  if (!options_.empty()) out += '\n';
  for (const std::string& line : options_) writeLine(out, line);
  writeKeys(out, root_);
  return out;
}

bool RegHive::IsWin64() const {
  return std::any_of(options_.begin(), options_.end(),
                     [](const std::string& line) { return trimRight(line) == "#arch=win64"; });
}

const RegKey* RegHive::Find(std::wstring_view path) const {
  const RegKey* key = &root_;
  for (const std::wstring_view part : SplitKeyPath(path)) {
    key = key->FindSubKey(part);
    if (!key) return nullptr;
  }
  return key;
}

RegKey* RegHive::Find(std::wstring_view path) {
  return const_cast<RegKey*>(std::as_const(*this).Find(path));
}

RegKey& RegHive::Create(std::wstring_view path, int64_t now) {
  RegKey* key = &root_;
  for (const std::wstring_view part : SplitKeyPath(path)) {
    RegKey* sub = key->FindSubKey(part);
    if (!sub) {
      key->Touch(now);
      sub = &key->AddSubKey(std::wstring(part), RegKey::Place::Sorted);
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
