#include "platform/url_cache.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/files.h"
#include "platform/path_component.h"
#include "platform/text.h"
#include "platform/url_cache_records.h"
#include "platform/utility_process.h"

namespace plat {
namespace {

namespace records = url_cache_records;

constexpr std::string_view kInternetExplorerSignature = "Client UrlCache MMF Ver 5.2";
constexpr std::string_view kWineSignature = "WINE URLCache Ver 0.2012001";
constexpr char kReaderProgram[] = "url_cache_reader";

std::mutex readerNameLock;
std::string readerName = kReaderProgram;

std::string currentReaderName() {
  std::lock_guard guard(readerNameLock);
  return readerName;
}

std::atomic<std::chrono::milliseconds::rep> readTime{kUrlCacheReadTime.count()};

// The store's bytes with Wine's signature taken as Internet Explorer's, whose
// layout it shares; nullopt for anything else.
std::optional<std::string> asInternetExplorerStore(std::string bytes) {
  if (bytes.compare(0, kWineSignature.size(), kWineSignature) == 0)
    bytes.replace(0, kInternetExplorerSignature.size(), kInternetExplorerSignature);
  if (bytes.compare(0, kInternetExplorerSignature.size(), kInternetExplorerSignature) != 0) return std::nullopt;
  return bytes;
}

// The reader's bounds for a store of `size` bytes: its time grows by a second
// for each 16 MiB, its memory and its answer with the store.
HelperLimits readerLimits(size_t size) {
  HelperLimits limits;
  limits.time = std::chrono::milliseconds(readTime.load()) + std::chrono::seconds(size >> 24);
  limits.memoryBytes = (size_t{128} << 20) + 4 * size;
  limits.outputBytes = (size_t{1} << 20) + 4 * size;
  return limits;
}

UrlCacheRead damaged(std::wstring detail) { return {UrlCacheStatus::kDamaged, {}, std::move(detail)}; }
UrlCacheRead unread(std::wstring detail) { return {UrlCacheStatus::kUnread, {}, std::move(detail)}; }

// The exit code of a program the loader could not start (a library it needs
// is missing), as the shell reports a command it could not run.
constexpr int kCouldNotStart = 127;

// The entry of a record, its cached file a Windows path in `folder` (or the
// record's cache directory there); a file or directory name that is no plain
// name gives no file.
UrlCacheEntry entryOf(const records::Entry& record, const std::vector<std::string>& directories,
                      std::wstring_view folder) {
  UrlCacheEntry entry;
  entry.url = fromUtf8(record.location);
  entry.isCookie = record.cookie;
  const std::wstring name = fromUtf8(record.fileName);
  if (!IsOneComponent(name)) return entry;
  const std::wstring sub = record.directory < directories.size() ? fromUtf8(directories[record.directory]) : L"";
  if (!sub.empty() && !IsOneComponent(sub)) return entry;
  entry.localFile = JoinPath(sub.empty() ? std::wstring(folder) : JoinPath(folder, sub), name);
  return entry;
}

// The entries of a store's bytes, read by the reader in its own process.
UrlCacheRead parseStore(const std::string& bytes, std::wstring_view folder, const std::function<bool()>& cancelled) {
  const auto store = asInternetExplorerStore(bytes);
  if (!store) return damaged(L"it is not an Internet cache store");
  const HelperResult run = RunHelper(currentReaderName(), *store, readerLimits(store->size()), cancelled);
  if (run.outcome == HelperOutcome::kCancelled) return {UrlCacheStatus::kCancelled, {}, {}};
  if (run.outcome == HelperOutcome::kNotInstalled) return {UrlCacheStatus::kNoReader, {}, run.detail};
  if (run.outcome != HelperOutcome::kFinished) return unread(L"its reader failed: " + run.detail);
  if (run.exitCode == records::kReaderNotAStore) return damaged(L"libmsiecf does not read it");
  if (run.exitCode == kCouldNotStart) return unread(L"its reader could not start (a library it needs is missing?)");
  if (run.exitCode != 0) return unread(L"its reader ended with code " + std::to_wstring(run.exitCode));
  const auto read = records::Reader(run.output).Read();
  if (!read) return unread(L"its reader gave no whole answer");
  UrlCacheRead result;
  result.status = UrlCacheStatus::kDone;
  for (const records::Entry& record : read->entries) result.entries.push_back(entryOf(record, read->directories, folder));
  return result;
}

std::wstring_view folderOf(std::wstring_view indexPath) {
  const size_t slash = indexPath.find_last_of(L"\\/");
  return indexPath.substr(0, slash == std::wstring_view::npos ? 0 : slash);
}

// The store's layout: a header, an allocation bitmap of its 128-byte blocks,
// and from the first block on a chain of hash tables whose 8-byte slots hold
// a hash and the offset of a record ("URL ", "LEAK", "REDR").
constexpr size_t kBlockSize = 128;
constexpr size_t kBitmapAt = 0x250;
constexpr size_t kFirstBlockAt = 0x4000;
constexpr uint32_t kFreeSlot = 3;

uint32_t get32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}
void put32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The location text of the URL record at `at`; empty when it is none or
// does not lie whole within the store.
std::string recordLocation(const std::string& bytes, size_t at) {
  if (at < kFirstBlockAt || at + 0x40 > bytes.size() || bytes.compare(at, 4, "URL ") != 0) return {};
  const size_t blocks = get32(bytes, at + 4);
  const size_t locationAt = get32(bytes, at + 0x34);
  if (blocks == 0 || blocks * kBlockSize > bytes.size() - at || locationAt >= blocks * kBlockSize) return {};
  const size_t end = bytes.find('\0', at + locationAt);
  if (end == std::string::npos || end > at + blocks * kBlockSize) return {};
  return bytes.substr(at + locationAt, end - at - locationAt);
}

// Frees the record at `at`: its blocks are cleared, marked free in the
// bitmap and taken off the count of allocated blocks. False when its blocks
// lie outside the bitmap.
bool freeRecord(std::string& bytes, size_t at) {
  const size_t blocks = get32(bytes, at + 4);
  const size_t first = (at - kFirstBlockAt) / kBlockSize;
  if ((at - kFirstBlockAt) % kBlockSize != 0 || first + blocks > get32(bytes, 0x24) ||
      kBitmapAt + (first + blocks + 7) / 8 > kFirstBlockAt)
    return false;
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at),
            bytes.begin() + static_cast<std::ptrdiff_t>(at + blocks * kBlockSize), '\0');
  for (size_t b = first; b < first + blocks; ++b) bytes[kBitmapAt + b / 8] &= static_cast<char>(~(1 << (b % 8)));
  const uint32_t allocated = get32(bytes, 0x28);
  put32(bytes, 0x28, allocated >= blocks ? static_cast<uint32_t>(allocated - blocks) : 0);
  return true;
}

