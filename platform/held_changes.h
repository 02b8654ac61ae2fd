// Registry changes held while a wineserver serves the machine root.
//
// A running wineserver holds the registry in memory and writes its own copy
// of system.reg and user.reg when it saves and when it ends, which drops what
// another process wrote to the files meanwhile. So each change made while a
// server runs is applied to the hive file at once, as always, and also held:
// it is applied again whenever the file is found rewritten, until the server
// has ended (its last copy is then on disk, and ours goes over it). The held
// changes are kept in a file beside the hive ("user.reg.held"), so changes of
// a run that ends while the server still runs are applied at the next start.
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
};

// Applies one change to the tree, marking what it changes as changed at
// `now`. False when the tree was left as it was (the key exists already, the
// value holds that data already, or what is deleted does not exist).
bool ApplyChange(const HeldChange& change, RegHive& hive, int64_t now);

class HeldChanges {
 public:
  bool empty() const { return changes_.empty(); }
  // Adds a change after the others; an earlier change of the same value (or
  // the same key's creation) is dropped, so the list grows only with the
  // number of values changed, not with the number of changes.
  void Add(HeldChange change);
  // Adds each of `more`, in order.
  void Add(const HeldChanges& more);
  // Applies every change in order; true when the tree changed.
  bool ApplyTo(RegHive& hive, int64_t now) const;
  void Clear();

  // The file form: one change per line, its texts in hexadecimal UTF-8.
  std::string Serialize() const;
  // nullopt when the text is not in that form.
  static std::optional<HeldChanges> Parse(std::string_view text);

 private:
  std::vector<HeldChange> changes_;
  std::unordered_map<std::wstring, size_t> index_;  // what Add compares -> position
};

}  // namespace plat
