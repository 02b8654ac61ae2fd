// printf-style formatting of narrow text into a new string of any length.
#pragma once

#include <string>

namespace page {

std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace page
