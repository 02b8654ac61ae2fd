// A hive's key tree: how names compare and hash as Wine orders them, the
// keys with their subkeys, values and "#" lines, and the hive's lookups and
// changes by path. Reading the text into a tree is in reg_hive_read.cpp,
// writing it out in reg_hive_write.cpp.
#include "platform/reg_hive.h"

#include <algorithm>
#include <utility>

#include "platform/hash_slots.h"
#include "platform/reg_hive_text.h"
#include "platform/text.h"

namespace plat {

using namespace hive_text;

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kTicks1601To1970 = 116444736000000000ULL;

// ---- Names ----

// Wine orders names by their upper case: the folded character, ASCII letters
// in upper case. Folding never gives an upper-case ASCII letter, so two
// names order alike exactly when they are equal without regard to case.
char32_t orderChar(char32_t c) {
  const auto folded = static_cast<char32_t>(foldCase(static_cast<wchar_t>(c)));
  return (folded >= U'a' && folded <= U'z') ? folded - 32 : folded;
}

// The next character of a UTF-8 name, as Wine orders it.
char32_t nextOrderChar(std::string_view name, size_t& pos) {
  const auto byte = static_cast<unsigned char>(name[pos]);
  if (byte >= 0x80) return orderChar(decodeUtf8(name, pos));
  ++pos;
  return (byte >= 'a' && byte <= 'z') ? byte - 32 : byte;
}

// Below, equal to or above zero as `a` sorts before, with or after `b`.
int compareNames(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t x = nextOrderChar(a, i);
    const char32_t y = nextOrderChar(b, j);
    if (x != y) return x < y ? -1 : 1;
  }
  return static_cast<int>(i < a.size()) - static_cast<int>(j < b.size());
}

size_t hashName(std::string_view name) {
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (size_t pos = 0; pos < name.size();) {
    hash ^= nextOrderChar(name, pos);
    hash *= 1099511628211ULL;
  }
  return static_cast<size_t>(hash ^ (hash >> 32));  // the low bits pick a slot
}

// Whether a key is of that name, as Wine compares names.
auto keyNamed(std::string_view name) {
  return [name](const RegKey* key) { return compareNames(key->name(), name) == 0; };
}

// Whether a value, by its position in ValueIndex, is of that name.
auto valueNamed(const std::vector<RegKey::Value>& values, std::string_view name) {
  return [&values, name](size_t at) { return compareNames(values[at - 1].name, name) == 0; };
}

// ---- "#" lines ----

// "#time=" and the ticks in hexadecimal, as "%x%08x" writes their high and
// low halves. Written into `buffer`.
std::string_view timeLine(uint64_t ticks, char (&buffer)[32]) {
  static constexpr char kHex[] = "0123456789abcdef";
  char* p = std::copy(kTimeTag.begin(), kTimeTag.end(), buffer);
  int digits = 16;
  while (digits > 9 && (ticks >> (4 * (digits - 1))) == 0) --digits;
  for (int i = digits - 1; i >= 0; --i) *p++ = kHex[(ticks >> (4 * i)) & 15];
  return {buffer, static_cast<size_t>(p - buffer)};
}

// The tag that identifies a "#" line: up to and including "=", or the whole line.
std::string_view optionTag(std::string_view line) {
  line = trimRight(line);
  const size_t eq = line.find('=');
  return eq == std::string_view::npos ? line : line.substr(0, eq + 1);
}

}  // namespace

std::vector<std::wstring_view> SplitKeyPath(std::wstring_view path) {
  std::vector<std::wstring_view> parts;
  std::wstring_view part;
  for (PathParts next(path); next.Next(part);) parts.push_back(part);
  return parts;
}

// ---- RegKey ----

struct RegKey::ManySubKeys {
  HashSlots<RegKey*> index;  // by hashName
  std::vector<std::unique_ptr<RegKey>> added;
};

// Positions in values_, each one more than its value's (0 marks an empty slot).
struct RegKey::ValueIndex : HashSlots<size_t> {};  // by hashName

RegKey::RegKey(std::string name) : name_(std::move(name)) {}
RegKey::RegKey(RegKey&&) noexcept = default;
RegKey& RegKey::operator=(RegKey&&) noexcept = default;