// Frees the slots and records of the URL entries whose location is one of
// `urls` (UTF-8); the locations removed, or nullopt when the hash tables
// are not sound.
std::optional<std::vector<std::string>> removeRecords(std::string& bytes, const std::vector<std::string>& urls) {
  if (bytes.size() < kFirstBlockAt) return std::nullopt;
  std::vector<std::string> removed;
  size_t table = get32(bytes, 0x20);
  for (int tables = 0; table != 0; ++tables) {
    if (tables > 1024 || table < kFirstBlockAt || table + 16 > bytes.size() || bytes.compare(table, 4, "HASH") != 0)
      return std::nullopt;
    const size_t end = table + size_t{get32(bytes, table + 4)} * kBlockSize;
    if (end > bytes.size() || end < table + 16) return std::nullopt;
    for (size_t slot = table + 16; slot + 8 <= end; slot += 8) {
      const uint32_t record = get32(bytes, slot + 4);
      if (get32(bytes, slot) == kFreeSlot || record == kFreeSlot) continue;
      const std::string location = recordLocation(bytes, record);
      if (location.empty() || std::find(urls.begin(), urls.end(), location) == urls.end()) continue;
      if (!freeRecord(bytes, record)) return std::nullopt;
      put32(bytes, slot, kFreeSlot);
      put32(bytes, slot + 4, kFreeSlot);
      removed.push_back(location);
    }
    const size_t next = get32(bytes, table + 8);
    table = next == table ? 0 : next;
  }
  return removed;
}

}  // namespace

