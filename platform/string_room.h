// Room in a string for characters about to be written over, without the
// cost of setting them first.
#pragma once

#include <cstddef>
#include <string>

namespace plat {

// Makes `text` `size` characters long. Those it held stay as they were (up
// to `size`); those past them are not set, and are to be written before
// they are read. Large room is faulted in at once, as the writing is about
// to touch every page of it: a page faulted in on its first write costs a
// trap of its own.
void ResizeForOverwrite(std::string& text, size_t size);

}  // namespace plat
