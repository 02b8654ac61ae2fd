#include "cleaner/url_cache_stores.h"

#include <algorithm>

#include "cleaner/cookie_stores.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/url_cache.h"

namespace tydra {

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
                                                        const std::vector<std::wstring>& keepList) {
  if (itemId != 9 && itemId != 24 && itemId != 58 && itemId != 62) return {};
  if (cookiesFolder.empty()) return {};
  const auto entries = plat::ReadUrlCacheStore(CookieCacheStore(cookiesFolder));
  std::vector<CookieCacheEntry> cookies;
  if (!entries) return cookies;
  for (const plat::UrlCacheEntry& entry : *entries) {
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

int RemoveStoreEntries(const std::wstring& indexPath, const std::vector<std::wstring>& files) {
  const auto entries = plat::ReadUrlCacheStore(indexPath);
  if (!entries) return 0;
  std::vector<std::wstring> urls;
  for (const plat::UrlCacheEntry& entry : *entries) {
    const bool named = !entry.localFile.empty() && std::any_of(files.begin(), files.end(), [&](const std::wstring& f) {
      return plat::equalsNoCase(f, entry.localFile);
    });
    if (named) urls.push_back(entry.url);
  }
  if (urls.empty()) return 0;
  const auto removed = plat::RemoveUrlCacheEntries(indexPath, urls);
  return removed ? static_cast<int>(removed->size()) : 0;
}

}  // namespace tydra
