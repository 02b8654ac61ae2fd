// What the platform layer passes over that a developer should hear about: a
// registry key too deep to load, and the like. The program's diagnostic log
// takes these lines; until it installs its sink they go nowhere.
#pragma once

#include <string_view>

namespace plat {

using NoticeSink = void (*)(std::wstring_view line);

// Sets the receiver of every later notice; null drops them. Thread-safe.
void SetNoticeSink(NoticeSink sink);
// Hands one line to the sink.
void Notice(std::wstring_view line);

}  // namespace plat
