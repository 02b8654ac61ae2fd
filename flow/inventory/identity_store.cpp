/*
 * Packs the identities of files into one byte string with a check sum, unpacks it again and finds
 * single entries in it by path. Make writes the fields in the order in which Read takes them, so a
 * change to one needs the same change to the other and a new kVersion. Read returns views into the
 * bytes it was given, and so Lookup holds those bytes as long as its entries and its index.
 */
#include "inventory/identity_store.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "inventory/fast_hash.h"
#include "platform/text.h"

namespace identity_store {
namespace {

constexpr char kMagic[4] = {'Q', 'I', 'D', 'S'};
constexpr size_t kMd5TextSize = 32;
// A path longer than this is no Windows path of ours.
constexpr uint32_t kMaxPathBytes = 32768;

template <class T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  // The lowest byte goes first whatever the machine's own order: a 32-bit 0x01020304 becomes 04 03
  // 02 01.
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<char>(static_cast<uint64_t>(value) >> (8 * i));
  out.append(bytes, sizeof(T));
}

void putIdentity(std::string& out, const plat::FileIdentity& id) {
  put(out, id.device);
  put(out, id.inode);
  put(out, id.size);
  put(out, id.modifyTimeNs);
  put(out, id.changeTimeNs);
}

// Reads fields from the front of the bytes; every read fails once one has.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  // A failed read gives zero and takes no bytes, so a caller may read several fields and test ok()
  // or AtEnd() afterwards.
  template <class T>
  T Get() {
    T value{};
    if (!Has(sizeof(T))) return value;
    uint64_t bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) bits |= uint64_t{static_cast<unsigned char>(rest_[i])} << (8 * i);
    rest_.remove_prefix(sizeof(T));
    return static_cast<T>(bits);
  }
  std::string_view Take(size_t length) {
    if (!Has(length)) return {};
    const std::string_view taken = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return taken;
  }
  plat::FileIdentity Identity() {
    plat::FileIdentity id;
    id.device = Get<uint64_t>();
    id.inode = Get<uint64_t>();
    id.size = Get<uint64_t>();
    id.modifyTimeNs = Get<int64_t>();
    id.changeTimeNs = Get<int64_t>();
    return id;
  }
  bool ok() const { return ok_; }
  bool AtEnd() const { return ok_ && rest_.empty(); }

 private:
  bool Has(size_t length) {
    ok_ = ok_ && rest_.size() >= length;
    return ok_;
  }
  std::string_view rest_;
  bool ok_ = true;
};

std::string checkSumBytes(std::string_view bytes) {
  std::string out;
  put(out, FastHash(bytes));
  return out;
}

}  // namespace

std::wstring PathFor(std::wstring_view listPath) { return std::wstring(listPath) + L".ids"; }

std::string Make(const plat::FileIdentity& listFile,
                 const std::vector<std::pair<std::wstring, KnownIdentity>>& entries) {
  std::string out(kMagic, sizeof kMagic);
  put(out, kVersion);
  putIdentity(out, listFile);
  put(out, static_cast<uint32_t>(entries.size()));
  for (const auto& [path, known] : entries) {
    const std::string utf8 = plat::toUtf8(path);
    put(out, static_cast<uint32_t>(utf8.size()));
    out += utf8;
    std::string md5 = known.md5;
    // Read takes exactly 32 bytes here, so a shorter text is filled up with zero bytes, which Read
    // cuts off again.
    md5.resize(kMd5TextSize, '\0');
    out += md5;
    putIdentity(out, known.identity);
  }
  out += checkSumBytes(out);
  return out;
}

