#include "platform/registry_watch.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace fs = std::filesystem;

namespace plat {

namespace {

// A folder on the way: moved or deleted. (What happens to its other
// entries is no concern of ours, and is not queued.)
constexpr uint32_t kWayMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// The file's folder: also what happens to its entries (the file's name is
// picked out of them).
constexpr uint32_t kFolderMask = kWayMask | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE;
// The file itself, by whichever name it is written.
constexpr uint32_t kFileMask = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_DONT_FOLLOW;

// A path that names the same file however the working folder changes, and
// without "." or ".." (which a watch of each folder on the way cannot follow).
bool isPlain(const fs::path& file) {
  return file.is_absolute() && std::none_of(file.begin(), file.end(), [](const fs::path& part) {
           return part == "." || part == "..";
         });
}

}  // namespace

HiveWatch::HiveWatch(fs::path file) : file_(std::move(file)), name_(file_.filename().string()) {
  if (!isPlain(file_)) return;
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  mounts_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  ready_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (inotify_ < 0 || mounts_ < 0 || ready_ < 0) return;
  epoll_event queue{EPOLLIN, {.fd = inotify_}};
  epoll_event mounts{EPOLLPRI, {.fd = mounts_}};
  usable_ = ::epoll_ctl(ready_, EPOLL_CTL_ADD, inotify_, &queue) == 0 &&
            ::epoll_ctl(ready_, EPOLL_CTL_ADD, mounts_, &mounts) == 0;
}

HiveWatch::~HiveWatch() {
  for (const int fd : {ready_, inotify_, mounts_})
    if (fd >= 0) ::close(fd);
}

HiveWatch::Change HiveWatch::Check() {
  if (!usable_) return Change::Maybe;
  const Change seen = armed_ ? queued() : Change::Maybe;
  if (seen == Change::None) return seen;
  if (armed_)
    watchFile();
  else if (std::chrono::steady_clock::now() >= retryAt_)
    arm();
  return seen;
}

HiveWatch::Change HiveWatch::queued() {
  epoll_event ready[2];
  const int count = ::epoll_wait(ready_, ready, 2, 0);
  if (count == 0) return Change::None;
  bool wayChanged = count < 0;
  for (int i = 0; i < count; ++i) wayChanged = wayChanged || ready[i].data.fd == mounts_;  // a mount came or went, anywhere
  const Change seen = drain(wayChanged);
  if (!wayChanged) return seen;
  disarm();
  return std::max(seen, Change::Maybe);
}

HiveWatch::Change HiveWatch::drain(bool& wayChanged) {
  alignas(inotify_event) char buffer[4096];
  Change seen = Change::None;
  for (;;) {
    const ssize_t length = ::read(inotify_, buffer, sizeof buffer);
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) {
      wayChanged = wayChanged || errno != EAGAIN;
      return seen;
    }
    for (const char* p = buffer; p < buffer + length;) {
      const auto& event = *reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + event.len;
      seen = std::max(seen, ofEvent(event, wayChanged));
    }
  }
}

HiveWatch::Change HiveWatch::ofEvent(const inotify_event& event, bool& wayChanged) {
  if (event.mask & IN_Q_OVERFLOW) {  // events were lost: writes among them, perhaps
    wayChanged = true;
    return Change::Written;
  }
  const Change change = (event.mask & IN_MODIFY) ? Change::Written : Change::Maybe;
  if (event.wd == fileWd_) {
    if (event.mask & IN_IGNORED) fileWd_ = -1;  // the file is gone
    return change;
  }
  const auto folder = std::find(way_.begin(), way_.end(), event.wd);
  if (folder == way_.end()) return Change::None;  // a file replaced since, or a watch dropped
  if (event.len > 0) return std::string_view(event.name) == name_ ? change : Change::None;
  if (event.mask & IN_ATTRIB) return Change::Maybe;  // the folder's own permissions or times
  wayChanged = true;                                 // moved, deleted, unmounted
  return Change::Maybe;
}

void HiveWatch::disarm() {
  for (const int wd : way_) ::inotify_rm_watch(inotify_, wd);
  if (fileWd_ >= 0) ::inotify_rm_watch(inotify_, fileWd_);
  way_.clear();
  fileWd_ = -1;
  armed_ = false;
}

// Top down, so that each folder is found through folders already watched:
// one replaced after its parent's watch was set up is in the queue.
void HiveWatch::arm() {
  const fs::path folder = file_.parent_path();
  fs::path way;
  for (const fs::path& part : folder) {
    way /= part;
    const int wd = ::inotify_add_watch(inotify_, way.c_str(), way == folder ? kFolderMask : kWayMask);
    if (wd < 0) {
      usable_ = errno != ENOTDIR;  // a link (or a file) on the way
      retryAt_ = std::chrono::steady_clock::now() + kRetryEvery;
      disarm();
      return;
    }
    way_.push_back(wd);
  }
  armed_ = true;
  watchFile();
}

void HiveWatch::watchFile() {
  struct stat st {};
  if (::lstat(file_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {  // its target's folder is not watched
    usable_ = false;
    disarm();
    return;
  }
  const int wd = ::inotify_add_watch(inotify_, file_.c_str(), kFileMask);
  if (fileWd_ >= 0 && wd != fileWd_) ::inotify_rm_watch(inotify_, fileWd_);
  fileWd_ = wd;  // none while there is no file: its making is seen in the folder
}

}  // namespace plat
