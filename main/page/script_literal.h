// The one way a text enters page script: as a JavaScript string literal.
//
// The result is a double-quoted literal whose value is exactly the text:
// quotes, backslashes, control characters, U+2028 and U+2029 are escaped, and
// "</" is written "<\/" so the literal is also safe inside an HTML script
// element. Bytes that are not UTF-8 become U+FFFD, as do wide values that are
// not characters (surrogate values, values above U+10FFFF).
#pragma once

#include <string>
#include <string_view>

namespace page {

std::string ScriptLiteral(std::string_view utf8);
std::string ScriptLiteral(std::wstring_view text);

}  // namespace page
