// What the scan, scan facade and last list tests share: a running service
// core on a temporary machine root, pointed at the stand-in servers on
// 127.0.0.1, with a fake clock (polls and waits take no time), a manual UI
// thread, and the scan callbacks recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/helpers.h"
#include "base/settings.h"
#include "caapi_fixture.h"
#include "catalogue/last_list.h"
#include "catalogue/vexil.h"
#include "inventory/watch_list.h"
#include "platform/connection.h"
#include "platform/manual_ui_thread.h"
#include "service/scan_facade.h"
#include "service/scan_manager.h"
#include "service/serv_core.h"
#include "standin.h"
#include "support/machine_fixture.h"

namespace scan_testing {

using namespace std::chrono_literals;

// A record as the main program receives it; a list is copied and freed.
struct Received {
  int32_t state = 0;
  int32_t code = 0;
  std::string text;
  bool hadList = false;
  _applist list;
  ScanOrigin origin = ScanOriginNoScan;
};

// The main program's side of the scan facade.
struct Recorder {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Received> started;
  std::vector<Received> finished;
  std::vector<_applist*> listsSeen;  // addresses, to tell lists apart
  // The core's scan result as each finished record found it.
  std::vector<int32_t> resultStatesSeen;
  bool allowBackground = true;
  int backgroundAsked = 0;
  // Called on the scan's thread once a finished record is taken.
  std::function<void()> afterFinished;

  static Recorder*& Current() {
    static Recorder* current = nullptr;
    return current;
  }
  static Received Take(ScanResultFacade r) {
    Received out{r.state, r.code, r.text, r.list != nullptr, {}, r.origin};
    if (r.list) {
      out.list.records = r.list->records;
      out.list.installedCount = r.list->installedCount;
      out.list.outOfDateCount = r.list->outOfDateCount;
      out.list.changed = r.list->changed;
      delete r.list;
    }
    return out;
  }
  static void OnStarted(ScanResultFacade r) {
    Recorder& self = *Current();
    std::lock_guard guard(self.lock);
    self.started.push_back(Take(std::move(r)));
    self.changed.notify_all();
  }
  static void OnFinished(ScanResultFacade r) {
    Recorder& self = *Current();
    std::function<void()> after;
    {
      std::lock_guard guard(self.lock);
      self.listsSeen.push_back(r.list);
      if (CServCore* core = CServCore::GetInstance())
        self.resultStatesSeen.push_back(core->GetScanResult()->GetState());
      self.finished.push_back(Take(std::move(r)));
      self.changed.notify_all();
      after = self.afterFinished;
    }
    if (after) after();
  }
  static bool OnBackgroundAllowed() {
    Recorder& self = *Current();
    std::lock_guard guard(self.lock);
    ++self.backgroundAsked;
    return self.allowBackground;
  }

  // Waits (in real time, bounded) until `count` finished records arrived.
  bool WaitForFinished(size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 60s, [&] { return finished.size() >= count; });
  }
  size_t FinishedCount() {
    std::lock_guard guard(lock);
    return finished.size();
  }
  Received Finished(size_t i) {
    std::lock_guard guard(lock);
    return finished.at(i);
  }
};

// Waits in real time (bounded) until the condition holds.
template <class Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 6000 && !condition(); ++i) std::this_thread::sleep_for(5ms);
  return condition();
}

struct OnlineState : plat::ConnectionState {
  std::atomic<bool> online{true};
  bool IsOnline() override { return online; }
};

// The installed programs of the fixture machine: the catalogue of the stand-in
// knows the first three.
struct Program {
  std::wstring path;
  std::wstring version;
};
inline const std::vector<Program>& FixturePrograms() {
  static const std::vector<Program> programs = {
      {L"C:\\Program Files\\Notepad2\\Notepad2.exe", L"4.1.24"},   // older than the catalogue's 4.2.25
      {L"C:\\Program Files\\VideoLAN\\VLC\\vlc.exe", L"2.0.5"},    // current
      {L"C:\\Program Files\\7-Zip\\7zFM.exe", L"9.20"},            // current
      {L"C:\\Program Files\\Home Tool\\hometool.exe", L"1.0"},     // unknown to the catalogue
  };
  return programs;
}

class ScanTest : public caapi_testing::CaapiTest {
 protected:
  void SetUp() override {
    CaapiTest::SetUp();
    Recorder::Current() = &recorder;
    plat::SetConnectionState(online);
    ASSERT_GT(server.Start(), 0);
    SetStringSetting(L"ClientLink URL", s2ws(server.BaseUrl() + standin::CaServer::kPath));
    vexil::SetURL("");
    ScanFacade::InitScanFacade(&Recorder::OnStarted, &Recorder::OnFinished, &Recorder::OnBackgroundAllowed);
  }
  void TearDown() override {
    server.vexil().Release();  // a held request would keep the worker from its end
    CServCore::Destroy();
    ScanFacade::InitScanFacade(nullptr, nullptr, nullptr);
    server.Stop();
    vexil::SetURL("");
    plat::SetConnectionState(nullptr);
    Recorder::Current() = nullptr;
    CaapiTest::TearDown();
  }

  void InstallPrograms() {
    testing_support::MachineFixture machine(root);
    for (const Program& p : FixturePrograms()) machine.AddProgram(p.path, L"", p.version);
  }
  // InitCore (the first CA exchange) and RunCore.
  void StartCore() {
    CRunCore::GetInstance()->InitCore(true);
    ASSERT_TRUE(CRunCore::GetInstance()->RunCore(ui.get()));
  }
  CServCore& core() { return *CServCore::GetInstance(); }
  ScanManager& manager() { return *core().GetScanManager(); }

  // Starts a scan and waits for its one final record.
  Received RunScan(ScanOrigin origin = ScanOriginPage) {
    const size_t before = recorder.FinishedCount();
    ScanFacade::GetInstance()->StartScan(origin);
    EXPECT_TRUE(recorder.WaitForFinished(before + 1));
    manager().WaitForScanThread();
    EXPECT_EQ(recorder.FinishedCount(), before + 1);
    return recorder.Finished(before);
  }

  // The product list's records by product name.
  std::map<std::string, ProductRecord> ProductsByName() {
    std::lock_guard guard(core().mutex());
    std::map<std::string, ProductRecord> byName;
    for (const auto& [seq, r] : core().GetProductList()->records()) byName[r.current.name] = r;
    return byName;
  }

  Recorder recorder;
  std::shared_ptr<OnlineState> online = std::make_shared<OnlineState>();
  std::shared_ptr<plat::ManualUiThread> ui = std::make_shared<plat::ManualUiThread>();
  standin::Server server;
};

}  // namespace scan_testing
