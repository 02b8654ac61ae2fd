// The native side of the page, as far as start-up, the window and the page
// protocol need it: the shell's state flags, the start page address, the
// service core's start and stop, the page's readiness, and the commands that
// arrive through kiv. The product, settings, popup and cleaner commands are
// logged by the bridge and take effect as their handlers join.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "page/page_commands.h"
#include "page/page_scripts.h"
#include "platform/ui_thread.h"

namespace page {

// The start page with the "Farvale" development flag: the development
// server's page, on this machine.
inline constexpr char kDevelopmentStartUrl[] = "http://127.0.0.1:8012/ui/main.htm";

class BusinessFlowHandler final : public PageCommands {
 public:
  // `restartAsAdmin` runs the restart as administrator of the program.
  BusinessFlowHandler(PageScripts& scripts, std::function<void()> restartAsAdmin);

  // Starts the flow library's service core on the main window, which the
  // library knows by its message queue.
  bool Initialize(plat::UiThread* mainWindow);
  // Stops the service core (saves the task file, stops its threads).
  void Shutdown();

  // The start page address, read once: the development page with "Farvale",
  // else the "UI URL" the CA server handed out. Empty when there is none.
  std::string GetStartURL();

  void SetShowOnUILoaded(bool show) { showOnUiLoaded_ = show; }
  bool IsShowOnUILoaded() const { return showOnUiLoaded_; }
  void SetUILoaded() { uiLoaded_ = true; }
  bool IsUILoaded() const { return uiLoaded_; }
  bool IsUIInitialized() const { return uiInitialized_; }
  bool IsShuttingDown() const { return shuttingDown_; }
  int32_t CurrentTab() const { return currentTab_; }

  // Tells the flow library that the page is ready once it has loaded and
  // reported itself initialised.
  void EvaluateReadyForWork();

  // PageCommands
  void OnTabLoaded(const std::string& tabName) override;
  void OnAppCmdInvoked(const std::vector<int32_t>&, AppCommand) override {}
  void OnURLInvoked(const std::string&) override {}
  void OnChangeSettingsValue(const std::string&, const std::string&) override {}
  void OnGUICmdInvoked(GuiCommand command) override;
  void RestartAsAdmin() override { restartAsAdmin_(); }
  void SetPopupResult(int32_t) override {}
  void OnUninstallInvoked(int32_t, int32_t) override {}
  void InstallSorvan(const std::wstring&) override {}
  void OnSorvanCmd(SorvanCommand, int32_t, int32_t, int32_t, int32_t) override {}
  bool IsUserAdmin() override;
  // No product list is held yet, so nothing can be launched.
  bool IsAppLaunchable(int32_t) override { return false; }

 private:
  // The settings the page shows at once: the version and the machine id.
  void SendAllSettings();

  PageScripts& scripts_;
  std::function<void()> restartAsAdmin_;
  std::mutex startUrlLock_;
  std::string startUrl_;
  std::atomic<bool> showOnUiLoaded_{true};
  std::atomic<bool> uiLoaded_{false};
  std::atomic<bool> uiInitialized_{false};
  std::atomic<bool> shuttingDown_{false};
  std::atomic<int32_t> currentTab_{TabSoftware};
};

// Writes one line of the main program to the diagnostic log.
void ReportLine(const std::string& line);

}  // namespace page
