// The default options written on the cleaner's first start on a user
// account: an on/off value for every item that fits the installed products,
// to "PPOptions\PrivacyApplication" (which the scan reads) and to the four
// group sections "Section1" to "Section4". A first start is one that finds
// no value under "PrivacyApplication"; later starts write nothing, so the
// user's own choices are never overwritten.
#pragma once

#include <string>
#include <vector>

#include "cleaner/detection.h"

namespace tydra {

class CPPGlobalFunction;

struct OptionDefault {
  std::wstring key;
  int value = 0;
  int shown = 0;  // always the default
};

// One group of defaults and the section it is written to.
struct OptionGroup {
  std::wstring section;
  std::vector<OptionDefault> entries;
};

// True when the options root or its "PrivacyApplication" key is missing or
// the key holds no value. Reads only.
bool CheckFirstRun();
// The four groups for the installed products and the Windows major version.
std::vector<OptionGroup> DefaultOptionGroups(const InstalledValues& installed, int windowsMajor);
// Writes each group to its section, then every entry to "PrivacyApplication".
void BuildOptionList(CPPGlobalFunction& store, const InstalledValues& installed, int windowsMajor);
// "StartAppli_FirstTime" = 0 under the options root, when that key exists.
void ClearFirstRunMarker();

}  // namespace tydra
