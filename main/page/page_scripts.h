// The native half of the page protocol: every page function native code
// calls, built as one script statement and handed to the script sink, which
// runs it in the page's main frame on the main thread. Any thread may call;
// texts from one thread reach the page in the order they were sent.
//
// Every inserted text goes through ScriptLiteral, so a value keeps its exact
// form in the page whatever characters it holds; the fixed words and numbers
// are written as they are.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace page {

// Where script texts go: queued to the main thread in order (the main
// window's script messages). Never blocks; drops texts once the program has
// begun to shut down.
class ScriptSink {
 public:
  virtual ~ScriptSink() = default;
  virtual void Execute(std::string script) = 0;
};

class PageScripts {
 public:
  explicit PageScripts(ScriptSink& sink) : sink_(sink) {}

  // Narrow texts are UTF-8; wide texts are converted to UTF-8 first.
  void ExecuteScript(std::string script);
  void ExecuteScriptWide(const std::wstring& script);

  void TryBackgroundScan();
  void NotifySWScanStart();
  void NotifySWScanEnd();
  // LoadTab("<tab>",'{"source":"<source>","state":"<state>"}');
  void LoadTab(int32_t tab, int32_t source, int32_t state);
  // SetAppStatus(<id>, "<state>");
  void SetAppStatus(int32_t productId, int32_t status);
  // SetAppProgressValue(<id>, <percent>);
  void SetAppProgressValue(int32_t productId, int32_t percent);
  // SetSettingsValue(<key>, <value>); with both texts as literals.
  void SetSettingsValue(const std::string& key, const std::string& value);
  void SetOnlineMode(bool online);
  void DisplayTutorial(bool show);
  // Sent only as the wait and self-update screens allow: true when neither
  // is shown, false when its own screen is shown.
  void ShowWait(bool show);
  void StartClientUpdate(bool show);
  bool IsWaitShown() const { return waitShown_; }
  bool IsClientUpdateShown() const { return clientUpdateShown_; }

 private:
  ScriptSink& sink_;
  std::atomic<bool> waitShown_{false};
  std::atomic<bool> clientUpdateShown_{false};
};

}  // namespace page
