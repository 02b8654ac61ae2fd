// The real plug-in, loaded as the program loads it, driven through its
// entries: the whole status protocol of scans and cleans, cancellation at
// each pause point, refusal of overlapping runs, lazy start-up, and the
// safety of a run with every option on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <thread>

#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "real_plugin.h"
#include "support/browser_traces.h"
#include "support/cleaner_root.h"
#include "cleaner/privacy_items.h"
#include "cleaner/tydra_app.h"

using testing_support::CleanerRoot;
using testing_support::ProgressCall;
using testing_support::RealPlugin;

namespace {

constexpr wchar_t kPointName[] = L"Before cleaning with Tydra";

ProgressCall Call(int status, int category, int percent = 0, int n = 0, const std::wstring& text = L"") {
  return {status, n, text, percent, 0.0, category};
}

// What a scan of the mask sends when nothing is found; `previous` is the
// last category started before it.
std::vector<ProgressCall> ScanCalls(int mask, int previous) {
  std::vector<ProgressCall> out;
  int last = previous;
  for (int category : {1, 2, 4, 8}) {
    if (!(mask & category)) continue;
    out.push_back(Call(TYDRA_SCAN_CATEGORY_STARTED, category));
    out.push_back(Call(TYDRA_SCAN_CATEGORY_DONE, category, 100));
    last = category;
  }
  out.push_back(Call(TYDRA_SCAN_CATEGORY_DONE, last, 100));
  return out;
}

std::vector<ProgressCall> PointSteps(int mask, std::initializer_list<int> percents) {
  std::vector<ProgressCall> out;
  for (int p : percents) out.push_back(Call(TYDRA_CLEAN_RESTORE_POINT, mask, p, 0, kPointName));
  return out;
}

std::vector<ProgressCall> Concat(std::vector<ProgressCall> a, const std::vector<ProgressCall>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class PluginTest : public ::testing::Test {
 protected:
  std::wstring DataFolder() const {
    return L"C:\\users\\" + plat::Root().userName() + L"\\AppData\\Roaming\\Sorvan\\Tydra";
  }

  CleanerRoot root;
  std::unique_ptr<RealPlugin> plugin = std::make_unique<RealPlugin>();
};

}  // namespace

TEST_F(PluginTest, AScanSendsEachRequestedCategoryAndOneFinalCall) {
  // In one process: the final call of a scan that runs no category carries
  // the last category started before it (1 in a fresh process); bits above
  // 8 are ignored.
  const int masks[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 15, 0, 16, 0x11, 9, 0};
  int previous = 1;
  for (int mask : masks) {
    SCOPED_TRACE("mask " + std::to_string(mask));
    EXPECT_EQ(plugin->Scan(mask), 1);
    const auto expected = ScanCalls(mask, previous);
    EXPECT_EQ(plugin->calls, expected);
    previous = expected.back().category;
  }
}

TEST_F(PluginTest, EveryLoadStartsFresh) {
  plugin->Scan(4);
  plugin.reset();
  plugin = std::make_unique<RealPlugin>();
  plugin->Scan(0);
  EXPECT_EQ(plugin->calls, ScanCalls(0, 1));
}

TEST_F(PluginTest, ACleanStartsWithARestorePointWhenOneIsDue) {
  for (int mask : {7, 0, 8, 3}) {
    SCOPED_TRACE("mask " + std::to_string(mask));
    plat::Root().registry().DeleteKey(plat::HiveId::CurrentUser, L"Software\\Sorvan\\Tydra\\SYSRES");
    plat::Root().registry().Flush();  // the plug-in reads the hive file
    EXPECT_EQ(plugin->Clean(mask), 1);
    EXPECT_EQ(plugin->calls, Concat(Concat({Call(TYDRA_CLEAN_STARTED, mask)}, PointSteps(mask, {5, 10, 15, 20})),
                                    {Call(TYDRA_CLEAN_FINISHED, mask, 100)}));
    // A point an hour old is recent: one step, no point.
    root.SetHkcuValue(L"Software\\Sorvan\\Tydra\\SYSRES", L"LastRestorePointTime",
                      plat::RegValue{plat::REG_BINARY, tydra::SystemTime::FromSeconds(time(nullptr) - 3600).ToBytes()});
    plugin->Clean(mask);
    EXPECT_EQ(plugin->calls, Concat(Concat({Call(TYDRA_CLEAN_STARTED, mask)}, PointSteps(mask, {20})),
                                    {Call(TYDRA_CLEAN_FINISHED, mask, 100)}));
  }
  // Four points, each a copy of the hives as they were, with its description.
  for (int n = 1; n <= 4; ++n) {
    const auto folder = root.path() / "restore-points" / std::to_string(n);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "system.reg"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "user.reg"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "point.txt"));
  }
  EXPECT_FALSE(std::filesystem::exists(root.path() / "restore-points" / "5"));
  const auto stored = plat::Root().registry().QueryValue(plat::HiveId::CurrentUser,
                                                         L"Software\\Sorvan\\Tydra\\SYSRES", L"LastRestorePointTime");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->type, plat::REG_BINARY);
  EXPECT_EQ(stored->data.size(), 16u);
}

