/*
 * Times work, reads this process's memory and does the plain file operations that other timings
 * are set against. Seconds times a single run, Summarize reduces a list of such times to a Timing,
 * and Report prints two of these side by side with the ratio of their medians. Memory readings
 * come from the allocator and from /proc/self, so the code needs Linux and glibc. A peak reading
 * means something for one stretch of work when ResetPeakResident is called just before it. A
 * failed command, child, write or plain read throws, so it yields no figure.
 */
#include "bench_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace bench {
namespace {

// A "VmRSS:"-style line of /proc/self/status, in bytes.
size_t StatusBytes(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, key.size(), key) == 0) return std::strtoull(line.c_str() + key.size(), nullptr, 10) * 1024;
  return 0;
}

}  // namespace

Timing Summarize(std::vector<double> seconds) {
  Timing t;
  // No times give a Timing of zeros with runs at 0.
  if (seconds.empty()) return t;
  std::sort(seconds.begin(), seconds.end());
  const size_t n = seconds.size();
  // An even count averages the two middle values: 1, 2, 3, 4 gives (2 + 3) / 2 = 2.5.
  t.median = n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
  t.min = seconds.front();
  t.max = seconds.back();
  t.runs = n;
  return t;
}

double Seconds(const std::function<void()>& work) {
  // The steady clock is not moved by changes to the system time.
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Timing Time(const std::function<void()>& work, int runs, const std::function<void()>& prepare) {
  std::vector<double> seconds;
  for (int i = 0; i < runs; ++i) {
    if (prepare) prepare();
    seconds.push_back(Seconds(work));
  }
  return Summarize(std::move(seconds));
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  // A quote cannot be escaped inside single quotes, so each one closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string RunSelf(const std::vector<std::string>& args) {
  // The link is resolved here because in the shell /proc/self would name the shell's own process.
  std::string command = Quoted(fs::read_symlink("/proc/self/exe").string());
  for (const std::string& arg : args) command += " " + Quoted(arg);
  FILE* child = ::popen(command.c_str(), "r");
  if (!child) throw std::runtime_error("cannot start " + command);
  std::string out;
  char buffer[4096];
  // Read to the end before pclose, so the child can't block on a full pipe or lose its reader.
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, child)) > 0;) out.append(buffer, got);
  if (::pclose(child) != 0) throw std::runtime_error("failed: " + command);
  return out;
}

std::string Medium(const fs::path& path) {
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0) return "unknown";
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    default: break;
  }
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(fs.f_type));
  return hex;
}

int RunsArgument(std::vector<std::string>& args) {
  int runs = kMinRuns;
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it != "--runs" || it + 1 == args.end()) continue;
    // "--runs 3" and text that is no number both give kMinRuns; "--runs 12" gives 12.
    runs = std::max(kMinRuns, std::atoi((it + 1)->c_str()));
    args.erase(it, it + 2);
    // The erase invalidates the iterators, so the loop must end here.
    break;
  }
  return runs;
}

// Large blocks that malloc maps on their own are not in this number; mallinfo2 counts them in
// hblkhd.
size_t HeapInUse() { return mallinfo2().uordblks; }

size_t ResidentNow() { return StatusBytes("VmRSS:"); }
size_t ResidentPeak() { return StatusBytes("VmHWM:"); }
// Writing 5 sets VmHWM back to the present resident size. The temporary stream flushes as it is
// destroyed, before the function returns.
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

ScratchFolder::ScratchFolder() {
  std::string pattern = (fs::temp_directory_path() / "quenlo-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

void DurableWrite(const fs::path& path, std::string_view bytes) {
  const fs::path temp = path.string() + ".floor";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // The bytes must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file. A short write counts as a failure.
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
    throw std::runtime_error("cannot write " + temp.string());
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename " + temp.string());
  // The rename itself is durable once the folder is flushed. The path needs a folder part, since
  // an empty parent cannot be opened.
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) throw std::runtime_error("cannot flush " + path.parent_path().string());
  ::close(dir);
}

size_t StatWalk(const fs::path& top) {
  size_t entries = 0;
  std::vector<std::string> folders{top.string()};
  while (!folders.empty()) {
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    DIR* listing = ::opendir(folder.c_str());
    // A folder that cannot be opened is passed over, though it was already counted as an entry of
    // its parent.
    if (!listing) continue;
    while (const dirent* entry = ::readdir(listing)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      struct stat st {};
      // Not following links means a link to a folder counts as one entry and is never entered, so
      // link cycles cannot trap the walk.
      if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      ++entries;
      if (S_ISDIR(st.st_mode)) folders.push_back(folder + "/" + entry->d_name);
    }
    ::closedir(listing);
  }
  return entries;
}

FileBytes PlainRead(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) throw std::runtime_error("cannot open " + path.string());
  // The buffer is left uninitialised so that a timed read does not also pay for zeroing it.
  FileBytes bytes{std::make_unique_for_overwrite<char[]>(static_cast<size_t>(st.st_size)),
                  static_cast<size_t>(st.st_size)};
  const ssize_t got = ::read(fd, bytes.data.get(), bytes.size);
  ::close(fd);
  if (got != static_cast<ssize_t>(bytes.size)) throw std::runtime_error("short read of " + path.string());
  return bytes;
}

void Report(std::string_view what, const Timing& figure, std::string_view floorName, const Timing& floor) {
  // A string_view need not end in a null, so its length goes in as the precision; 50 is a minimum
  // width and longer names are not cut.
  std::printf("%-50.*s %9.4f s [%.4f-%.4f]   %.*s %9.4f s [%.4f-%.4f]   ratio %7.2f   (%zu runs)\n",
              static_cast<int>(what.size()), what.data(), figure.median, figure.min, figure.max,
              static_cast<int>(floorName.size()), floorName.data(), floor.median, floor.min, floor.max,
              figure.median / floor.median, std::min(figure.runs, floor.runs));
  std::fflush(stdout);
}

}  // namespace bench
