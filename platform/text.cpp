/*
 * Converts text between UTF-8, wide characters, UTF-16LE and Windows code pages, folds case and
 * undoes percent escapes. The converters work on Unicode code points, one per wchar_t, and put
 * U+FFFD where input is malformed instead of failing; PercentDecoded returns no text at all for a
 * bad escape. The append functions do the UTF-8 work and the string-returning ones wrap them.
 * fromCodePage hands UTF-8 and 1252 to their own decoders and uses iconv for the rest.
 */
#include "platform/text.h"

#include <endian.h>
#include <iconv.h>
#include <locale.h>

#include <cerrno>
#include <clocale>
#include <cwctype>

namespace plat {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isScalar(char32_t c) { return c < 0x110000 && (c < 0xD800 || c > 0xDFFF); }

// Made once on first use and never freed. Folding through this object keeps the result independent
// of the process locale set by setlocale; where C.UTF-8 is absent, the plain C locale stands in.
locale_t utf8Locale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }();
  return loc;
}

}  // namespace

// The caller must pass i below text.size(), as the first byte is read without a check. For E2 82
// AC the lead byte leaves 2 and asks for two more bytes; each shifts in six bits, giving 82 and
// then 20AC hex.
char32_t decodeUtf8(std::string_view text, size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i++]);
  if (b0 < 0x80) return b0;
  int extra = 0;
  char32_t c = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) { extra = 1; c = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { extra = 2; c = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { extra = 3; c = b0 & 0x07; min = 0x10000; }
  else return kReplacement;
  for (int k = 0; k < extra; ++k) {
    if (i >= text.size()) return kReplacement;
    const auto b = static_cast<unsigned char>(text[i]);
    // The offending byte is not consumed, so the next call starts on it: E2 41 gives U+FFFD and
    // then A.
    if ((b & 0xC0) != 0x80) return kReplacement;
    c = (c << 6) | (b & 0x3F);
    ++i;
  }
  // min is the smallest value that needs this length, so C0 80, which would decode to 0, is
  // refused as overlong.
  return (c < min || !isScalar(c)) ? kReplacement : c;
}

void appendUtf8(std::string& out, char32_t c) {
  if (!isScalar(c)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Where wchar_t is signed, a negative value would pass the upper test alone, hence the check
// against 0 as well.
void appendUtf8(std::string& out, std::wstring_view text) {
  // An ASCII run is narrowed as it is, in one pass.
  size_t ascii = 0;
  while (ascii < text.size() && text[ascii] >= 0 && text[ascii] < 0x80) ++ascii;
  const size_t at = out.size();
  out.resize(at + ascii);
  for (size_t i = 0; i < ascii; ++i) out[at + i] = static_cast<char>(text[i]);
  for (size_t i = ascii; i < text.size(); ++i) appendUtf8(out, static_cast<char32_t>(text[i]));
}

std::string toUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  appendUtf8(out, text);
  return out;
}

void appendFromUtf8(std::wstring& out, std::string_view text) {
  out.reserve(out.size() + text.size());  // never more characters than bytes
  // An ASCII run is widened as it is, in one pass.
  size_t ascii = 0;
  while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
  const size_t at = out.size();
  out.resize(at + ascii);
  for (size_t i = 0; i < ascii; ++i) out[at + i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
  // decodeUtf8 moves i itself, by at least one byte, so the loop advances even on invalid input.
  for (size_t i = ascii; i < text.size();) out += static_cast<wchar_t>(decodeUtf8(text, i));
}

std::wstring fromUtf8(std::string_view text) {
  std::wstring out;
  appendFromUtf8(out, text);
  return out;
}

std::wstring PathText(const std::filesystem::path& path) { return fromUtf8(path.native()); }

std::wstring fromWindows1252(std::string_view bytes) {
  // 0x80..0x9F; the rest of the code page equals Latin-1.
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::wstring out;
  out.reserve(bytes.size());
  for (char b : bytes) {
    // Where char is signed, bytes from 0x80 up would be negative and miss the table's range.
    const auto c = static_cast<unsigned char>(b);
    out += static_cast<wchar_t>(c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c);
  }
  return out;
}

std::wstring fromCodePage(std::string_view bytes, unsigned codePage) {
  if (codePage == 65001) return fromUtf8(bytes);
  if (codePage == 1252) return fromWindows1252(bytes);
  const std::string name = "CP" + std::to_string(codePage);
  // Naming the byte order keeps iconv from putting a byte order mark first; le32toh then turns the
  // units into host order.
  iconv_t converter = iconv_open("UTF-32LE", name.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return fromWindows1252(bytes);
  std::wstring out;
  out.reserve(bytes.size());
  std::string input(bytes);
  char* in = input.data();
  size_t inLeft = input.size();
  while (inLeft > 0) {
    char32_t units[64];
    char* outAt = reinterpret_cast<char*>(units);
    size_t outLeft = sizeof units;
    const size_t rc = iconv(converter, &in, &inLeft, &outAt, &outLeft);
    const size_t made = (sizeof units - outLeft) / sizeof(char32_t);
    for (size_t i = 0; i < made; ++i) out += static_cast<wchar_t>(le32toh(units[i]));
    // A full output buffer is not an error: iconv has moved in and inLeft on, and the next round
    // converts the rest.
    if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // An undefined byte or a cut sequence: one replacement, then go on after it.
    out += static_cast<wchar_t>(kReplacement);
    ++in;
    --inLeft;
    // Returns the converter to its initial shift state, so the bad sequence cannot affect what
    // follows.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(converter);
  return out;
}

std::string toUtf16le(std::wstring_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  auto put = [&out](char16_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (wchar_t wc : text) {
    char32_t c = static_cast<char32_t>(wc);
    if (!isScalar(c)) c = kReplacement;
    if (c < 0x10000) {
      put(static_cast<char16_t>(c));
    } else {
      // For 1F600, taking off 10000 leaves F600; its top bits give D83D and its low ten bits DE00.
      c -= 0x10000;
      put(static_cast<char16_t>(0xD800 | (c >> 10)));
      put(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    }
  }
  return out;
}

std::wstring fromUtf16le(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size() / 2);
  const size_t units = bytes.size() / 2;
  auto unit = [&bytes](size_t k) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                 (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
  };
  for (size_t k = 0; k < units; ++k) {
    const char16_t u = unit(k);
    // A high surrogate joins only with a low one right after it: D83D DE00 gives 1F600. Otherwise
    // it becomes U+FFFD and the next unit is read on its own.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const char16_t lo = unit(k + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++k;
        continue;
      }
    }
    out += (u >= 0xD800 && u <= 0xDFFF) ? static_cast<wchar_t>(kReplacement) : static_cast<wchar_t>(u);
  }
  return out;
}

wchar_t foldCase(wchar_t c) {
  if (c < 0x80) return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
  return static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), utf8Locale()));
}

std::wstring foldCase(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) c = foldCase(c);
  return out;
}

bool equalsNoCase(std::wstring_view a, std::wstring_view b) {
  // Folding maps one character to one, so texts of different lengths cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  return true;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two characters must follow the %: for %41 with i at 0, 2 is below the size 3 and passes,
    // while %4 is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexDigitValue(text[i + 1]);
    const int low = HexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For %41 this is 4 * 16 + 1 = 65, the letter A; %00 puts a null byte in the result.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace plat
