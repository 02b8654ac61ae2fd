// The Internet cache stores: entries read with libmsiecf from Internet
// Explorer's and Wine's stores alike, their cached files as Windows paths,
// and nothing from a store that is damaged or missing, whatever its bytes
// make libmsiecf do: its reader runs in a bounded process of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/text.h"
#include "platform/url_cache.h"
#include "platform/utility_process.h"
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
    const plat::UrlCacheRead read = plat::TryReadUrlCacheStore(kCache);
    ASSERT_EQ(read.status, plat::UrlCacheStatus::kDone) << plat::toUtf8(read.detail);
    const std::string folder = plat::toUtf8(std::wstring(kCache).substr(0, std::wstring(kCache).rfind(L'\\')));
    EXPECT_EQ(describe(read.entries),
              (std::vector<std::string>{"http://example.com/page.htm|" + folder + "\\EF56GH78\\page[1].htm",
                                        "Cookie:user@example.com/|" + folder + "\\user@example[1].txt|cookie",
                                        "http://example.com/nofile|"}));
  }
}

TEST(UrlCache, ADamagedOrMissingStoreReadsAsNothing) {
  testing_support::TempRoot root;
  EXPECT_EQ(plat::TryReadUrlCacheStore(kCache).status, plat::UrlCacheStatus::kMissing);
  root.WriteFile(kCache, "Client UrlCache MMF Ver 5.2" + std::string(100, '\0'));
  EXPECT_EQ(plat::TryReadUrlCacheStore(kCache).status, plat::UrlCacheStatus::kDamaged);
  root.WriteFile(kCache, "not a store at all");
  EXPECT_EQ(plat::TryReadUrlCacheStore(kCache).status, plat::UrlCacheStatus::kDamaged);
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

    const plat::UrlCacheRemoval none = plat::TryRemoveUrlCacheEntries(kCache, {L"http://elsewhere.org/"});
    ASSERT_EQ(none.status, plat::UrlCacheStatus::kDone);
    EXPECT_TRUE(none.removed.empty());
    EXPECT_EQ(readHost(root.Host(kCache)), original);

    const plat::UrlCacheRemoval removed =
        plat::TryRemoveUrlCacheEntries(kCache, {L"http://example.com/a.htm", L"Cookie:user@example.com/"});
    ASSERT_EQ(removed.status, plat::UrlCacheStatus::kDone);
    EXPECT_EQ(removed.removed, (std::vector<std::wstring>{L"http://example.com/a.htm", L"Cookie:user@example.com/"}));
    const plat::UrlCacheRead read = plat::TryReadUrlCacheStore(kCache);
    ASSERT_EQ(read.status, plat::UrlCacheStatus::kDone);
    EXPECT_EQ(describe(read.entries),
              (std::vector<std::string>{"http://example.com/b.htm|" + plat::toUtf8(folder) + "\\AB12CD34\\b[1].htm"}));
    EXPECT_FALSE(std::filesystem::exists(root.Host(folder + L"\\AB12CD34\\a[1].htm")));
    EXPECT_FALSE(std::filesystem::exists(root.Host(folder + L"\\user@example[1].txt")));
    EXPECT_TRUE(std::filesystem::exists(root.Host(folder + L"\\AB12CD34\\b[1].htm")));
    const std::string after = readHost(root.Host(kCache));
    EXPECT_EQ(after.compare(0, 27, original, 0, 27), 0) << "signature kept";
    EXPECT_EQ(after.size(), original.size());
    EXPECT_EQ(after.find("example.com/a.htm"), std::string::npos) << "the removed record is cleared";

    // The last entry goes too: an empty store still reads.
    ASSERT_EQ(plat::TryRemoveUrlCacheEntries(kCache, {L"http://example.com/b.htm"}).status, plat::UrlCacheStatus::kDone);
    const plat::UrlCacheRead empty = plat::TryReadUrlCacheStore(kCache);
    ASSERT_EQ(empty.status, plat::UrlCacheStatus::kDone);
    EXPECT_TRUE(empty.entries.empty());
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
    EXPECT_NE(plat::TryRemoveUrlCacheEntries(kCache, {L"http://example.com/a.htm"}).status, plat::UrlCacheStatus::kDone);
    EXPECT_EQ(readHost(root.Host(kCache)), damaged);
    EXPECT_TRUE(std::filesystem::exists(root.Host(folder + L"\\AB12CD34\\a[1].htm")));
  }
}

