#include "bench_support.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace bench {

double Seconds(const std::function<void()>& work, int runs) {
  double best = 1e100;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

ScratchFolder::ScratchFolder() {
  std::string pattern = (fs::temp_directory_path() / "quenlo-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void DurableWrite(const fs::path& path, std::string_view bytes) {
  const fs::path temp = path.string() + ".floor";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
    throw std::runtime_error("cannot write " + temp.string());
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename " + temp.string());
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(dir);
  ::close(dir);
}

std::string PlainRead(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Report(std::string_view what, double seconds, std::string_view floorName, double floorSeconds) {
  std::printf("%-52.*s %10.4f s   floor (%.*s) %10.4f s   ratio %7.2f\n", static_cast<int>(what.size()), what.data(),
              seconds, static_cast<int>(floorName.size()), floorName.data(), floorSeconds, seconds / floorSeconds);
  std::fflush(stdout);
}

}  // namespace bench
