#include "platform/string_room.h"

namespace plat {

void ResizeForOverwrite(std::string& text, size_t size) {
#if defined(__cpp_lib_string_resize_and_overwrite)
  // The size asked for, not the room handed to the operation: GCC 12's
  // library hands it the room it made, which may be more.
  text.resize_and_overwrite(size, [size](char*, size_t) { return size; });
#else
  text.resize(size);
#endif
}

}  // namespace plat