TEST_F(PluginTest, ACancelledScanStopsBeforeTheNextCategory) {
  // Cancel while each category of mask 15 starts: that category still ends,
  // no later one starts, the final call is "cancelled" with that category,
  // and the next scan runs whole (the request was cleared at the end).
  for (int cancelAt : {1, 2, 4, 8}) {
    for (char flag : {char(1), char(2)}) {
      SCOPED_TRACE("category " + std::to_string(cancelAt) + ", flag " + std::to_string(flag));
      plugin->onCall = [&](const ProgressCall& call) {
        if (call.status == TYDRA_SCAN_CATEGORY_STARTED && call.category == cancelAt) {
          EXPECT_EQ(plugin->CancelScan(flag), flag);
        }
      };
      plugin->Scan(15);
      std::vector<ProgressCall> expected;
      for (int category : {1, 2, 4, 8}) {
        expected.push_back(Call(TYDRA_SCAN_CATEGORY_STARTED, category));
        expected.push_back(Call(TYDRA_SCAN_CATEGORY_DONE, category, 100));
        if (category == cancelAt) break;
      }
      expected.push_back(Call(TYDRA_SCAN_CANCELLED, cancelAt, 100));
      EXPECT_EQ(plugin->calls, expected);
      plugin->onCall = nullptr;
      plugin->Scan(15);
      EXPECT_EQ(plugin->calls, ScanCalls(15, 8));
    }
  }
}

TEST_F(PluginTest, ACancelOutsideAScanIsLost) {
  // Before the scan: the scan clears the request when it starts. During the
  // final call: the scan clears it when it ends.
  plugin->CancelScan(1);
  plugin->Scan(3);
  EXPECT_EQ(plugin->calls, ScanCalls(3, 1));
  plugin->onCall = [&](const ProgressCall& call) {
    if (plugin->calls.size() == 5) plugin->CancelScan(1);
  };
  plugin->Scan(3);
  plugin->onCall = nullptr;
  plugin->Scan(3);
  EXPECT_EQ(plugin->calls, ScanCalls(3, 2));
}

TEST_F(PluginTest, ACancelledCleanEndsAfterItsRestorePoint) {
  // Cancelled at each pause point of the clean's start: the restore point is
  // still made whole, then the clean ends as cancelled with n = 0.
  const std::vector<std::pair<int, int>> pausePoints = {
      {TYDRA_CLEAN_STARTED, 0}, {TYDRA_CLEAN_RESTORE_POINT, 5}, {TYDRA_CLEAN_RESTORE_POINT, 15},
      {TYDRA_CLEAN_RESTORE_POINT, 20}};
  for (const auto& [status, percent] : pausePoints) {
    SCOPED_TRACE("status " + std::to_string(status) + " percent " + std::to_string(percent));
    plat::Root().registry().DeleteKey(plat::HiveId::CurrentUser, L"Software\\Sorvan\\Tydra\\SYSRES");
    plat::Root().registry().Flush();
    plugin->onCall = [&, status = status, percent = percent](const ProgressCall& call) {
      if (call.status == status && call.percent == percent) plugin->CancelClean();
    };
    plugin->Clean(7);
    EXPECT_EQ(plugin->calls, Concat(Concat({Call(TYDRA_CLEAN_STARTED, 7)}, PointSteps(7, {5, 10, 15, 20})),
                                    {Call(TYDRA_CLEAN_CANCELLED, 7, 100)}));
  }
  // A cancel that lands after a clean's final call never reaches the next clean.
  plugin->onCall = [&](const ProgressCall& call) {
    if (call.status == TYDRA_CLEAN_FINISHED) plugin->CancelClean();
  };
  plugin->Clean(1);
  plugin->CancelClean();
  plugin->onCall = nullptr;
  plugin->Clean(1);
  EXPECT_EQ(plugin->calls.back(), Call(TYDRA_CLEAN_FINISHED, 1, 100));
}

