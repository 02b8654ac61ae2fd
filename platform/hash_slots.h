// A table of items by a hash their owner makes, open-addressed in one array
// that is at most half full, for an index that would otherwise take a heap
// node per item (a key's many subkeys or values, a burst's unsaved changes).
// `Item{}` marks an empty slot; the owner tells which item it looks for by
// `same(item)`.
//
// Threads: not thread-safe; its owner's lock guards it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace plat {

template <class Item>
class HashSlots {
 public:
  // The item of that hash for which `same` holds; Item{} when there is none.
  template <class Same>
  Item Find(size_t hash, const Same& same) const {
    if (slots_.empty()) return Item{};
    for (size_t i = hash & mask(); slots_[i].item != Item{}; i = (i + 1) & mask())
      if (slots_[i].hash == hash && same(slots_[i].item)) return slots_[i].item;
    return Item{};
  }

  // The item Find gives, to be replaced where it lies; else the empty slot
  // that item goes into, taken now: the caller puts an item there.
  template <class Same>
  Item& FindOrTake(size_t hash, const Same& same) {
    makeRoomForOneMore();
    for (size_t i = hash & mask();; i = (i + 1) & mask()) {
      Slot& slot = slots_[i];
      if (slot.item == Item{}) {
        slot.hash = hash;
        ++used_;
        return slot.item;
      }
      if (slot.hash == hash && same(slot.item)) return slot.item;
    }
  }

  // Adds an item that no slot holds.
  void Insert(size_t hash, Item item) {
    makeRoomForOneMore();
    place({hash, item});
    ++used_;
  }

  // Removes the item, which is there under that hash; each later item of
  // the run it ends moves back into the gap when it would no longer be
  // found past it.
  void Erase(size_t hash, Item item) {
    size_t gap = hash & mask();
    while (slots_[gap].item != item) gap = (gap + 1) & mask();
    for (size_t j = (gap + 1) & mask(); slots_[j].item != Item{}; j = (j + 1) & mask()) {
      const size_t home = slots_[j].hash & mask();
      const bool foundWhereItIs = gap <= j ? (home > gap && home <= j) : (home > gap || home <= j);
      if (foundWhereItIs) continue;
      slots_[gap] = slots_[j];
      gap = j;
    }
    slots_[gap] = Slot{};
    --used_;
  }

  // Empties every slot, keeping the room.
  void Clear() {
    std::fill(slots_.begin(), slots_.end(), Slot{});
    used_ = 0;
  }

 private:
  struct Slot {
    size_t hash = 0;
    Item item{};
  };
  size_t mask() const { return slots_.size() - 1; }
  void makeRoomForOneMore() {
    if (2 * (used_ + 1) <= slots_.size()) return;
    std::vector<Slot> old(std::max<size_t>(16, 2 * slots_.size()));
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.item != Item{}) place(slot);
  }
  void place(const Slot& slot) {
    size_t i = slot.hash & mask();
    while (slots_[i].item != Item{}) i = (i + 1) & mask();
    slots_[i] = slot;
  }

  std::vector<Slot> slots_;  // empty, or a power of two of them
  size_t used_ = 0;          // slots that hold an item
};

}  // namespace plat
