// The registry on hives of three sizes: a fresh profile's (25 KB), a Wine
// prefix's system.reg (1.7 MB) and a large one (65 MB, 200,000 keys).
//   load:  the first access in a new process, timed whole from its start to
//          its end, against a new process that makes one read() of the
//          whole file, the two started in turn; and the load alone, as the
//          process timed it, against the read alone;
//   burst: 1,000 single-value writes and the save that follows, the first
//          save of a registry just loaded (untimed), against one durable
//          save of the same bytes (write, fsync, rename, folder flush:
//          nothing else), the two in turn;
//   heap:  the memory the loaded registry holds (its tree, and the text it
//          keeps for its next save), against the file's size;
//   text writer: the hive made into text in memory, in MB a second;
//   siblings: keys added under one key in random order, against the same
//          keys added in the order they sort in (each one after the last).
// The hives lie in $TMPDIR; its medium is named with the figures.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/reg_hive.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace {

constexpr char kLoadSwitch[] = "--load-in-child";
constexpr char kReadSwitch[] = "--read-in-child";

// The child's side: the first access of a registry on the hives, or one
// read() of the file; prints the seconds it took.
int LoadInChild(const std::string& what, const fs::path& system, const fs::path& user) {
  const double seconds = what == kReadSwitch ? bench::Seconds([&] { bench::PlainRead(system); }) : bench::Seconds([&] {
    plat::Registry registry(user, system, std::chrono::hours(1));
    registry.KeyExists(plat::HiveId::LocalMachine, L"Software");
  });
  std::printf("%.9f\n", seconds);
  return 0;
}

// New processes, each timed whole, and the seconds each said its work took.
struct ChildRuns {
  std::vector<double> whole, work;
};

void RunChild(const char* what, const fs::path& system, const fs::path& user, ChildRuns& into) {
  std::string out;
  into.whole.push_back(bench::Seconds([&] { out = bench::RunSelf({what, system.string(), user.string()}); }));
  double work = 0;
  if (!(std::istringstream(out) >> work)) throw std::runtime_error("the child failed");
  into.work.push_back(work);
}

// A hive of about `keys` keys under Software, each with a string, a number
// and 32 bytes of binary data, as installed programs leave them.
std::string MakeHive(size_t keys) {
  std::string text = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n";
  char line[160];
  for (size_t k = 0; k < keys; ++k) {
    std::snprintf(line, sizeof line, "\n[Software\\\\Vendor%03zu\\\\Product%05zu] 1700000000\n#time=1da1747c66d0000\n",
                  k / 1000, k);
    text += line;
    std::snprintf(line, sizeof line, "\"DisplayName\"=\"Product number %zu of the bench\"\n\"Version\"=dword:%08zx\n",
                  k, k);
    text += line;
    std::snprintf(line, sizeof line, "\"InstallLocation\"=\"C:\\\\Program Files\\\\Vendor %03zu\\\\Product %05zu\"\n",
                  k / 1000, k);
    text += line;
    text += "\"Data\"=hex:";
    for (int b = 0; b < 32; ++b) {
      std::snprintf(line, sizeof line, b ? ",%02x" : "%02x", static_cast<unsigned>((k + b) & 0xFF));
      text += line;
    }
    text += "\n";
  }
  return text;
}

