// watchlist.db of 20,000 elements (200 product folders of 100 files, each
// file on disk, settled) loaded into a new list, against reading the file
// whole.
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>

#include "bench_support.h"
#include "inventory/watch_list.h"
#include "support/temp_root.h"

int main() {
  testing_support::TempRoot root;
  constexpr int kProducts = 200;
  constexpr int kFiles = 100;
  const std::wstring db = L"C:\\ProgramData\\watchlist.db";
  {
    WatchList list(WatchList::SystemFolders{});
    for (int p = 0; p < kProducts; ++p) {
      const std::wstring folder = L"C:\\Apps\\Product " + std::to_wstring(p);
      auto parent = list.CreateParentElement(folder);
      for (int f = 0; f < kFiles; ++f) {
        const std::wstring file = folder + L"\\Part" + std::to_wstring(f) + L".dll";
        root.WriteFile(file, "MZ");
        list.AdoptChild(parent, list.CreateFileElement(file, false));
      }
    }
    if (!list.SaveFile(db)) return 1;
    std::printf("-- watchlist.db: %zu elements\n", list.GetCount());
  }
  // Installed files are older than the timestamp tick of their folders'
  // last change, as a user's are.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const auto host = root.Host(db);
  const double read = bench::Seconds([&] { bench::PlainRead(host); }, 3);
  const double load = bench::Seconds(
      [&] {
        WatchList list(WatchList::SystemFolders{});
        list.LoadFile(db);
      },
      3);
  bench::Report("watchlist.db load, 20,000 elements", load, "plain read", read);
}
