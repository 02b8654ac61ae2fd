// The registry on hives of three sizes: a fresh profile's (25 KB), a Wine
// prefix's system.reg (1.7 MB) and a large one (65 MB, 200,000 keys).
//   load:  the first access, against reading the file whole;
//   burst: 1,000 single-value writes and the save that follows, against one
//          durable save of the same bytes (write, fsync, rename);
//   heap:  the memory the loaded hive holds, against the file's size;
//   siblings: keys added under one key in random order, against the same
//          keys added in the order they sort in (each one after the last).
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/reg_hive.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace {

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

void Measure(const char* name, size_t keys) {
  bench::ScratchFolder folder;
  const fs::path system = folder.path() / "system.reg";
  const fs::path user = folder.path() / "user.reg";
  const std::string text = MakeHive(keys);
  bench::DurableWrite(system, text);
  std::printf("-- %s hive: %zu keys, %.2f MB\n", name, keys, static_cast<double>(text.size()) / (1 << 20));

  const double read = bench::Seconds([&] { bench::PlainRead(system); }, 3);
  const size_t heapBefore = bench::HeapInUse();
  plat::Registry registry(user, system, std::chrono::hours(1));
  const double load = bench::Seconds([&] { registry.KeyExists(plat::HiveId::LocalMachine, L"Software"); });
  const size_t heap = bench::HeapInUse() - heapBefore;
  bench::Report(std::string(name) + " load", load, "plain read", read);
  std::printf("%-52s %10.1f MB   file %.1f MB   ratio %7.2f\n", (std::string(name) + " heap").c_str(),
              static_cast<double>(heap) / (1 << 20), static_cast<double>(text.size()) / (1 << 20),
              static_cast<double>(heap) / static_cast<double>(text.size()));

  const double sets = bench::Seconds([&] {
    for (uint32_t i = 0; i < 1000; ++i)
      registry.SetValue(plat::HiveId::LocalMachine, L"Software\\Bench", L"v" + std::to_wstring(i),
                        plat::RegValue::Dword(i));
  });
  const double save = bench::Seconds([&] { registry.Flush(); });
  const double floor = bench::Seconds([&] { bench::DurableWrite(system.string() + ".copy", bench::PlainRead(system)); }, 3);
  bench::Report(std::string(name) + " 1,000 writes + save", sets + save, "one durable save", floor);
  bench::Report(std::string(name) + "   of which the in-memory sets", sets, "one durable save", floor);
}

// Seconds to add "Key000000", "Key000001", ... in the order given.
double AddSiblings(const std::vector<int>& order) {
  plat::RegHive hive(R"(\\Machine)");
  return bench::Seconds([&] {
    for (const int i : order) {
      std::wstring digits = std::to_wstring(i);
      digits.insert(0, 6 - std::min<size_t>(digits.size(), 6), L'0');
      hive.Create(L"Software\\Wide\\Key" + digits, 1700000000);
    }
    hive.Serialize();  // every key in its place
  });
}

void MeasureSiblings(int count) {
  std::vector<int> order(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) order[static_cast<size_t>(i)] = i;
  const double sorted = AddSiblings(order);
  std::shuffle(order.begin(), order.end(), std::mt19937(1));
  bench::Report(std::to_string(count) + " siblings added in random order", AddSiblings(order), "in sorted order", sorted);
}

}  // namespace

int main() {
  Measure("small", 80);
  Measure("Wine-sized", 5600);
  Measure("large", 200000);
  std::printf("-- siblings\n");
  for (const int count : {10000, 200000}) MeasureSiblings(count);
}
