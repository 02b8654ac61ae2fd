// Internet Explorer's (and Wine's wininet's) cache stores as the Internet
// items see them: the index.dat files of the cache, cookie and history
// folders (the shell folders 32, 33 and 34), read through the platform
// layer. A store that cannot be read gives nothing and is never written; a
// store that is there but gives nothing (its reader is not installed, cannot
// start, fails on it or does not finish it in time; the reader rejects it;
// an edit is refused) leaves a line in the cleaner's log with its path and
// why. Each read stops
// early when its cancel request answers true.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/url_cache.h"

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

// The entries of the store; none when it is missing or cannot be read.
std::vector<plat::UrlCacheEntry> ReadStoreEntries(const std::wstring& indexPath,
                                                  const std::function<bool()>& cancelled = {});

// Removes the entries of the URLs from the store; the URLs removed.
std::vector<std::wstring> RemoveStoreUrls(const std::wstring& indexPath, const std::vector<std::wstring>& urls,
                                          const std::function<bool()>& cancelled = {});

// What taking the entries of a clean's files out of a store came to.
struct StoreEntriesTaken {
  // The files may go: the store holds no entry of them any more (their
  // entries are out, it never held them, it is missing, or its reader read
  // and rejected it, so no one reads it). False when the store is there but
  // was not read (no reader, one that could not start, failed or ran out of
  // time) or could not be edited: its files stay, so no entry outlives its
  // file, and the log says why.
  bool filesMayGo = false;
  // The files (folded to lower case) whose entries were taken out; the
  // edit deleted those files too.
  std::set<std::wstring> gone;
};

// Takes out of the store, in one edit, the entries whose cached file is one
// of `files` (compared without regard to case), before the files go.
StoreEntriesTaken TakeOutStoreEntries(const std::wstring& indexPath, const std::vector<std::wstring>& files,
                                      const std::function<bool()>& cancelled = {});

// The site of a cookie entry's URL "Cookie:user@site/path".
std::wstring CookieEntrySite(const std::wstring& url);

}  // namespace tydra
