// watchlist.db as a scan leaves it: 500 products in Program Files with 40
// programs each, scanned (version texts and both digests filled) and saved:
// 20,500 elements. Loaded into a new list, as at start, against one read()
// of the file, each run of the load beside a run of the read: at start (the
// machine root opened afresh, as a new process does) and again in the same
// process. The file lies in $TMPDIR; its medium is named.
// Arguments: "--runs N" (at least 5).
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "inventory/watch_list.h"
#include "platform/machine_root.h"
#include "support/machine_fixture.h"
#include "support/temp_root.h"

using testing_support::MachineFixture;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const int runs = bench::RunsArgument(args);
  testing_support::TempRoot root;
  MachineFixture machine(root);
  constexpr int kProducts = 500;
  constexpr int kPrograms = 40;
  const std::wstring db = L"C:\\ProgramData\\watchlist.db";
  for (int p = 0; p < kProducts; ++p) {
    const std::wstring name = L"Product " + std::to_wstring(p);
    for (int f = 0; f < kPrograms; ++f)
      machine.AddProgram(MachineFixture::ProgramFiles() + L"\\" + name + L"\\Part" + std::to_wstring(f) + L".exe",
                         name);
  }
  // Installed files are older than the timestamp tick of their folders'
  // last change, as a user's are.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  {
    WatchList list;
    list.DoSoftwareScan();
    if (!list.SaveFile(db)) return 1;
    std::printf("-- watchlist.db: %zu elements\n", list.GetCount());
  }
  const auto host = root.Host(db);
  std::printf("   %.1f MB\n", static_cast<double>(std::filesystem::file_size(host)) / (1 << 20));
  std::unique_ptr<WatchList> list;
  const auto load = [&] {
    if (!list->LoadFile(db)) throw std::runtime_error("watchlist.db does not load");
  };
  // Each run of a load beside a run of the read. At start the machine root
  // is opened afresh: no folder has been looked at yet. The second figure
  // is a load into a new list of a process that has looked at every folder
  // already.
  std::vector<double> read, atStart, readAgain, again;
  for (int run = 0; run < runs; ++run) {
    read.push_back(bench::Seconds([&] { bench::PlainRead(host); }));
    list = std::make_unique<WatchList>();
    plat::SetRoot(std::make_shared<plat::MachineRoot>(root.path()));
    atStart.push_back(bench::Seconds(load));
  }
  for (int run = 0; run < runs; ++run) {
    readAgain.push_back(bench::Seconds([&] { bench::PlainRead(host); }));
    list = std::make_unique<WatchList>();
    again.push_back(bench::Seconds(load));
  }
  std::printf("   on %s\n", bench::Medium(host).c_str());
  bench::Report("watchlist.db load at start, 20,500 elements", bench::Summarize(atStart), "plain read",
                bench::Summarize(read));
  bench::Report("watchlist.db load again, same process", bench::Summarize(again), "plain read",
                bench::Summarize(readAgain));
}
