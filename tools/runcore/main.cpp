// Runs the flow library's service core on the machine root, as the main
// program does: start-up, the service tick on a UI loop, and stop on Ctrl+C,
// SIGTERM or SIGHUP (the terminal closed), or after the given number of
// seconds. The exit code is 0, or 1 when the core did not start or the
// registry's last changes could not be saved.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "platform/machine_root.h"
#include "platform/manual_ui_thread.h"
#include "platform/text.h"
#include "service/core_properties.h"
#include "service/serv_core.h"

namespace {

constexpr int kExitCodeNotSaved = 1;

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

std::string when(int64_t t) {
  if (t == 0) return "none";
  char text[64];
  const std::time_t tt = static_cast<std::time_t>(t);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&tt));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 0;
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::signal(SIGHUP, onSignal);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is said, into a file too

  auto ui = std::make_shared<plat::ManualUiThread>();
  std::printf("Machine root: %s\n", plat::Root().path().c_str());

  CRunCore* run = CRunCore::GetInstance();
  run->InitCore(false);
  if (!run->RunCore(ui.get())) {
    std::fprintf(stderr, "The service core did not start.\n");
    return 1;
  }
  CServCore* core = CServCore::GetInstance();
  core->SetUiReady(true);
  std::printf("Service core running. First run: %s. Next scan: %s.\n", core->IsFirstRun() ? "yes" : "no",
              when(CoreProperties::GetInstance()->GetNextScanTime()).c_str());
  std::printf("Press Ctrl+C to stop.\n");

  const auto limit = std::chrono::seconds(seconds > 0 ? seconds : 365 * 24 * 3600);
  ui->RunFor(std::chrono::duration_cast<std::chrono::milliseconds>(limit), [] { return stopRequested != 0; });

  run->StopCore();
  if (!EndFlowLibrary()) {
    std::printf("Stopped; the registry's last changes could not be saved.\n");
    // At once: the registry would only try the same save again while the
    // program's static objects go.
    std::fflush(nullptr);
    std::_Exit(kExitCodeNotSaved);
  }
  std::printf("Stopped.\n");
  return 0;
}
