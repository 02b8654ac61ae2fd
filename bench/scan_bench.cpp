// The software scan of generated machine roots: products in Program Files,
// each 40 files, of which 1 or 10 are programs (the watched files) and the
// rest data, and an Uninstall entry. Each figure is timed against the same
// work done the plain way on the same tree, both as new processes where the
// program pays a start:
//   first scan:      a new process opens the root and a new list takes the
//                    inventory, reading every program file; against `find`
//                    handing the same program files to md5sum and sha256sum;
//   unchanged scan:  a second scan in the same process, ten minutes later,
//                    when every element is due to be checked again; against
//                    `find -printf '%s %T@'` (the stat walk);
//   after a restart: a new process opens the root, loads watchlist.db as the
//                    program does at start, then scans the unchanged
//                    machine, timed whole from its start to its end; against
//                    `find -printf` as above;
//   memory:          the heap the list holds per watched file.
// The tree lies in $TMPDIR; its medium is named with the figures.
// Arguments: the product counts (default 50 500 2500), "--runs N" (at
// least 5) and "--watched N" (the layout of N watched files in 40 alone;
// default both layouts, 1 and 10).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "inventory/watch_list.h"
#include "platform/clock.h"
#include "platform/machine_root.h"
#include "support/machine_fixture.h"
#include "support/temp_root.h"

namespace fs = std::filesystem;

namespace {

using testing_support::MachineFixture;
using testing_support::Sz;

constexpr int kFilesPerProduct = 40;
constexpr char kChildSwitch[] = "--scan-in-child";
constexpr char kFirst[] = "first";
constexpr char kRestart[] = "restart";
const std::wstring kListFile = L"C:\\ProgramData\\watchlist.db";

bench::Timing Shell(const std::string& command, int runs) {
  return bench::Time([&] { bench::Shell(command); }, runs);
}

void MakeMachine(MachineFixture& machine, int products, int watched) {
  const std::string data(4096, 'd');
  for (int p = 0; p < products; ++p) {
    const std::wstring name = L"Product " + std::to_wstring(p);
    const std::wstring folder = MachineFixture::ProgramFiles() + L"\\" + name;
    machine.AddProgram(folder + L"\\product.exe", name);
    for (int f = 1; f < watched; ++f) machine.AddProgram(folder + L"\\bin\\tool" + std::to_wstring(f) + L".exe", name);
    for (int f = watched; f < kFilesPerProduct; ++f)
      machine.AddFile(folder + L"\\data\\part" + std::to_wstring(f) + L".dat", data);
    machine.AddUninstallEntry(name, {{L"DisplayName", Sz(name)}, {L"DisplayIcon", Sz(folder + L"\\product.exe,0")}});
  }
}

// The child's side: opens the root as the program does at start; after a
// restart loads watchlist.db first; scans. Prints the seconds of the load
// and of the scan, and the heap the list holds.
int ScanInChild(const std::string& kind, const fs::path& root) {
  plat::SetRoot(std::make_shared<plat::MachineRoot>(root));
  const size_t heapBefore = bench::HeapInUse();
  WatchList list;
  double load = 0;
  if (kind == kRestart)
    load = bench::Seconds([&] {
      if (!list.LoadFile(kListFile)) throw std::runtime_error("watchlist.db does not load");
    });
  const double scan = bench::Seconds([&] { list.DoSoftwareScan(); });
  std::printf("%.9f %.9f %zu\n", load, scan, bench::HeapInUse() - heapBefore);
  return 0;
}

// Runs of one kind of scan, each a new process timed whole.
struct ChildRuns {
  std::vector<double> whole, load, scan, heap;
};

ChildRuns RunScans(const char* kind, const fs::path& root, int runs) {
  ChildRuns r;
  for (int run = 0; run < runs; ++run) {
    std::string out;
    r.whole.push_back(bench::Seconds([&] { out = bench::RunSelf({kChildSwitch, kind, root.string()}); }));
    double load = 0, scan = 0, heap = 0;
    if (!(std::istringstream(out) >> load >> scan >> heap)) throw std::runtime_error("the scan in a child failed");
    r.load.push_back(load);
    r.scan.push_back(scan);
    r.heap.push_back(heap);
  }
  return r;
}

void Measure(int products, int watched, int runs) {
  auto clock = std::make_shared<plat::FakeClock>(1'700'000'000);
  plat::SetClock(clock);
  testing_support::TempRoot root;
  MachineFixture machine(root);
  MakeMachine(machine, products, watched);
  // Installed programs are older than the scan: a file changed in the
  // current second is read again on every check until it is not.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string tree = bench::Quoted((root.path() / "drive_c").string());
  const int files = products * watched;
  std::printf("-- %d products, %d files, %d watched, on %s\n", products, products * kFilesPerProduct, files,
              bench::Medium(root.path()).c_str());
  const bench::Timing walk = Shell("find " + tree + " -printf '%s %T@\\n' > /dev/null", runs);
  // The scan reads every program file it finds for both digests.
  const bench::Timing digests =
      Shell("find " + tree + " -type f -name '*.exe' -exec md5sum {} + -exec sha256sum {} + > /dev/null", runs);

  const ChildRuns first = RunScans(kFirst, root.path(), runs);
  auto list = std::make_unique<WatchList>();
  list->DoSoftwareScan();
  const bench::Timing second = bench::Time([&] { list->DoSoftwareScan(); }, runs, [&] { clock->Advance(600); });
  list.reset();
  const size_t heapBefore = bench::HeapInUse();
  list = std::make_unique<WatchList>();
  list->DoSoftwareScan();
  const double heap = static_cast<double>(bench::HeapInUse() - heapBefore);
  if (!list->SaveFile(kListFile)) throw std::runtime_error("watchlist.db cannot be saved");
  const ChildRuns restart = RunScans(kRestart, root.path(), runs);

  const std::string name = std::to_string(products) + " x " + std::to_string(watched) + " ";
  bench::Report(name + "first scan, new process", bench::Summarize(first.whole), "find | md5sum + sha256sum",
                digests);
  bench::Report(name + "  of which the scan", bench::Summarize(first.scan), "find | md5sum + sha256sum", digests);
  bench::Report(name + "unchanged second scan, same process", second, "find -printf", walk);
  bench::Report(name + "unchanged after a restart, new process", bench::Summarize(restart.whole), "find -printf",
                walk);
  bench::Report(name + "  of which the watchlist.db load", bench::Summarize(restart.load), "find -printf", walk);
  bench::Report(name + "  of which the scan", bench::Summarize(restart.scan), "find -printf", walk);
  std::printf("%-50s %9.2f KiB per watched file (%d files); after a restart %.2f KiB\n",
              (name + "memory").c_str(), heap / files / 1024, files,
              bench::Summarize(restart.heap).median / files / 1024);
  std::fflush(stdout);
  plat::SetClock(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == kChildSwitch) return ScanInChild(argv[2], argv[3]);
  std::vector<std::string> args(argv + 1, argv + argc);
  const int runs = bench::RunsArgument(args);
  std::vector<int> layouts = {1, 10};
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it != "--watched" || it + 1 == args.end()) continue;
    layouts = {std::clamp(std::atoi((it + 1)->c_str()), 1, kFilesPerProduct)};
    args.erase(it, it + 2);
    break;
  }
  std::vector<int> counts = {50, 500, 2500};
  if (!args.empty()) counts.clear();
  for (const std::string& arg : args) counts.push_back(std::atoi(arg.c_str()));
  for (const int products : counts)
    for (const int watched : layouts) Measure(products, watched, runs);
}
