/*
 * Turns native calls into script statements and passes them to the sink. The named methods build
 * their text and go through ExecuteScript; the wide form converts to UTF-8 and hands over
 * directly. The only state is the pair of flags for the wait and self-update screens, which
 * ShowWait and StartClientUpdate both consult so that one screen does not open over the other.
 */
#include "page/page_scripts.h"

#include <cstdio>

#include "page/script_literal.h"
#include "page/word_tables.h"
#include "platform/text.h"

namespace page {
namespace {

// The debug output of the scan notices (OutputDebugString).
void debugText(const char* text) { std::fprintf(stderr, "%s\n", text); }

const char* boolWord(bool value) { return value ? "true" : "false"; }

}  // namespace

void PageScripts::ExecuteScript(std::string script) { sink_.Execute(std::move(script)); }

void PageScripts::ExecuteScriptWide(const std::wstring& script) { sink_.Execute(plat::toUtf8(script)); }

void PageScripts::TryBackgroundScan() {
  debugText("Attempting background scan");
  ExecuteScript("TryBackgroundScan()");
}

void PageScripts::NotifySWScanStart() {
  debugText("Notify Starting SW scan");
  ExecuteScript("NotifySWScanStart()");
}

void PageScripts::NotifySWScanEnd() {
  debugText("Notify Ending SW scan");
  ExecuteScript("NotifySWScanEnd()");
}

void PageScripts::LoadTab(int32_t tab, int32_t source, int32_t state) {
  // The second argument is JSON inside a single-quoted script string. The words come from the word
  // tables and are inserted unescaped, so a table word must not contain quotes or backslashes.
  ExecuteScript("LoadTab(\"" + std::string(TabNameFromIndex(tab)) + "\",'{\"source\":\"" +
                std::string(TabSourceWord(source)) + "\",\"state\":\"" + std::string(TabStateWord(state)) + "\"}');");
}

void PageScripts::SetAppStatus(int32_t productId, int32_t status) {
  ExecuteScript("SetAppStatus(" + std::to_string(productId) + ", \"" + std::string(AppStatusWord(status)) + "\");");
}

void PageScripts::SetAppProgressValue(int32_t productId, int32_t percent) {
  ExecuteScript("SetAppProgressValue(" + std::to_string(productId) + ", " + std::to_string(percent) + ");");
}

void PageScripts::SetSettingsValue(const std::string& key, const std::string& value) {
  ExecuteScript("SetSettingsValue(" + ScriptLiteral(key) + ", " + ScriptLiteral(value) + ");");
}

void PageScripts::SetOnlineMode(bool online) {
  ExecuteScript(std::string("SetOnlineMode(\"") + (online ? "online" : "offline") + "\");");
}

void PageScripts::DisplayTutorial(bool show) {
  ExecuteScript(std::string("DisplayTutorial(") + boolWord(show) + ");");
}

void PageScripts::ShowWait(bool show) {
  // A refused request is dropped, not remembered: while the self-update screen is up,
  // ShowWait(true) sends nothing and must be repeated later. Hiding a screen that is not shown
  // sends nothing either, so callers may call ShowWait(false) freely.
  const bool allowed = show ? !waitShown_ && !clientUpdateShown_ : waitShown_.load();
  if (!allowed) return;
  ExecuteScript(std::string("ShowWait(") + boolWord(show) + ");");
  waitShown_ = show;
}

void PageScripts::StartClientUpdate(bool show) {
  const bool allowed = show ? !waitShown_ && !clientUpdateShown_ : clientUpdateShown_.load();
  if (!allowed) return;
  ExecuteScript(std::string("StartClientUpdate(") + boolWord(show) + ");");
  clientUpdateShown_ = show;
}

}  // namespace page
