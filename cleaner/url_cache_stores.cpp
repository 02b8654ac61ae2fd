#include "cleaner/url_cache_stores.h"

#include <algorithm>

#include "cleaner/cleaner_log.h"
#include "cleaner/cookie_stores.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/url_cache.h"

namespace tydra {
namespace {

// A store that gave nothing for a reason other than its absence or a cancel
// leaves a line in the log; false when it gave nothing.
bool noteOutcome(const std::wstring& indexPath, plat::UrlCacheStatus status, const std::wstring& detail) {
  if (status == plat::UrlCacheStatus::kDone) return true;
  if (status == plat::UrlCacheStatus::kDamaged)
    WriteLog(L"Internet store " + indexPath + L" skipped as damaged: " + detail);
  else if (status == plat::UrlCacheStatus::kRefused)
    WriteLog(L"Internet store " + indexPath + L" left as it was: " + detail);
  return false;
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
  std::vector<std::wstring> stores{HistoryCacheStore(historyFolder)};
  for (const plat::DirEntry& entry : plat::ListDirectory(folder))
    if (entry.isDirectory && !entry.isLink && plat::foldCase(entry.name).rfind(L"mshist", 0) == 0)
      stores.push_back(folder + L"\\" + entry.name + L"\\index.dat");
  return stores;
}

int RemoveStoreEntries(const std::wstring& indexPath, const std::vector<std::wstring>& files,
                       const std::function<bool()>& cancelled) {
  const plat::UrlCacheRead read = plat::TryReadUrlCacheStore(indexPath, cancelled);
  if (!noteOutcome(indexPath, read.status, read.detail)) return 0;
  std::vector<std::wstring> urls;
  for (const plat::UrlCacheEntry& entry : read.entries) {
    const bool named = !entry.localFile.empty() && std::any_of(files.begin(), files.end(), [&](const std::wstring& f) {
      return plat::equalsNoCase(f, entry.localFile);
    });
    if (named) urls.push_back(entry.url);
  }
  if (urls.empty()) return 0;
  const plat::UrlCacheRemoval removal = plat::TryRemoveUrlCacheEntries(indexPath, urls, cancelled);
  return noteOutcome(indexPath, removal.status, removal.detail) ? static_cast<int>(removal.removed.size()) : 0;
}

}  // namespace tydra