std::optional<std::vector<StoredIdentity>> Read(std::string_view bytes, const plat::FileIdentity& listFile) {
  // Without this test the subtraction below could wrap around; the Reader notices any later
  // shortage.
  if (bytes.size() < sizeof kMagic + kCheckSumSize) return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - kCheckSumSize);
  if (checkSumBytes(body) != bytes.substr(body.size())) return std::nullopt;
  Reader in(body);
  if (in.Take(sizeof kMagic) != std::string_view(kMagic, sizeof kMagic) || in.Get<uint32_t>() != kVersion ||
      !(in.Identity() == listFile))
    return std::nullopt;
  const uint32_t count = in.Get<uint32_t>();
  std::vector<StoredIdentity> stored;
  // An entry with an empty path takes 4 + 32 + 40 = 76 bytes, so a body of 760 bytes reserves room
  // for at most 10 entries, whatever the count claims.
  constexpr size_t kSmallestEntry = 4 + kMd5TextSize + 5 * 8;
  stored.reserve(std::min<size_t>(count, body.size() / kSmallestEntry));
  for (uint32_t i = 0; i < count && in.ok(); ++i) {
    const uint32_t length = in.Get<uint32_t>();
    if (length > kMaxPathBytes) return std::nullopt;
    StoredIdentity entry;
    entry.path = in.Take(length);
    const std::string_view md5 = in.Take(kMd5TextSize);
    entry.md5 = md5.substr(0, md5.find('\0'));
    entry.identity = in.Identity();
    stored.push_back(entry);
  }
  // Refuses bytes left over after the last entry as well as a store that ran out within one; the
  // half-read entry is dropped with the rest.
  if (!in.AtEnd()) return std::nullopt;
  return stored;
}

// The string lies behind a pointer because entries_ and index_ hold views into it: moving a Lookup
// then leaves the characters where they are, which moving a short std::string would not.
Lookup::Lookup(std::string bytes, const plat::FileIdentity& listFile)
    : bytes_(std::make_unique<const std::string>(std::move(bytes))) {
  auto read = Read(*bytes_, listFile);
  if (!read) return;
  accepted_ = true;
  entries_ = std::move(*read);
}

void Lookup::MakeIndex() const {
  index_.Reserve(entries_.size());
  for (uint32_t i = 0; i < entries_.size(); ++i) index_.Add(entries_[i].path, i);
}

const StoredIdentity* Lookup::Find(std::wstring_view path) const {
  if (entries_.empty()) return nullptr;
  utf8_.clear();
  plat::appendUtf8(utf8_, path);
  // Files mostly come in the order the store was written in.
  if (next_ < entries_.size() && entries_[next_].path == utf8_) return &entries_[next_++];
  if (index_.size() == 0) MakeIndex();
  const uint32_t* found = index_.Find(utf8_);
  // A path without an entry leaves next_ as it was, so one new file does not put the files after
  // it out of step.
  if (!found) return nullptr;
  next_ = *found + 1;
  return &entries_[*found];
}

std::vector<std::wstring> Lookup::FoldersOfMoreThan(size_t moreThan) const {
  std::vector<std::string_view> order;
  std::unordered_map<std::string_view, size_t> counts;
  // The entries come in the list's order, a folder's files one after the
  // other: a folder is counted by its name only where a run of it starts.
  std::string_view last;
  size_t* lastCount = nullptr;
  for (const StoredIdentity& entry : entries_) {
    const size_t slash = entry.path.rfind('\\');
    if (slash == std::string_view::npos) continue;
    const std::string_view folder = entry.path.substr(0, slash);
    if (!lastCount || folder != last) {
      last = folder;
      // The pointer stays good while folders are added, since an unordered_map does not move its
      // elements when it grows.
      lastCount = &counts[folder];
    }
    // The count passes this value once, so a folder in several runs is still listed once; with
    // moreThan 2 it is listed at its third file.
    if (++*lastCount == moreThan + 1) order.push_back(folder);
  }
  std::vector<std::wstring> folders;
  folders.reserve(order.size());
  for (const std::string_view folder : order) folders.push_back(plat::fromUtf8(folder));
  return folders;
}

}  // namespace identity_store
