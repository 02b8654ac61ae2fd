/*
 * Keeps one process-wide sink in an atomic pointer and forwards each notice to it, if set.
 */
#include "platform/notices.h"

#include <atomic>

namespace plat {
namespace {

std::atomic<NoticeSink> theSink{nullptr};

}  // namespace

void SetNoticeSink(NoticeSink sink) { theSink.store(sink); }

void Notice(std::wstring_view line) {
  if (const NoticeSink sink = theSink.load()) sink(line);
}

}  // namespace plat