void Measure(const char* name, size_t keys, int runs) {
  bench::ScratchFolder folder;
  const fs::path system = folder.path() / "system.reg";
  const fs::path user = folder.path() / "user.reg";
  const std::string text = MakeHive(keys);
  bench::DurableWrite(system, text);
  std::printf("-- %s hive: %zu keys, %.2f MB, on %s\n", name, keys, static_cast<double>(text.size()) / (1 << 20),
              bench::Medium(folder.path()).c_str());

  ChildRuns read, load;
  for (int run = 0; run < runs; ++run) {
    RunChild(kReadSwitch, system, user, read);
    RunChild(kLoadSwitch, system, user, load);
  }
  bench::Report(std::string(name) + " load, new process", bench::Summarize(load.whole), "plain read, new process",
                bench::Summarize(read.whole));
  bench::Report(std::string(name) + "   of which the load", bench::Summarize(load.work), "of which the read",
                bench::Summarize(read.work));
  std::unique_ptr<plat::Registry> registry;
  // The heap, and the large blocks the allocator maps apart from it (the
  // text the registry keeps for its next save is one).
  const size_t heapBefore = bench::HeapInUse();
  const size_t mappedBefore = mallinfo2().hblkhd;
  registry = std::make_unique<plat::Registry>(user, system, std::chrono::hours(1));
  registry->KeyExists(plat::HiveId::LocalMachine, L"Software");
  const size_t heap = bench::HeapInUse() - heapBefore;
  const size_t held = heap + (mallinfo2().hblkhd - mappedBefore);
  std::printf("%-50s %9.1f MB   with mapped blocks %.1f MB   file %.1f MB   ratio %7.2f\n",
              (std::string(name) + " heap").c_str(), static_cast<double>(heap) / (1 << 20),
              static_cast<double>(held) / (1 << 20), static_cast<double>(text.size()) / (1 << 20),
              static_cast<double>(held) / static_cast<double>(text.size()));

  // The text writer alone: the hive made into text in memory, as a save
  // does (into the buffer of the last text).
  {
    const auto parsed = plat::RegHive::Parse(text);
    std::string written;
    const bench::Timing writer = bench::Time([&] { written = parsed->Serialize(std::move(written)); }, runs);
    std::printf("%-50s %9.4f s [%.4f-%.4f]   %7.0f MB/s   (%zu runs)\n", (std::string(name) + " text writer").c_str(),
                writer.median, writer.min, writer.max, static_cast<double>(written.size()) / writer.median / (1 << 20),
                writer.runs);
  }

  // Each run writes other numbers, so every save has changes to write, into
  // a registry loaded afresh, so that every save is the first of its
  // registry (no text of a save before it to write into). The floor writes
  // the bytes of the hive just saved (read before it is timed) in the same
  // run, so that both see the disk as it is then.
  const fs::path copy = folder.path() / "copy.reg";
  std::vector<double> sets, bursts, floors;
  for (int run = 0; run < runs; ++run) {
    registry = std::make_unique<plat::Registry>(user, system, std::chrono::hours(1));
    registry->KeyExists(plat::HiveId::LocalMachine, L"Software");
    const double setSeconds = bench::Seconds([&] {
      for (uint32_t i = 0; i < 1000; ++i)
        registry->SetValue(plat::HiveId::LocalMachine, L"Software\\Bench", L"v" + std::to_wstring(i),
                           plat::RegValue::Dword(i * static_cast<uint32_t>(run + 1)));
    });
    sets.push_back(setSeconds);
    bursts.push_back(setSeconds + bench::Seconds([&] { registry->Flush(); }));
    const bench::FileBytes saved = bench::PlainRead(system);
    floors.push_back(bench::Seconds([&] { bench::DurableWrite(copy, saved.view()); }));
  }
  const bench::Timing floor = bench::Summarize(floors);
  bench::Report(std::string(name) + " 1,000 writes + save", bench::Summarize(bursts), "one durable save", floor);
  bench::Report(std::string(name) + "   of which the in-memory sets", bench::Summarize(sets), "one durable save",
                floor);
}

// Adding "Key000000", "Key000001", ... in the order given, to a new hive.
bench::Timing AddSiblings(const std::vector<int>& order, int runs) {
  std::unique_ptr<plat::RegHive> hive;
  return bench::Time(
      [&] {
        for (const int i : order) {
          std::wstring digits = std::to_wstring(i);
          digits.insert(0, 6 - std::min<size_t>(digits.size(), 6), L'0');
          hive->Create(L"Software\\Wide\\Key" + digits, 1700000000);
        }
        hive->Serialize();  // every key in its place
      },
      runs, [&] { hive = std::make_unique<plat::RegHive>(R"(\\Machine)"); });
}

void MeasureSiblings(int count, int runs) {
  std::vector<int> order(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) order[static_cast<size_t>(i)] = i;
  const bench::Timing sorted = AddSiblings(order, runs);
  std::shuffle(order.begin(), order.end(), std::mt19937(1));
  bench::Report(std::to_string(count) + " siblings added in random order", AddSiblings(order, runs),
                "in sorted order", sorted);
}

}  // namespace

// Arguments: the hives to run (small Wine-sized large siblings; default all)
// and "--runs N" (at least 5).
int main(int argc, char** argv) {
  if (argc == 4 && (std::string(argv[1]) == kLoadSwitch || std::string(argv[1]) == kReadSwitch))
    return LoadInChild(argv[1], argv[2], argv[3]);
  std::vector<std::string> args(argv + 1, argv + argc);
  const int runs = bench::RunsArgument(args);
  const auto wanted = [&](const std::string& name) {
    return args.empty() || std::find(args.begin(), args.end(), name) != args.end();
  };
  if (wanted("small")) Measure("small", 80, runs);
  if (wanted("Wine-sized")) Measure("Wine-sized", 5600, runs);
  if (wanted("large")) Measure("large", 200000, runs);
  if (!wanted("siblings")) return 0;
  std::printf("-- siblings\n");
  for (const int count : {10000, 200000}) MeasureSiblings(count, runs);
}
