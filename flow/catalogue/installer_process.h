// Running an installer or uninstaller: the program started through the
// launcher and waited for in rounds, so that a stop request is looked at
// while it runs; its exit code judged; and the wait afterwards for the
// machine root's wineserver to write what the program left in the registry.
//
// Threads: called on the task thread that runs the program. The wait round
// is shared by every run and may be changed from any thread; it applies
// from the next round on.
//
// Failures: a program that cannot be started (by the launcher, or by Wine
// once it runs) comes back as a run that did not start, with the error's
// text; nothing here throws. A
// wineserver that does not end within its time is logged and left running.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// How long one wait on a running installer or uninstaller lasts before a
// stop request is looked at (1000 ms; tests shorten it).
void SetProcessWaitRound(std::chrono::milliseconds round);

// 0, 3010 (a restart is needed) and 1641 (a restart was started), judged on
// the whole code (a Windows program's comes through the process's exit-code
// relay; 450 is no 3010 although both end in the byte 194). Any other code
// is a failure.
bool IsSuccessExitCode(uint32_t code);
// 3010 or 1641: done, and a restart of Windows is wanted.
bool IsRestartExitCode(uint32_t code);

// One run of an installer or uninstaller.
struct ProcessRun {
  // False also for a program that Wine ran for but could not start: no exit
  // code of it is judged.
  bool started = false;
  bool stopped = false;  // ended or let go on a stop request, or never started
  uint32_t exitCode = 0;
  int processGroup = 0;  // the program's process group, once started
  std::string launchError;  // "error %d: %s" when it did not start
};
// What a yes from `stopRequested` does to a running program.
enum class OnStop {
  End,     // ends it with every process of its group
  LetRun,  // stops waiting; the program runs on to its end by itself
};
// Starts the program through the launcher and waits for it in rounds.
// `stopRequested` is asked before the start (a yes starts nothing) and
// after each round. The caller records what a program that ended by itself
// did, then waits for Wine to save (WaitForWineAfter), so that a stop or an
// exit during that wait keeps the result.
ProcessRun RunProcess(const std::wstring& path, const std::wstring& arguments,
                      const std::function<bool()>& stopRequested, OnStop onStop = OnStop::End);

// Many uninstallers hand the work over to a copy of themselves (or another
// program) and end at once. This waits until what the run's program started
// and left running has ended too (at most kHandOverWait, less on a stop
// request); true when it has.
inline constexpr std::chrono::seconds kHandOverWait{30};
bool WaitForProgramsItStarted(const ProcessRun& run, const std::function<bool()>& stopRequested);

// A program run through Wine leaves what it wrote to the registry with the
// machine root's wineserver, which writes the hives when it ends, a few
// seconds after its last program. This waits for that end, as `wineserver
// -w` does (at most kWineSaveWait, less on a stop request), so that a scan
// afterwards reads what an installer or uninstaller wrote.
inline constexpr std::chrono::seconds kWineSaveWait{30};
void WaitForWineToSave(const std::function<bool()>& stopRequested);
// Waits for Wine to save (WaitForWineToSave) as it goes out of scope, when
// a program ran: a run declares it before it records its outcome.
class WaitForWineAfter {
 public:
  WaitForWineAfter(bool ranProgram, std::function<bool()> stopRequested)
      : ranProgram_(ranProgram), stopRequested_(std::move(stopRequested)) {}
  ~WaitForWineAfter();
  WaitForWineAfter(const WaitForWineAfter&) = delete;
  WaitForWineAfter& operator=(const WaitForWineAfter&) = delete;

 private:
  const bool ranProgram_;
  const std::function<bool()> stopRequested_;
};
