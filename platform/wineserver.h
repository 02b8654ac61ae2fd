// Wine's server for a prefix. While a wineserver runs for the machine root it
// holds the root's registry in memory and writes its own copy of system.reg
// and user.reg when it saves and when it ends, so what is written to those
// files meanwhile is lost. The registry (registry.h) hands its changes to the
// running server instead, through Wine itself.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plat {

enum class HiveId;
class HeldChanges;

// A server folder of the prefix: "server-<device>-<inode>" (the prefix
// folder's device and inode numbers in lower-case hexadecimal) under one of
// the server roots Wine uses.
struct WineserverFolder {
  std::filesystem::path path;
  // Under a root of the prefix's own (the one its "wineserver" file names,
  // made in the TMPDIR the server was started with): that TMPDIR, which
  // Wine's programs need to reach the server; else empty.
  std::filesystem::path tmpDir;
};
// The prefix's server folders, in the order Wine tries its roots: the one
// the prefix's "wineserver" file names, under $TMPDIR (else /tmp) and then
// under /tmp, /run/user/<uid>/wine, /tmp/.wine-<uid>. None when the prefix
// folder cannot be read.
std::vector<WineserverFolder> WineserverFolders(const std::filesystem::path& prefix);
// The folder of the wineserver that serves the prefix folder now: the server
// holds a lock on its folder's "lock" file while it runs. It is looked for
// in the folders above, then in the folder a process of ours works in that
// has the server folder's name (the server works in its folder): a server
// started with another TMPDIR than ours is found too. Never blocks; a server
// that cannot be found does not run.
std::optional<WineserverFolder> ServingWineserver(const std::filesystem::path& prefix);
bool WineserverServes(const std::filesystem::path& prefix);
// The environment of a Wine program of the prefix (WineEnvironmentWith: a
// UTF-8 character set), with `more` ("NAME=value" each) set over it:
// WINEPREFIX, and the TMPDIR of the server that serves the prefix where its
// folder needs it, so that the program reaches that server rather than
// start a second one.
std::vector<std::string> WineEnvironment(const std::filesystem::path& prefix, std::vector<std::string> more = {});

// How long a hand-over may take: until `until`, or until `stop` is set (the
// registry's delayed save gives way to its destruction's own last save).
struct HandOverTime {
  std::chrono::steady_clock::time_point until;
  const std::atomic<bool>* stop = nullptr;

  // What is left of it; zero once over.
  std::chrono::milliseconds Left() const;
  bool Stopped() const { return stop && stop->load(); }
};

// What became of one change of a burst handed to the server.
enum class ChangeFate {
  kMade,         // Wine made it: the server holds it
  kHeldAlready,  // the server held it already
  kLaterStands,  // its value was changed by another program since we changed
                 // it (held_changes.h, guarded): that change stands, ours is dropped
  kFailed,       // Wine refused it: trying again while the server serves cannot help
  kUnanswered,   // not known: the time was over, or the hand-over was stopped,
                 // first (a later try hands it over again; guarded, it never
                 // undoes a later change)
};

struct HandOverAnswer {
  std::vector<ChangeFate> fates;  // one for each change of the burst, in order
  std::wstring why;               // why one failed or is unanswered, for a notice
};

// How a burst of registry changes reaches a running wineserver. Tests put a
// stand-in in front of the real one (SetWineserverHandOver).
class WineserverHandOver {
 public:
  virtual ~WineserverHandOver() = default;
  // Hands the changes of one hive, in order, to the server of the prefix
  // within the time. The burst holds only changes Wine can take
  // (held_changes.h, TakeUncarried).
  virtual HandOverAnswer HandOver(const std::filesystem::path& prefix, HiveId hive, const HeldChanges& burst,
                                  const HandOverTime& time) = 0;
};

// The real hand-over: the registry hand-over program (reg_hand_over/, a
// Windows program of ours beside the module, as utility_process.h's
// helpers are) is run by Wine for the prefix (WineEnvironment) with the
// burst on its standard input; it makes each change through the registry's
// own calls, a guarded one only where the value still holds what it held,
// and answers for each as soon as it is made, so a change counts as handed
// over only once the server holds exactly it. It runs as RunProgram runs a
// program: no descriptor of ours, killed with its process group when the
// time is over or the stop is set (what it had not answered then is
// unanswered). Without the program, or when Wine cannot run it (a 32-bit
// prefix), every change fails. Windows programs in the prefix see the
// changes at once, and the server's own saves keep them.
HandOverAnswer HandOverThroughWine(const std::filesystem::path& prefix, HiveId hive, const HeldChanges& burst,
                                   const HandOverTime& time);

// Puts a stand-in in front of the real hand-over (nullptr: none); returns the
// one it replaced. Set before the registry's threads start.
WineserverHandOver* SetWineserverHandOver(WineserverHandOver* handOver);
// Hands the burst over through the stand-in when one is set, else through
// Wine.
HandOverAnswer HandToWineserver(const std::filesystem::path& prefix, HiveId hive, const HeldChanges& burst,
                                const HandOverTime& time);

}  // namespace plat