RegKey::~RegKey() {
  // However deep the tree, no destructor below this one has subkeys left
  // to free: they are taken over here and freed one level at a time.
  std::vector<std::unique_ptr<RegKey>> pending;
  auto takeSubKeys = [&pending](RegKey& key) {
    for (auto& sub : key.subKeys_) pending.push_back(std::move(sub));
    key.subKeys_.clear();
    if (!key.many_) return;
    for (auto& sub : key.many_->added) pending.push_back(std::move(sub));
    key.many_->added.clear();
  };
  takeSubKeys(*this);
  while (!pending.empty()) {
    std::unique_ptr<RegKey> key = std::move(pending.back());
    pending.pop_back();
    takeSubKeys(*key);
  }
}

// Few names are searched in turn; from this many on, a hash of the names
// finds them (most keys have a handful of subkeys and values, and a table
// each would take more memory than the names).
constexpr size_t kIndexFrom = 16;

const std::vector<std::unique_ptr<RegKey>>& RegKey::subKeys() const {
  placeAdded();
  return subKeys_;
}

// A merge: each added subkey goes before the first sibling that sorts after
// it, from where the one before it went.
void RegKey::placeAdded() const {
  if (!many_ || many_->added.empty()) return;
  auto& added = many_->added;
  std::sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return compareNames(a->name_, b->name_) < 0; });
  std::vector<std::unique_ptr<RegKey>> placed;
  placed.reserve(subKeys_.size() + added.size());
  auto next = added.begin();
  for (auto& sibling : subKeys_) {
    for (; next != added.end() && compareNames((*next)->name_, sibling->name_) < 0; ++next) placed.push_back(std::move(*next));
    placed.push_back(std::move(sibling));
  }
  for (; next != added.end(); ++next) placed.push_back(std::move(*next));
  subKeys_ = std::move(placed);
  added.clear();
}

RegKey* RegKey::FindSubKey(std::wstring_view name) const { return FindSubKey(toUtf8(name)); }

RegKey* RegKey::FindSubKey(std::string_view name) const {
  if (many_) {
    return many_->index.Find(hashName(name), keyNamed(name));
  }
  for (const auto& sub : subKeys_)
    if (compareNames(sub->name_, name) == 0) return sub.get();
  return nullptr;
}

RegKey& RegKey::AddSubKey(std::wstring_view name, Place place) { return AddSubKey(toUtf8(name), place); }

RegKey& RegKey::AddSubKey(std::string name, Place place) {
  auto key = std::make_unique<RegKey>(std::move(name));
  RegKey& added = *key;
  if (many_ && place == Place::Sorted) {
    many_->added.push_back(std::move(key));
  } else if (place == Place::Sorted) {  // found by halves: the siblings are in Wine's order
    const auto pos = std::partition_point(subKeys_.begin(), subKeys_.end(), [&added](const auto& sibling) {
      return compareNames(added.name_, sibling->name_) >= 0;
    });
    subKeys_.insert(pos, std::move(key));
  } else {
    placeAdded();  // the added ones come before
    subKeys_.push_back(std::move(key));
  }
  if (many_) {
    many_->index.Insert(hashName(added.name()), &added);
  } else if (subKeys_.size() >= kIndexFrom) {
    many_ = std::make_unique<ManySubKeys>();
    for (const auto& sub : subKeys_) many_->index.Insert(hashName(sub->name()), sub.get());
  }
  return added;
}

bool RegKey::RemoveSubKey(std::wstring_view name) { return RemoveSubKey(toUtf8(name)); }

bool RegKey::RemoveSubKey(std::string_view name) {
  RegKey* key = FindSubKey(name);
  if (!key) return false;
  placeAdded();
  if (many_) many_->index.Erase(hashName(key->name()), key);
  std::erase_if(subKeys_, [key](const auto& sub) { return sub.get() == key; });
  if (subKeys_.size() < kIndexFrom) many_.reset();
  return true;
}

size_t RegKey::valueAt(std::string_view name) const {
  if (valueIndex_) {
    const size_t found = valueIndex_->Find(hashName(name), valueNamed(values_, name));
    return found ? found - 1 : values_.size();
  }
  for (size_t i = 0; i < values_.size(); ++i)
    if (compareNames(values_[i].name, name) == 0) return i;
  return values_.size();
}

void RegKey::indexValues() {
  valueIndex_ = std::make_unique<ValueIndex>();
  for (size_t at = 1; at <= values_.size(); ++at)
    valueIndex_->Insert(hashName(values_[at - 1].name), at);
}

const RegValue* RegKey::FindValue(std::wstring_view name) const {
  const size_t pos = valueAt(toUtf8(name));
  return pos < values_.size() ? &values_[pos].value : nullptr;
}

