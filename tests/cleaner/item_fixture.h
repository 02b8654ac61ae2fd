// A cleaner store on its own generated machine root, for the tests of item
// scanners: lay out the root, Start(), then scan one item at a time.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "cleaner/global_function.h"
#include "support/cleaner_root.h"

namespace testing_support {

class ItemFixture : public ::testing::Test {
 protected:
  void Start() { store.Init(); }
  // The results of the item alone, in the order found.
  std::vector<const tydra::CPrivacyItem*> ScanOne(int id) {
    store.ClearResults();
    store.ScanItem(id);
    std::vector<const tydra::CPrivacyItem*> out;
    for (const auto& item : store.Results(tydra::GetItemCategory(id))) out.push_back(item.get());
    return out;
  }

  CleanerRoot root;
  tydra::CTydraScan scan;
  tydra::CancelFlags cancel;
  tydra::CPPGlobalFunction store{scan, cancel};
};

}  // namespace testing_support
