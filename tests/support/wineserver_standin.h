// Stands in for a wineserver serving a machine root, where the real one is
// not installed: a child process holds the server's lock where Wine's
// programs look for it (a server folder named after the prefix's device and
// inode, under the folder the prefix's "wineserver" file names; named
// "wineserver" and working in that folder), and this object keeps the hives as they were when it started, as the server keeps
// them in memory. Like the real server it takes the registry's hand-over
// (it is the hand-over while it lives, wineserver.h) and Windows programs'
// changes into that copy, and writes the copy over both hives when it saves
// and when it ends. A hand-over is answered by the child, so a child that
// is stopped (Pause, as a SIGSTOPped server) takes none: each is cut short
// when its time is over.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "platform/held_changes.h"
#include "platform/wineserver.h"

namespace testing_support {

class WineserverStandIn final : public plat::WineserverHandOver {
 public:
  // Starts serving the prefix; the hives are read now.
  explicit WineserverStandIn(const std::filesystem::path& prefix);
  ~WineserverStandIn() override;
  WineserverStandIn(const WineserverStandIn&) = delete;
  WineserverStandIn& operator=(const WineserverStandIn&) = delete;

  // A Windows program in the prefix changes the registry.
  void Change(plat::HiveId hive, const plat::HeldChange& change);
  // Writes its copy of the hives, as the server's periodic save does.
  void Save();
  // Writes its copy and ends, releasing the lock.
  void End();
  // Stops the server's process (SIGSTOP) and lets it go on (SIGCONT).
  void Pause();
  void Resume();
  // How many bursts the registry handed over.
  int handOvers() const { return handOvers_.load(); }

  plat::HandOverAnswer HandOver(const std::filesystem::path& prefix, plat::HiveId hive,
                                const plat::HeldChanges& burst, const plat::HandOverTime& time) override;

 private:
  std::string& copyOf(plat::HiveId hive) { return hive == plat::HiveId::CurrentUser ? user_ : system_; }

  std::filesystem::path prefix_;
  std::filesystem::path serverRoot_;
  std::string system_, user_;  // the hives in the server's memory
  std::atomic<int> handOvers_{0};  // counted on the registry's saving thread
  unsigned char asked_ = 0;  // the number of the last hand-over asked of the child
  plat::WineserverHandOver* previous_ = nullptr;
  pid_t child_ = -1;
  int command_ = -1;  // to the child; closing it ends the child
  int answer_ = -1;   // from the child
};

}  // namespace testing_support
