// The program's own version, four numbers fixed at build time.
#pragma once

#include <string>

namespace page {

// Short form "a.b.c.d"; long form "Version a.b.c (Build d)".
std::string GetModuleVersionText(bool longForm);

}  // namespace page
