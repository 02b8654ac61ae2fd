// The cleaner's junk-file scan and clean through the real plug-in, loaded
// and called through its one export as the program does, on generated trees
// of junk in the user's temporary folder; each run on a fresh tree, in a
// new process that loads the plug-in, timed whole from its start to its
// end, as the plain tools it is measured against are:
//   scan:          the junk category scanned, against `find -printf` (the
//                  stat walk) on the same tree;
//   scan + clean:  against `find -type f -delete` of the same tree, made
//                  again: the files, which is what the clean removes (the
//                  folders stay, as after the clean);
//   per file:      the clean's time per file (as the process measured it),
//                  which stays flat as the tree grows when the clean is
//                  linear in its work;
//   memory:        the heap the plug-in holds after the scan and the peak
//                  resident growth during it, per reported item.
// Arguments: the trees to run (10k 100k 500k flat20k; default all) and
// "--runs N" (at least 5). The trees lie in $TMPDIR, whose medium is named
// with the figures: on a tmpfs they time the program rather than the disk.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "cleaner/tydra_contract.h"
#include "platform/shared_library.h"
#include "platform/special_folders.h"
#include "support/cleaner_root.h"

namespace fs = std::filesystem;

namespace {

struct Tree {
  const char* name;
  size_t files;
  size_t folders;
};

constexpr Tree kTrees[] = {
    {"10k", 10'000, 500},
    {"100k", 100'000, 5'000},
    {"500k", 500'000, 25'000},
    {"flat20k", 20'000, 1},
};

// `files` junk files spread evenly over `folders` folders under `top`: one
// level of folders, each holding up to 24 more; one folder is `top` alone.
void MakeTree(const fs::path& top, const Tree& tree) {
  fs::create_directories(top);
  std::vector<std::string> folders;
  const size_t firstLevel = tree.folders == 1 ? 0 : (tree.folders + 24) / 25;
  for (size_t i = 0; i < tree.folders; ++i) {
    if (tree.folders == 1) {
      folders.push_back(top.string());
    } else if (i < firstLevel) {
      folders.push_back((top / ("d" + std::to_string(i))).string());
    } else {
      folders.push_back(folders[(i - firstLevel) % firstLevel] + "/e" + std::to_string(i));
    }
    if (tree.folders != 1 && ::mkdir(folders.back().c_str(), 0755) != 0)
      throw std::runtime_error("cannot make " + folders.back());
  }
  const char bytes[] = "junk left behind by an installer\n";
  for (size_t k = 0; k < tree.files; ++k) {
    const std::string file = folders[k % folders.size()] + "/f" + std::to_string(k) + ".tmp";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes, sizeof bytes - 1) != static_cast<ssize_t>(sizeof bytes - 1))
      throw std::runtime_error("cannot write " + file);
    ::close(fd);
  }
}

// The files and the folders below `top`.
std::pair<size_t, size_t> EntriesUnder(const fs::path& top) {
  std::pair<size_t, size_t> count;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    (it->is_directory() ? count.second : count.first) += 1;
  return count;
}

constexpr char kChildSwitch[] = "--in-child";
constexpr char kScan[] = "scan";
constexpr char kClean[] = "clean";

// The plug-in loaded afresh, its entries taken from its export.
class Plugin {
 public:
  Plugin() {
    std::string error;
    library_ = plat::SharedLibrary::Open(TYDRA_PLUGIN, error);
    if (!library_) throw std::runtime_error("cannot load the plug-in: " + error);
    const auto getEntries = reinterpret_cast<TydraGetEntriesFn>(library_->Symbol(TYDRA_GET_ENTRIES_SYMBOL));
    table_ = getEntries ? getEntries(TYDRA_CONTRACT_VERSION) : nullptr;
    if (!table_) throw std::runtime_error("the plug-in gives no entry table");
  }
  // The items the scan of the junk category reported.
  size_t ScanJunk() {
    found_ = 0;
    TydraGetEntry<TYDRA_ENTRY_SCAN_CATEGORIES>(*table_)(&Progress, &Ask, TYDRA_CAT_JUNK_FILES);
    return found_;
  }
  void CleanJunk() { TydraGetEntry<TYDRA_ENTRY_CLEAN_CATEGORIES>(*table_)(&Progress, &Ask, TYDRA_CAT_JUNK_FILES); }

 private:
  static void Progress(int status, int, const wchar_t*, int, double, int) {
    if (status == TYDRA_SCAN_ITEM_FOUND) ++found_;
  }
  static char Ask(int) { return 0; }

