// Wine's server for a prefix. While a wineserver runs for the machine root it
// holds the root's registry in memory and writes its own copy of system.reg
// and user.reg when it saves and when it ends, so what is written to those
// files meanwhile is lost. The registry (registry.h) hands its changes to the
// running server instead, through Wine itself.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <vector>

namespace plat {

enum class HiveId;
class HeldChanges;

// True when a wineserver serves the prefix folder now. It is found as Wine's
// programs find their server: in the folder "server-<device>-<inode>" (the
// prefix folder's device and inode numbers in lower-case hexadecimal) under
// one of the server roots Wine uses, in this order: the folder named in the
// prefix's "wineserver" file under $TMPDIR (else /tmp), /run/user/<uid>/wine,
// /tmp/.wine-<uid>. The server holds a lock on that folder's "lock" file
// while it runs. Never blocks; a server that cannot be found does not run.
bool WineserverServes(const std::filesystem::path& prefix);
// The folder "server-<device>-<inode>" of the prefix under one of those
// server roots.
struct WineserverFolder {
  std::filesystem::path path;
  bool rootOfItsOwn = false;  // under the root the prefix's "wineserver" file names
};
// The prefix's server folders under each of those roots, in that order;
// none when the prefix folder cannot be read.
std::vector<WineserverFolder> WineserverFolders(const std::filesystem::path& prefix);

// How long a hand-over may take: until `until`, or until `stop` is set (the
// registry's delayed save gives way to its destruction's own last save).
struct HandOverTime {
  std::chrono::steady_clock::time_point until;
  const std::atomic<bool>* stop = nullptr;

  // What is left of it; zero once over.
  std::chrono::milliseconds Left() const;
  bool Stopped() const { return stop && stop->load(); }
};

enum class HandOverResult {
  kTaken,     // the server holds every change of the burst
  kRefused,   // Wine did not take them all (it failed, or what it was given did not arrive)
  kCutShort,  // the time was over, or the hand-over was stopped, first
};

// How a burst of registry changes reaches a running wineserver. Tests put a
// stand-in in front of the real one (SetWineserverHandOver).
class WineserverHandOver {
 public:
  virtual ~WineserverHandOver() = default;
  // Hands the changes of one hive, in order, to the server of the prefix
  // within the time. The burst holds only changes Wine's importer takes
  // (held_changes.h, TakeUncarried).
  virtual HandOverResult HandOver(const std::filesystem::path& prefix, HiveId hive, const HeldChanges& burst,
                                  const HandOverTime& time) = 0;
};

// The real hand-over: the burst is written as a .reg file beside the hive
// (named as a replacement's temporary file, removed afterwards) and
// imported by one `wine reg import` run for the prefix; then one `wine reg
// query` confirms that the burst's last change arrived (Wine's reader
// may stop early and still end with 0). Each runs as utility_process.h's
// RunProgram runs a program: no descriptor of ours, killed with its
// process group when the time is over or the stop is set. Windows programs
// in the prefix see the changes at once, and the server's own saves keep
// them.
HandOverResult HandOverThroughWine(const std::filesystem::path& prefix, HiveId hive, const HeldChanges& burst,
                                   const HandOverTime& time);

// Puts a stand-in in front of the real hand-over (nullptr: none); returns the
// one it replaced. Set before the registry's threads start.
WineserverHandOver* SetWineserverHandOver(WineserverHandOver* handOver);
// Hands the burst over through the stand-in when one is set, else through
// Wine.
HandOverResult HandToWineserver(const std::filesystem::path& prefix, HiveId hive, const HeldChanges& burst,
                                const HandOverTime& time);

}  // namespace plat
