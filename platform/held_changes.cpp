#include "platform/held_changes.h"

#include <sstream>

#include "platform/text.h"

namespace plat {
namespace {

constexpr char kKinds[] = "KSDX";  // CreateKey, SetValue, DeleteValue, DeleteKey

// What makes two changes the same for Add: the value set or deleted, or the
// key made. Empty for a key's deletion, which is never dropped.
std::wstring identity(const HeldChange& c) {
  switch (c.kind) {
    case HeldChange::Kind::SetValue:
    case HeldChange::Kind::DeleteValue:
      return L"V" + foldCase(c.key) + L'\0' + foldCase(c.name);
    case HeldChange::Kind::CreateKey:
      return L"K" + foldCase(c.key);
    case HeldChange::Kind::DeleteKey:
      break;
  }
  return {};
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "x";  // never empty, so a line splits into its fields
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::optional<std::string> unhex(const std::string& text) {
  if (text.empty() || text[0] != 'x' || text.size() % 2 == 0) return std::nullopt;
  std::string out;
  for (size_t i = 1; i < text.size(); i += 2) {
    const auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high << 4 | low);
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
      if (key && key->FindValue(change.name) && *key->FindValue(change.name) == change.value) return false;
      RegKey& target = hive.Create(change.key, now);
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

std::string HeldChanges::Serialize() const {
  std::string out;
  for (const HeldChange& c : changes_) {
    out += kKinds[static_cast<int>(c.kind)];
    out += ' ' + hex(toUtf8(c.key)) + ' ' + hex(toUtf8(c.name)) + ' ' + std::to_string(c.value.type) + ' ' +
           hex(c.value.data) + '\n';
  }
  return out;
}

std::optional<HeldChanges> HeldChanges::Parse(std::string_view text) {
  HeldChanges held;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string kind, key, name, data;
    uint32_t type = 0;
    if (!(fields >> kind >> key >> name >> type >> data) || kind.size() != 1) return std::nullopt;
    const char* at = std::char_traits<char>::find(kKinds, 4, kind[0]);
    auto keyText = unhex(key), nameText = unhex(name), bytes = unhex(data);
    if (!at || !keyText || !nameText || !bytes) return std::nullopt;
    held.Add(HeldChange{static_cast<HeldChange::Kind>(at - kKinds), fromUtf8(*keyText), fromUtf8(*nameText),
                        RegValue{type, *bytes}});
  }
  return held;
}

}  // namespace plat
