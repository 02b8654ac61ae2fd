// Internet Explorer's (and Wine's wininet's) cache stores as the Internet
// items see them: the index.dat files of the cache, cookie and history
// folders (the shell folders 32, 33 and 34), read through the platform
// layer. A store that cannot be read gives nothing; one that is damaged
// (the layer's reader does not finish it in time, or fails on it) is also
// never written, and leaves a line in the cleaner's log. Each read stops
// early when its cancel request answers true.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tydra {

// The stores' index files below their shell folders.
std::wstring ContentCacheStore(const std::wstring& cacheFolder);    // <folder>\Content.IE5\index.dat
std::wstring CookieCacheStore(const std::wstring& cookiesFolder);   // <folder>\index.dat
std::wstring HistoryCacheStore(const std::wstring& historyFolder);  // <folder>\History.IE5\index.dat

// A cookie entry of the cache: its cookie file and its source URL.
struct CookieCacheEntry {
  std::wstring localFile;
  std::wstring url;
};

// The cookie entries of the cookie store that have a cookie file, for the
// cookie items 9, 24, 58 and 62 (nothing for any other item); entries of a
// kept site ("Cookie:user@site/path") are left out.
std::vector<CookieCacheEntry> CollectCookieCacheEntries(int itemId, const std::wstring& cookiesFolder,
                                                        const std::vector<std::wstring>& keepList,
                                                        const std::function<bool()>& cancelled = {});

// The history stores below the history folder: History.IE5\index.dat and
// the day and week stores beside it (History.IE5\MSHist*\index.dat).
std::vector<std::wstring> HistoryStores(const std::wstring& historyFolder);

// Removes from the store the entries whose cached file is one of `files`
// (compared without regard to case); the number removed. A store that is
// missing or does not read cleanly is left alone (0).
int RemoveStoreEntries(const std::wstring& indexPath, const std::vector<std::wstring>& files,
                       const std::function<bool()>& cancelled = {});

// The site of a cookie entry's URL "Cookie:user@site/path".
std::wstring CookieEntrySite(const std::wstring& url);

}  // namespace tydra
