/*
 * Finds and ends browser processes by executable name, using one table for both jobs.
 * AreBrowsersRunning asks about each name that is looked for, while CloseRunningBrowsers goes
 * through every name. CloseBrowsersBeforeClean joins the two, with the host's consent in between.
 */
#include "cleaner/running_browsers.h"

#include <cstdint>
#include <vector>

#include "cleaner/language.h"
#include "platform/running_processes.h"
#include "platform/text.h"

namespace tydra {
namespace {

struct Browser {
  const wchar_t* exeName;
  bool lookedFor;  // by AreBrowsersRunning
};

constexpr Browser kBrowsers[] = {
    {L"iexplore.exe", true}, {L"navigator.exe", true}, {L"netscape.exe", true},    {L"opera.exe", true},
    {L"firefox.exe", true},  {L"chrome.exe", true},    {L"Safari.exe", true},      {L"seamonkey.exe", false},
    {L"Maxthon.exe", true},  {L"aolsoftware.exe", true}, {L"waol.exe", true},
};

// The file name of a process's executable, whatever the snapshot gave.
std::wstring baseName(const std::wstring& exeName) {
  const size_t slash = exeName.find_last_of(L"\\/");
  return slash == std::wstring::npos ? exeName : exeName.substr(slash + 1);
}

}  // namespace

bool IsProcessRunning(const std::wstring& exeName) {
  if (exeName.empty()) return false;
  // Each call takes a fresh list, so the answer holds only for that moment; a list that cannot be
  // had reads as not running.
  const auto processes = plat::CurrentProcessTable().List();
  if (!processes) return false;
  for (const plat::RunningProcess& process : *processes)
    if (plat::equalsNoCase(baseName(process.exeName), exeName)) return true;
  return false;
}

bool AreBrowsersRunning() {
  bool running = false;
  for (const Browser& browser : kBrowsers)
    if (browser.lookedFor && IsProcessRunning(browser.exeName)) running = true;
  return running;
}

bool TerminateProcessByName(const std::wstring& exeName) {
  if (exeName.empty()) return false;
  plat::ProcessTable& table = plat::CurrentProcessTable();
  const auto processes = table.List();
  if (!processes) return false;
  bool allEnded = true;
  // Only processes whose termination succeeded are waited for, and that wait takes place even if
  // another one failed.
  std::vector<uint32_t> ended;
  for (const plat::RunningProcess& process : *processes) {
    if (!plat::equalsNoCase(baseName(process.exeName), exeName)) continue;
    if (table.Terminate(process.pid, 666))
      ended.push_back(process.pid);
    else
      allEnded = false;
  }
  // A browser rewrites its files as it goes: they are touched only once it is gone.
  return plat::WaitForProcessesToEnd(table, ended, kBrowserExitWait) && allEnded;
}

bool CloseRunningBrowsers() {
  bool all = true;
  // Goes on after a failure, so one stubborn browser does not keep the others open.
  for (const Browser& browser : kBrowsers)
    if (!TerminateProcessByName(browser.exeName)) all = false;
  return all;
}

bool CloseBrowsersBeforeClean(int internetFoundCount, TydraCloseBrowsersCallback ask) {
  // With a count of 0 the processes are not even listed.
  const bool running = internetFoundCount > 0 && AreBrowsersRunning();
  const std::wstring question = running ? GetLanguageString(L"IDS_CLOSE_BROWSERS_BEFORE_CLEAN") : std::wstring();
  if (question.empty()) return true;
  // A missing callback counts as a refusal, as does any answer but 1.
  if (!ask || ask(TYDRA_ASK_FROM_CLEAN) != 1) return false;
  return CloseRunningBrowsers();
}

}  // namespace tydra
