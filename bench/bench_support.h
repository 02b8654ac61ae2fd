// What the timed tools share: a clock, a scratch folder, the durable-save
// floor and the report line.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace bench {

// Seconds that `work` takes, the best of `runs`.
double Seconds(const std::function<void()>& work, int runs = 1);

// Bytes of heap in use now.
size_t HeapInUse();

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

// The floor of a durable save: the bytes written to a new file, flushed,
// renamed over `path` and the folder flushed.
void DurableWrite(const std::filesystem::path& path, std::string_view bytes);
// The floor of a load: the file read whole.
std::string PlainRead(const std::filesystem::path& path);

// One line: the figure, its floor and their ratio.
void Report(std::string_view what, double seconds, std::string_view floorName, double floorSeconds);

}  // namespace bench
