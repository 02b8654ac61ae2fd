// The memory of the folder cache after a walk of many folders, beside the
// folder count: 4,000 folders of 51 names each (204,000 names), with names
// of 40 and of 200 characters. The cache keeps what its byte budget allows
// and forgets the folders used longest ago, never all at once; the heap it
// holds is printed beside what it counts and beside its budget.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "platform/folder_cache.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

void Measure(size_t nameLength) {
  bench::ScratchFolder scratch;
  const fs::path drive = scratch.path() / "drive_c";
  constexpr int kFolders = 4000, kNames = 51;
  const std::string stem(nameLength - 4, 'n');
  for (int f = 0; f < kFolders; ++f) {
    const fs::path folder = drive / "Walk" / ("Folder" + std::to_string(f));
    fs::create_directories(folder);
    for (int n = 0; n < kNames; ++n) std::ofstream(folder / (stem + std::to_string(1000 + n)));
  }
  fs::create_directories(scratch.path() / "dosdevices");
  fs::create_directory_symlink("../drive_c", scratch.path() / "dosdevices" / "c:");

  const size_t heapBefore = bench::HeapInUse();
  size_t peakHeld = 0;
  double seconds = 0;
  {
    plat::FolderCache cache((scratch.path() / "dosdevices").string(), fs::canonical(scratch.path()).string());
    seconds = bench::Seconds([&] {
      for (int f = 0; f < kFolders; ++f) {
        cache.List(L'c', {L"walk", L"folder" + std::to_wstring(f)});
        peakHeld = std::max(peakHeld, cache.BytesHeld());
      }
    });
    const size_t heap = bench::HeapInUse() - heapBefore;
    std::printf("%zu-character names: %d folders, %d names walked in %.3f s; %zu folders kept, %.1f MiB counted "
                "(peak %.1f MiB, budget %.1f MiB), %.1f MiB of heap\n",
                nameLength, kFolders, kFolders * kNames, seconds, cache.FoldersHeld(), cache.BytesHeld() / 1048576.0,
                peakHeld / 1048576.0, plat::FolderCache::kByteBudget / 1048576.0, heap / 1048576.0);
  }
}

}  // namespace

int main() {
  for (const size_t length : {40, 200}) Measure(length);
}