std::chrono::milliseconds SetUrlCacheReadTime(std::chrono::milliseconds time) {
  return std::chrono::milliseconds(readTime.exchange(time.count()));
}

UrlCacheRead TryReadUrlCacheStore(std::wstring_view indexPath, const std::function<bool()>& cancelled) {
  if (!PathExists(indexPath)) return {};
  const auto bytes = ReadWholeFile(indexPath, kUrlCacheStoreLimit);
  if (!bytes) return unread(L"it is no regular file of at most 256 MiB");
  return parseStore(*bytes, folderOf(indexPath), cancelled);
}

UrlCacheRemoval TryRemoveUrlCacheEntries(std::wstring_view indexPath, const std::vector<std::wstring>& urls,
                                         const std::function<bool()>& cancelled) {
  const auto refused = [](std::wstring detail) { return UrlCacheRemoval{UrlCacheStatus::kRefused, {}, std::move(detail)}; };
  if (!IsInsideRoot(indexPath)) return refused(L"it lies outside the machine root");
  if (!PathExists(indexPath)) return {};
  auto bytes = ReadWholeFile(indexPath, kUrlCacheStoreLimit);
  if (!bytes) return {UrlCacheStatus::kUnread, {}, L"it is no regular file of at most 256 MiB"};
  const UrlCacheRead before = parseStore(*bytes, folderOf(indexPath), cancelled);
  if (before.status != UrlCacheStatus::kDone) return {before.status, {}, before.detail};
  std::vector<std::string> wanted;
  for (const std::wstring& url : urls) wanted.push_back(toUtf8(url));
  const auto removed = removeRecords(*bytes, wanted);
  if (!removed) return refused(L"its hash tables are not sound");
  UrlCacheRemoval result{UrlCacheStatus::kDone, {}, {}};
  if (removed->empty()) return result;
  // Never leave a store that no longer reads: the result is read back first.
  const UrlCacheRead after = parseStore(*bytes, folderOf(indexPath), cancelled);
  if (after.status == UrlCacheStatus::kCancelled) return {UrlCacheStatus::kCancelled, {}, {}};
  if (after.status != UrlCacheStatus::kDone || after.entries.size() + removed->size() != before.entries.size())
    return refused(L"the edited store does not read back" + (after.detail.empty() ? L"" : L": " + after.detail));
  if (!WriteFileAtomic(indexPath, *bytes)) return refused(L"it cannot be written");
  for (const std::string& location : *removed) result.removed.push_back(fromUtf8(location));
  for (const UrlCacheEntry& entry : before.entries)
    if (!entry.localFile.empty() &&
        std::find(result.removed.begin(), result.removed.end(), entry.url) != result.removed.end() &&
        FileExists(entry.localFile))
      DeleteFileAt(entry.localFile);
  return result;
}

std::optional<std::wstring> UrlCacheReaderMissing() {
  const std::string name = currentReaderName();
  if (HelperInstalled(name)) return std::nullopt;
  return L"the store reader " + fromUtf8(name) + L" is not installed beside " + fromUtf8(HelperPath(name).parent_path().string()) +
         L" or the program";
}

std::string SetUrlCacheReaderName(std::string name) {
  std::lock_guard guard(readerNameLock);
  return std::exchange(readerName, std::move(name));
}

}  // namespace plat
