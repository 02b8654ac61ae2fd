// Registry changes made in memory and not yet saved: a burst. A save
// writes them to the hive's file or, while a wineserver serves the machine
// root, hands them to the server through Wine (wineserver.h); until then
// they are made again on every copy of the hive read from the file, and
// what the end cannot save is kept in the hive's journal (Encode).
//
// Not thread-safe: the registry's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hash_slots.h"
#include "platform/reg_hive.h"
#include "platform/registry.h"

namespace plat {

struct HeldChange {
  enum class Kind { CreateKey, SetValue, DeleteValue, DeleteKey };
  Kind kind = Kind::CreateKey;
  std::wstring key;  // the key's path in the hive, the view already mapped
  std::wstring name;
  RegValue value;
  // For a change of a value made by this program: what the value held when
  // the change was made (nullopt: it did not exist). Made again on another
  // copy of the hive (the file read again, the server's, the journal's at a
  // later start), a guarded change is made only where the value still holds
  // that: a later change another program made to it stands.
  bool guarded = false;
  std::optional<RegValue> before;
  // Wine refused it while its server served: it waits for the server's end.
  bool refusedByWine = false;

  bool operator==(const HeldChange&) const = default;
};

// Whether a guarded change is made on a value that holds `now` (nullptr:
// none): what the value holds now decides.
enum class GuardAnswer {
  kMake,        // it still holds what it held: the change is made
  kHeldAlready, // it holds what the change makes already
  kLaterStands, // another program changed it since: that change stands
};
GuardAnswer CheckGuard(const HeldChange& change, const RegValue* now);

// Why the change is not handed to a running server, nullptr when it is: Wine
// refused it (it waits for the server's end), or Wine may not hold it
// exactly. The registry's calls take a name only up to its first null, so
// no null in a key's path or a value's name; Wine's registry changes string
// data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) that does not end with a null
// in whole UTF-16 units (it adds one), and its importer crashed on such data
// of one byte; and a key's path with a line break, which Wine's own .reg
// files cannot hold either, is kept for the file too.
const wchar_t* WhyImportCannotCarry(const HeldChange& change);

// Applies one change to the tree, marking what it changes as changed at
// `now`. False when the tree was left as it was (the key exists already, the
// value holds that data already, what is deleted does not exist, or a later
// change of the guarded value stands).
bool ApplyChange(const HeldChange& change, RegHive& hive, int64_t now);
// The same, for a caller that has found the change's key already (`key` is
// what hive.Find(change.key) gives).
bool ApplyChange(const HeldChange& change, RegHive& hive, RegKey* key, int64_t now);

class HeldChanges {
 public:
  bool empty() const { return changes_.empty(); }
  // Adds a change after the others; an earlier change of the same value (or
  // the same key's creation) is dropped, so the list grows only with the
  // number of values changed, not with the number of changes; a guarded
  // change that follows the dropped one takes its guard (what the value
  // held before both). Constant time.
  void Add(HeldChange change);
  // Adds each of `more`, in order.
  void Add(const HeldChanges& more);
  // Applies every change in order; true when the tree changed.
  bool ApplyTo(RegHive& hive, int64_t now) const;
  void Clear();
  // Calls `each` with every change, in order.
  template <class Each>
  void ForEach(Each&& each) const {
    for (const Entry& entry : changes_)
      if (!entry.dropped) each(entry.change);
  }
  // The first and the last change in order; nullptr when there is none.
  const HeldChange* First() const;
  const HeldChange* Last() const;

  // How many changes there are.
  size_t size() const { return changes_.size() - dropped_; }

  // Moves out the changes not handed to the server (WhyImportCannotCarry)
  // with every later change that must stay after one of them or after one
  // of `keptBefore` (changes that came before these and are kept back): a
  // change of the same value, or, where one of the two makes or deletes a
  // key, a change of a key on its branch (the same key, one above or below
  // it). The rest stays, in order, and can be handed over without them.
  HeldChanges TakeUncarried(const HeldChanges& keptBefore);
  HeldChanges TakeUncarried() { return TakeUncarried(HeldChanges()); }

  // The changes of a hive as the registry hand-over program (a Windows
  // program run by Wine, reg_hand_over/) and the journal of changes kept
  // for later read them: "QRCH", then little-endian 32-bit numbers: the
  // version (1), the hive (0 HKEY_CURRENT_USER, 1 HKEY_LOCAL_MACHINE), the
  // count, and each change: its kind (0 create key, 1 set value, 2 delete
  // value, 3 delete key), its key and its value's name (a count of UTF-16
  // units, then the units), the value's type and data (a byte count, then
  // the bytes), whether it is guarded (0 or 1), whether the value existed
  // before (0 or 1) with its type and data then.
  std::string Encode(HiveId hive) const;
  // The hive and changes of Encode's bytes; nullopt when they are not such
  // (cut, malformed, or holding more than they say).
  static std::optional<std::pair<HiveId, HeldChanges>> Decode(std::string_view bytes);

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
  // Where the change of each value or key lies in changes_ (its position
  // and one), by the hash of what Add compares. A later change of the same
  // thing takes over its earlier change's slot, so that no slot is ever
  // emptied but by Clear and compact.
  HashSlots<size_t> slots_;
  size_t dropped_ = 0;
};

}  // namespace plat
