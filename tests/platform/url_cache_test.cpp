// The Internet cache stores: entries read with libmsiecf from Internet
// Explorer's and Wine's stores alike, their cached files as Windows paths,
// and nothing from a store that is damaged or missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

namespace {

std::string readHost(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

IndexDat threeEntryStore(bool wine) {
  IndexDat store;
  store.wine = wine;
  store.directories = {"AB12CD34"};
  store.entries = {{"http://example.com/a.htm", "a[1].htm", 0, false},
                   {"Cookie:user@example.com/", "user@example[1].txt", 0xFF, true},
                   {"http://example.com/b.htm", "b[1].htm", 0, false}};
  return store;
}

}  // namespace

// Removal frees the entry and deletes its cached file; the other entries
// still read with their files, whatever the signature, and a URL the store
// does not hold changes nothing.
TEST(UrlCache, RemovesChosenEntriesAndTheirFiles) {
  const std::wstring folder = std::wstring(kCache).substr(0, std::wstring(kCache).rfind(L'\\'));
  for (bool wine : {false, true}) {
    SCOPED_TRACE(wine ? "Wine" : "Internet Explorer");
    testing_support::TempRoot root;
    const std::string original = testing_support::BuildIndexDat(threeEntryStore(wine));
    root.WriteFile(kCache, original);
    root.WriteFile(folder + L"\\AB12CD34\\a[1].htm", "a");
    root.WriteFile(folder + L"\\AB12CD34\\b[1].htm", "b");
    root.WriteFile(folder + L"\\user@example[1].txt", "cookie");

    const auto none = plat::RemoveUrlCacheEntries(kCache, {L"http://elsewhere.org/"});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(readHost(root.Host(kCache)), original);

    const auto removed = plat::RemoveUrlCacheEntries(kCache, {L"http://example.com/a.htm", L"Cookie:user@example.com/"});
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, (std::vector<std::wstring>{L"http://example.com/a.htm", L"Cookie:user@example.com/"}));
    const auto entries = plat::ReadUrlCacheStore(kCache);
    ASSERT_TRUE(entries);
    EXPECT_EQ(describe(*entries),
              (std::vector<std::string>{"http://example.com/b.htm|" + plat::toUtf8(folder) + "\\AB12CD34\\b[1].htm"}));
    EXPECT_FALSE(std::filesystem::exists(root.Host(folder + L"\\AB12CD34\\a[1].htm")));
    EXPECT_FALSE(std::filesystem::exists(root.Host(folder + L"\\user@example[1].txt")));
    EXPECT_TRUE(std::filesystem::exists(root.Host(folder + L"\\AB12CD34\\b[1].htm")));
    const std::string after = readHost(root.Host(kCache));
    EXPECT_EQ(after.compare(0, 27, original, 0, 27), 0) << "signature kept";
    EXPECT_EQ(after.size(), original.size());
    EXPECT_EQ(after.find("example.com/a.htm"), std::string::npos) << "the removed record is cleared";

    // The last entry goes too: an empty store still reads.
    ASSERT_TRUE(plat::RemoveUrlCacheEntries(kCache, {L"http://example.com/b.htm"}));
    const auto empty = plat::ReadUrlCacheStore(kCache);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
  }
}

// A store that does not read cleanly, or whose hash table chain leads
// outside its blocks, is refused and left byte for byte as it was, its files kept.
TEST(UrlCache, ADamagedStoreIsRefusedUnchanged) {
  const std::wstring folder = std::wstring(kCache).substr(0, std::wstring(kCache).rfind(L'\\'));
  std::string badChain = testing_support::BuildIndexDat(threeEntryStore(false));
  badChain[0x4000 + 8] = 0x40;  // next hash table at 0x40: inside the header
  for (const std::string& damaged : {std::string("Client UrlCache MMF Ver 5.2") + std::string(100, '\0'),
                                     std::string("not a store at all"), badChain}) {
    testing_support::TempRoot root;
    root.WriteFile(kCache, damaged);
    root.WriteFile(folder + L"\\AB12CD34\\a[1].htm", "a");
    EXPECT_FALSE(plat::RemoveUrlCacheEntries(kCache, {L"http://example.com/a.htm"}));
    EXPECT_EQ(readHost(root.Host(kCache)), damaged);
    EXPECT_TRUE(std::filesystem::exists(root.Host(folder + L"\\AB12CD34\\a[1].htm")));
  }
}
