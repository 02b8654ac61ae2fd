// The Internet cache and history of the machine: the "index.dat" stores that
// Internet Explorer (signature "Client UrlCache MMF Ver 5.2") and Wine's
// wininet ("WINE URLCache Ver 0.2012001", the same layout) keep beside the
// cached files, read with libmsiecf. The store is read from a snapshot in
// memory, so a browser writing it meanwhile changes nothing of what is read,
// and nothing is created on the disk.
//
// libmsiecf loops for ever on some damaged stores and asks for gigabytes on
// others, so it never runs in this process: each read hands the snapshot to
// the store reader (url_cache_reader/, a helper beside this layer) under a
// time limit, an address-space limit and a bound on its answer
// (utility_process.h), and checks the answer before it believes it. Only a
// store the reader read and rejected is damaged; one it did not read (it
// could not start, failed, was killed or did not finish in time) is unread:
// nothing is known of it, so it gives nothing, is never written, and a
// clean keeps the files it may hold entries of.
//
// Threads: any thread may read or edit stores; each call blocks its thread
// for at most the read time limit per read (an edit reads twice), less when
// its cancel request answers true, which is asked every few milliseconds.
#pragma once

#include <chrono>
#include <functional>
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

// What a read or an edit of a store came to.
enum class UrlCacheStatus {
  kDone,       // read (an edit: written back when it removed anything)
  kMissing,    // no store at the path
  kNoReader,   // the store reader is not installed: nothing is known of the
               // store, and nothing of it is written
  kDamaged,    // not a store: no store's signature, or its reader read it
               // and rejected it; nothing of it is used or written
  kUnread,     // there, but not read: no regular file of at most the bound,
               // or its reader could not start, failed, was killed or ran
               // out of time; nothing of it is known, used or written
  kCancelled,  // the caller's cancel request came first; nothing written
  kRefused,    // an edit outside the machine root, or whose result could not
               // be written or would not read back; the store is as it was
};

struct UrlCacheRead {
  UrlCacheStatus status = UrlCacheStatus::kMissing;
  std::vector<UrlCacheEntry> entries;  // kDone only
  std::wstring detail;                 // kDamaged, kUnread, kRefused, kNoReader: why, for a log line
};

struct UrlCacheRemoval {
  UrlCacheStatus status = UrlCacheStatus::kMissing;
  std::vector<std::wstring> removed;  // kDone only: the URLs removed
  std::wstring detail;                // kDamaged, kUnread, kRefused, kNoReader: why, for a log line
};

// The time each read of a store may take: a few seconds, and a second more
// for each 16 MiB of the store. Tests shorten it; the value set is returned
// to the one before.
inline constexpr std::chrono::milliseconds kUrlCacheReadTime{5000};
std::chrono::milliseconds SetUrlCacheReadTime(std::chrono::milliseconds time);

// The entries of the store at the Windows path.
UrlCacheRead TryReadUrlCacheStore(std::wstring_view indexPath, const std::function<bool()>& cancelled = {});

// Removes the entries of the given URLs from the store at the Windows path:
// their hash slots and blocks are freed (the blocks cleared), every other
// byte is kept, the store is written back atomically once the edited bytes
// read again with exactly those entries fewer, and then each removed entry's
// cached file is deleted. No URL that matches leaves the store as it was
// (kDone, nothing removed). Refused for a store outside the machine root or
// whose hash tables are not sound.
UrlCacheRemoval TryRemoveUrlCacheEntries(std::wstring_view indexPath, const std::vector<std::wstring>& urls,
                                         const std::function<bool()>& cancelled = {});

// Why no store can be read here (the reader is not installed beside this
// module or the program), or nullopt when the reader is there.
std::optional<std::wstring> UrlCacheReaderMissing();

// The program name the reader is looked for under; tests name one that is
// not there. The name set before is returned.
std::string SetUrlCacheReaderName(std::string name);

}  // namespace plat
