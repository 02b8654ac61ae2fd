#include "platform/held_changes.h"

#include <algorithm>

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
  if (isValueChange(c)) {
    mix(L'\0');
    for (const wchar_t ch : c.name) mix(ch);
  }
  return static_cast<size_t>(hash ^ (hash >> 32));  // the low bits pick the slot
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

// Whether a change of a value was made on what the earlier change of it
// made (nothing else changed the value between them): the later one then
// stands for both, guarded by what the value held before the earlier.
bool followsOn(const HeldChange& later, const HeldChange& earlier) {
  if (!isValueChange(later)) return false;
  if (earlier.kind == HeldChange::Kind::DeleteValue) return !later.before;
  return later.before && *later.before == earlier.value;
}

// Encode's numbers and texts.
void putNumber(std::string& out, uint32_t n) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
}
void putBytes(std::string& out, std::string_view bytes) {
  putNumber(out, static_cast<uint32_t>(bytes.size()));
  out += bytes;
}
void putText(std::string& out, std::wstring_view text) {
  const std::string units = toUtf16le(text);
  putNumber(out, static_cast<uint32_t>(units.size() / 2));
  out += units;
}

// Reads what Encode wrote; each read fails once the bytes are cut.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool Number(uint32_t& n) {
    if (rest_.size() < 4) return false;
    n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    rest_.remove_prefix(4);
    return true;
  }
  bool Bytes(std::string& out, size_t unit = 1) {
    uint32_t count = 0;
    if (!Number(count) || rest_.size() / unit < count) return false;
    out.assign(rest_.substr(0, count * unit));
    rest_.remove_prefix(count * unit);
    return true;
  }
  bool Text(std::wstring& out) {
    std::string units;
    if (!Bytes(units, 2)) return false;
    out = fromUtf16le(units);
    return true;
  }
  bool Value(RegValue& value) { return Number(value.type) && Bytes(value.data); }
  bool Flag(bool& flag) {
    uint32_t n = 0;
    if (!Number(n) || n > 1) return false;
    flag = n == 1;
    return true;
  }
  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

constexpr std::string_view kChangesMark = "QRCH";
constexpr uint32_t kChangesVersion = 1;

}  // namespace

const wchar_t* WhyImportCannotCarry(const HeldChange& change) {
  if (change.refusedByWine) return L"Wine refused it";
  if (change.key.find_first_of(std::wstring_view(L"\r\n\0", 3)) != std::wstring::npos)
    return L"its key's name holds a line break or a null";
  if (change.name.find(L'\0') != std::wstring::npos) return L"its name holds a null";
  if (change.kind == HeldChange::Kind::SetValue && isStringType(change.value.type) && !endsWithNull(change.value.data))
    return L"its string data does not end with a null";
  return nullptr;
}

GuardAnswer CheckGuard(const HeldChange& change, const RegValue* now) {
  const bool sets = change.kind == HeldChange::Kind::SetValue;
  if (sets ? now && *now == change.value : !now) return GuardAnswer::kHeldAlready;
  const bool holdsBefore = change.before ? now && *now == *change.before : !now;
  return !change.guarded || holdsBefore ? GuardAnswer::kMake : GuardAnswer::kLaterStands;
}

bool ApplyChange(const HeldChange& change, RegHive& hive, int64_t now) {
  return ApplyChange(change, hive, hive.Find(change.key), now);
}

bool ApplyChange(const HeldChange& change, RegHive& hive, RegKey* key, int64_t now) {
  switch (change.kind) {
    case HeldChange::Kind::CreateKey:
      if (key) return false;
      hive.Create(change.key, now);
      return true;
    case HeldChange::Kind::DeleteKey:
      return hive.Remove(change.key, now);
    case HeldChange::Kind::SetValue:
    case HeldChange::Kind::DeleteValue:
      break;
  }
  RegValue* old = key ? key->FindValue(change.name) : nullptr;
  if (change.guarded && CheckGuard(change, old) != GuardAnswer::kMake) return false;
  if (change.kind == HeldChange::Kind::DeleteValue) {
    if (!old) return false;
    key->RemoveValue(change.name);
    key->Touch(now);
    return true;
  }
  if (old && *old == change.value) return false;
  RegKey& target = key ? *key : hive.Create(change.key, now);
  if (old)
    *old = change.value;
  else
    target.SetValue(change.name, change.value);
  target.Touch(now);
  return true;
}

