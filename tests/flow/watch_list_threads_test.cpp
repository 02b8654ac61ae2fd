// The watch list shared between threads: scans change it while readers walk
// it, an uninstall removes from it and saves it. Run under ThreadSanitizer
// (-DQUENLO_TSAN=ON) this shows the list's and the elements' locking.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "inventory/watch_list.h"
#include "platform/clock.h"
#include "support/machine_fixture.h"
#include "support/temp_root.h"

namespace {

using testing_support::MachineFixture;
using testing_support::Sz;

// Two kinds of scan, a reader and an uninstaller share one list. The main thread and a second
// thread scan, while the reader and uninstaller loop until the done flag is set, which happens
// only after both scanning threads have finished, so they overlap all of the scanning. The checks
// at the end run with no other thread left.
TEST(WatchListThreadsTest, ReadersAndAnUninstallRunWhileScansChangeTheList) {
  testing_support::TempRoot root;
  MachineFixture machine(root);
  auto clock = std::make_shared<plat::FakeClock>(1'300'000'000);
  plat::SetClock(clock);
  const std::wstring pf = MachineFixture::ProgramFiles();
  for (int i = 0; i < 12; ++i) {
    const std::wstring app = pf + L"\\App" + std::to_wstring(i);
    machine.AddProgram(app + L"\\app" + std::to_wstring(i) + L".exe", L"App " + std::to_wstring(i));
    machine.AddProgram(app + L"\\helper.exe");
    machine.AddShortcut(MachineFixture::CommonPrograms() + L"\\App" + std::to_wstring(i) + L"\\App.lnk",
                        app + L"\\helper.exe");
  }
  machine.AddUninstallEntry(L"App3", {{L"DisplayName", Sz(L"App Three")}, {L"InstallLocation", Sz(pf + L"\\App3")}});
  const std::wstring uninstalled = pf + L"\\App5\\app5.exe";

  WatchList list;
  list.SetFilePath(L"C:\\users\\Public\\watchlist.db");
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      for (const auto& element : list.GetSortedElements()) {
        // The results are dropped on purpose: the calls are here to read element state while scans
        // and removals may be writing it.
        element->GetProgName();
        element->IsExcluded();
        // The cast below holds only for parents, so other elements are skipped first.
        if (!element->IsParent()) continue;
        const auto& parent = static_cast<const WatchListParentElement&>(*element);
        parent.GetSignatureTarget();
        for (const auto& child : parent.GetChildren()) child->GetMd5Id();
        list.FindBySequenceId(static_cast<int32_t>(element->GetSequenceNumber()));
      }
    }
  });
  std::thread uninstaller([&] {
    while (!done) {
      list.RemoveElement(uninstalled);
      list.SaveWatchListWithCheckSum();
      std::this_thread::yield();
    }
  });
  std::thread secondScan([&] { list.DoSoftwareScan(); });
  for (int i = 0; i < 3; ++i) {
    list.DoSoftwareScan();
    // The second scan may still be running here, so the clock too is used by several threads.
    clock->Advance(400);
  }
  secondScan.join();
  // Set before the joins below, since both loops end only on this flag and joining first would
  // wait forever.
  done = true;
  reader.join();
  uninstaller.join();
  plat::SetClock(nullptr);

  std::set<uint32_t> ids;
  for (const auto& element : list.GetSortedElements()) {
    EXPECT_TRUE(list.Contains(*element));
    // The insert reports false for a number already in the set, so a duplicate sequence number
    // fails here.
    EXPECT_TRUE(ids.insert(element->GetSequenceNumber()).second);
  }
  EXPECT_EQ(ids.size(), 12u);  // one folder a product
  WatchList reloaded;
  // A separate list loads the file, so the result rests on what was saved and not on the first
  // list's memory.
  reloaded.SetFilePath(list.GetFilePath());
  EXPECT_TRUE(reloaded.LoadFileVerified());
}

}  // namespace
