// Whether a name is one component of a path: not empty, not "." or "..",
// and holding no separator. A Windows name knows two separators ("\" and
// "/"); a name of the host only "/".
//
// Threads: any thread; nothing is shared.
#pragma once

#include <string_view>

namespace plat {

template <typename Char>
constexpr bool IsOneComponentOf(std::basic_string_view<Char> name, std::basic_string_view<Char> separators) {
  constexpr Char kDot = '.';
  const bool dotsOnly = name.size() <= 2 && name.find_first_not_of(kDot) == std::basic_string_view<Char>::npos;
  if (name.empty() || dotsOnly) return false;
  // One pass over the name: every lookup of a file asks this of its name,
  // and find_first_of would search the separators once for each character.
  for (const Char c : name) {
    for (const Char separator : separators) {
      if (c == separator) return false;
    }
  }
  return true;
}

// A component of a Windows path.
constexpr bool IsOneComponent(std::wstring_view name) { return IsOneComponentOf(name, std::wstring_view(L"\\/")); }

// A component of a host path.
constexpr bool IsOneComponent(std::string_view name) { return IsOneComponentOf(name, std::string_view("/")); }

}  // namespace plat
