#include "platform/url_cache.h"

#include <libmsiecf.h>
#include <sys/mman.h>
#include <unistd.h>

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

}  // namespace

std::optional<std::vector<UrlCacheEntry>> ReadUrlCacheStore(std::wstring_view indexPath) {
  auto bytes = ReadWholeFile(indexPath, kUrlCacheStoreLimit);
  auto store = bytes ? asInternetExplorerStore(std::move(*bytes)) : std::nullopt;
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
  const size_t slash = indexPath.find_last_of(L"\\/");
  const std::wstring_view folder = indexPath.substr(0, slash == std::wstring_view::npos ? 0 : slash);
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

}  // namespace plat
