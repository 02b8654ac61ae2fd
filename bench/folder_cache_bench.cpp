// The memory of the folder cache after a walk of many folders, beside the
// folder count: 4,000 folders of 51 names each (204,000 names), with names
// of 40 and of 200 characters. The cache keeps what its byte budget allows
// and forgets the folders used longest ago, never all at once; the heap it
// holds is printed beside what it counts and beside its budget.
//
// Then the lookups of a load of watchlist.db at start: every name of 500
// product folders of 40 programs each, in a new cache (nothing listed yet),
// without the folders listed ahead, with all of them listed ahead at once,
// and 64 at a time; then again in the same process (every folder listed
// already). Against the plain listing of the same folders one after another
// (lstat, opendir, readdir to the end, closedir).
// Arguments: "--runs N" (at least 5).
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

void PlainListing(const std::vector<std::string>& hosts) {
  for (const std::string& host : hosts) {
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0) continue;
    DIR* dir = ::opendir(host.c_str());
    if (!dir) continue;
    while (::readdir(dir)) {
    }
    ::closedir(dir);
  }
}

void MeasureAhead(int runs) {
  bench::ScratchFolder scratch;
  constexpr int kProducts = 500, kPrograms = 40;
  std::vector<std::wstring> programs;
  for (int k = 0; k < kPrograms; ++k) programs.push_back(L"Part" + std::to_wstring(k) + L".exe");
  std::vector<std::wstring> products;
  std::vector<std::string> hosts;
  for (int p = 0; p < kProducts; ++p) {
    products.push_back(L"Product " + std::to_wstring(p));
    const fs::path folder = scratch.path() / "drive_c" / "Program Files" / plat::toUtf8(products.back());
    fs::create_directories(folder);
    for (const auto& program : programs) std::ofstream(folder / plat::toUtf8(program)) << "MZ";
    hosts.push_back(folder.string());
  }
  fs::create_directories(scratch.path() / "dosdevices");
  fs::create_directory_symlink("../drive_c", scratch.path() / "dosdevices" / "c:");
  // Installed files are older than the timestamp tick of their folders'
  // last change, as a user's are.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::vector<std::wstring_view> names(programs.begin(), programs.end());
  std::unique_ptr<plat::FolderCache> cache;
  const auto fresh = [&] {
    cache = std::make_unique<plat::FolderCache>((scratch.path() / "dosdevices").string(),
                                                fs::canonical(scratch.path()).string());
  };
  // Every name of every folder looked up in one batch, the folders listed
  // ahead `ahead` at a time (0: not at all) before their lookups.
  const auto lookUpEveryName = [&](size_t ahead) {
    plat::LookupBatch batch;
    std::string host;
    const size_t step = ahead ? ahead : products.size();
    for (size_t from = 0; from < products.size(); from += step) {
      const size_t to = std::min(products.size(), from + step);
      std::vector<plat::FolderCache::FolderPath> folders;
      for (size_t i = from; ahead && i < to; ++i) folders.push_back({L'c', {L"Program Files", products[i]}});
      if (const std::function<void()> work = cache->AheadWork(folders)) work();  // empty when not ahead
      for (size_t i = from; i < to; ++i) cache->ResolveEach(L'c', {L"Program Files", products[i]}, names, host);
    }
  };
  const bench::Timing plain = bench::Time([&] { PlainListing(hosts); }, runs);
  const std::pair<const char*, size_t> kinds[] = {{"every name of 500 folders at start", 0},
                                                  {"the same, all listed ahead at once", products.size()},
                                                  {"the same, listed ahead 64 at a time", 64}};
  for (const auto& [what, ahead] : kinds)
    bench::Report(what, bench::Time([&] { lookUpEveryName(ahead); }, runs, fresh), "plain listing", plain);
  // In a process that looked at every folder already.
  bench::Report("again, same process", bench::Time([&] { lookUpEveryName(0); }, runs), "plain listing", plain);
  bench::Report("again, all listed ahead at once", bench::Time([&] { lookUpEveryName(products.size()); }, runs),
                "plain listing", plain);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const int runs = bench::RunsArgument(args);
  for (const size_t length : {40, 200}) Measure(length);
  MeasureAhead(runs);
}
