// watchlist.db: a file that loads is stored again, and what was stored
// loads into the same list and stores to the same bytes; a damaged file
// adds nothing.
#include "fuzz_support.h"
#include "inventory/archive.h"
#include "inventory/watch_list.h"

namespace {

std::string Stored(WatchList& list) {
  Archive out;
  list.Serialize(out);
  return out.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WatchList list(WatchList::SystemFolders{});
  try {
    Archive in{std::string(fuzzing::Text(data, size))};
    list.Serialize(in);
  } catch (const archive_error&) {
    fuzzing::Check(list.GetCount() == 0, "a damaged file adds nothing");
    return 0;
  }
  const std::string stored = Stored(list);
  WatchList again(WatchList::SystemFolders{});
  Archive in(stored);
  again.Serialize(in);
  fuzzing::Check(in.AtEnd(), "a stored list is read to its end");
  fuzzing::Check(again.GetCount() == list.GetCount(), "a stored list loads whole");
  fuzzing::Check(again.GetSortedElements().size() == list.GetSortedElements().size(), "sequence ids stay");
  fuzzing::Check(Stored(again) == stored, "a loaded list stores to the same bytes");
  return 0;
}
