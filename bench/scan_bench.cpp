// The software scan of generated machine roots: products in Program Files,
// each a program, 39 data files and an Uninstall entry. The first scan and
// an unchanged second one (ten minutes later, when every element is due to
// be checked again) against, on the same tree, `find -printf '%s %T@'` (the
// stat walk) and `find | xargs sha256sum` (reading every file).
// Arguments: the product counts (default 50 500 2500).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "inventory/watch_list.h"
#include "platform/clock.h"
#include "support/machine_fixture.h"
#include "support/temp_root.h"

namespace {

using testing_support::MachineFixture;
using testing_support::Sz;

double Shell(const std::string& command) {
  return bench::Seconds([&] {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  });
}

void Measure(int products) {
  auto clock = std::make_shared<plat::FakeClock>(1'700'000'000);
  plat::SetClock(clock);
  testing_support::TempRoot root;
  MachineFixture machine(root);
  const std::string data(4096, 'd');
  for (int p = 0; p < products; ++p) {
    const std::wstring folder = MachineFixture::ProgramFiles() + L"\\Product " + std::to_wstring(p);
    machine.AddProgram(folder + L"\\product.exe", L"Product " + std::to_wstring(p));
    for (int f = 0; f < 39; ++f) machine.AddFile(folder + L"\\data\\part" + std::to_wstring(f) + L".dat", data);
    machine.AddUninstallEntry(L"Product " + std::to_wstring(p),
                              {{L"DisplayName", Sz(L"Product " + std::to_wstring(p))},
                               {L"DisplayIcon", Sz(folder + L"\\product.exe,0")}});
  }
  // Installed programs are older than the scan: a file changed in the
  // current second is read again on every check until it is not.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string tree = "'" + (root.path() / "drive_c").string() + "'";
  std::printf("-- %d products, %d files\n", products, products * 40);
  const double walk = Shell("find " + tree + " -printf '%s %T@\\n' > /dev/null");
  const double digests = Shell("find " + tree + " -type f -print0 | xargs -0 sha256sum > /dev/null");
  WatchList list;
  const double first = bench::Seconds([&] { list.DoSoftwareScan(); });
  clock->Advance(600);
  const double second = bench::Seconds([&] { list.DoSoftwareScan(); });
  const std::string name = std::to_string(products) + " products";
  bench::Report(name + " first scan", first, "find | xargs sha256sum", digests);
  bench::Report(name + " unchanged second scan", second, "find -printf", walk);
  bench::Report(name + " unchanged second scan", second, "first scan", first);
  plat::SetClock(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts = {50, 500, 2500};
  if (argc > 1) counts.assign({});
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  for (const int products : counts) Measure(products);
}
