/*
 * Starts a program and polls it in rounds until it ends or a stop request is answered. The result
 * travels in one ProcessRun: RunProcess fills it, WaitForProgramsItStarted uses its process group
 * to follow what the program left running, and WaitForWineAfter waits for the registry to be
 * written. Both later waits go through one bounded polling loop. The only state the runs share is
 * the atomic round length.
 */
#include "catalogue/installer_process.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "base/helpers.h"
#include "base/log.h"
#include "base/utilities.h"
#include "platform/machine_root.h"
#include "platform/process.h"
#include "platform/process_group.h"
#include "platform/wineserver.h"

namespace {

std::atomic<int64_t> waitRoundMs{1000};

// Waits while `holds` (looking every 100 ms, at most `bound`, less on a stop
// request); true when it no longer holds.
bool waitWhile(const std::function<bool()>& holds, const std::function<bool()>& stopRequested,
               std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  // The condition is looked at before the stop request, so something that has already ended counts
  // as ended even when a stop was asked for.
  while (holds()) {
    if (stopRequested() || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace

// At least 1 ms: a round of 0 could turn the wait loop in RunProcess into a busy one.
void SetProcessWaitRound(std::chrono::milliseconds round) { waitRoundMs = std::max<int64_t>(round.count(), 1); }

bool IsRestartExitCode(uint32_t code) { return code == 3010 || code == 1641; }

bool IsSuccessExitCode(uint32_t code) { return code == 0 || IsRestartExitCode(code); }

ProcessRun RunProcess(const std::wstring& path, const std::wstring& arguments,
                      const std::function<bool()>& stopRequested, OnStop onStop) {
  ProcessRun run;
  if (stopRequested()) {
    // Stopped, with started false and launchError empty, tells this case from a failed launch.
    run.stopped = true;
    return run;
  }
  ProcessHandle process = LaunchProcess(path, arguments);
  if (!process) {
    run.launchError = ws2s(GetLastErrorText());
    return run;
  }
  run.started = true;
  run.processGroup = process->pid();
  while (!process->Wait(std::chrono::milliseconds(waitRoundMs.load()))) {
    if (!stopRequested()) continue;
    run.stopped = true;
    // exitCode still has its default 0 here, which would pass as success, so a caller looks at
    // stopped first.
    if (onStop == OnStop::LetRun) return run;
    process->Terminate(0);
    process->Wait();
    break;
  }
  // A missing exit code becomes 1, which IsSuccessExitCode counts as a failure.
  run.exitCode = process->ExitCode().value_or(1);
  // Wine ran, but the program itself could not be started.
  if (const auto error = process->StartError(); error && !run.stopped) {
    run.started = false;
    run.launchError = ws2s(GetErrorText(*error));
    ReportLog(L"RunProcess: " + path + L" could not be started: " + GetErrorText(*error));
  }
  return run;
}

bool WaitForProgramsItStarted(const ProcessRun& run, const std::function<bool()>& stopRequested) {
  if (!run.started) return true;
  const int group = run.processGroup;
  if (waitWhile([group] { return plat::ProcessGroupRuns(group); }, stopRequested, kHandOverWait)) return true;
  ReportLog(L"RunProcess: a program the uninstaller or installer started still runs");
  return false;
}

void WaitForWineToSave(const std::function<bool()>& stopRequested) {
  const std::filesystem::path prefix = plat::Root().path();
  if (!waitWhile([&prefix] { return plat::WineserverServes(prefix); }, stopRequested, kWineSaveWait))
    ReportLog(L"RunProcess: the wineserver of the machine root still runs; a scan may not see the registry yet");
}

WaitForWineAfter::~WaitForWineAfter() {
  if (ranProgram_) WaitForWineToSave(stopRequested_);
}
