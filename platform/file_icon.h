// The icons a program file carries, as Windows' icon extraction gives them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace plat {

// One image of an icon as the file holds it: a device-independent bitmap
// (its header, colours, XOR and AND masks) or a PNG.
struct Icon {
  int width = 0;
  int height = 0;
  uint16_t bitCount = 0;
  std::string image;
};

// ExtractIconEx(path, 0, nullptr, &small, 1): the small image of the icon at
// index 0 of the file at the Windows path, the first icon group of a PE
// image. Of the group's images it takes the one of 16 by 16 pixels with the
// most colours, else the one nearest that size. Null when the file cannot be
// read, is no PE image, holds no icon group, or its image is neither a
// bitmap nor a PNG.
std::shared_ptr<const Icon> ExtractSmallIcon(std::wstring_view path);

}  // namespace plat
