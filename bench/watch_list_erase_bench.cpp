// Erasing a product folder with many files, under the watch list's lock:
// the time per file stays flat as the folder grows.
#include <benchmark/benchmark.h>

#include <string>

#include "inventory/watch_list.h"
#include "support/temp_root.h"

namespace {

void EraseAFolderOfManyFiles(benchmark::State& state) {
  testing_support::TempRoot root;
  const int files = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    WatchList list(WatchList::SystemFolders{});
    auto parent = list.CreateParentElement(L"C:\\Apps\\Big");
    for (int i = 0; i < files; ++i) {
      list.AdoptChild(parent, list.CreateFileElement(L"C:\\Apps\\Big\\p" + std::to_wstring(i) + L".exe", false));
    }
    state.ResumeTiming();
    list.RemoveElement(L"C:\\Apps\\Big");
    benchmark::DoNotOptimize(list.GetCount());
  }
  state.SetComplexityN(files);
}
BENCHMARK(EraseAFolderOfManyFiles)->RangeMultiplier(2)->Range(1000, 16000)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
