// Damaged Internet stores as the user's cookie store, driven through the real
// plug-in with its own limits: libmsiecf never finishes the first store a
// fuzzer found and asks for gigabytes on the second, yet the scan ends
// within the store's read time with only what the folder walk finds, a line
// in the cleaner's log names the store, the clean leaves it byte for byte
// (and, for the store its reader did not finish, the files it may name),
// and a scan cancelled while the store is read stops at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cleaner/privacy_items.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "platform/url_cache.h"
#include "log_lines.h"
#include "real_plugin.h"
#include "support/cleaner_root.h"
#include "support/index_dat.h"

using namespace std::chrono_literals;
using testing_support::CleanerRoot;
using testing_support::ProgressCall;
using testing_support::RealPlugin;

namespace {

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// What a run may take beyond the store's read time on a busy machine.
constexpr auto kSlack = 10s;

class DamagedCookieStoreTest : public ::testing::Test {
 protected:
  // The found store of that name as the user's cookie store, beside a cookie
  // file, with only the cookie item on.
  void Use(const std::string& name) {
    for (int id = 0; id < 151; ++id)
      if (const auto* item = tydra::FindItem(id)) root.SetOption(item->optionKey, id == 9 ? 1 : 0);
    cookies = plat::SpecialFolderPath(plat::CSIDL_COOKIES).value_or(L"");
    ASSERT_FALSE(cookies.empty());
    store = testing_support::FoundStore(name);
    ASSERT_FALSE(store.empty());
    root.AddFile(cookies + L"\\index.dat", store);
    root.AddFile(cookies + L"\\alice@tracker[1].txt", "id\nv\ntracker.net/\n");
    plugin = std::make_unique<RealPlugin>();
  }

  std::vector<std::wstring> Found() const {
    std::vector<std::wstring> found;
    for (const ProgressCall& call : plugin->calls)
      if (call.status == TYDRA_SCAN_ITEM_FOUND) found.push_back(plat::foldCase(call.text));
    return found;
  }
  // The lines of the plug-in's day log that name the store.
  std::vector<std::wstring> LogLinesOnTheStore() const {
    const std::wstring folder = L"C:\\users\\" + plat::Root().userName() + L"\\AppData\\Roaming\\Sorvan\\Tydra";
    return testing_support::LinesWith(testing_support::CleanerLogLines(folder), {L"index.dat"});
  }

  CleanerRoot root;
  std::wstring cookies;
  std::string store;
  std::unique_ptr<RealPlugin> plugin;
};

}  // namespace

struct FoundStoreCase {
  const char* store;
  const wchar_t* verdict;  // what the log says of it
  bool filesKept;          // by the clean: its reader did not finish it, so its entries are unknown
};

class DamagedCookieStore : public DamagedCookieStoreTest, public ::testing::WithParamInterface<FoundStoreCase> {};

TEST_P(DamagedCookieStore, TheScanEndsInTimeWithTheWalkAloneAndTheCleanLeavesTheStore) {
  const FoundStoreCase& c = GetParam();
  Use(c.store);
  const auto start = std::chrono::steady_clock::now();
  plugin->Scan(1);
  EXPECT_LT(since(start), plat::kUrlCacheReadTime + kSlack);
  EXPECT_EQ(Found(), std::vector<std::wstring>{plat::foldCase(cookies + L"\\alice@tracker[1].txt")});
  ASSERT_EQ(LogLinesOnTheStore().size(), 1u);
  EXPECT_NE(LogLinesOnTheStore()[0].find(c.verdict), std::wstring::npos);

  plugin->Clean(1);
  EXPECT_EQ(plat::FileExists(cookies + L"\\alice@tracker[1].txt"), c.filesKept);
  EXPECT_EQ(plat::ReadWholeFile(cookies + L"\\index.dat"), store);
  // The clean's read of the store is logged too, and so are the files it keeps.
  EXPECT_EQ(LogLinesOnTheStore().size(), c.filesKept ? 3u : 2u);
}

INSTANTIATE_TEST_SUITE_P(FoundByFuzzing, DamagedCookieStore,
                         ::testing::Values(FoundStoreCase{"index-dat-endless.dat", L"did not finish", true},
                                           FoundStoreCase{"index-dat-huge-block.dat", L"skipped as damaged", false}),
                         [](const auto& info) {
                           return std::string(info.param.filesKept ? "NotFinished" : "Rejected");
                         });

TEST_F(DamagedCookieStoreTest, AScanCancelledWhileTheEndlessStoreIsReadStopsAtOnce) {
  Use("index-dat-endless.dat");
  std::chrono::steady_clock::time_point cancelled;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancelled = std::chrono::steady_clock::now();
    plugin->CancelScan(1);
  });
  plugin->Scan(1);
  const auto ended = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_LT(ended - cancelled, 3s) << "the read had more than 4 s left";
  ASSERT_FALSE(plugin->calls.empty());
  EXPECT_EQ(plugin->calls.back().status, TYDRA_SCAN_CANCELLED);
  EXPECT_EQ(plat::ReadWholeFile(cookies + L"\\index.dat"), store);
}

