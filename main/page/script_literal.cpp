#include "page/script_literal.h"

#include <cstdint>
#include <cstdio>

#include "platform/text.h"

namespace page {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isCharacter(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

void appendUnicodeEscape(std::string& out, char32_t c) {
  char escape[12];
  std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
  out += escape;
}

// Appends one character of the text, escaped where a literal needs it.
// `previous` is the character before it (for "</").
void appendEscaped(std::string& out, char32_t c, char32_t previous) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '/':
      out += previous == '<' ? "\\/" : "/";
      return;
    case 0x2028:
    case 0x2029:
    case 0x7F:
      appendUnicodeEscape(out, c);
      return;
    default:
      if (c < 0x20) appendUnicodeEscape(out, c);
      else plat::appendUtf8(out, c);
  }
}

// The length of the UTF-8 sequence that starts with `lead`, 0 when `lead`
// cannot start one.
size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Decodes the character at text[i] and moves i past it; a malformed sequence
// yields U+FFFD and moves past its first byte only.
char32_t decodeAt(std::string_view text, size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const size_t length = sequenceLength(lead);
  if (length == 0 || i + length > text.size()) {
    ++i;
    return kReplacement;
  }
  if (length == 1) {
    ++i;
    return lead;
  }
  char32_t c = lead & (0xFF >> (length + 1));
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    c = (c << 6) | (next & 0x3F);
  }
  const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < smallest[length] || !isCharacter(c)) {
    ++i;
    return kReplacement;
  }
  i += length;
  return c;
}

}  // namespace

std::string ScriptLiteral(std::string_view utf8) {
  std::string out = "\"";
  out.reserve(utf8.size() + 2);
  char32_t previous = 0;
  for (size_t i = 0; i < utf8.size();) {
    const char32_t c = decodeAt(utf8, i);
    appendEscaped(out, c, previous);
    previous = c;
  }
  out += '"';
  return out;
}

std::string ScriptLiteral(std::wstring_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  char32_t previous = 0;
  for (wchar_t unit : text) {
    const auto value = static_cast<uint32_t>(unit);
    const char32_t c = isCharacter(value) ? value : kReplacement;
    appendEscaped(out, c, previous);
    previous = c;
  }
  out += '"';
  return out;
}

}  // namespace page
