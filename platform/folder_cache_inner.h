// What the parts of the folder cache share (folder_cache.cpp: the lookups
// and the lookup batch; folder_listing.cpp: taking and searching a listing;
// folder_ahead.cpp: listing ahead). Not for use outside them.
//
// Threads: the batch's state is the calling thread's own; the rest holds
// no state but the listing steps' stand-in (see SetListingSteps).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/folder_cache.h"

namespace plat::folder_cache_inner {

constexpr int kListingFlags = O_RDONLY | O_NONBLOCK;

// The kinds of an entry, as bits of Slot::kind; kGone: removed by this
// process since the listing was taken.
constexpr uint8_t kDirectory = 1, kLink = 2, kFile = 4, kGone = 8;

// The lookup batch open on the calling thread; 0 when none is.
uint64_t CurrentBatch();

// While it lives, the calling thread walks in a batch of its own: it
// trusts what the batch `asking` (the batch of the thread that asked for
// the walk) checked, and checks nothing in that one. What the thread's
// batch was before is put back when it goes.
class OwnBatch {
 public:
  explicit OwnBatch(uint64_t asking);
  ~OwnBatch();
  OwnBatch(const OwnBatch&) = delete;
  OwnBatch& operator=(const OwnBatch&) = delete;

 private:
  const uint64_t outerCurrent_;
  const uint64_t outerAsking_;
};

// The listing of the folder at `host` reaches `step` (the stand-in, if
// any, is called).
void reach(ListingStep step, const std::string& host);

uint8_t kindOf(const struct stat& st);

// Whether a change at `stamp` may share its timestamp tick with a change
// made after the listing taken now.
bool isRecent(const timespec& stamp);

// A host name folded as Windows compares names, into `out`.
void foldInto(std::string_view name, std::string& out);

// `name` appended to the host path as one more component.
void append(std::string& host, std::string_view name);

}  // namespace plat::folder_cache_inner
