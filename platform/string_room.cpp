#include "platform/string_room.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace plat {

namespace {

// Below this, the pages are few, and room may be made on a guess (the
// 64 KiB a read of a file that tells no size starts with) that the text
// never fills: those pages are left to fault in as they are written.
constexpr size_t kFaultInFrom = size_t{256} << 10;

}  // namespace

void FaultIn(char* from, char* to) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(from) + page - 1) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(to) & ~(page - 1);
#ifdef MADV_POPULATE_WRITE
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#endif
}

void ResizeForOverwrite(std::string& text, size_t size) {
  const size_t kept = std::min(text.size(), size);
#if defined(__cpp_lib_string_resize_and_overwrite)
  // The size asked for, not the room handed to the operation: GCC 12's
  // library hands it the room it made, which may be more.
  text.resize_and_overwrite(size, [size](char*, size_t) { return size; });
#else
  text.resize(size);
#endif
  if (size - kept >= kFaultInFrom) FaultIn(text.data() + kept, text.data() + size);
}

}  // namespace plat