namespace {

using namespace std::chrono_literals;

// The stores a fuzzer found, kept with the fuzz target's seeds: libmsiecf
// never finishes the first (it reads the same 8 bytes again and again while
// its memory grows) and asks for a 20 GB block on the second.
const char* const kFoundStores[] = {"index-dat-endless.dat", "index-dat-huge-block.dat"};

// The read time of the stores while it lives.
class ReadTimeScope {
 public:
  explicit ReadTimeScope(std::chrono::milliseconds time) : previous_(plat::SetUrlCacheReadTime(time)) {}
  ~ReadTimeScope() { plat::SetUrlCacheReadTime(previous_); }

 private:
  std::chrono::milliseconds previous_;
};

// The processes this thread started that are still there, running or not yet reaped.
std::string childrenOfThisThread() {
  return readHost("/proc/self/task/" + std::to_string(gettid()) + "/children");
}

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace

class FoundStore : public ::testing::TestWithParam<const char*> {};

// The store gives nothing within its time, an edit of it writes nothing,
// and the reader is gone afterwards.
TEST_P(FoundStore, GivesNothingWithinItsTimeAndIsNeverWritten) {
  testing_support::TempRoot root;
  const std::string bytes = testing_support::FoundStore(GetParam());
  ASSERT_GT(bytes.size(), 27u);
  root.WriteFile(kCache, bytes);
  const ReadTimeScope time(1500ms);
  const auto start = std::chrono::steady_clock::now();
  const plat::UrlCacheRead read = plat::TryReadUrlCacheStore(kCache);
  // Rejected by its reader, or not read: the reader failed or ran out of time on it.
  const auto notRead = [](plat::UrlCacheStatus status) {
    return status == plat::UrlCacheStatus::kDamaged || status == plat::UrlCacheStatus::kUnread;
  };
  EXPECT_TRUE(notRead(read.status));
  EXPECT_TRUE(read.entries.empty());
  EXPECT_FALSE(read.detail.empty());
  const plat::UrlCacheRemoval removal = plat::TryRemoveUrlCacheEntries(kCache, {L"http://example.com/"});
  EXPECT_TRUE(notRead(removal.status));
  EXPECT_TRUE(notRead(plat::TryReadUrlCacheStore(kCache).status));
  EXPECT_LT(since(start), 3 * 1500ms + 3s) << "three reads, each within its time";
  EXPECT_EQ(readHost(root.Host(kCache)), bytes);
  EXPECT_EQ(childrenOfThisThread(), "");
}

INSTANTIATE_TEST_SUITE_P(ByFuzzing, FoundStore, ::testing::ValuesIn(kFoundStores));

// The reader bounds its own memory: on the store that makes libmsiecf grow
// without end it ends by itself, before a generous time is up, when its
// address space is small (a sound store reads in less).
TEST(UrlCacheReader, EndsByItselfAtItsMemoryBound) {
  std::string bytes = testing_support::FoundStore("index-dat-endless.dat");
  bytes.replace(0, 27, "Client UrlCache MMF Ver 5.2");
  plat::HelperLimits limits;
  limits.time = 90s;
  limits.memoryBytes = size_t{16} << 20;
  const plat::HelperResult run = plat::RunHelper("url_cache_reader", bytes, limits);
  EXPECT_NE(run.outcome, plat::HelperOutcome::kTimedOut) << plat::toUtf8(run.detail);
  EXPECT_FALSE(run.outcome == plat::HelperOutcome::kFinished && run.exitCode == 0);
  EXPECT_EQ(childrenOfThisThread(), "");

  IndexDat sound;
  sound.entries = {{"http://example.com/a.htm", "a[1].htm", 0xFF, false}};
  const plat::HelperResult read = plat::RunHelper("url_cache_reader", testing_support::BuildIndexDat(sound), limits);
  EXPECT_EQ(read.outcome, plat::HelperOutcome::kFinished);
  EXPECT_EQ(read.exitCode, 0);
}

// A read of the endless store stops soon after its cancel request, long
// before its time is up, and leaves no reader behind.
TEST(UrlCache, AReadStopsAtItsCancelRequest) {
  testing_support::TempRoot root;
  root.WriteFile(kCache, testing_support::FoundStore("index-dat-endless.dat"));
  const ReadTimeScope time(30s);
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const plat::UrlCacheRead read = plat::TryReadUrlCacheStore(kCache, [&] { return cancel.load(); });
  const auto took = since(start);
  canceller.join();
  EXPECT_EQ(read.status, plat::UrlCacheStatus::kCancelled);
  EXPECT_LT(took, 10s);
  EXPECT_EQ(childrenOfThisThread(), "");
}

// A sound store of many entries still gives every one, in order, and loses
// exactly the ones removed.
TEST(UrlCache, ASoundStoreOfManyEntriesGivesEveryOne) {
  testing_support::TempRoot root;
  IndexDat store;
  store.wine = true;
  store.directories = {"AB12CD34"};
  const auto location = [](int i) { return (i % 2 ? "Cookie:user@example.com/" : "http://example.com/") + std::to_string(i); };
  for (int i = 0; i < 500; ++i)
    store.entries.push_back({location(i), "f" + std::to_string(i) + ".htm", 0, i % 2 == 1});
  root.WriteFile(kCache, testing_support::BuildIndexDat(store));
  const plat::UrlCacheRead read = plat::TryReadUrlCacheStore(kCache);
  ASSERT_EQ(read.status, plat::UrlCacheStatus::kDone);
  const std::vector<plat::UrlCacheEntry>& entries = read.entries;
  ASSERT_EQ(entries.size(), 500u);
  const std::wstring folder = std::wstring(kCache).substr(0, std::wstring(kCache).rfind(L'\\'));
  std::vector<std::wstring> cookies;
  for (int i = 0; i < 500; ++i) {
    const auto& entry = entries[static_cast<size_t>(i)];
    EXPECT_EQ(entry.url, plat::fromUtf8(location(i)));
    EXPECT_EQ(entry.localFile, folder + L"\\AB12CD34\\f" + std::to_wstring(i) + L".htm");
    EXPECT_EQ(entry.isCookie, i % 2 == 1);
    if (entry.isCookie) cookies.push_back(entry.url);
  }
  const plat::UrlCacheRemoval removed = plat::TryRemoveUrlCacheEntries(kCache, cookies);
  ASSERT_EQ(removed.status, plat::UrlCacheStatus::kDone);
  EXPECT_EQ(removed.removed.size(), 250u);
  const plat::UrlCacheRead rest = plat::TryReadUrlCacheStore(kCache);
  ASSERT_EQ(rest.status, plat::UrlCacheStatus::kDone);
  EXPECT_EQ(rest.entries.size(), 250u);
}

// The reader's answer is believed only within its bound, and a helper that
// is not installed starts nothing.
TEST(UtilityProcess, AnAnswerOverItsBoundOrAMissingHelperGivesNothing) {
  IndexDat store;
  store.entries = {{"http://example.com/a.htm", "a[1].htm", 0xFF, false}, {"http://example.com/b.htm", "", 0xFF, false}};
  plat::HelperLimits limits;
  limits.outputBytes = 16;
  const plat::HelperResult tooMuch = plat::RunHelper("url_cache_reader", testing_support::BuildIndexDat(store), limits);
  EXPECT_EQ(tooMuch.outcome, plat::HelperOutcome::kOutputTooLarge);
  EXPECT_TRUE(tooMuch.output.empty());
  const plat::HelperResult missing = plat::RunHelper("no_such_helper", "bytes", {});
  EXPECT_EQ(missing.outcome, plat::HelperOutcome::kNotInstalled);
  EXPECT_NE(missing.detail.find(L"no_such_helper"), std::wstring::npos);
  EXPECT_FALSE(plat::HelperInstalled("no_such_helper"));
  EXPECT_TRUE(plat::HelperInstalled("url_cache_reader"));
  EXPECT_EQ(childrenOfThisThread(), "");
}

// A reader that is there but does not read the store (it cannot start, it
// fails, it never ends) leaves the store unread, not damaged: it gives
// nothing, with the reason, and an edit writes nothing and deletes no file.
TEST(UrlCache, AReaderThatDoesNotReadLeavesTheStoreUnread) {
  testing_support::TempRoot root;
  const std::wstring folder = std::wstring(kCache).substr(0, std::wstring(kCache).rfind(L'\\'));
  const std::string original = testing_support::BuildIndexDat(threeEntryStore(true));
  root.WriteFile(kCache, original);
  root.WriteFile(folder + L"\\AB12CD34\\a[1].htm", "a");
  const ReadTimeScope time(300ms);
  const struct {
    const char* reader;
    const wchar_t* why;
  } cases[] = {{"unstartable_store_reader", L"could not start"},
               {"failing_store_reader", L"ended with code 1"},
               {"endless_store_reader", L"did not finish"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader);
    const std::string previous = plat::SetUrlCacheReaderName(c.reader);
    EXPECT_FALSE(plat::UrlCacheReaderMissing());
    const plat::UrlCacheRead read = plat::TryReadUrlCacheStore(kCache);
    const plat::UrlCacheRemoval removal = plat::TryRemoveUrlCacheEntries(kCache, {L"http://example.com/a.htm"});
    plat::SetUrlCacheReaderName(previous);
    EXPECT_EQ(read.status, plat::UrlCacheStatus::kUnread);
    EXPECT_NE(read.detail.find(c.why), std::wstring::npos) << plat::toUtf8(read.detail);
    EXPECT_EQ(removal.status, plat::UrlCacheStatus::kUnread);
    EXPECT_EQ(readHost(root.Host(kCache)), original);
    EXPECT_TRUE(std::filesystem::exists(root.Host(folder + L"\\AB12CD34\\a[1].htm")));
  }
  EXPECT_EQ(childrenOfThisThread(), "");
}

// Without its reader nothing of a store is known: it reads as such, with the
// reason, and an edit writes nothing and deletes no file.
TEST(UrlCache, WithoutItsReaderAStoreIsNeitherReadNorWritten) {
  testing_support::TempRoot root;
  const std::wstring folder = std::wstring(kCache).substr(0, std::wstring(kCache).rfind(L'\\'));
  const std::string original = testing_support::BuildIndexDat(threeEntryStore(true));
  root.WriteFile(kCache, original);
  root.WriteFile(folder + L"\\AB12CD34\\a[1].htm", "a");
  EXPECT_FALSE(plat::UrlCacheReaderMissing());
  const std::string previous = plat::SetUrlCacheReaderName("no_such_reader");
  const auto missing = plat::UrlCacheReaderMissing();
  const plat::UrlCacheRead read = plat::TryReadUrlCacheStore(kCache);
  const plat::UrlCacheRemoval removal = plat::TryRemoveUrlCacheEntries(kCache, {L"http://example.com/a.htm"});
  plat::SetUrlCacheReaderName(previous);
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->find(L"no_such_reader"), std::wstring::npos);
  EXPECT_EQ(read.status, plat::UrlCacheStatus::kNoReader);
  EXPECT_NE(read.detail.find(L"no_such_reader"), std::wstring::npos);
  EXPECT_EQ(removal.status, plat::UrlCacheStatus::kNoReader);
  EXPECT_EQ(readHost(root.Host(kCache)), original);
  EXPECT_TRUE(std::filesystem::exists(root.Host(folder + L"\\AB12CD34\\a[1].htm")));
}
