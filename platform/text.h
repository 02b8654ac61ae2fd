// Text conversions of the platform layer: narrow text is UTF-8, wide text is
// std::wstring (UTF-32 on Linux), and stored or wire wide text is UTF-16LE.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// Appends one character as UTF-8; a surrogate or a value past U+10FFFF
// becomes U+FFFD.
void appendUtf8(std::string& out, char32_t c);

// Decodes the character at text[i] and moves i past it. An invalid, overlong
// or cut sequence gives U+FFFD, after as many bytes as were part of it.
char32_t decodeUtf8(std::string_view text, size_t& i);

// UTF-8 <-> wide. Invalid input becomes U+FFFD; nothing is dropped silently.
std::string toUtf8(std::wstring_view text);
// toUtf8, appended to `out`.
void appendUtf8(std::string& out, std::wstring_view text);
std::wstring fromUtf8(std::string_view text);
// fromUtf8, appended to `out`.
void appendFromUtf8(std::wstring& out, std::string_view text);
// A host path as wide text, for messages and for Windows callers: its bytes
// read as UTF-8 (fromUtf8). The one way a path becomes wide text: it never
// throws, whatever the path and the locale (path::wstring() converts through
// the locale and throws on a letter the locale cannot take).
std::wstring PathText(const std::filesystem::path& path);

// Wide <-> UTF-16LE bytes. fromUtf16le ignores a trailing odd byte.
std::string toUtf16le(std::wstring_view text);
std::wstring fromUtf16le(std::string_view bytes);

// Text in the ANSI code page of a Western Windows (Windows-1252) to wide
// text; the five bytes that code page leaves undefined map to U+FFFD.
std::wstring fromWindows1252(std::string_view bytes);

// Text in a Windows code page (1252, 1251, 932, 936, 65001 ...) to wide
// text, as Windows' MultiByteToWideChar reads it; a byte or sequence the
// code page does not define becomes U+FFFD. A code page this host cannot
// convert is read as Windows-1252.
std::wstring fromCodePage(std::string_view bytes, unsigned codePage);

// Case folding as Windows compares names (simple lower-casing per character).
wchar_t foldCase(wchar_t c);
std::wstring foldCase(std::wstring_view text);
bool equalsNoCase(std::wstring_view a, std::wstring_view b);

// The text with each "%XX" (two hex digits) turned into its byte; nullopt
// when a "%" is not followed by two hex digits.
// The value of one hexadecimal digit, or -1.
int HexDigitValue(char c);
std::optional<std::string> PercentDecoded(std::string_view text);

}  // namespace plat
