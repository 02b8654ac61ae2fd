// A clean killed between two items, at several points: everything it
// reported cleaned is gone on disk (the typed addresses from user.reg too),
// and no entry of Internet Explorer's cache or cookie store is left whose
// file is gone. The next scan and clean take the rest, and then the stores
// hold only the entry that never had a file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "cleaner/privacy_items.h"
#include "cleaner/tydra_app.h"
#include "platform/files.h"
#include "platform/restore_point.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "platform/url_cache.h"
#include "support/cleaner_root.h"
#include "support/failing_disk.h"
#include "support/fake_process_table.h"
#include "support/index_dat.h"

namespace fs = std::filesystem;
using testing_support::CleanerRoot;

namespace {

constexpr wchar_t kTypedUrls[] = L"Software\\Microsoft\\Internet Explorer\\TypedURLs";
constexpr int kTypedCount = 6;

struct NoPoints : plat::RestorePoints {
  bool Available() const override { return false; }
  std::optional<int64_t> Begin(std::wstring_view) override { return std::nullopt; }
  bool End(int64_t) override { return false; }
  bool Remove(int64_t) override { return false; }
};

char Yes(int) { return 1; }

// In the child: each report of a cleaned item is written down at once, and
// the process is killed right after the one numbered `killAfter`.
int reportsFile = -1;
int killAfter = 0;
void ReportThenDie(int status, int n, const wchar_t* text, int, double, int) {
  if (status != TYDRA_CLEAN_ITEM_CLEANED) return;
  const std::string line = plat::toUtf8(text) + "\n";
  if (::write(reportsFile, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
  if (n == killAfter) ::raise(SIGKILL);
}

class InterruptedCleanTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    plat::SetRestorePoints(std::make_shared<NoPoints>());
    for (int id = 0; id < tydra::kItemCount; ++id)
      root.SetOption(tydra::FindItem(id)->optionKey, id == 56 || id == 58 || id == 59 ? 1 : 0);
    cache = plat::SpecialFolderPath(plat::CSIDL_INTERNET_CACHE).value_or(L"") + L"\\Content.IE5";
    cookies = plat::SpecialFolderPath(plat::CSIDL_COOKIES).value_or(L"");
    ASSERT_FALSE(cache.empty() || cookies.empty());
    testing_support::IndexDat content;
    content.wine = true;
    content.directories = {"AB12CD34"};
    for (int i = 0; i < 5; ++i) {
      const std::string name = "page" + std::to_string(i) + "[1].htm";
      content.entries.push_back({"http://a.example/" + std::to_string(i), name, 0, false});
      root.AddFile(cache + L"\\AB12CD34\\" + plat::fromUtf8(name), "page");
    }
    content.entries.push_back({"http://a.example/nofile", "", 0xFF, false});
    root.AddFile(cache + L"\\index.dat", testing_support::BuildIndexDat(content));
    testing_support::IndexDat cookieStore;
    cookieStore.wine = true;
    for (const char* site : {"tracker", "ads", "pixel"}) {
      const std::string name = std::string("alice@") + site + "[1].txt";
      cookieStore.entries.push_back({std::string("Cookie:alice@") + site + ".net/", name, 0xFF, true});
      root.AddFile(cookies + L"\\" + plat::fromUtf8(name), std::string("id\nv\n") + site + ".net/\n");
    }
    root.AddFile(cookies + L"\\index.dat", testing_support::BuildIndexDat(cookieStore));
    for (int i = 1; i <= kTypedCount; ++i)
      root.SetHkcuValue(kTypedUrls, L"url" + std::to_wstring(i), plat::RegValue::String(L"http://typed/" + std::to_wstring(i)));
  }
  void TearDown() override { plat::SetRestorePoints(nullptr); }

  // The typed addresses user.reg holds on disk, read by a registry of its own.
  size_t TypedUrlsOnDisk() const {
    plat::Registry fresh(root.path() / "user.reg", root.path() / "system.reg");
    return fresh.Values(plat::HiveId::CurrentUser, kTypedUrls).size();
  }
  // The entries of the store whose file is gone.
  static std::vector<std::string> DeadEntries(const std::wstring& index) {
    const plat::UrlCacheRead read = plat::TryReadUrlCacheStore(index);
    if (read.status != plat::UrlCacheStatus::kDone) return {"unreadable: " + plat::toUtf8(read.detail)};
    std::vector<std::string> dead;
    for (const plat::UrlCacheEntry& entry : read.entries)
      if (!entry.localFile.empty() && !plat::FileExists(entry.localFile)) dead.push_back(plat::toUtf8(entry.url));
    return dead;
  }
  static size_t Entries(const std::wstring& index) { return plat::TryReadUrlCacheStore(index).entries.size(); }

  CleanerRoot root;
  testing_support::FakeProcessTableScope processes;
  std::wstring cache, cookies;
};

}  // namespace

TEST_P(InterruptedCleanTest, WhatWasReportedIsGoneAndNoStoreEntryOutlivesItsFile) {
  const fs::path reports = root.path() / "reports.txt";
  reportsFile = ::open(reports.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(reportsFile, 0);
  killAfter = GetParam();
  const int status = testing_support::RunInChild([] {
    tydra::CancelFlags cancel;
    tydra::CTydraApp app(cancel);
    app.InitInstance();
    app.ScanCategories(nullptr, &Yes, 1);
    app.CleanCategories(&ReportThenDie, &Yes, 1);
  });
  ::close(reportsFile);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

  std::ifstream in(reports);
  int reported = 0, typedReported = 0;
  for (std::string line; std::getline(in, line);) {
    ++reported;
    const std::wstring text = plat::fromUtf8(line);
    if (text == kTypedUrls)
      ++typedReported;
    else
      EXPECT_FALSE(plat::PathExists(text)) << line;
  }
  EXPECT_EQ(reported, GetParam());
  EXPECT_LE(TypedUrlsOnDisk() + typedReported, static_cast<size_t>(kTypedCount)) << "a typed address reported gone is in user.reg";
  EXPECT_EQ(DeadEntries(cache + L"\\index.dat"), std::vector<std::string>{});
  EXPECT_EQ(DeadEntries(cookies + L"\\index.dat"), std::vector<std::string>{});

  // The next scan and clean finish it.
  tydra::CancelFlags cancel;
  tydra::CTydraApp app(cancel);
  app.InitInstance();
  app.ScanCategories(nullptr, &Yes, 1);
  app.CleanCategories(nullptr, &Yes, 1);
  EXPECT_EQ(TypedUrlsOnDisk(), 0u);
  EXPECT_EQ(Entries(cache + L"\\index.dat"), 1u) << "the entry without a file";
  EXPECT_EQ(Entries(cookies + L"\\index.dat"), 0u);
  EXPECT_TRUE(plat::ListDirectory(cache + L"\\AB12CD34").empty());
}

// Killed in the cache's files (after its store's edit), at the first cookie,
// and at the first and a later typed address.
INSTANTIATE_TEST_SUITE_P(KilledAfterReport, InterruptedCleanTest, ::testing::Values(1, 3, 6, 9, 12),
                         [](const auto& info) { return std::to_string(info.param); });
