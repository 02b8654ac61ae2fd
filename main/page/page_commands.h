// What the page's kiv calls reach: the program's business flow. The script
// bridge converts the page's arguments and calls these on the main thread;
// none of them may wait for the page (a question continues when the page
// answers through another call).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "page/word_tables.h"

namespace page {

class PageCommands {
 public:
  virtual ~PageCommands() = default;

  virtual void OnTabLoaded(const std::string& tabName) = 0;
  virtual void OnAppCmdInvoked(const std::vector<int32_t>& ids, AppCommand command) = 0;
  virtual void OnURLInvoked(const std::string& url) = 0;
  virtual void OnChangeSettingsValue(const std::string& key, const std::string& value) = 0;
  virtual void OnGUICmdInvoked(GuiCommand command) = 0;
  // "restartAsAdmin": start an elevated instance and end this one once it
  // has started; keep running when it cannot start.
  virtual void RestartAsAdmin() = 0;
  virtual void SetPopupResult(int32_t answer) = 0;
  virtual void OnUninstallInvoked(int32_t entry, int32_t sequenceId) = 0;
  virtual void InstallSorvan(const std::wstring& url) = 0;
  // `named` is false for the stop-scan code that follows "install" and words
  // outside the table: that one never ends a running cleaner scan.
  virtual void OnSorvanCmd(SorvanCommand command, int32_t p2, int32_t p3, int32_t p4, int32_t p5, bool named) = 0;
  virtual bool IsUserAdmin() = 0;
  virtual bool IsAppLaunchable(int32_t sequenceId) = 0;
};

}  // namespace page
