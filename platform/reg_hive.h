// One registry hive in memory, read from and written to Wine's text format:
//
//   WINE REGISTRY Version 2
//   ;; All keys relative to \\Machine
//
//   #arch=win64
//
//   [Software\\Vendor\\App] 1712345678
//   #time=1da8c2e5f3b1a00
//   @="default"
//   "Name"="text"
//   "Path"=str(2):"%ProgramFiles%\\App"
//   "Count"=dword:0000002a
//   "Blob"=hex:01,02,03
//   "Other"=hex(b):2a,00,00,00,00,00,00,00
//
// Names compare without regard to case (plat::foldCase) and keep their case;
// keys and values keep the order they were read in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace plat {

// The most levels a key path may have, as on Windows: a deeper key is not
// loaded from a file, and the registry refuses to create one.
inline constexpr size_t kMaxKeyDepth = 512;

// The components of a key path ("A\B\C"); empty components are skipped.
std::vector<std::wstring_view> SplitKeyPath(std::wstring_view path);

class RegKey;

// Names are held as UTF-8, which for the usual ASCII name fits inside the
// string itself; each lookup has a wide form, converted once on the way in,
// and a UTF-8 form that the reader uses directly. Not thread-safe, reading
// included: subKeys() may put added subkeys in place (the registry's lock
// guards every use).
class RegKey {
 public:
  struct Value {
    std::string name;  // UTF-8
    RegValue value;
  };

  explicit RegKey(std::string name);
  // Frees the subtree without recursion.
  ~RegKey();
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  RegKey(RegKey&&) noexcept;
  RegKey& operator=(RegKey&&) noexcept;

  // UTF-8.
  const std::string& name() const { return name_; }
  // Seconds since 1970 of the last change, as the file writes it after the path.
  uint64_t stamp() const { return stamp_; }
  // The "#..." lines that follow the key's header in the file ("#time=...",
  // "#class=...", "#link", ...), verbatim, each ended by "\n".
  const std::string& options() const { return options_; }
  const std::vector<std::unique_ptr<RegKey>>& subKeys() const;
  const std::vector<Value>& values() const { return values_; }

  RegKey* FindSubKey(std::wstring_view name) const;
  RegKey* FindSubKey(std::string_view name) const;
  // Where a new subkey goes: after the others (as read from a file), or before
  // the first sibling that sorts after it, as Wine keeps them.
  enum class Place { End, Sorted };
  // Adds a subkey that does not exist yet. Among many siblings, one added in
  // Wine's order takes its place when the subkeys are next looked at, so that
  // adding n of them costs n log n, not n squared.
  RegKey& AddSubKey(std::wstring_view name, Place place);
  RegKey& AddSubKey(std::string name, Place place);
  bool RemoveSubKey(std::wstring_view name);
  bool RemoveSubKey(std::string_view name);

  const RegValue* FindValue(std::wstring_view name) const;
  RegValue* FindValue(std::wstring_view name);
  // Replaces the data of an existing value (whose name keeps its case) or
  // adds the value at the end.
  void SetValue(std::wstring_view name, RegValue value);
  void SetValue(std::string name, RegValue value);
  bool RemoveValue(std::wstring_view name);

  void SetStamp(uint64_t seconds) { stamp_ = seconds; }
  // Keeps a "#" line, replacing the one with the same tag (the text up to
  // and including "=", or the whole line).
  void SetOption(std::string_view line);
  // Marks the key changed at `now` (seconds since 1970): the stamp and the
  // "#time=" line follow.
  void Touch(int64_t now);
  // Sets each value in turn, as SetValue does, with room made for all at once.
  void SetValues(std::vector<Value>&& values);

 private:
  // The lookup of a key with many subkeys, and the subkeys added in Wine's
  // order that have not taken their place yet; the lookup of a key with many
  // values (reg_hive.cpp).
  struct ManySubKeys;
  struct ValueIndex;

  // Puts the subkeys added in Wine's order, if any, in their places.
  void placeAdded() const;
  // Makes valueIndex_ anew from the values.
  void indexValues();
  // The position of the value; values_.size() when there is none.
  size_t valueAt(std::string_view name) const;
  // Sets the "#" lines, one allocation of their exact size.
  void setOptions(std::string_view before, std::string_view line, std::string_view after);

  std::string name_;
  uint64_t stamp_ = 0;
  std::string options_;
  mutable std::vector<std::unique_ptr<RegKey>> subKeys_;  // in order once placeAdded has run
  std::vector<Value> values_;
  // Made only for many subkeys or values (reg_hive.cpp).
  std::unique_ptr<ManySubKeys> many_;
  std::unique_ptr<ValueIndex> valueIndex_;
};

class RegHive {
 public:
  // A hive without keys. `relativeTo` is the base as the file writes it
  // (R"(\\Machine)"); a new hive is a 32-bit one ("#arch=win32").
  explicit RegHive(std::string_view relativeTo);

  // nullopt when the text is not a Wine registry file. Lines that cannot be
  // read are skipped, as are the values that follow an unreadable key line
  // or a key deeper than kMaxKeyDepth (with a notice). Comment and option
  // lines are kept exactly.
  static std::optional<RegHive> Parse(std::string_view text);
  // The file as Wine's server writes it, made in `buffer`'s room (a caller
  // that writes the hive often hands back the last text, so that the text is
  // made in memory already in use): one buffer, grown only when the text
  // needs more.
  std::string Serialize(std::string buffer = {}) const;
  // The room the text of a hive read from `textSize` bytes is first made in
  // (a sixteenth more, for what was added since): a buffer that holds it
  // takes the text without growing.
  static size_t TextRoom(size_t textSize) { return textSize + textSize / 16; }

  // True when the file says "#arch=win64".
  bool IsWin64() const;

  const RegKey& root() const { return root_; }
  RegKey* Find(std::wstring_view path);
  const RegKey* Find(std::wstring_view path) const;
  // Creates the missing keys of the path (each new key and its parent marked
  // changed at `now`) and returns the last. The empty path is the root.
  RegKey& Create(std::wstring_view path, int64_t now);
  // Removes the key with everything under it; false for a missing key or the root.
  bool Remove(std::wstring_view path, int64_t now);

 private:
  RegHive() = default;

  std::vector<std::string> comments_;  // ";" lines before the first key
  std::vector<std::string> options_;   // "#" lines before the first key
  RegKey root_{""};
  // The length of the text it was read from: the room its text is first
  // given when it is written.
  size_t textSize_ = 0;
};

}  // namespace plat