  std::unique_ptr<plat::SharedLibrary> library_;
  const TydraEntryTable* table_ = nullptr;
  static inline size_t found_ = 0;
};

// The child's side, on the machine root that WINEPREFIX names: loads the
// plug-in, scans the junk category and, for a clean, cleans it. Prints the
// items reported, the seconds of the clean, and the heap held after the
// scan and the peak resident growth during it, per reported item.
int RunInChild(const std::string& what) {
  Plugin plugin;
  const size_t heapBefore = bench::HeapInUse();
  const size_t residentBefore = bench::ResidentNow();
  bench::ResetPeakResident();
  const size_t reported = plugin.ScanJunk();
  const double items = static_cast<double>(std::max<size_t>(reported, 1));
  const double held = static_cast<double>(bench::HeapInUse() - heapBefore) / items;
  const double peak = static_cast<double>(bench::ResidentPeak() - residentBefore) / items;
  const double clean = what == kClean ? bench::Seconds([&] { plugin.CleanJunk(); }) : 0;
  std::printf("%zu %.9f %.1f %.1f\n", reported, clean, held, peak);
  return 0;
}

struct ChildRun {
  double whole = 0;
  size_t reported = 0;
  double clean = 0, held = 0, peak = 0;
};

ChildRun RunChild(const char* what) {
  ChildRun run;
  std::string out;
  run.whole = bench::Seconds([&] { out = bench::RunSelf({kChildSwitch, what}); });
  if (!(std::istringstream(out) >> run.reported >> run.clean >> run.held >> run.peak))
    throw std::runtime_error("the plug-in's run in a child failed");
  return run;
}

void Measure(const Tree& tree, int runs) {
  testing_support::CleanerRoot root;
  const fs::path junk = root.temp().Host(plat::TempFolder()) / "junk";
  const std::string quoted = bench::Quoted(junk.string());
  std::printf("-- %s: %zu files in %zu folders, on %s\n", tree.name, tree.files, tree.folders,
              bench::Medium(root.path()).c_str());
  std::vector<double> walk, scan, clean, both, findDelete, heldPerItem, peakPerItem;
  size_t reported = 0;
  for (int run = 0; run < runs; ++run) {
    MakeTree(junk, tree);
    walk.push_back(bench::Seconds([&] { bench::Shell("find " + quoted + " -printf '%s %T@\\n' > /dev/null"); }));
    const ChildRun scanned = RunChild(kScan);
    scan.push_back(scanned.whole);
    heldPerItem.push_back(scanned.held);
    peakPerItem.push_back(scanned.peak);
    const ChildRun cleaned = RunChild(kClean);
    reported = cleaned.reported;
    both.push_back(cleaned.whole);
    clean.push_back(cleaned.clean);
    const auto [files, folders] = EntriesUnder(junk);
    if (files) std::printf("   run %d: the clean left %zu files\n", run + 1, files);
    fs::remove_all(junk);
    MakeTree(junk, tree);
    findDelete.push_back(bench::Seconds([&] { bench::Shell("find " + quoted + " -type f -delete"); }));
    if (EntriesUnder(junk).second != folders)
      std::printf("   run %d: the clean left %zu folders, the floor %zu\n", run + 1, folders, EntriesUnder(junk).second);
    fs::remove_all(junk);
  }
  const std::string name = std::string(tree.name) + " ";
  std::printf("   reported items: %zu\n", reported);
  bench::Report(name + "scan, new process", bench::Summarize(scan), "find -printf", bench::Summarize(walk));
  bench::Report(name + "scan + clean, new process", bench::Summarize(both), "find -type f -delete",
                bench::Summarize(findDelete));
  const double files = static_cast<double>(tree.files);
  const bench::Timing cleanTime = bench::Summarize(clean);
  std::printf("%-50s %9.2f us [%.2f-%.2f]\n", (name + "clean per file").c_str(), cleanTime.median / files * 1e6,
              cleanTime.min / files * 1e6, cleanTime.max / files * 1e6);
  const bench::Timing held = bench::Summarize(heldPerItem);
  const bench::Timing peak = bench::Summarize(peakPerItem);
  std::printf("%-50s %9.3f KiB [%.3f-%.3f] held after the scan, %.3f KiB [%.3f-%.3f] peak resident\n",
              (name + "memory per reported item").c_str(), held.median / 1024, held.min / 1024, held.max / 1024,
              peak.median / 1024, peak.min / 1024, peak.max / 1024);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == kChildSwitch) return RunInChild(argv[2]);
  std::vector<std::string> args(argv + 1, argv + argc);
  const int runs = bench::RunsArgument(args);
  for (const Tree& tree : kTrees) {
    bool wanted = args.empty();
    for (const std::string& arg : args) wanted = wanted || arg == tree.name;
    if (wanted) Measure(tree, runs);
  }
}
