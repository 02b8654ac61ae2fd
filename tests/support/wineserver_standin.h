// Stands in for a wineserver serving a machine root, where the real one is
// not installed: a child process that holds the server's lock where Wine's
// programs look for it (a server folder named after the prefix's device and
// inode, under the folder the prefix's "wineserver" file names), with the
// hives as they were when it started in memory. Like the real server it
// writes that copy over both hives when it saves and when it ends.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace testing_support {

class WineserverStandIn {
 public:
  // Starts serving the prefix; the hives are read now.
  explicit WineserverStandIn(const std::filesystem::path& prefix);
  ~WineserverStandIn();
  WineserverStandIn(const WineserverStandIn&) = delete;
  WineserverStandIn& operator=(const WineserverStandIn&) = delete;

  // Writes its copy of the hives, as the server's periodic save does.
  void Save();
  // Writes its copy and ends, releasing the lock.
  void End();

 private:
  std::filesystem::path serverRoot_;
  pid_t child_ = -1;
  int command_ = -1;  // to the child
  int answer_ = -1;   // from the child
};

}  // namespace testing_support
