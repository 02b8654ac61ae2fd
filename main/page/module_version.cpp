#include "page/module_version.h"

#include "page/format_string.h"

#ifndef QUENLO_VERSION_PARTS
#error "QUENLO_VERSION_PARTS must give the four version numbers"
#endif

namespace page {

std::string GetModuleVersionText(bool longForm) {
  constexpr int kParts[4] = {QUENLO_VERSION_PARTS};
  return longForm ? FormatString("Version %d.%d.%d (Build %d)", kParts[0], kParts[1], kParts[2], kParts[3])
                  : FormatString("%d.%d.%d.%d", kParts[0], kParts[1], kParts[2], kParts[3]);
}

}  // namespace page
