// productlist.db: a file that loads is stored again, and what was stored
// loads and stores to the same bytes.
#include "catalogue/product_list.h"
#include "fuzz_support.h"
#include "inventory/archive.h"

namespace {

std::string Stored(ProductList& list) {
  Archive out;
  out.WithTextLimit(ProductList::kMaxText);
  list.Serialize(out);
  return out.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ProductList list(L"");
  try {
    Archive in{std::string(fuzzing::Text(data, size))};
    in.WithTextLimit(ProductList::kMaxText);
    list.Serialize(in);
  } catch (const archive_error&) {
    return 0;
  }
  const std::string stored = Stored(list);
  ProductList again(L"");
  Archive in(stored);
  in.WithTextLimit(ProductList::kMaxText);
  again.Serialize(in);
  fuzzing::Check(in.AtEnd(), "a stored list is read to its end");
  fuzzing::Check(again.records().size() == list.records().size(), "a stored list loads whole");
  fuzzing::Check(Stored(again) == stored, "a loaded list stores to the same bytes");
  return 0;
}
