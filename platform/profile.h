// Reading ini files as the Windows profile functions read them
// (GetPrivateProfileStringW).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// The text of an ini file's bytes: UTF-16LE after its byte-order mark, UTF-8
// after its mark, otherwise the ANSI code page (Windows-1252).
std::wstring DecodeProfileText(std::string_view bytes);

// The value of `key` in `section` of the decoded ini text, or nullopt when
// the file has no such key. Section and key names compare without regard to
// case and without their surrounding blanks; the first such key of the first
// section of that name that holds it counts. The value loses its surrounding
// blanks, then one pair of matching quotes (' or ") around it, and is cut to
// `maxChars` characters. Lines starting with ';' are comments.
std::optional<std::wstring> ProfileString(std::wstring_view text, std::wstring_view section, std::wstring_view key,
                                          size_t maxChars = 4095);

}  // namespace plat