TEST_F(PluginTest, AScanOrCleanDuringARunIsRefusedAtOnce) {
  // Started from another thread while a scan runs, each gets only its
  // cancelled final call at once and leaves the running scan alone.
  std::vector<ProgressCall> refusedScan, refusedClean;
  plugin->onCall = [&](const ProgressCall& call) {
    if (call.status != TYDRA_SCAN_CATEGORY_STARTED || call.category != 2) return;
    const auto outer = plugin->calls;
    std::thread([&] {
      plugin->Scan(1);
      refusedScan = plugin->calls;
      plugin->Clean(5);
      refusedClean = plugin->calls;
    }).join();
    plugin->calls = outer;
  };
  plugin->Scan(7);
  EXPECT_EQ(refusedScan, std::vector<ProgressCall>{Call(TYDRA_SCAN_CANCELLED, 2, 100)});
  EXPECT_EQ(refusedClean, std::vector<ProgressCall>{Call(TYDRA_CLEAN_CANCELLED, 5, 100)});
  EXPECT_EQ(plugin->calls, ScanCalls(7, 1));
}

TEST_F(PluginTest, LoadingRunsNothingUntilTheFirstScanOrClean) {
  // Loaded, asked to cancel: no folder, no log, no registry key yet.
  const std::string userReg = root.RootContents().at("user.reg");
  plugin->CancelScan(1);
  plugin->CancelClean();
  EXPECT_FALSE(plat::PathExists(DataFolder()));
  EXPECT_EQ(root.RootContents().at("user.reg"), userReg);
  plugin->Scan(1);
  EXPECT_TRUE(plat::DirectoryExists(DataFolder()));
  // The first line of the log (a clean's restore point) opens the day's file.
  plugin->Clean(1);
  EXPECT_TRUE(plat::FileExists(DataFolder() + L"\\demo.log"));
  EXPECT_EQ(plat::ListDirectory(DataFolder() + L"\\Logs").size(), 1u);
}

TEST_F(PluginTest, AFifoWhereTheFirstLogLiesHoldsUpNoScanOrClean) {
  ASSERT_TRUE(plat::CreateDirectoryTree(DataFolder()));
  const std::string fifo = *plat::ExistingHostPath(DataFolder()) + "/demo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(plugin->Scan(15), 1);
  EXPECT_EQ(plugin->Clean(15), 1);
  const auto days = plat::ListDirectory(DataFolder() + L"\\Logs");
  ASSERT_EQ(days.size(), 1u);
  EXPECT_GT(plat::ReadWholeFile(DataFolder() + L"\\Logs\\" + days[0].name).value_or("").size(), 0u);
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(PluginSafety, AScanWithEveryOptionOnChangesNothingAndACleanTouchesNoDecoy) {
  for (auto layout : {CleanerRoot::Layout::Plain, CleanerRoot::Layout::MadeByWine}) {
    SCOPED_TRACE(layout == CleanerRoot::Layout::Plain ? "plain root" : "root made by Wine");
    CleanerRoot root(layout);
    for (int id = 0; id < 151; ++id) root.SetOption(tydra::FindItem(id)->optionKey, 1);
    root.AddFile(L"C:\\windows\\temp\\old.tmp", "junk");
    const auto browsers = testing_support::AddBrowserTraces(root);
    RealPlugin plugin;
    plugin.Scan(0);  // the first call sets the cleaner up (its folder)
    const auto decoys = root.DecoyContents();
    const auto before = root.MachineContents();
    plugin.Scan(15);
    EXPECT_EQ(root.MachineContents(), before);
    plugin.Clean(15);
    EXPECT_EQ(root.DecoyContents(), decoys);
    testing_support::ExpectBrowserTracesKept(browsers);
    testing_support::ExpectBrowserTracesCleaned(browsers);
    EXPECT_FALSE(plat::FileExists(L"C:\\windows\\temp\\old.tmp"));  // the temporary files item reported it
  }
}

TEST_F(PluginTest, ASetupIsNeitherDownloadedNorStartedWithoutTheDownloadComponent) {
  EXPECT_EQ(plugin->DownloadAndRunSetup(L"http://127.0.0.1:1/setup.exe"), 0);
  EXPECT_EQ(plugin->DownloadAndRunSetup(L""), 0);
}

TEST_F(PluginTest, TheBindingRunsTheRealScanAndCleanToTheirEnd) {
  TydraLibrary& binding = plugin->binding();
  for (bool clean : {false, true}) {
    ASSERT_TRUE(clean ? binding.StartClean(7) : binding.StartScan(7));
    for (int i = 0; i < 10000 && binding.IsBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(binding.IsBusy());
    binding.ReleaseWorker();
  }
  EXPECT_TRUE(std::filesystem::is_directory(root.path() / "restore-points" / "1"));
}

TEST_F(PluginTest, TheRestorePointIsNamedInTheUsersLanguage) {
  plugin.reset();  // the language is chosen when the plug-in starts
  root.SetHkcuValue(L"Software\\Sorvan\\Tydra\\LANG", L"LangID", plat::RegValue::Dword(5));
  plugin = std::make_unique<RealPlugin>();
  plugin->Clean(1);
  EXPECT_EQ(plugin->calls.at(1).text, L"Vor der Bereinigung mit Tydra");
}
