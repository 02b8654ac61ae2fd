/*
 * Decodes an ini file's bytes to wide text, then finds one key in such text by scanning its lines
 * from the top. The scan works on views into the caller's text and copies out just the value it
 * returns.
 */
#include "platform/profile.h"

#include "platform/text.h"

namespace plat {
namespace {

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f'; }

std::wstring_view trim(std::wstring_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The next line of `text` from `pos` (without its line break).
std::wstring_view nextLine(std::wstring_view text, size_t& pos) {
  const size_t end = text.find_first_of(L"\r\n", pos);
  const std::wstring_view line = text.substr(pos, end == std::wstring_view::npos ? text.size() - pos : end - pos);
  // Steps over one break character, so "a\r\nb" yields "a", an empty line and "b"; ProfileString
  // skips the empty one.
  pos = end == std::wstring_view::npos ? text.size() : end + 1;
  return line;
}

}  // namespace

std::wstring DecodeProfileText(std::string_view bytes) {
  // Where char is signed, byte 0xFF would read as -1 and not match without the cast.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
    return fromUtf16le(bytes.substr(2));
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return fromUtf8(bytes.substr(3));
  return fromWindows1252(bytes);
}

std::optional<std::wstring> ProfileString(std::wstring_view text, std::wstring_view section, std::wstring_view key,
                                          size_t maxChars) {
  section = trim(section);
  key = trim(key);
  bool inSection = false;
  for (size_t pos = 0; pos < text.size();) {
    const std::wstring_view line = trim(nextLine(text, pos));
    if (line.empty() || line.front() == L';') continue;
    if (line.front() == L'[') {
      const size_t close = line.find(L']');
      // In "[ab] x" close is 3, so the two characters "ab" are compared and the rest is ignored. A
      // header without ']' still ends the current section.
      inSection = close != std::wstring_view::npos && equalsNoCase(trim(line.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    const size_t eq = line.find(L'=');
    if (eq == std::wstring_view::npos || !equalsNoCase(trim(line.substr(0, eq)), key)) continue;
    std::wstring_view value = trim(line.substr(eq + 1));
    // The length check keeps a lone quote from counting as both ends; a bare pair gives an empty
    // value, not nullopt.
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return std::wstring(value.substr(0, maxChars));
  }
  return std::nullopt;
}

}  // namespace plat
