// What the timed tools share: a clock that runs a piece of work several
// times and keeps every run, a scratch folder, the two floors (one durable
// save, one plain read) and the report lines.
//
// Every figure is the median of at least kMinRuns runs, printed with its
// fastest and slowest run; a ratio is the ratio of two medians measured in
// the same run, on the same files, and every tree or file names the medium
// it lies on (an fsync costs nothing on tmpfs).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

constexpr int kMinRuns = 5;

// The runs of one figure.
struct Timing {
  double median = 0;
  double min = 0;
  double max = 0;
  size_t runs = 0;
};

// The median, fastest and slowest of the seconds given.
Timing Summarize(std::vector<double> seconds);

// Seconds that one run of `work` takes.
double Seconds(const std::function<void()>& work);

// `work` timed `runs` times; `prepare` (not timed) runs before each.
Timing Time(const std::function<void()>& work, int runs = kMinRuns, const std::function<void()>& prepare = {});

// This program run again as a new process with `args` (each quoted for the
// shell); its standard output, whole. Throws when it fails.
std::string RunSelf(const std::vector<std::string>& args);
// The command run through the shell; throws when it fails.
void Shell(const std::string& command);
// The text quoted for the shell.
std::string Quoted(const std::string& text);

// The file system that holds the path: "ext4", "tmpfs", or its magic
// number in hexadecimal.
std::string Medium(const std::filesystem::path& path);

// The number of runs asked for with "--runs N" among the arguments (at
// least kMinRuns); the option is taken out of `args`.
int RunsArgument(std::vector<std::string>& args);

// Bytes of heap in use now.
size_t HeapInUse();
// Bytes of the process's resident memory now, and its peak since the last
// ResetPeakResident().
size_t ResidentNow();
size_t ResidentPeak();
void ResetPeakResident();

// A fresh folder under $TMPDIR, removed with the object.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The floor of a durable save: the bytes written to a new file beside
// `path`, flushed, renamed over `path`, and the folder flushed. Nothing else.
void DurableWrite(const std::filesystem::path& path, std::string_view bytes);

// The floor of a walk timed in this process: every entry below `top` listed
// and its status taken without following a link, as `find -printf '%s %T@'`
// does. The number of entries.
size_t StatWalk(const std::filesystem::path& top);

// The floor of a load: one read() of the whole file into a buffer of the
// file's size.
struct FileBytes {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  std::string_view view() const { return {data.get(), size}; }
};
FileBytes PlainRead(const std::filesystem::path& path);

// The figure with its spread, its floor with its spread, and the ratio of
// the medians.
void Report(std::string_view what, const Timing& figure, std::string_view floorName, const Timing& floor);

}  // namespace bench
