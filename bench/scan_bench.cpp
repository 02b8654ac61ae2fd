// The software scan of generated machine roots: products in Program Files,
// each 40 files, of which 1 or 10 are programs (the watched files) and the
// rest data, and an Uninstall entry. Against, on the same tree, `find
// -printf '%s %T@'` (the stat walk) and `find | xargs sha256sum` (reading
// every file):
//   first scan:      a new list takes the inventory;
//   unchanged scan:  a second scan in the same process, ten minutes later,
//                    when every element is due to be checked again;
//   after a restart: a new process loads watchlist.db as the program does
//                    at start, then scans the unchanged machine;
//   memory:          the heap the list holds per watched file.
// Arguments: the product counts (default 50 500 2500), "--runs N" (at
// least 5) and "--watched N" (the layout of N watched files in 40 alone;
// default both layouts, 1 and 10).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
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
constexpr char kRestartSwitch[] = "--after-restart";
const std::wstring kListFile = L"C:\\ProgramData\\watchlist.db";

bench::Timing Shell(const std::string& command, int runs) {
  return bench::Time(
      [&] {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
      },
      runs);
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

// The child's side: opens the root as the program does at start, loads
// watchlist.db and scans; prints the seconds of both and the heap held.
int AfterRestart(const fs::path& root) {
  plat::SetRoot(std::make_shared<plat::MachineRoot>(root));
  const size_t heapBefore = bench::HeapInUse();
  WatchList list;
  const double load = bench::Seconds([&] {
    if (!list.LoadFile(kListFile)) throw std::runtime_error("watchlist.db does not load");
  });
  const double scan = bench::Seconds([&] { list.DoSoftwareScan(); });
  std::printf("%.9f %.9f %zu\n", load, scan, bench::HeapInUse() - heapBefore);
  return 0;
}

struct RestartRun {
  double load = 0;
  double scan = 0;
  double heap = 0;
};

RestartRun RunAfterRestart(const fs::path& root) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  FILE* child = ::popen(("'" + self + "' " + kRestartSwitch + " '" + root.string() + "'").c_str(), "r");
  RestartRun run;
  if (!child || std::fscanf(child, "%lf %lf %lf", &run.load, &run.scan, &run.heap) != 3 || ::pclose(child) != 0)
    throw std::runtime_error("the scan after a restart failed");
  return run;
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
  const std::string tree = "'" + (root.path() / "drive_c").string() + "'";
  const int files = products * watched;
  std::printf("-- %d products, %d files, %d watched\n", products, products * kFilesPerProduct, files);
  const bench::Timing walk = Shell("find " + tree + " -printf '%s %T@\\n' > /dev/null", runs);
  const bench::Timing digests = Shell("find " + tree + " -type f -print0 | xargs -0 sha256sum > /dev/null", runs);

  std::unique_ptr<WatchList> list;
  const bench::Timing first =
      bench::Time([&] { list->DoSoftwareScan(); }, runs, [&] { list = std::make_unique<WatchList>(); });
  const bench::Timing second = bench::Time([&] { list->DoSoftwareScan(); }, runs, [&] { clock->Advance(600); });
  list.reset();
  const size_t heapBefore = bench::HeapInUse();
  list = std::make_unique<WatchList>();
  list->DoSoftwareScan();
  const double heap = static_cast<double>(bench::HeapInUse() - heapBefore);
  if (!list->SaveFile(kListFile)) throw std::runtime_error("watchlist.db cannot be saved");

  std::vector<double> loads, rescans, restartHeap;
  for (int run = 0; run < runs; ++run) {
    const RestartRun r = RunAfterRestart(root.path());
    loads.push_back(r.load);
    rescans.push_back(r.scan);
    restartHeap.push_back(r.heap);
  }
  const std::string name = std::to_string(products) + " x " + std::to_string(watched) + " ";
  bench::Report(name + "first scan", first, "find | xargs sha256sum", digests);
  bench::Report(name + "unchanged second scan", second, "find -printf", walk);
  bench::Report(name + "unchanged scan after a restart", bench::Summarize(rescans), "find -printf", walk);
  bench::Report(name + "  watchlist.db load at that start", bench::Summarize(loads), "find -printf", walk);
  std::printf("%-50s %9.2f KiB per watched file (%d files); after a restart %.2f KiB\n",
              (name + "memory").c_str(), heap / files / 1024, files,
              bench::Summarize(restartHeap).median / files / 1024);
  std::fflush(stdout);
  plat::SetClock(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == kRestartSwitch) return AfterRestart(argv[2]);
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
