// The business flow without a browser: a recording script sink, a manual
// UI thread, popups on a ready page, recording task requests and shell
// services, and a last list built in the test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "page/business_flow.h"
#include "platform/manual_ui_thread.h"
#include "recording_sink.h"
#include "support/temp_root.h"

namespace page {

// The task requests as they are asked, in order.
class RecordingRequests final : public TaskRequests {
 public:
  void StartUpdate(int32_t sequenceId, JobsType jobs) override {
    Add("StartUpdate(" + std::to_string(sequenceId) + "," + std::to_string(jobs) + ")");
  }
  void StartUninstall(int32_t entry, int32_t sequenceId) override {
    Add("StartUninstall(" + std::to_string(entry) + "," + std::to_string(sequenceId) + ")");
  }
  void ScheduleTaskList() override { Add("ScheduleTaskList"); }
  // Records nothing, so a stop does not show up in Calls().
  void Stop() override {}
  // Returns a copy made under the lock, so a test can compare it while another thread still adds
  // calls.
  std::vector<std::string> Calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }

 private:
  void Add(std::string call) {
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(call));
  }
  std::mutex lock_;
  std::vector<std::string> calls_;
};

// Keeps URLs and folders in one list, in the order they were opened; the "folder " prefix tells
// them apart. It has no lock, so calls and reads belong on the same thread.
class RecordingBrowser final : public shell::UserBrowser {
 public:
  void OpenUrl(const std::string& url) override { opened.push_back(url); }
  void OpenFolder(const std::filesystem::path& hostFolder) override { opened.push_back("folder " + hostFolder.string()); }
  std::vector<std::string> opened;
};

class FlowTest : public ::testing::Test {
 protected:
  // An id without an entry gives an empty text. The function is static because popups_ takes it as
  // a plain function, without a fixture object.
  static std::string Strings(int id) {
    static const std::map<int, std::string> table{
        {IDS_TOOLTIP_SCANNING, "scanning"},  {IDS_TOOLTIP_NO_UPDATES, "no updates"},
        {IDS_TOOLTIP_PRODUCT, "product"},
        {IDS_TOOLTIP_UPDATES, "%d updates"}, {IDS_SCAN_FAILED, "failed: %s."},
        {IDS_OK, "OK"},                      {IDS_YES, "Yes"},
        {IDS_NO_INSTALL_MYSELF, "Myself"},   {IDS_CANCEL, "Cancel"},
        {IDS_DO_NOT_ASK_AGAIN, "Never"},     {IDS_NO_EXECUTABLE, "no program"},
        {IDS_LICENSE, "licence %s?"},        {IDS_AUTO_INSTALL_LICENSE, "auto licence %s?"},
        {IDS_CLOSE_BROWSERS_SCAN, "close for the privacy scan?"},
        {IDS_CLOSE_BROWSERS_CLEAN, "close for the privacy cleaning?"}};
    const auto it = table.find(id);
    return it == table.end() ? std::string() : it->second;
  }

  // Popups are sent to the script sink from the start, without a test having to announce the page.
  FlowTest() { popups_.OnPageReady(); }
  // Runs in the destructor's body, so the popups are released while the flow, the scripts and the
  // UI thread still exist.
  ~FlowTest() override { popups_.ReleasePopups(); }

  // Called from the initialiser of flow_, the last member, so all that it copies or points to is
  // already built. The callbacks capture the fixture and write to its vectors and counter.
  ShellServices Services() {
    ShellServices services;
    services.restartAsAdmin = [] {};
    services.setTaskbarButton = [](bool) {};
    services.userBrowser = &browser_;
    services.loadStartPage = [this](const std::string& url) { loaded_.push_back(url); };
    services.exitProgram = [this] { ++exits_; };
    services.setTooltipText = [this](const std::string& text) { tooltips_.push_back(text); };
    services.startProgram = [this](const std::string& path) {
      // Reports success for any path, so a test sees the path asked for and the flow goes on as if
      // the program had started.
      started_.push_back(path);
      return true;
    };
    services.taskRequests = requests_;
    return services;
  }

  // A last list with these records handed over by a finished scan, and
  // taken on the main thread.
  void HoldList(const std::vector<ProductRecord>& records) {
    // The list is handed to the flow with the scan result and is not deleted here.
    auto* list = new _applist;
    // Records are keyed by their seq, so of two with the same seq the later one replaces the
    // earlier.
    for (const auto& record : records) list->records[record.seq] = record;
    flow_.OnScanFinished(ScanResultFacade{0, 0, "", list, ScanOriginPage});
    // The flow takes a finished scan's list in an event on the main thread; without this step
    // HasProductList() would still be false on return.
    ui_.ProcessPendingEvents();
  }
  static ProductRecord Product(int32_t seq, const std::string& name, int32_t size, bool silent) {
    ProductRecord record;
    record.seq = seq;
    // Keeps id and seq apart, so a mix-up of the two shows: seq 7 has id 1007.
    record.id = 1000 + seq;
    record.current.name = name;
    record.current.downloadSize = size;
    record.silentInstallable = silent;
    return record;
  }

  std::vector<std::string> Texts() { return sink_.Texts(); }
  // Compares whole texts, so a script that merely contains `text` does not count.
  bool Sent(const std::string& text) {
    const auto texts = sink_.Texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  // The texts sent from `from` on.
  std::vector<std::string> TextsFrom(size_t from) {
    const auto texts = sink_.Texts();
    // The start is capped at the size: with 5 texts and `from` 9 the result is empty instead of an
    // iterator past the end.
    return std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(std::min(from, texts.size())),
                                    texts.end());
  }
  std::vector<std::string> Popups() {
    // Finding "ShowPopup(" at position 0 with rfind is a prefix test, so scripts that mention it
    // further on are left out.
    std::vector<std::string> popups;
    for (const auto& text : sink_.Texts())
      if (text.rfind("ShowPopup(", 0) == 0) popups.push_back(text);
    return popups;
  }
  // Answers the popup shown and lets its gap pass.
  void Answer(int32_t answer) {
    popups_.SetPopupResult(answer);
    // The manual clock moves only when told to, so a popup waiting behind the answered one is not
    // shown until this step.
    ui_.Advance(std::chrono::milliseconds(kPopupGapMs));
  }

  // Declared first, so the temporary root is in place before the other members are built and is
  // removed after they are gone.
  testing_support::TempRoot root_;
  plat::ManualUiThread ui_;
  RecordingSink sink_;
  PageScripts scripts_{sink_};
  PagePopups popups_{scripts_, ui_, &FlowTest::Strings, {}};
  // Shared with the flow through ShellServices, so the test can read the recorded calls while the
  // flow uses the same object.
  std::shared_ptr<RecordingRequests> requests_ = std::make_shared<RecordingRequests>();
  RecordingBrowser browser_;
  std::vector<std::string> loaded_;
  std::vector<std::string> tooltips_;
  std::vector<std::string> started_;
  int exits_ = 0;
  // Must stay the last member: it takes references to the members above, and Services() hands out
  // the address of browser_. Being last, it is also destroyed first.
  BusinessFlowHandler flow_{scripts_, popups_, ui_, Services()};
};

}  // namespace page
