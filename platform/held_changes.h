// Registry changes made in memory and not yet saved: a burst. A save
// writes them to the hive's file or, while a wineserver serves the machine
// root, hands them to the server through Wine (wineserver.h); until then
// they are made again on every copy of the hive read from the file.
//
// Not thread-safe: the registry's lock guards it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/reg_hive.h"
#include "platform/registry.h"

namespace plat {

struct HeldChange {
  enum class Kind { CreateKey, SetValue, DeleteValue, DeleteKey };
  Kind kind = Kind::CreateKey;
  std::wstring key;  // the key's path in the hive, the view already mapped
  std::wstring name;
  RegValue value;

  bool operator==(const HeldChange&) const = default;
};

// Why Wine's importer (`reg import` of a .reg file) cannot take the change
// exactly; nullptr when it can. No line of a .reg file holds a line break or
// a null in a key's path, nor a null in a value's name (Wine's reader ends
// the line there, or drops the rest of the file and still says it
// succeeded); and Wine's importer changes string data (REG_SZ,
// REG_EXPAND_SZ, REG_MULTI_SZ) that does not end with a null in whole
// UTF-16 units (it adds one) and crashes, halfway through the file, on
// such data of one byte.
const wchar_t* WhyImportCannotCarry(const HeldChange& change);

// Applies one change to the tree, marking what it changes as changed at
// `now`. False when the tree was left as it was (the key exists already, the
// value holds that data already, or what is deleted does not exist).
bool ApplyChange(const HeldChange& change, RegHive& hive, int64_t now);

class HeldChanges {
 public:
  bool empty() const { return changes_.empty(); }
  // Adds a change after the others; an earlier change of the same value (or
  // the same key's creation) is dropped, so the list grows only with the
  // number of values changed, not with the number of changes. Constant time.
  void Add(HeldChange change);
  // Adds each of `more`, in order.
  void Add(const HeldChanges& more);
  // Applies every change in order; true when the tree changed.
  bool ApplyTo(RegHive& hive, int64_t now) const;
  void Clear();
  // The first and the last change in order; nullptr when there is none.
  const HeldChange* First() const;
  const HeldChange* Last() const;

  // How many changes there are.
  size_t size() const { return changes_.size() - dropped_; }
  // Moves out the first `count` changes, in order.
  HeldChanges TakeFirst(size_t count);

  // Moves out the changes Wine's importer cannot take (WhyImportCannotCarry)
  // with every later change that must stay after one of them or after one
  // of `keptBefore` (changes that came before these and are kept back): a
  // change of the same value, or, where one of the two makes or deletes a
  // key, a change of a key on its branch (the same key, one above or below
  // it). The rest stays, in order, and can be imported without them.
  HeldChanges TakeUncarried(const HeldChanges& keptBefore);
  HeldChanges TakeUncarried() { return TakeUncarried(HeldChanges()); }

  // The changes as a .reg file of Windows' registry editor (version 5,
  // UTF-16LE with its mark), keys named under `root` ("HKEY_CURRENT_USER"),
  // every value's data in hexadecimal with its type: what `reg import` and
  // `regedit /S` make of it is these changes, in order. nullopt when one of
  // them cannot be carried so (WhyImportCannotCarry: TakeUncarried first).
  std::optional<std::string> RegFileText(std::wstring_view root) const;

 private:
  // A change, or the place of one that a later change of the same value or
  // key replaced (dropped in place, so that Add costs the same however long
  // the list; the places are given back once they are half of it).
  struct Entry {
    HeldChange change;
    bool dropped = false;
  };
  void compact();

  std::vector<Entry> changes_;
  std::unordered_multimap<size_t, size_t> index_;  // hash of what Add compares -> position
  size_t dropped_ = 0;
};

}  // namespace plat
