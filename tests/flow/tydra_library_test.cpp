#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "plugin/plugin_control.h"
#include "plugin/sorvan_recorder.h"
#include "service/sorvan_facade.h"
#include "service/tydra_library.h"
#include "support/temp_root.h"

using namespace std::chrono_literals;
using testing_support::Ev;
using testing_support::SorvanRecorder;
using testing_support::TempRoot;
using testing_support::TestPlugin;

namespace {

// Bindings on their own (no core): their workers report to the facade, whose
// callback the recorder takes.
class TydraLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { TydraLibrary::SetPluginPath(TestPlugin::kPath); }
  void TearDown() override { TydraLibrary::SetPluginPath({}); }

  // The events a worker sends by itself: started, browser question and its
  // refusal. (Category ends need a batch started through the facade.)
  std::vector<Ev> WorkerEvents() {
    std::vector<Ev> out;
    for (const Ev& e : recorder.Protocol())
      if (e.event == SorvanEventStarted || e.event == SorvanEventCloseBrowsers ||
          e.event == SorvanEventCategoryCancelled)
        out.push_back(e);
    return out;
  }
  static void WaitIdle(TydraLibrary& binding) {
    for (int i = 0; i < 10000 && binding.IsBusy(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(binding.IsBusy());
    binding.ReleaseWorker();
  }

  TempRoot root;
  TestPlugin plugin;
  SorvanRecorder recorder;
};

}  // namespace

TEST_F(TydraLibraryTest, AnUnusablePluginIsNeverCalled) {
  const struct {
    const char* name;
    std::filesystem::path file;
    int missingEntry;
    bool noTable;
  } cases[] = {
      {"no such file", root.path() / "libTydra_SDK.so", 0, false},
      {"a folder", root.path(), 0, false},
      {"no entry table", TestPlugin::kNotAPlugin, 0, false},
      {"no table for this contract", TestPlugin::kPath, 0, true},
      {"entry 1 missing", TestPlugin::kPath, 1, false},
      {"entry 2 missing", TestPlugin::kPath, 2, false},
      {"entry 3 missing", TestPlugin::kPath, 3, false},
      {"entry 4 missing", TestPlugin::kPath, 4, false},
      {"entry 5 missing", TestPlugin::kPath, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TydraLibrary::SetPluginPath(c.file);
    plugin.SetMissingEntry(c.missingEntry, c.noTable);
    TydraLibrary binding;
    EXPECT_FALSE(binding.IsLoaded());
    EXPECT_FALSE(binding.Load());
    EXPECT_FALSE(binding.StartScan(1));
    EXPECT_FALSE(binding.StartClean(1));
    EXPECT_FALSE(binding.IsBusy());
    EXPECT_FALSE(binding.StopScan());
    EXPECT_FALSE(binding.StopClean());
    EXPECT_FALSE(binding.DownloadAndRunSetup(L"https://www.kestrane.example/sorvan.exe"));
  }
  EXPECT_EQ(plugin.Calls(), 0);
  EXPECT_EQ(plugin.Downloads(), 0);
  EXPECT_TRUE(recorder.All().empty());
}

TEST_F(TydraLibraryTest, TheDefaultPluginSitsBesideTheFlowLibrary) {
  TydraLibrary::SetPluginPath({});
  const std::filesystem::path file = TydraLibrary::PluginPath();
  EXPECT_EQ(file.filename(), "libTydra_SDK.so");
  // The tests link the flow library into their program.
  EXPECT_TRUE(std::filesystem::exists(file.parent_path() / "flow_tests")) << file;
}

// Every binding uses the one copy loaded by the first; the copy goes when the
// last binding goes, and the next binding loads afresh.
TEST_F(TydraLibraryTest, OneLoadServesEveryLiveBinding) {
  auto first = std::make_unique<TydraLibrary>();
  ASSERT_TRUE(first->IsLoaded());
  plugin.SetMissingEntry(3, false);  // seen only by a fresh load
  {
    TydraLibrary second;
    EXPECT_TRUE(second.IsLoaded());
    first.reset();
    EXPECT_TRUE(second.StartScan(1));
    WaitIdle(second);
  }
  TydraLibrary third;
  EXPECT_FALSE(third.IsLoaded());
  plugin.SetMissingEntry(0, false);
  EXPECT_TRUE(third.Load()) << "a binding may try again";
}

TEST_F(TydraLibraryTest, OneWorkAtATime) {
  TydraLibrary binding;
  plugin.SetItems(2, 2);
  ASSERT_TRUE(binding.StartScan(2));
  WaitIdle(binding);
  plugin.PauseAt(1);
  ASSERT_TRUE(binding.StartClean(2));
  ASSERT_TRUE(plugin.WaitPaused());
  EXPECT_TRUE(binding.IsCleaning());
  EXPECT_FALSE(binding.IsScanning());
  EXPECT_FALSE(binding.StartScan(2));
  EXPECT_FALSE(binding.StartClean(2));
  EXPECT_FALSE(binding.StopScan()) << "no scan runs";
  plugin.Resume();
  WaitIdle(binding);
  EXPECT_TRUE(binding.StartScan(2)) << "after the clean's worker returned";
  WaitIdle(binding);
  const auto events = WorkerEvents();
  EXPECT_EQ(std::count(events.begin(), events.end(), Ev{SorvanEventStarted, SorvanStageScan}), 2);
  EXPECT_EQ(std::count(events.begin(), events.end(), Ev{SorvanEventStarted, SorvanStageClean}), 1);
}

// Destroying a binding whose worker is inside the plug-in cancels the work
// and waits for the worker before the plug-in may go.
TEST_F(TydraLibraryTest, DestructionCancelsAndJoins) {
  plugin.SetItems(1, 3);
  plugin.SetItems(2, 3);
  plugin.SetItems(4, 3);
  auto binding = std::make_unique<TydraLibrary>();
  plugin.PauseAt(2);  // after the first item of category 1
  ASSERT_TRUE(binding->StartScan(7));
  ASSERT_TRUE(plugin.WaitPaused());
  std::thread resume([&] {
    std::this_thread::sleep_for(50ms);
    plugin.Resume();
  });
  binding.reset();
  resume.join();
  // The scan stopped in category 1: its start, one item, its end, the final
  // call (a whole scan would make 16 calls).
  EXPECT_EQ(plugin.Calls(), 4);
  EXPECT_EQ(WorkerEvents(), (std::vector<Ev>{{SorvanEventStarted, SorvanStageScan}}));
}

// The core's stop waits for the worker within a bound: a worker held up in
// the plug-in past it is left running (the binding kept for it), and is still
// stopped once the plug-in lets it go.
TEST_F(TydraLibraryTest, AStopWithinItsBoundLeavesAWorkerHeldInThePlugin) {
  plugin.SetItems(1, 3);
  auto binding = std::make_unique<TydraLibrary>();
  plugin.PauseAt(2);
  ASSERT_TRUE(binding->StartScan(1));
  ASSERT_TRUE(plugin.WaitPaused());
  EXPECT_FALSE(binding->StopWithin(50ms));
  EXPECT_TRUE(binding->IsScanning());
  plugin.Resume();
  EXPECT_TRUE(binding->StopWithin(60s));
  EXPECT_FALSE(binding->IsBusy());
  EXPECT_EQ(plugin.Calls(), 4) << "the scan did not stop at its next step";
  binding.reset();
}

TEST_F(TydraLibraryTest, DestructionEndsAWaitingQuestion) {
  plugin.SetBrowserRunning(true);
  recorder.onQuestion = [](SorvanResultFacade& record) {
    record.value = SorvanFacade::GetInstance()->OpenBrowserQuestion();
  };
  auto binding = std::make_unique<TydraLibrary>();
  ASSERT_TRUE(binding->StartScan(1));
  ASSERT_TRUE(recorder.WaitFor(SorvanEventCloseBrowsers));
  binding.reset();
  recorder.onQuestion = nullptr;
  EXPECT_EQ(WorkerEvents(), (std::vector<Ev>{{SorvanEventStarted, SorvanStageScan},
                                              {SorvanEventCloseBrowsers, SorvanStageScan, 0, 1},
                                              {SorvanEventCategoryCancelled, SorvanStageScan, 1}}));
}

// A question for a reason the contract does not know is answered "no"
// without asking anyone.
TEST_F(TydraLibraryTest, AnUnknownQuestionIsAnsweredNo) {
  plugin.SetItems(1, 2);
  plugin.SetBrowserRunning(true);
  plugin.SetQuestionReason(2);
  bool asked = false;
  recorder.onQuestion = [&](SorvanResultFacade&) { asked = true; };
  TydraLibrary binding;
  ASSERT_TRUE(binding.StartScan(1));
  WaitIdle(binding);
  recorder.onQuestion = nullptr;
  EXPECT_FALSE(asked);
  EXPECT_EQ(WorkerEvents(), (std::vector<Ev>{{SorvanEventStarted, SorvanStageScan}}));
  EXPECT_EQ(SorvanFacade::GetInstance()->GetCount(SorvanStageScan, SorvanCategoryInternet), 0)
      << "the browser items were skipped";
}

TEST_F(TydraLibraryTest, DownloadPassesTheAddressSilentlyAndReportsTheResult) {
  TydraLibrary binding;
  const wchar_t* url = L"https://www.kestrane.example/sorvan.exe";
  EXPECT_TRUE(binding.DownloadAndRunSetup(url));
  std::wstring passed;
  int silent = 0;
  EXPECT_EQ(plugin.Downloads(&passed, &silent), 1);
  EXPECT_EQ(passed, url);
  EXPECT_EQ(silent, 1);
  plugin.SetDownloadResult(0);
  EXPECT_FALSE(binding.DownloadAndRunSetup(url));
  EXPECT_FALSE(binding.DownloadAndRunSetup(nullptr));
  EXPECT_EQ(plugin.Downloads(), 2);
}
