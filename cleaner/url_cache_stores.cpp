/*
 * Finds the index.dat stores below the shell folders, lists their entries and removes chosen ones
 * through the platform layer. Each read or edit returns a status that goes through noteOutcome,
 * which logs failures and tells the caller whether there is a result to use. The plain readers and
 * RemoveStoreUrls answer a failure with an empty list. TakeOutStoreEntries must be called before
 * the cached files are deleted, since its answer decides whether they may be.
 */
#include "cleaner/url_cache_stores.h"

#include <algorithm>
#include <utility>

#include "cleaner/cleaner_log.h"
#include "cleaner/cookie_stores.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/url_cache.h"

namespace tydra {
namespace {

// A store that gave nothing for a reason other than its absence or a cancel
// leaves a line in the log with why; false when it gave nothing.
bool noteOutcome(const std::wstring& indexPath, plat::UrlCacheStatus status, const std::wstring& detail) {
  switch (status) {
    case plat::UrlCacheStatus::kDone: return true;
    case plat::UrlCacheStatus::kDamaged: WriteLog(L"Internet store " + indexPath + L" skipped as damaged: " + detail); break;
    case plat::UrlCacheStatus::kRefused: WriteLog(L"Internet store " + indexPath + L" left as it was: " + detail); break;
    case plat::UrlCacheStatus::kUnread:
    case plat::UrlCacheStatus::kNoReader: WriteLog(L"Internet store " + indexPath + L" not read: " + detail); break;
    case plat::UrlCacheStatus::kMissing:
    case plat::UrlCacheStatus::kCancelled: break;
  }
  return false;
}

// A store that is there and could not be read or edited keeps the files it
// may hold entries of; the log says so, unless the clean was cancelled.
StoreEntriesTaken keepFiles(const std::wstring& indexPath, plat::UrlCacheStatus status) {
  if (status != plat::UrlCacheStatus::kCancelled)
    WriteLog(L"Internet store " + indexPath + L": the files of its entries are kept");
  // The default value has filesMayGo false and gone empty, which is what tells the caller to keep
  // every file.
  return {};
}

}  // namespace

std::wstring ContentCacheStore(const std::wstring& cacheFolder) { return cacheFolder + L"\\Content.IE5\\index.dat"; }
std::wstring CookieCacheStore(const std::wstring& cookiesFolder) { return cookiesFolder + L"\\index.dat"; }
std::wstring HistoryCacheStore(const std::wstring& historyFolder) {
  return historyFolder + L"\\History.IE5\\index.dat";
}

std::wstring CookieEntrySite(const std::wstring& url) {
  const size_t at = url.find(L'@');
  if (at == std::wstring::npos) return {};
  const size_t slash = url.find(L'/', at);
  return url.substr(at + 1, slash == std::wstring::npos ? std::wstring::npos : slash - at - 1);
}

std::vector<CookieCacheEntry> CollectCookieCacheEntries(int itemId, const std::wstring& cookiesFolder,
                                                        const std::vector<std::wstring>& keepList,
                                                        const std::function<bool()>& cancelled) {
  if (itemId != 9 && itemId != 24 && itemId != 58 && itemId != 62) return {};
  // An empty folder would turn into the path "\index.dat" at the root of the current drive.
  if (cookiesFolder.empty()) return {};
  const std::wstring indexPath = CookieCacheStore(cookiesFolder);
  const plat::UrlCacheRead read = plat::TryReadUrlCacheStore(indexPath, cancelled);
  std::vector<CookieCacheEntry> cookies;
  if (!noteOutcome(indexPath, read.status, read.detail)) return cookies;
  for (const plat::UrlCacheEntry& entry : read.entries) {
    if (!entry.isCookie || entry.localFile.empty() || IsSiteKept(keepList, CookieEntrySite(entry.url))) continue;
    cookies.push_back({entry.localFile, entry.url});
  }
  return cookies;
}

std::vector<std::wstring> HistoryStores(const std::wstring& historyFolder) {
  const std::wstring folder = historyFolder + L"\\History.IE5";
  // The main store is listed without checking that it exists; reading a missing one gives no
  // entries and no log line.
  std::vector<std::wstring> stores{HistoryCacheStore(historyFolder)};
  // Searching backwards from position 0 tests the prefix only, and folding the name lets
  // "MSHist01" match. Links are passed over, so no store is reached through a linked folder.
  for (const plat::DirEntry& entry : plat::ListDirectory(folder))
    if (entry.isDirectory && !entry.isLink && plat::foldCase(entry.name).rfind(L"mshist", 0) == 0)
      stores.push_back(folder + L"\\" + entry.name + L"\\index.dat");
  return stores;
}

std::vector<plat::UrlCacheEntry> ReadStoreEntries(const std::wstring& indexPath,
                                                  const std::function<bool()>& cancelled) {
  plat::UrlCacheRead read = plat::TryReadUrlCacheStore(indexPath, cancelled);
  if (!noteOutcome(indexPath, read.status, read.detail)) return {};
  // A member of a local is not moved by a plain return, so the move is spelled out to avoid
  // copying the list.
  return std::move(read.entries);
}

std::vector<std::wstring> RemoveStoreUrls(const std::wstring& indexPath, const std::vector<std::wstring>& urls,
                                          const std::function<bool()>& cancelled) {
  plat::UrlCacheRemoval removal = plat::TryRemoveUrlCacheEntries(indexPath, urls, cancelled);
  if (!noteOutcome(indexPath, removal.status, removal.detail)) return {};
  // This is the list the edit reported, not the list asked for. An empty answer can also mean a
  // failed edit.
  return std::move(removal.removed);
}

StoreEntriesTaken TakeOutStoreEntries(const std::wstring& indexPath, const std::vector<std::wstring>& files,
                                      const std::function<bool()>& cancelled) {
  const plat::UrlCacheRead read = plat::TryReadUrlCacheStore(indexPath, cancelled);
  StoreEntriesTaken taken;
  if (read.status == plat::UrlCacheStatus::kMissing || read.status == plat::UrlCacheStatus::kDamaged) {
    // Called for its log line alone: a damaged store is noted, a missing one is not. Here gone
    // stays empty, so no file counts as already deleted.
    noteOutcome(indexPath, read.status, read.detail);
    taken.filesMayGo = true;
    return taken;
  }
  // This leaves the stores that are there but were not read, and a cancelled read; the files stay
  // in both cases.
  if (!noteOutcome(indexPath, read.status, read.detail)) return keepFiles(indexPath, read.status);
  std::set<std::wstring> wanted;
  for (const std::wstring& file : files) wanted.insert(plat::foldCase(file));
  std::vector<std::wstring> urls;
  for (const plat::UrlCacheEntry& entry : read.entries)
    if (!entry.localFile.empty() && wanted.count(plat::foldCase(entry.localFile))) urls.push_back(entry.url);
  // With no matching entry the store is not opened for an edit at all.
  if (urls.empty()) {
    taken.filesMayGo = true;
    return taken;
  }
  const plat::UrlCacheRemoval removal = plat::TryRemoveUrlCacheEntries(indexPath, urls, cancelled);
  // Any failed edit keeps all the files, even if the store has turned out missing or damaged since
  // the read.
  if (!noteOutcome(indexPath, removal.status, removal.detail)) return keepFiles(indexPath, removal.status);
  const std::set<std::wstring> removed(removal.removed.begin(), removal.removed.end());
  // The edit reports URLs, so the entries read before it are needed to find their files. If the
  // entry for "C:\T\A.gif" has a removed URL, gone receives "c:\t\a.gif"; callers must fold a path
  // the same way before looking it up.
  for (const plat::UrlCacheEntry& entry : read.entries)
    if (!entry.localFile.empty() && removed.count(entry.url)) taken.gone.insert(plat::foldCase(entry.localFile));
  taken.filesMayGo = true;
  return taken;
}

}  // namespace tydra
