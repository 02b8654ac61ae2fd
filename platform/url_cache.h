// The Internet cache and history of the machine: the "index.dat" stores that
// Internet Explorer (signature "Client UrlCache MMF Ver 5.2") and Wine's
// wininet ("WINE URLCache Ver 0.2012001", the same layout) keep beside the
// cached files, read with libmsiecf. The store is read from a snapshot in
// memory, so a browser writing it meanwhile changes nothing of what is read,
// and nothing is created on the disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct UrlCacheEntry {
  std::wstring url;        // its location: "http://...", "Cookie:user@host/path", "Visited: user@http://..."
  std::wstring localFile;  // the Windows path of its cached file; empty when it has none
  bool isCookie = false;   // a cookie entry (COOKIE_CACHE_ENTRY)
};

// The bound of a store that is read.
inline constexpr size_t kUrlCacheStoreLimit = size_t{256} << 20;

// The entries of the store at the Windows path (its index.dat); nullopt when
// it is missing, no regular file, too large or not a store libmsiecf reads.
std::optional<std::vector<UrlCacheEntry>> ReadUrlCacheStore(std::wstring_view indexPath);

// Removes the entries of the given URLs from the store at the Windows path:
// their hash slots and blocks are freed (the blocks cleared), every other
// byte is kept, the store is written back atomically once it reads again,
// and then each removed entry's cached file is deleted. Returns the URLs
// removed (empty when none matched: the store is left as it was); nullopt,
// with nothing changed, for a store outside the machine root or one that
// does not read cleanly.
std::optional<std::vector<std::wstring>> RemoveUrlCacheEntries(std::wstring_view indexPath,
                                                               const std::vector<std::wstring>& urls);

}  // namespace plat
