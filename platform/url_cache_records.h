// What the store reader (url_cache_reader/, a program of its own) writes
// for its parent (url_cache.cpp): the facts of one index.dat as libmsiecf
// read them, in a form the parent checks before it believes any of it.
//
//   "QUC1"                                      the format
//   u32 n, then n times: u32 size, bytes        the cache directory names
//   per URL entry: 'U', u8 flags (1: cookie), u8 directory index (0xFF: none),
//                  u32 size, location bytes, u32 size, file name bytes
//   'E'                                         the end: the read finished
//
// Numbers are little-endian. Nothing else follows the end mark. The reader
// exits with kReaderNotAStore when libmsiecf does not read the bytes, with 0
// after the end mark, and with anything else on its own failure.
//
// Header-only, so the reader and the layer share it without sharing objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::url_cache_records {

inline constexpr std::string_view kMagic = "QUC1";
inline constexpr char kEntryMark = 'U';
inline constexpr char kEndMark = 'E';
inline constexpr uint8_t kCookieFlag = 1;
inline constexpr uint8_t kNoDirectory = 0xFF;
inline constexpr int kReaderNotAStore = 3;

struct Entry {
  bool cookie = false;
  uint8_t directory = kNoDirectory;
  std::string location;
  std::string fileName;
};

struct Store {
  std::vector<std::string> directories;
  std::vector<Entry> entries;
};

inline void AppendNumber(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline void AppendText(std::string& out, std::string_view text) {
  AppendNumber(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

inline void AppendEntry(std::string& out, const Entry& entry) {
  out += kEntryMark;
  out += static_cast<char>(entry.cookie ? kCookieFlag : 0);
  out += static_cast<char>(entry.directory);
  AppendText(out, entry.location);
  AppendText(out, entry.fileName);
}

// Reads the records back; nullopt unless they are whole and well formed,
// with the end mark last.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  std::optional<Store> Read() {
    if (rest_.substr(0, kMagic.size()) != kMagic) return std::nullopt;
    rest_.remove_prefix(kMagic.size());
    Store store;
    uint32_t directories = 0;
    if (!Number(directories) || directories > rest_.size() / 4) return std::nullopt;
    for (uint32_t i = 0; i < directories; ++i) {
      std::string name;
      if (!Text(name)) return std::nullopt;
      store.directories.push_back(std::move(name));
    }
    while (!rest_.empty() && rest_.front() == kEntryMark) {
      if (rest_.size() < 3) return std::nullopt;
      Entry entry;
      entry.cookie = (static_cast<uint8_t>(rest_[1]) & kCookieFlag) != 0;
      entry.directory = static_cast<uint8_t>(rest_[2]);
      rest_.remove_prefix(3);
      if (!Text(entry.location) || !Text(entry.fileName)) return std::nullopt;
      store.entries.push_back(std::move(entry));
    }
    if (rest_.size() != 1 || rest_.front() != kEndMark) return std::nullopt;
    return store;
  }

 private:
  bool Number(uint32_t& value) {
    if (rest_.size() < 4) return false;
    value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(rest_[static_cast<size_t>(i)]);
    rest_.remove_prefix(4);
    return true;
  }
  bool Text(std::string& text) {
    uint32_t size = 0;
    if (!Number(size) || size > rest_.size()) return false;
    text.assign(rest_.substr(0, size));
    rest_.remove_prefix(size);
    return true;
  }

  std::string_view rest_;
};

}  // namespace plat::url_cache_records
