#include "page/format_string.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace page {

std::string FormatString(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  size_t capacity = 1024;
  std::string result;
  for (;;) {
    std::vector<char> buffer(capacity);
    std::va_list pass;
    va_copy(pass, args);  // a va_list is spent by each formatting pass
    const int n = std::vsnprintf(buffer.data(), capacity, format, pass);
    va_end(pass);
    if (n < 0) break;  // an encoding error: nothing can be formatted
    if (static_cast<size_t>(n) < capacity) {
      result.assign(buffer.data(), static_cast<size_t>(n));
      break;
    }
    capacity = static_cast<size_t>(n) + 1;
  }
  va_end(args);
  return result;
}

}  // namespace page
