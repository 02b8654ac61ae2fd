#include "platform/url_cache.h"

#include <libmsiecf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/files.h"
#include "platform/text.h"

namespace plat {
namespace {

constexpr std::string_view kInternetExplorerSignature = "Client UrlCache MMF Ver 5.2";
constexpr std::string_view kWineSignature = "WINE URLCache Ver 0.2012001";

// The store's bytes with Wine's signature taken as Internet Explorer's, whose
// layout it shares; nullopt for anything else.
std::optional<std::string> asInternetExplorerStore(std::string bytes) {
  if (bytes.compare(0, kWineSignature.size(), kWineSignature) == 0)
    bytes.replace(0, kInternetExplorerSignature.size(), kInternetExplorerSignature);
  if (bytes.compare(0, kInternetExplorerSignature.size(), kInternetExplorerSignature) != 0) return std::nullopt;
  return bytes;
}

// An anonymous in-memory file holding the bytes; -1 when it cannot be made.
int memoryFile(const std::string& bytes) {
  const int fd = memfd_create("index.dat", MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return fd;
}

struct FileCloser {
  void operator()(libmsiecf_file_t* file) const {
    libmsiecf_file_close(file, nullptr);
    libmsiecf_file_free(&file, nullptr);
  }
};
struct ItemFree {
  void operator()(libmsiecf_item_t* item) const { libmsiecf_item_free(&item, nullptr); }
};
using File = std::unique_ptr<libmsiecf_file_t, FileCloser>;
using Item = std::unique_ptr<libmsiecf_item_t, ItemFree>;

// Reads a UTF-8 string of the item through the library's size and value pair.
template <typename SizeFn, typename ValueFn>
std::wstring itemText(libmsiecf_item_t* item, SizeFn size, ValueFn value) {
  size_t length = 0;
  if (size(item, &length, nullptr) != 1 || length == 0) return {};
  std::string text(length, '\0');
  if (value(item, reinterpret_cast<uint8_t*>(text.data()), length, nullptr) != 1) return {};
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  return fromUtf8(text);
}

std::wstring cacheDirectory(libmsiecf_file_t* file, uint8_t index) {
  int count = 0;
  if (libmsiecf_file_get_number_of_cache_directories(file, &count, nullptr) != 1 || index >= count) return {};
  char name[16] = {};
  if (libmsiecf_file_get_cache_directory_name(file, index, name, sizeof name, nullptr) != 1) return {};
  return fromUtf8(std::string(name, strnlen(name, sizeof name)));
}

std::optional<UrlCacheEntry> urlEntry(libmsiecf_file_t* file, libmsiecf_item_t* item, std::wstring_view folder) {
  uint8_t type = 0;
  if (libmsiecf_item_get_type(item, &type, nullptr) != 1 || type != LIBMSIECF_ITEM_TYPE_URL) return std::nullopt;
  UrlCacheEntry entry;
  entry.url = itemText(item, libmsiecf_url_get_utf8_location_size, libmsiecf_url_get_utf8_location);
  uint8_t urlType = 0;
  entry.isCookie = libmsiecf_url_get_type(item, &urlType, nullptr) == 1 && urlType == LIBMSIECF_URL_ITEM_TYPE_COOKIE;
  const std::wstring name = itemText(item, libmsiecf_url_get_utf8_filename_size, libmsiecf_url_get_utf8_filename);
  uint8_t directory = 0xFF;
  libmsiecf_url_get_cache_directory_index(item, &directory, nullptr);
  if (!name.empty() && name.find_first_of(L"\\/") == std::wstring::npos && name != L".." && name != L".") {
    const std::wstring sub = cacheDirectory(file, directory);
    entry.localFile = JoinPath(sub.empty() ? std::wstring(folder) : JoinPath(folder, sub), name);
  }
  return entry;
}

// The entries of a store's bytes; nullopt when libmsiecf does not read them.
std::optional<std::vector<UrlCacheEntry>> parseStore(const std::string& bytes, std::wstring_view folder) {
  auto store = asInternetExplorerStore(bytes);
  if (!store) return std::nullopt;
  const int fd = memoryFile(*store);
  if (fd < 0) return std::nullopt;
  libmsiecf_file_t* raw = nullptr;
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  const bool opened = libmsiecf_file_initialize(&raw, nullptr) == 1 &&
                      libmsiecf_file_open(raw, name.c_str(), LIBMSIECF_OPEN_READ, nullptr) == 1;
  ::close(fd);
  if (!opened) {
    if (raw) libmsiecf_file_free(&raw, nullptr);
    return std::nullopt;
  }
  File file(raw);
  int count = 0;
  if (libmsiecf_file_get_number_of_items(file.get(), &count, nullptr) != 1) return std::nullopt;
  std::vector<UrlCacheEntry> entries;
  for (int i = 0; i < count; ++i) {
    libmsiecf_item_t* rawItem = nullptr;
    if (libmsiecf_file_get_item_by_index(file.get(), i, &rawItem, nullptr) != 1) continue;
    Item item(rawItem);
    if (auto entry = urlEntry(file.get(), item.get(), folder)) entries.push_back(std::move(*entry));
  }
  return entries;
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

std::optional<std::vector<UrlCacheEntry>> ReadUrlCacheStore(std::wstring_view indexPath) {
  const auto bytes = ReadWholeFile(indexPath, kUrlCacheStoreLimit);
  return bytes ? parseStore(*bytes, folderOf(indexPath)) : std::nullopt;
}

std::optional<std::vector<std::wstring>> RemoveUrlCacheEntries(std::wstring_view indexPath,
                                                               const std::vector<std::wstring>& urls) {
  if (!IsInsideRoot(indexPath)) return std::nullopt;
  auto bytes = ReadWholeFile(indexPath, kUrlCacheStoreLimit);
  const auto before = bytes ? parseStore(*bytes, folderOf(indexPath)) : std::nullopt;
  if (!before) return std::nullopt;
  std::vector<std::string> wanted;
  for (const std::wstring& url : urls) wanted.push_back(toUtf8(url));
  const auto removed = removeRecords(*bytes, wanted);
  if (!removed) return std::nullopt;
  std::vector<std::wstring> gone;
  if (removed->empty()) return gone;
  // Never leave a store that no longer reads: the result is read back first.
  const auto after = parseStore(*bytes, folderOf(indexPath));
  if (!after || after->size() + removed->size() != before->size() || !WriteFileAtomic(indexPath, *bytes))
    return std::nullopt;
  for (const std::string& location : *removed) gone.push_back(fromUtf8(location));
  for (const UrlCacheEntry& entry : *before)
    if (!entry.localFile.empty() && std::find(gone.begin(), gone.end(), entry.url) != gone.end() &&
        FileExists(entry.localFile))
      DeleteFileAt(entry.localFile);
  return gone;
}

}  // namespace plat
