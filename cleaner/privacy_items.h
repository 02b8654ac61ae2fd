// The cleaner's 151 cleaning items: for each id its option key (the value
// name under "PPOptions\PrivacyApplication"), its display-text key in the
// language file and its category (a TYDRA_CATEGORY bit; 0 = no category,
// whose results are reported but never kept).
#pragma once

namespace tydra {

inline constexpr int kItemCount = 151;

struct PrivacyItemRow {
  const wchar_t* optionKey;
  const wchar_t* displayKey;
  int category;
};

// The row of the id; null outside 0..150.
const PrivacyItemRow* FindItem(int id);
// The category of the id; 0 outside 0..150.
int GetItemCategory(int id);

}  // namespace tydra
