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
#include "platform/wineserver.h"

namespace {

std::atomic<int64_t> waitRoundMs{1000};

}  // namespace

void SetProcessWaitRound(std::chrono::milliseconds round) { waitRoundMs = std::max<int64_t>(round.count(), 1); }

bool IsRestartExitCode(uint32_t code) { return code == 3010 || code == 1641; }

bool IsSuccessExitCode(uint32_t code) { return code == 0 || IsRestartExitCode(code); }

ProcessRun RunProcess(const std::wstring& path, const std::wstring& arguments,
                      const std::function<bool()>& stopRequested, OnStop onStop) {
  ProcessRun run;
  if (stopRequested()) {
    run.stopped = true;
    return run;
  }
  ProcessHandle process = LaunchProcess(path, arguments);
  if (!process) {
    run.launchError = ws2s(GetLastErrorText());
    return run;
  }
  run.started = true;
  while (!process->Wait(std::chrono::milliseconds(waitRoundMs.load()))) {
    if (!stopRequested()) continue;
    run.stopped = true;
    if (onStop == OnStop::LetRun) return run;
    process->Terminate(0);
    process->Wait();
    break;
  }
  run.exitCode = process->ExitCode().value_or(1);
  // Wine ran, but the program itself could not be started.
  if (const auto error = process->StartError(); error && !run.stopped) {
    run.started = false;
    run.launchError = ws2s(GetErrorText(*error));
    ReportLog(L"RunProcess: " + path + L" could not be started: " + GetErrorText(*error));
  }
  return run;
}

void WaitForWineToSave(const std::function<bool()>& stopRequested) {
  const auto until = std::chrono::steady_clock::now() + kWineSaveWait;
  const std::filesystem::path prefix = plat::Root().path();
  while (plat::WineserverServes(prefix)) {
    if (stopRequested() || std::chrono::steady_clock::now() >= until) {
      ReportLog(L"RunProcess: the wineserver of the machine root still runs; a scan may not see the registry yet");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

WaitForWineAfter::~WaitForWineAfter() {
  if (ranProgram_) WaitForWineToSave(stopRequested_);
}
