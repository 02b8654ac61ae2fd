#include "platform/atomic_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/host_file.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

std::atomic<FileFaults*> faults{nullptr};

// Asks the stand-in, if any, whether the step may run; false with errno set
// when it fails the step.
bool mayRun(FileStep step, const fs::path& target) {
  FileFaults* standIn = faults.load();
  const int error = standIn ? standIn->Before(step, target) : 0;
  if (error != 0) errno = error;
  return error == 0;
}

constexpr std::string_view kTempMark = ".tmp";

// Creates a new temporary file beside `path`. Another writer of this process
// (another copy of this layer) may hold a name; the next is tried.
int createTemp(const fs::path& path, fs::path& temp, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  if (!mayRun(FileStep::CreateTemp, path)) return -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = path.parent_path() / (path.filename().string() + std::string(kTempMark) + std::to_string(::getpid()) +
                                 "_" + std::to_string(counter++));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// The process named in "<file>.tmp<pid>_<n>"; 0 for any other name.
pid_t tempOwner(std::string_view name) {
  const size_t mark = name.rfind(kTempMark);
  if (mark == std::string_view::npos || mark == 0) return 0;
  const char* const end = name.data() + name.size();
  pid_t pid = 0;
  unsigned serial = 0;
  auto [afterPid, pidError] = std::from_chars(name.data() + mark + kTempMark.size(), end, pid);
  if (pidError != std::errc() || pid <= 0 || afterPid == end || *afterPid != '_') return 0;
  auto [afterSerial, serialError] = std::from_chars(afterPid + 1, end, serial);
  return serialError == std::errc() && afterSerial == end ? pid : 0;
}

bool processRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Removes the leftovers of killed replacements from the folder the first
// time this process replaces a file there. The set lives until the process
// ends: the last hive saves run from static destructors.
void sweepOnce(const fs::path& folder) {
  static std::mutex lock;
  static auto& swept = *new std::set<fs::path>;
  {
    std::lock_guard guard(lock);
    if (!swept.insert(folder).second) return;
  }
  RemoveStaleTempFilesIn(folder);
}

// The signal that cuts a blocking wait for a lock short at its deadline: a
// real-time signal that no one else handles, taken once with a handler that
// does nothing (and no SA_RESTART, so the wait returns EINTR). 0 when every
// such signal is taken.
int wakeSignal() {
  static const int chosen = [] {
    for (int candidate = SIGRTMAX; candidate > SIGRTMIN; --candidate) {
      struct sigaction current {};
      if (::sigaction(candidate, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
      struct sigaction wake {};
      wake.sa_handler = [](int) {};
      sigemptyset(&wake.sa_mask);
      if (::sigaction(candidate, &wake, nullptr) == 0) return candidate;
    }
    return 0;
  }();
  return chosen;
}

// A timer that sends the wake signal to the calling thread at the deadline
// and every few milliseconds after it (a signal that comes just before the
// wait begins would otherwise be missed), until it is destroyed.
class WakeTimer {
 public:
  WakeTimer(int signal, std::chrono::steady_clock::duration left) {
    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signal;
    event._sigev_un._tid = ::gettid();
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return;
    armed_ = true;
    const auto ns = std::max<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count(), 1);
    struct itimerspec when {};
    when.it_value = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    when.it_interval = {0, 5000000};
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, &mask_);  // a thread that blocks every signal waits too
    if (::timer_settime(timer_, 0, &when, nullptr) != 0) {
      ::timer_delete(timer_);
      armed_ = false;
    }
  }
  ~WakeTimer() {
    if (!armed_) return;
    ::timer_delete(timer_);
    ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);  // a wake still pending meets the handler later
  }
  bool armed() const { return armed_; }

 private:
  timer_t timer_{};
  sigset_t mask_{};
  bool armed_ = false;
};

// Takes the folder's lock on `fd`, waiting until `until` at most: asleep in
// the kernel, woken when the lock is let go or when the deadline comes.
// False with errno EWOULDBLOCK when the lock is still held then.
bool lockWithin(int fd, std::chrono::steady_clock::time_point until) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK && errno != EINTR) return false;
  const int signal = wakeSignal();
  std::optional<WakeTimer> timer;
  if (signal != 0 && until > std::chrono::steady_clock::now())
    timer.emplace(signal, until - std::chrono::steady_clock::now());
  for (;;) {
    const bool blocking = timer && timer->armed();
    if (::flock(fd, blocking ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= until) break;
    // Without a timer (no signal left, none could be made): looks again.
    if (!blocking) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  errno = EWOULDBLOCK;
  return false;
}

}  // namespace

FileFaults* SetFileFaults(FileFaults* standIn) { return faults.exchange(standIn); }

std::optional<struct stat> ReplaceFile(const fs::path& path, std::string_view bytes) {
  struct stat old {};
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  fs::path temp;
  const int fd = createTemp(path, temp, mode);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  const bool written = mayRun(FileStep::Write, path) && WriteAll(fd, bytes) && ::fchmod(fd, mode) == 0 &&
                       mayRun(FileStep::SyncFile, path) && ::fsync(fd) == 0 && ::fstat(fd, &st) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || !mayRun(FileStep::Rename, path) || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    errno = error;
    return std::nullopt;
  }
  if (!mayRun(FileStep::SyncFolder, path) || !syncFolder(path.parent_path())) return std::nullopt;
  sweepOnce(path.parent_path());
  return st;
}

bool CanReplaceFile(const fs::path& path) {
  fs::path temp;
  const int fd = createTemp(path, temp, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(temp.c_str());
  return true;
}

std::optional<fs::path> WriteTempFile(const fs::path& path, std::string_view bytes) {
  fs::path temp;
  const int fd = createTemp(path, temp, 0600);
  if (fd < 0) return std::nullopt;
  const bool written = mayRun(FileStep::Write, path) && WriteAll(fd, bytes);
  if (::close(fd) == 0 && written) return temp;
  ::unlink(temp.c_str());
  return std::nullopt;
}

std::optional<FileLock> FileLock::Take(const fs::path& file, std::chrono::milliseconds wait) {
  const fs::path folder = file.parent_path();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (!lockWithin(fd, std::chrono::steady_clock::now() + wait)) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return std::nullopt;
  }
  return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // which lets the lock go
}

size_t RemoveStaleTempFilesIn(const fs::path& folder) {
  size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const pid_t owner = tempOwner(it->path().filename().string());
    if (owner == 0 || owner == ::getpid() || processRuns(owner)) continue;
    if (it->symlink_status(ec).type() != fs::file_type::regular) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace plat
