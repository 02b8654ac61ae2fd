// An index from keys to small values for tens of thousands of entries made
// at once (loading watchlist.db): open addressing over 8-byte slots, each
// the high half of its key's hash and, below it, 1 + the entry's number, so
// that the table stays small enough for the cache and a key is compared
// only when the hashes match. The first of equal keys is kept. Keys are
// views: what they show must outlive the index. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

template <class Key, class Value>
class HashIndex {
 public:
  static uint64_t HashOf(Key key) { return std::hash<Key>{}(key); }

  size_t size() const { return entries_.size(); }

  // Room for `count` entries before the table grows.
  void Reserve(size_t count) {
    if (2 * count > slots_.size()) Rehash(count);
  }

  // Asks the memory for the slot of `hash` ahead of its use.
  void Prefetch(uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }

  // Adds the key with its value unless the key is there already.
  void Add(Key key, Value value) { Add(key, std::move(value), HashOf(key)); }
  void Add(Key key, Value value, uint64_t hash) {
    Reserve(entries_.size() + 1);
    uint64_t& slot = slots_[SlotOf(key, hash)];
    if (slot != 0) return;
    entries_.push_back({key, hash, std::move(value)});
    slot = (hash & kHashBits) | entries_.size();
  }

  // The value of `key`; nullptr when it has none.
  const Value* Find(Key key) const {
    if (slots_.empty()) return nullptr;
    const uint64_t slot = slots_[SlotOf(key, HashOf(key))];
    return slot == 0 ? nullptr : &EntryOf(slot).value;
  }

 private:
  struct Entry {
    Key key;
    uint64_t hash;
    Value value;
  };
  static constexpr uint64_t kHashBits = 0xFFFFFFFF00000000ull;
  static constexpr size_t kFirstSize = 64;

  const Entry& EntryOf(uint64_t slot) const { return entries_[static_cast<uint32_t>(slot) - 1]; }

  // The slot of the key, or the free one where it would go.
  size_t SlotOf(Key key, uint64_t hash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      const uint64_t slot = slots_[at];
      if (slot == 0 || ((slot & kHashBits) == (hash & kHashBits) && EntryOf(slot).key == key)) return at;
    }
  }

  // A table of at least twice `count` slots, the entries put in again.
  void Rehash(size_t count) {
    size_t size = kFirstSize;
    while (size < 2 * count) size *= 2;
    slots_.assign(size, 0);
    for (uint32_t i = 0; i < entries_.size(); ++i)
      slots_[SlotOf(entries_[i].key, entries_[i].hash)] = (entries_[i].hash & kHashBits) | (i + 1);
  }

  std::vector<uint64_t> slots_;  // a power of two, at most half used
  std::vector<Entry> entries_;
};