RegValue* RegKey::FindValue(std::wstring_view name) {
  return const_cast<RegValue*>(std::as_const(*this).FindValue(name));
}

void RegKey::SetValue(std::wstring_view name, RegValue value) { SetValue(toUtf8(name), std::move(value)); }

void RegKey::SetValue(std::string name, RegValue value) {
  if (const size_t pos = valueAt(name); pos < values_.size()) {
    values_[pos].value = std::move(value);
    return;
  }
  values_.push_back({std::move(name), std::move(value)});
  if (valueIndex_)
    valueIndex_->Insert(hashName(values_.back().name), values_.size());
  else if (values_.size() >= kIndexFrom)
    indexValues();
}

bool RegKey::RemoveValue(std::wstring_view name) {
  const std::string key = toUtf8(name);
  const size_t pos = valueAt(key);
  if (pos == values_.size()) return false;
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(pos));
  if (values_.size() < kIndexFrom)
    valueIndex_.reset();
  else
    indexValues();  // the values after it have moved
  return true;
}

void RegKey::setOptions(std::string_view before, std::string_view line, std::string_view after) {
  std::string options(before.size() + line.size() + 1 + after.size(), '\n');
  char* p = std::copy(before.begin(), before.end(), options.data());
  p = std::copy(line.begin(), line.end(), p) + 1;
  std::copy(after.begin(), after.end(), p);
  options_ = std::move(options);
}

void RegKey::SetOption(std::string_view line) {
  const std::string_view options = options_;
  const size_t same = findLine(options, [tag = optionTag(line)](std::string_view kept) { return optionTag(kept) == tag; });
  if (same == std::string_view::npos) return setOptions(options, line, {});
  const size_t end = options.find('\n', same) + 1;
  setOptions(options.substr(0, same), line, options.substr(end));
}

void RegKey::Touch(int64_t now) {
  const uint64_t seconds = now < 0 ? 0 : static_cast<uint64_t>(now);
  char buffer[32];
  const std::string_view line = timeLine(seconds * kTicksPerSecond + kTicks1601To1970, buffer);
  stamp_ = seconds;
  const std::string_view options = options_;
  const size_t kept = findLine(options, [](std::string_view o) { return o.starts_with(kTimeTag); });
  if (kept == std::string_view::npos) return setOptions({}, line, options);  // Wine writes the time first
  const size_t end = options.find('\n', kept) + 1;
  if (options.substr(kept, end - kept - 1) == line) return;  // touched in the same second already
  setOptions(options.substr(0, kept), line, options.substr(end));
}

void RegKey::SetValues(std::vector<Value>&& values) {
  values_.reserve(values_.size() + values.size());
  for (Value& entry : values) SetValue(std::move(entry.name), std::move(entry.value));
}

// ---- RegHive ----

RegHive::RegHive(std::string_view relativeTo)
    : comments_{";; All keys relative to " + std::string(relativeTo)}, options_{"#arch=win32"} {}

bool RegHive::IsWin64() const {
  return std::any_of(options_.begin(), options_.end(),
                     [](const std::string& line) { return trimRight(line) == "#arch=win64"; });
}

const RegKey* RegHive::Find(std::wstring_view path) const {
  const std::string path8 = toUtf8(path);
  const RegKey* key = &root_;
  std::string_view part;
  for (PathParts parts{std::string_view(path8)}; parts.Next(part);) {
    key = key->FindSubKey(part);
    if (!key) return nullptr;
  }
  return key;
}

RegKey* RegHive::Find(std::wstring_view path) {
  return const_cast<RegKey*>(std::as_const(*this).Find(path));
}

RegKey& RegHive::Create(std::wstring_view path, int64_t now) {
  const std::string path8 = toUtf8(path);
  RegKey* key = &root_;
  std::string_view part;
  for (PathParts parts{std::string_view(path8)}; parts.Next(part);) {
    RegKey* sub = key->FindSubKey(part);
    if (!sub) {
      key->Touch(now);
      sub = &key->AddSubKey(std::string(part), RegKey::Place::Sorted);
      sub->Touch(now);
    }
    key = sub;
  }
  return *key;
}

bool RegHive::Remove(std::wstring_view path, int64_t now) {
  const auto parts = SplitKeyPath(path);
  if (parts.empty()) return false;
  RegKey* parent = &root_;
  for (size_t i = 0; parent && i + 1 < parts.size(); ++i) parent = parent->FindSubKey(parts[i]);
  if (!parent || !parent->RemoveSubKey(parts.back())) return false;
  parent->Touch(now);
  return true;
}

}  // namespace plat
