#include "platform/held_changes.h"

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

// The data as "hex(<type>):<byte>,<byte>,...".
std::wstring hexData(const RegValue& value) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring out = L"hex(";
  for (int shift = 28; shift >= 0; shift -= 4)
    if ((value.type >> shift) != 0 || shift == 0) out += kDigits[(value.type >> shift) & 15];
  out += L"):";
  for (size_t i = 0; i < value.data.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value.data[i]);
    if (i != 0) out += L',';
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

}  // namespace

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
    if (c.key.find_first_of(L"\r\n") != std::wstring::npos) return std::nullopt;
    const bool deletesKey = c.kind == HeldChange::Kind::DeleteKey;
    text += std::wstring(deletesKey ? L"\r\n[-" : L"\r\n[") + std::wstring(root) + L'\\' + c.key + L"]\r\n";
    if (c.kind == HeldChange::Kind::SetValue) text += quotedName(c.name) + L'=' + hexData(c.value) + L"\r\n";
    if (c.kind == HeldChange::Kind::DeleteValue) text += quotedName(c.name) + L"=-\r\n";
  }
  return toUtf16le(text);
}

}  // namespace plat
