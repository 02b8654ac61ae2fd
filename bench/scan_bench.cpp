// The software scan of generated machine roots: products in Program Files,
// each 40 files, of which 1 or 10 are programs (the watched files) and the
// rest data, and an Uninstall entry. Each figure is timed against the same
// work done the plain way on the same tree, each run of the figure beside a
// run of its floor, and both the same way: as new processes where the
// program pays a start, in this process where the figure is a part of a
// run timed in its process:
//   first scan:      a new process opens the root and a new list takes the
//                    inventory, reading every program file; against `find`
//                    handing the same program files to md5sum and sha256sum;
//   unchanged scan:  a second scan in the same process, ten minutes later,
//                    when every element is due to be checked again; against
//                    the stat walk of `find -printf '%s %T@'` done in this
//                    process (bench::StatWalk);
//   after a restart: a new process opens the root, loads watchlist.db as the
//                    program does at start, then scans the unchanged
//                    machine, timed whole from its start to its end; against
//                    `find -printf` started the same way; the load and the
//                    scan, as the process timed them, against the walk in
//                    this process;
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

void RunScan(const char* kind, const fs::path& root, ChildRuns& into) {
  std::string out;
  into.whole.push_back(bench::Seconds([&] { out = bench::RunSelf({kChildSwitch, kind, root.string()}); }));
  double load = 0, scan = 0, heap = 0;
  if (!(std::istringstream(out) >> load >> scan >> heap)) throw std::runtime_error("the scan in a child failed");
  into.load.push_back(load);
  into.scan.push_back(scan);
  into.heap.push_back(heap);
}

double ShellSeconds(const std::string& command) {
  return bench::Seconds([&] { bench::Shell(command); });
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
  const std::string walkCommand = "find " + tree + " -printf '%s %T@\\n' > /dev/null";
  // The scan reads every program file it finds for both digests.
  const std::string digestCommand =
      "find " + tree + " -type f -name '*.exe' -exec md5sum {} + -exec sha256sum {} + > /dev/null";
  const fs::path treePath = root.path() / "drive_c";

  ChildRuns first;
  std::vector<double> digests;
  for (int run = 0; run < runs; ++run) {
    digests.push_back(ShellSeconds(digestCommand));
    RunScan(kFirst, root.path(), first);
  }
  auto list = std::make_unique<WatchList>();
  list->DoSoftwareScan();
  std::vector<double> second, walkHere;
  for (int run = 0; run < runs; ++run) {
    walkHere.push_back(bench::Seconds([&] { bench::StatWalk(treePath); }));
    clock->Advance(600);
    second.push_back(bench::Seconds([&] { list->DoSoftwareScan(); }));
  }
  list.reset();
  const size_t heapBefore = bench::HeapInUse();
  list = std::make_unique<WatchList>();
  list->DoSoftwareScan();
  const double heap = static_cast<double>(bench::HeapInUse() - heapBefore);
  if (!list->SaveFile(kListFile)) throw std::runtime_error("watchlist.db cannot be saved");
  ChildRuns restart;
  std::vector<double> walk, walkBeside;
  for (int run = 0; run < runs; ++run) {
    walk.push_back(ShellSeconds(walkCommand));
    walkBeside.push_back(bench::Seconds([&] { bench::StatWalk(treePath); }));
    RunScan(kRestart, root.path(), restart);
  }

  const std::string name = std::to_string(products) + " x " + std::to_string(watched) + " ";
  bench::Report(name + "first scan, new process", bench::Summarize(first.whole), "find | md5sum + sha256sum",
                bench::Summarize(digests));
  const bench::Timing firstScan = bench::Summarize(first.scan);
  std::printf("%-50s %9.4f s [%.4f-%.4f]   (no floor timed in a process)\n", (name + "  of which the scan").c_str(),
              firstScan.median, firstScan.min, firstScan.max);
  bench::Report(name + "unchanged second scan, same process", bench::Summarize(second), "stat walk here",
                bench::Summarize(walkHere));
  bench::Report(name + "unchanged after a restart, new process", bench::Summarize(restart.whole), "find -printf",
                bench::Summarize(walk));
  bench::Report(name + "  of which the watchlist.db load", bench::Summarize(restart.load), "stat walk here",
                bench::Summarize(walkBeside));
  bench::Report(name + "  of which the scan", bench::Summarize(restart.scan), "stat walk here",
                bench::Summarize(walkBeside));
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
