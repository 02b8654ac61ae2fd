// The cookie entries of the Internet cache that the cookie items collect:
// only entries with a cookie file, none of a kept site, only for the cookie
// items, and nothing from a store that does not read.
#include <gtest/gtest.h>

#include "cleaner/cookie_stores.h"
#include "cleaner/url_cache_stores.h"
#include "support/cleaner_root.h"
#include "support/index_dat.h"

using testing_support::CleanerRoot;

namespace {
const wchar_t kCookies[] = L"C:\\users\\Public\\AppData\\Local\\Microsoft\\Windows\\INetCookies";
}

TEST(UrlCacheStores, CookieEntriesWithAFileOfSitesNotKept) {
  CleanerRoot root;
  testing_support::IndexDat store;
  store.wine = true;
  store.entries = {{"Cookie:user@example.com/", "user@example.com[1].txt", 0xFF, true},
                   {"Cookie:user@google.com/", "user@google[1].txt", 0xFF, true},
                   {"Cookie:user@www.bing.com/path", "user@bing[1].txt", 0xFF, true},
                   {"Cookie:user@nofile.org/", "", 0xFF, true},
                   {"http://example.com/", "page[1].htm", 0xFF, false}};
  const auto keep = tydra::DefaultCookieKeepList();
  EXPECT_TRUE(tydra::CollectCookieCacheEntries(9, kCookies, keep).empty());  // no store yet
  root.AddFile(tydra::CookieCacheStore(kCookies), testing_support::BuildIndexDat(store));
  for (int id : {9, 24, 58, 62}) {
    const auto entries = tydra::CollectCookieCacheEntries(id, kCookies, keep);
    ASSERT_EQ(entries.size(), 1u) << id;
    EXPECT_EQ(entries[0].localFile, std::wstring(kCookies) + L"\\user@example.com[1].txt");
    EXPECT_EQ(entries[0].url, L"Cookie:user@example.com/");
  }
  for (int id : {22, 60, 7}) EXPECT_TRUE(tydra::CollectCookieCacheEntries(id, kCookies, keep).empty()) << id;
  EXPECT_TRUE(tydra::CollectCookieCacheEntries(9, L"", keep).empty());
  EXPECT_EQ(tydra::CookieEntrySite(L"Cookie:user@www.bing.com/path"), L"www.bing.com");
  EXPECT_EQ(tydra::ContentCacheStore(L"C:\\c"), L"C:\\c\\Content.IE5\\index.dat");
  EXPECT_EQ(tydra::HistoryCacheStore(L"C:\\h"), L"C:\\h\\History.IE5\\index.dat");
}
