/*
 * Gathers facts from the machine root's registry, from the host's system calls and files, and from
 * a screen size handed in by the program. HostMachineFacts holds no data of its own: the screen
 * size and the installed provider are variables of this file, both guarded by one mutex. The other
 * facts are asked for again at each call. CurrentMachineFacts makes the host provider when none is
 * installed.
 */
#include "platform/machine_facts.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <cwchar>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/special_folders.h"
#include "platform/text.h"

namespace plat {
namespace {

constexpr wchar_t kCurrentVersion[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion";
constexpr wchar_t kBios[] = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
constexpr int kIntelPentium = 586;

std::mutex factsLock;
std::shared_ptr<MachineFacts> installed;
std::optional<ScreenSize> screen;

std::optional<RegValue> machineValue(const wchar_t* key, const wchar_t* name) {
  return Root().registry().QueryValue(HiveId::LocalMachine, key, name);
}

std::optional<std::wstring> machineString(const wchar_t* key, const wchar_t* name) {
  auto value = machineValue(key, name);
  if (!value) return std::nullopt;
  return value->asString();
}

// A non-empty line of a file under /sys, without its line end.
std::optional<std::wstring> hostFileLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return std::nullopt;
  return fromUtf8(line);
}

std::optional<std::wstring> biosOrDmi(const wchar_t* valueName, const char* dmiFile) {
  // A value that is present but empty counts as missing, so the host's DMI file is asked then too.
  if (auto text = machineString(kBios, valueName); text && !text->empty()) return text;
  return hostFileLine(dmiFile);
}

// The number after "name<blanks>:" in the first processor block of
// /proc/cpuinfo; -1 when absent.
int cpuInfoNumber(const std::string& cpuinfo, const std::string& name) {
  std::istringstream lines(cpuinfo);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) break;  // end of the first processor's block
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    // The whole key must match, or a search for "model" could stop at "model name". atoi skips the
    // blanks after the colon, so "model : 142" gives 142.
    if (key == name) return std::atoi(line.c_str() + colon + 1);
  }
  return -1;
}

}  // namespace

std::optional<std::wstring> HostMachineFacts::WindowsFolder() const { return SpecialFolderPath(CSIDL_WINDOWS); }

std::optional<ScreenSize> HostMachineFacts::Screen() const {
  std::lock_guard guard(factsLock);
  return screen;
}

std::optional<ProcessorFacts> HostMachineFacts::Processor() const {
  ProcessorFacts facts;
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 when it cannot tell; one processor is reported then.
  facts.count = count > 0 ? static_cast<int>(count) : 1;
#if defined(__i386__) || defined(__x86_64__)
  facts.type = kIntelPentium;
#endif
  std::ifstream in("/proc/cpuinfo");
  std::stringstream text;
  text << in.rdbuf();
  const int family = cpuInfoNumber(text.str(), "cpu family");
  const int model = cpuInfoNumber(text.str(), "model");
  const int stepping = cpuInfoNumber(text.str(), "stepping");
  if (family >= 0) facts.level = family;
  // Each half takes one byte: model 142 (0x8e) and stepping 10 (0x0a) give 0x8e0a. When either is
  // absent the revision stays 0, since half a value would mislead.
  if (model >= 0 && stepping >= 0) facts.revision = ((model & 0xff) << 8) | (stepping & 0xff);
  return facts;
}

std::optional<uint64_t> HostMachineFacts::PhysicalMemory() const {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return std::nullopt;
  // totalram counts units of mem_unit bytes: 2097152 units of 4096 bytes are 8 GiB. It is widened
  // before the product, which would overflow where unsigned long has 32 bits.
  return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

std::optional<OsVersionFacts> HostMachineFacts::OsVersion() const {
  OsVersionFacts v{6, 1, 7601, L""};
  auto major = machineValue(kCurrentVersion, L"CurrentMajorVersionNumber");
  auto minor = machineValue(kCurrentVersion, L"CurrentMinorVersionNumber");
  // The numeric pair goes first because Windows 10 keeps "6.3" in the older "CurrentVersion" text.
  if (major && major->asDword()) {
    v.major = static_cast<int>(*major->asDword());
    // A missing minor number beside a major one means 0, not the default above: major 10 alone
    // gives 10.0, never 10.1.
    v.minor = minor && minor->asDword() ? static_cast<int>(*minor->asDword()) : 0;
  } else if (auto text = machineString(kCurrentVersion, L"CurrentVersion")) {
    int a = 0, b = 0;
    // Both numbers must parse before either is taken, so a malformed text leaves 6.1 whole.
    if (std::swscanf(text->c_str(), L"%d.%d", &a, &b) == 2) {
      v.major = a;
      v.minor = b;
    }
  }
  if (auto build = machineString(kCurrentVersion, L"CurrentBuildNumber"))
    v.build = static_cast<int>(std::wcstol(build->c_str(), nullptr, 10));
  if (auto servicePack = machineString(kCurrentVersion, L"CSDVersion")) v.servicePack = *servicePack;
  return v;
}

std::optional<std::wstring> HostMachineFacts::Manufacturer() const {
  return biosOrDmi(L"SystemManufacturer", "/sys/class/dmi/id/sys_vendor");
}

std::optional<std::wstring> HostMachineFacts::Model() const {
  return biosOrDmi(L"SystemProductName", "/sys/class/dmi/id/product_name");
}

std::optional<std::wstring> HostMachineFacts::OsCaption() const {
  auto product = machineString(kCurrentVersion, L"ProductName");
  if (!product || product->empty()) return std::nullopt;
  // Wine's ProductName already names the maker ("Microsoft Windows 7").
  if (product->starts_with(L"Microsoft ")) return *product;
  return L"Microsoft " + *product;
}

void SetScreenSize(ScreenSize size) {
  std::lock_guard guard(factsLock);
  screen = size;
}

MachineFacts& CurrentMachineFacts() {
  std::lock_guard guard(factsLock);
  // Made under the lock, so that two first callers cannot each install a provider. The returned
  // reference does not share ownership; do not keep it across a SetMachineFacts call.
  if (!installed) installed = std::make_shared<HostMachineFacts>();
  return *installed;
}

void SetMachineFacts(std::shared_ptr<MachineFacts> facts) {
  std::lock_guard guard(factsLock);
  // With nullptr the slot is left empty and the next CurrentMachineFacts fills it. The screen size
  // is stored apart and outlives the change of provider.
  installed = std::move(facts);
}

}  // namespace plat
