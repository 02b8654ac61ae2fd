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

// Faults in, by one call, the whole pages of [from, to), memory the caller
// owns and is about to write. Only a hint: where the kernel cannot, the
// pages fault in one at a time as they are written. What they hold stays.
void FaultIn(char* from, char* to);

}  // namespace plat
