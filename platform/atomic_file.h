// Replacing a file whole, as every store of the program does (the data
// files and the registry hives): the bytes go to a temporary file beside the
// target, named "<file>.tmp<pid>_<n>", which is flushed to disk and renamed
// over the target; the folder is then synced, so the rename survives a power
// loss. The new file keeps the old one's permission bits (0644 for a new
// file). A process killed at any moment leaves the old file or the new one,
// whole, and at most a temporary file of its own: the first replacement of a
// file in a folder by a process removes the leftovers of processes that no
// longer run from that folder (RemoveStaleTempFilesIn), and opening the
// machine root does so in the root.
//
// The steps run against the host unless a test has put a stand-in in front
// of them (FileFaults): it can fail any step, as a full or broken disk does,
// or stop the process at one, as a kill does. Any thread may replace files;
// the stand-in is installed before the threads that use it start.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace plat {

// The steps of replacing a file, in order.
enum class FileStep { CreateTemp, Write, SyncFile, Rename, SyncFolder };

class FileFaults {
 public:
  virtual ~FileFaults() = default;
  // Called before each step of replacing `target`: 0 lets the step run; an
  // errno value fails the step with that error. It may also end the process.
  virtual int Before(FileStep step, const std::filesystem::path& target) = 0;
};

// Puts a stand-in in front of the steps (nullptr: none); returns the one it
// replaced.
FileFaults* SetFileFaults(FileFaults* faults);

// Replaces the file at the host path with the bytes as described above. The
// new file's status; nullopt when a step failed (errno says why). A failure
// before the rename leaves the old file as it was and no temporary file; a
// failed folder sync leaves the new file in place, not yet durable.
std::optional<struct stat> ReplaceFile(const std::filesystem::path& path, std::string_view bytes);

// Whether a temporary file can be made beside the file: what replacing it
// needs first.
bool CanReplaceFile(const std::filesystem::path& path);

// Writes the bytes to a new temporary file beside `path`, named as the
// replacement's temporary files are (so a leftover of a killed process is
// removed as theirs are), for another program to read; the caller removes
// it. Its host path; nullopt when it cannot be written whole.
std::optional<std::filesystem::path> WriteTempFile(const std::filesystem::path& path, std::string_view bytes);

// An advisory lock (flock) on the folder that holds a file, held by a writer
// of this program around reading the file again, changing it and replacing
// it, so that no two processes replace it from the same old copy and drop
// each other's changes. It leaves no file behind. Files of one folder share
// the lock; it is taken per open, so two threads of one process exclude
// each other as two processes do. Programs that do not take it (a
// wineserver) are not held back.
class FileLock {
 public:
  // Waits up to `wait` for the lock, asleep: the wait ends when the lock is
  // let go or when its time is up, never later (a timer of the waiting
  // thread wakes it with a real-time signal that no one else handles, which
  // the layer takes, with a handler that does nothing, at the first wait).
  // nullopt when the lock is not free by then (errno EWOULDBLOCK) or cannot
  // be taken at all (the folder cannot be opened: errno says why).
  static std::optional<FileLock> Take(const std::filesystem::path& file, std::chrono::milliseconds wait);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Removes from the folder the temporary files of replacements that were cut
// short: names of the form above whose process no longer runs. Nothing else
// is touched: no other name, no file of this process or of a process still
// running, no link, no folder. The number removed.
size_t RemoveStaleTempFilesIn(const std::filesystem::path& folder);

}  // namespace plat
