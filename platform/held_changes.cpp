#include "platform/held_changes.h"

#include <algorithm>

#include "platform/reg_hive_text.h"
#include "platform/text.h"

namespace plat {
namespace {

// Whether Add takes the later change for the earlier one: both set or
// delete the same value, or both make the same key (names compared without
// regard to case). A key's deletion is never dropped.
bool isValueChange(const HeldChange& c) {
  return c.kind == HeldChange::Kind::SetValue || c.kind == HeldChange::Kind::DeleteValue;
}

bool sameThing(const HeldChange& a, const HeldChange& b) {
  if (isValueChange(a) != isValueChange(b) || !equalsNoCase(a.key, b.key)) return false;
  return !isValueChange(a) || equalsNoCase(a.name, b.name);
}

// A hash of what sameThing compares; none for a key's deletion.
std::optional<size_t> thingHash(const HeldChange& c) {
  if (c.kind == HeldChange::Kind::DeleteKey) return std::nullopt;
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  const auto mix = [&hash](wchar_t ch) { hash = (hash ^ static_cast<uint64_t>(foldCase(ch))) * 1099511628211ULL; };
  mix(isValueChange(c) ? L'V' : L'K');
  for (const wchar_t ch : c.key) mix(ch);
  if (!isValueChange(c)) return static_cast<size_t>(hash);
  mix(L'\0');
  for (const wchar_t ch : c.name) mix(ch);
  return static_cast<size_t>(hash);
}

// A value's name between double quotes, as the registry editor reads it
// back; "@" for the default value.
std::wstring quotedName(std::wstring_view name) {
  if (name.empty()) return L"@";
  std::wstring out = L"\"";
  for (wchar_t c : name) {
    if (c == L'\\' || c == L'"') out += L'\\';
    if (c == L'\n' || c == L'\r') {
      out += c == L'\n' ? L"\\n" : L"\\r";
      continue;
    }
    out += c;
  }
  return out + L'"';
}

// The data as "hex(<type>):<byte>,<byte>,..." ("hex:" for REG_BINARY), on
// one line.
std::wstring hexData(const RegValue& value) {
  std::string hex(hive_text::HexRoom(value.data.size()), '\0');
  hex.resize(static_cast<size_t>(hive_text::WriteHex(hex.data(), value.type, value.data, 0, false) - hex.data()));
  return std::wstring(hex.begin(), hex.end());
}

bool isStringType(uint32_t type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Whether the data ends with a null in whole UTF-16 units.
bool endsWithNull(std::string_view data) {
  return data.size() >= 2 && data.size() % 2 == 0 && data[data.size() - 2] == '\0' && data.back() == '\0';
}

// Whether one key is the other or lies under it (names compared without
// regard to case).
bool sameBranch(std::wstring_view a, std::wstring_view b) {
  if (a.size() > b.size()) std::swap(a, b);
  return equalsNoCase(a, b.substr(0, a.size())) && (a.size() == b.size() || b[a.size()] == L'\\');
}

bool isKeyChange(const HeldChange& c) {
  return c.kind == HeldChange::Kind::CreateKey || c.kind == HeldChange::Kind::DeleteKey;
}

// Whether the later change must be made after the earlier one to give the
// same tree: both change the same value, or one makes or deletes a key on
// the other's branch.
bool mustFollow(const HeldChange& later, const HeldChange& earlier) {
  if (isKeyChange(later) || isKeyChange(earlier)) return sameBranch(later.key, earlier.key);
  return equalsNoCase(later.key, earlier.key) && equalsNoCase(later.name, earlier.name);
}

}  // namespace

const wchar_t* WhyImportCannotCarry(const HeldChange& change) {
  if (change.key.find_first_of(std::wstring_view(L"\r\n\0", 3)) != std::wstring::npos)
    return L"its key's name holds a line break or a null";
  if (change.name.find(L'\0') != std::wstring::npos) return L"its name holds a null";
  if (change.kind == HeldChange::Kind::SetValue && isStringType(change.value.type) && !endsWithNull(change.value.data))
    return L"its string data does not end with a null";
  return nullptr;
}

bool ApplyChange(const HeldChange& change, RegHive& hive, int64_t now) {
  RegKey* key = hive.Find(change.key);
  switch (change.kind) {
    case HeldChange::Kind::CreateKey:
      if (key) return false;
      hive.Create(change.key, now);
      return true;
    case HeldChange::Kind::SetValue: {
      const RegValue* old = key ? key->FindValue(change.name) : nullptr;
      if (old && *old == change.value) return false;
      RegKey& target = key ? *key : hive.Create(change.key, now);
      target.SetValue(change.name, change.value);
      target.Touch(now);
      return true;
    }
    case HeldChange::Kind::DeleteValue:
      if (!key || !key->RemoveValue(change.name)) return false;
      key->Touch(now);
      return true;
    case HeldChange::Kind::DeleteKey:
      return hive.Remove(change.key, now);
  }
  return false;
}

void HeldChanges::Add(HeldChange change) {
  if (const auto hash = thingHash(change)) {
    const auto [from, to] = index_.equal_range(*hash);
    for (auto it = from; it != to; ++it) {
      Entry& earlier = changes_[it->second];
      if (!sameThing(earlier.change, change)) continue;
      earlier = Entry{{}, true};
      index_.erase(it);
      ++dropped_;
      break;
    }
    index_.emplace(*hash, changes_.size());
  }
  changes_.push_back({std::move(change), false});
  if (dropped_ > changes_.size() / 2) compact();
}

void HeldChanges::compact() {
  std::vector<Entry> kept;
  kept.reserve(changes_.size() - dropped_);
  index_.clear();
  for (Entry& entry : changes_) {
    if (entry.dropped) continue;
    if (const auto hash = thingHash(entry.change)) index_.emplace(*hash, kept.size());
    kept.push_back(std::move(entry));
  }
  changes_ = std::move(kept);
  dropped_ = 0;
}

void HeldChanges::Add(const HeldChanges& more) {
  for (const Entry& entry : more.changes_)
    if (!entry.dropped) Add(entry.change);
}

void HeldChanges::Clear() {
  changes_.clear();
  index_.clear();
  dropped_ = 0;
}

const HeldChange* HeldChanges::First() const {
  for (const Entry& entry : changes_)
    if (!entry.dropped) return &entry.change;
  return nullptr;
}

const HeldChange* HeldChanges::Last() const {
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it)
    if (!it->dropped) return &it->change;
  return nullptr;
}

HeldChanges HeldChanges::TakeFirst(size_t count) {
  HeldChanges first, rest;
  for (const Entry& entry : changes_) {
    if (entry.dropped) continue;
    (first.size() < count ? first : rest).Add(entry.change);
  }
  *this = std::move(rest);
  return first;
}

HeldChanges HeldChanges::TakeUncarried(const HeldChanges& keptBefore) {
  HeldChanges taken, kept;
  std::vector<const HeldChange*> before;  // the changes kept back so far
  for (const Entry& entry : keptBefore.changes_)
    if (!entry.dropped) before.push_back(&entry.change);
  std::vector<HeldChange> takenHere;  // their own copies, as `taken` may move them
  takenHere.reserve(changes_.size());
  for (const Entry& entry : changes_) {
    if (entry.dropped) continue;
    const HeldChange& c = entry.change;
    const auto after = [&c](const HeldChange* earlier) { return mustFollow(c, *earlier); };
    if (WhyImportCannotCarry(c) || std::any_of(before.begin(), before.end(), after)) {
      taken.Add(c);
      takenHere.push_back(c);
      before.push_back(&takenHere.back());
    } else {
      kept.Add(c);
    }
  }
  if (!taken.empty()) *this = std::move(kept);
  return taken;
}

bool HeldChanges::ApplyTo(RegHive& hive, int64_t now) const {
  bool changed = false;
  for (const Entry& entry : changes_)
    if (!entry.dropped) changed = ApplyChange(entry.change, hive, now) || changed;
  return changed;
}

std::optional<std::string> HeldChanges::RegFileText(std::wstring_view root) const {
  std::wstring text = L"\uFEFFWindows Registry Editor Version 5.00\r\n";
  for (const Entry& entry : changes_) {
    if (entry.dropped) continue;
    const HeldChange& c = entry.change;
    if (WhyImportCannotCarry(c)) return std::nullopt;
    const bool deletesKey = c.kind == HeldChange::Kind::DeleteKey;
    text += std::wstring(deletesKey ? L"\r\n[-" : L"\r\n[") + std::wstring(root) + L'\\' + c.key + L"]\r\n";
    if (c.kind == HeldChange::Kind::SetValue) text += quotedName(c.name) + L'=' + hexData(c.value) + L"\r\n";
    if (c.kind == HeldChange::Kind::DeleteValue) text += quotedName(c.name) + L"=-\r\n";
  }
  return toUtf16le(text);
}

}  // namespace plat
