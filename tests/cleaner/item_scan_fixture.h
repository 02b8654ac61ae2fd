// A store on a generated machine root, and what one item's scan found in a
// category: file paths, and registry results as "key|value" (with
// `withHive`, "HKLM|key|value" or "HKCU|key|value"), sorted.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cleaner/global_function.h"
#include "support/cleaner_root.h"

class ItemScanTest : public ::testing::Test {
 protected:
  std::vector<std::wstring> ScanItem(int id, int category, bool withHive = false) {
    store.ClearResults();
    store.ScanItem(id);
    std::vector<std::wstring> out;
    for (const auto& item : store.Results(category)) {
      if (item->kind != tydra::kRegistryItem) {
        out.push_back(item->path());
        continue;
      }
      const std::wstring hive = item->rootKey == plat::HiveId::LocalMachine ? L"HKLM|" : L"HKCU|";
      out.push_back((withHive ? hive : L"") + item->path() + L"|" + item->valueName());
    }
    return Sorted(std::move(out));
  }
  static std::vector<std::wstring> Sorted(std::vector<std::wstring> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  testing_support::CleanerRoot root;
  tydra::CTydraScan scan;
  tydra::CancelFlags cancel;
  tydra::CPPGlobalFunction store{scan, cancel};
};
