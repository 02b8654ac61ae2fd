#include "platform/held_changes.h"

#include "platform/text.h"

namespace plat {
namespace {

// What makes two changes the same for Add: the value set or deleted, or the
// key made. Empty for a key's deletion, which is never dropped.
std::wstring identity(const HeldChange& c) {
  if (c.kind == HeldChange::Kind::DeleteKey) return {};
  const bool ofValue = c.kind != HeldChange::Kind::CreateKey;
  std::wstring id;
  id.reserve(1 + c.key.size() + (ofValue ? 1 + c.name.size() : 0));
  id += ofValue ? L'V' : L'K';
  for (const wchar_t ch : c.key) id += foldCase(ch);
  if (!ofValue) return id;
  id += L'\0';
  for (const wchar_t ch : c.name) id += foldCase(ch);
  return id;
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
  std::wstring id = identity(change);
  if (!id.empty()) {
    if (const auto found = index_.find(id); found != index_.end()) {
      const size_t pos = found->second;
      changes_.erase(changes_.begin() + static_cast<std::ptrdiff_t>(pos));
      index_.erase(found);
      for (auto& entry : index_)
        if (entry.second > pos) --entry.second;
    }
    index_.emplace(std::move(id), changes_.size());
  }
  changes_.push_back(std::move(change));
}

void HeldChanges::Add(const HeldChanges& more) {
  for (const HeldChange& change : more.changes_) Add(change);
}

void HeldChanges::Clear() {
  changes_.clear();
  index_.clear();
}

bool HeldChanges::ApplyTo(RegHive& hive, int64_t now) const {
  bool changed = false;
  for (const HeldChange& change : changes_) changed = ApplyChange(change, hive, now) || changed;
  return changed;
}

std::optional<std::string> HeldChanges::RegFileText(std::wstring_view root) const {
  std::wstring text = L"\uFEFFWindows Registry Editor Version 5.00\r\n";
  for (const HeldChange& c : changes_) {
    if (c.key.find_first_of(L"\r\n") != std::wstring::npos) return std::nullopt;
    const bool deletesKey = c.kind == HeldChange::Kind::DeleteKey;
    text += std::wstring(deletesKey ? L"\r\n[-" : L"\r\n[") + std::wstring(root) + L'\\' + c.key + L"]\r\n";
    if (c.kind == HeldChange::Kind::SetValue) text += quotedName(c.name) + L'=' + hexData(c.value) + L"\r\n";
    if (c.kind == HeldChange::Kind::DeleteValue) text += quotedName(c.name) + L"=-\r\n";
  }
  return toUtf16le(text);
}

}  // namespace plat