void HeldChanges::Add(HeldChange change) {
  if (const auto hash = thingHash(change)) {
    const auto sameAsChange = [&](size_t earlier) { return sameThing(changes_[earlier - 1].change, change); };
    size_t& at = slots_.FindOrTake(*hash, sameAsChange);
    if (at != 0) {
      Entry& earlier = changes_[at - 1];
      if (change.guarded && earlier.change.guarded && followsOn(change, earlier.change))
        change.before = std::move(earlier.change.before);
      earlier = Entry{{}, true};
      ++dropped_;
    }
    at = changes_.size() + 1;
  }
  changes_.push_back({std::move(change), false});
  if (dropped_ > changes_.size() / 2) compact();
}

// The slots keep their number: the things changed are as many as before.
void HeldChanges::compact() {
  std::vector<Entry> kept;
  kept.reserve(changes_.size() - dropped_);
  for (Entry& entry : changes_)
    if (!entry.dropped) kept.push_back(std::move(entry));
  changes_ = std::move(kept);
  dropped_ = 0;
  slots_.Clear();
  for (size_t at = 0; at < changes_.size(); ++at)
    if (const auto hash = thingHash(changes_[at].change)) slots_.Insert(*hash, at + 1);
}

void HeldChanges::Add(const HeldChanges& more) {
  for (const Entry& entry : more.changes_)
    if (!entry.dropped) Add(entry.change);
}

void HeldChanges::Clear() {
  changes_.clear();
  slots_ = {};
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

std::string HeldChanges::Encode(HiveId hive) const {
  std::string out(kChangesMark);
  putNumber(out, kChangesVersion);
  putNumber(out, hive == HiveId::CurrentUser ? 0 : 1);
  putNumber(out, static_cast<uint32_t>(size()));
  ForEach([&out](const HeldChange& c) {
    putNumber(out, static_cast<uint32_t>(c.kind));
    putText(out, c.key);
    putText(out, c.name);
    putNumber(out, c.value.type);
    putBytes(out, c.value.data);
    putNumber(out, c.guarded ? 1 : 0);
    putNumber(out, c.before ? 1 : 0);
    putNumber(out, c.before ? c.before->type : 0);
    putBytes(out, c.before ? c.before->data : std::string());
  });
  return out;
}

std::optional<std::pair<HiveId, HeldChanges>> HeldChanges::Decode(std::string_view bytes) {
  if (bytes.substr(0, kChangesMark.size()) != kChangesMark) return std::nullopt;
  Reader in(bytes.substr(kChangesMark.size()));
  uint32_t version = 0, hive = 0, count = 0;
  if (!in.Number(version) || version != kChangesVersion || !in.Number(hive) || hive > 1 || !in.Number(count))
    return std::nullopt;
  HeldChanges changes;
  for (uint32_t i = 0; i < count; ++i) {
    HeldChange c;
    uint32_t kind = 0;
    bool existed = false;
    RegValue before;
    if (!in.Number(kind) || kind > static_cast<uint32_t>(HeldChange::Kind::DeleteKey) || !in.Text(c.key) ||
        !in.Text(c.name) || !in.Value(c.value) || !in.Flag(c.guarded) || !in.Flag(existed) || !in.Value(before))
      return std::nullopt;
    c.kind = static_cast<HeldChange::Kind>(kind);
    if (existed) c.before = std::move(before);
    changes.Add(std::move(c));
  }
  if (!in.done()) return std::nullopt;
  return std::pair{hive == 0 ? HiveId::CurrentUser : HiveId::LocalMachine, std::move(changes)};
}

}  // namespace plat
