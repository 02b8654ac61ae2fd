// The Internet cache stores: entries read with libmsiecf from Internet
// Explorer's and Wine's stores alike, their cached files as Windows paths,
// and nothing from a store that is damaged or missing.
#include <gtest/gtest.h>

#include "platform/url_cache.h"
#include "platform/text.h"
#include "support/index_dat.h"
#include "support/temp_root.h"

using testing_support::IndexDat;

namespace {

const wchar_t kCache[] = L"C:\\users\\Public\\AppData\\Local\\Microsoft\\Windows\\INetCache\\Content.IE5\\index.dat";

std::vector<std::string> describe(const std::vector<plat::UrlCacheEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(plat::toUtf8(e.url) + "|" + plat::toUtf8(e.localFile) + (e.isCookie ? "|cookie" : ""));
  return out;
}

}  // namespace

TEST(UrlCache, ReadsTheEntriesOfBothSignatures) {
  testing_support::TempRoot root;
  IndexDat store;
  store.directories = {"AB12CD34", "EF56GH78"};
  store.entries = {{"http://example.com/page.htm", "page[1].htm", 1, false},
                   {"Cookie:user@example.com/", "user@example[1].txt", 0xFF, true},
                   {"http://example.com/nofile", "", 0xFF, false}};
  for (bool wine : {false, true}) {
    SCOPED_TRACE(wine ? "Wine" : "Internet Explorer");
    store.wine = wine;
    root.WriteFile(kCache, testing_support::BuildIndexDat(store));
    const auto entries = plat::ReadUrlCacheStore(kCache);
    ASSERT_TRUE(entries);
    const std::string folder = plat::toUtf8(std::wstring(kCache).substr(0, std::wstring(kCache).rfind(L'\\')));
    EXPECT_EQ(describe(*entries),
              (std::vector<std::string>{"http://example.com/page.htm|" + folder + "\\EF56GH78\\page[1].htm",
                                        "Cookie:user@example.com/|" + folder + "\\user@example[1].txt|cookie",
                                        "http://example.com/nofile|"}));
  }
}

TEST(UrlCache, ADamagedOrMissingStoreReadsAsNothing) {
  testing_support::TempRoot root;
  EXPECT_FALSE(plat::ReadUrlCacheStore(kCache));
  root.WriteFile(kCache, "Client UrlCache MMF Ver 5.2" + std::string(100, '\0'));
  EXPECT_FALSE(plat::ReadUrlCacheStore(kCache));
  root.WriteFile(kCache, "not a store at all");
  EXPECT_FALSE(plat::ReadUrlCacheStore(kCache));
}
