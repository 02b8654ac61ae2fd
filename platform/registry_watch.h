// Whether a hive's file may have changed since the registry last looked at
// it, told without looking at the file: inotify watches on the file, on its
// folder (for the file's name: written, replaced by a rename, made,
// deleted) and on every folder on the way from "/" (moved or deleted), and
// the mount table of the process (polled for a change), all read without
// blocking. A change made by any process, our own saves included, is in the
// queue before the call that made it returns, so the next Check() sees it;
// the registry then compares the file's status with what it last read or
// wrote, so that its own saves cost it one stat each, not a reload. A write
// in place is told apart: the file is read again even when the write kept
// its size and time, which a comparison of status alone would miss. (Writes
// through a shared mapping raise no event, as they change no status at
// once: no program writes a hive so.)
//
// Where the watch cannot vouch for the file, Check() answers "maybe" and the
// registry compares the file's status at every call, as without a watch:
// for good when inotify or the mount table could not be had when the watch
// was made (the process or the user had reached a limit), when the path is
// relative or holds "." or "..", or when a link lies on the way or is the
// file (a link's target lies in a folder not watched); for a while when a
// folder on the way is missing or cannot be watched (tried again once per
// kRetryEvery) or moved, or the mount table or the queue overflowed (set up
// again at the next call).
//
// Not thread-safe: the registry's lock guards it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

struct inotify_event;

namespace plat {

class HiveWatch {
 public:
  static constexpr std::chrono::seconds kRetryEvery{1};

  // Sets up the inotify instance; the watches are set up by the first Check().
  explicit HiveWatch(std::filesystem::path file);
  ~HiveWatch();
  HiveWatch(const HiveWatch&) = delete;
  HiveWatch& operator=(const HiveWatch&) = delete;

  enum class Change {
    None,     // nothing happened to the file or its way
    Maybe,    // something may have: compare the file's status
    Written,  // its bytes were written in place: read it again, whatever its status says
  };
  // What happened since the last Check(). When that is not None, the caller
  // looks at the file itself next, and what happens from now on is told by
  // the next Check() (the watches are set up again where needed).
  Change Check();

 private:
  // What the queue and the mount table tell; None at the cost of one
  // epoll_wait() that returns at once.
  Change queued();
  // Reads the queued events; `wayChanged` is set when they say a folder on
  // the way may have changed (the watches must be set up again).
  Change drain(bool& wayChanged);
  Change ofEvent(const inotify_event& event, bool& wayChanged);
  // Drops every watch.
  void disarm();
  // Sets up the watches on the way, the folder and the file.
  void arm();
  // Watches the file that the path names now (it is replaced at each save).
  void watchFile();

  const std::filesystem::path file_;
  const std::string name_;  // the file's name in its folder
  int inotify_ = -1;
  int mounts_ = -1;
  int ready_ = -1;  // an epoll instance that holds both: one syscall tells whether either has news
  bool usable_ = false;  // false for good: no inotify, a relative path, a link on the way
  bool armed_ = false;
  std::chrono::steady_clock::time_point retryAt_{};  // after a failed arm()
  std::vector<int> way_;  // the folders from "/" down to the file's parent, which is last
  int fileWd_ = -1;
};

}  // namespace plat
