/*
 * Fetches a setup program and launches it in two stages that share one signal, the returned path.
 * DownloadSetupFile runs its checks from cheapest to last and gives an empty path as soon as one
 * fails. DownloadAndRunSetup launches only a path that is not empty. A process-wide flag keeps a
 * second download away from the shared temporary file.
 */
#include "cleaner/setup_download.h"

#include <atomic>
#include <ctime>

#include "cleaner/language.h"
#include "cleaner/system_helpers.h"
#include "platform/clock.h"
#include "platform/download_component.h"
#include "platform/files.h"
#include "platform/notices.h"
#include "platform/process.h"
#include "platform/text.h"

namespace tydra {
namespace {

std::atomic_flag downloadUnderWay;

// Made only after the flag was won, so a refused caller cannot clear the flag of the download that
// holds it.
struct UnderWay {
  ~UnderWay() { downloadUnderWay.clear(); }
};

bool isWebAddress(const std::wstring& url) {
  const std::wstring lower = plat::foldCase(url);
  return (lower.starts_with(L"http://") && lower.size() > 7) || (lower.starts_with(L"https://") && lower.size() > 8);
}

std::wstring setupName() {
  // tm_mon counts from 0 and tm_year from 1900, so month 0, day 5, year 125 ends in
  // "_1_5_2025.exe".
  const std::tm now = plat::CurrentClock().LocalTime(plat::CurrentClock().Now());
  return L"productSetup_Setup_" + std::to_wstring(now.tm_mon + 1) + L"_" + std::to_wstring(now.tm_mday) + L"_" +
         std::to_wstring(now.tm_year + 1900) + L".exe";
}

}  // namespace

std::wstring DownloadSetupFile(bool quiet, const std::wstring& url, bool hidden) {
  if (downloadUnderWay.test_and_set()) return {};
  const UnderWay underWay;
  const auto component = plat::CurrentDownloadComponent();
  if (!isWebAddress(url) || !component) return {};
  if (!component->IsConnected()) {
    if (!quiet) plat::Notice(GetLanguageString(L"IDS_CANNOT_CONNECT"));
    return {};
  }
  const std::wstring folder = GetAppDataFolder();
  if (folder.empty() || !plat::IsInsideRoot(folder)) return {};
  const std::wstring temporary = folder + L"\\update.tmp";
  // A leftover from an earlier run must go first, or it could be taken for the new download.
  if (plat::PathExists(temporary) && !plat::DeleteFileAt(temporary)) return {};
  if (!component->Download(url, temporary) || hidden) return {};
  const std::wstring setup = folder + L"\\" + setupName();
  if (!plat::MoveFileTo(temporary, setup) || plat::PathExists(temporary) || !plat::FileExists(setup)) return {};
  return setup;
}

int DownloadAndRunSetup(const std::wstring& url, bool silent) {
  const auto component = plat::CurrentDownloadComponent();
  component->SetOption(L"Title", L"Downloading Setup");
  const std::wstring setup = DownloadSetupFile(false, url, false);
  component->SetOption(L"Title", L"Setup");
  if (setup.empty()) return 0;
  return plat::ShellOpen(setup, silent ? L"/verysilent" : L"").process ? 1 : 0;
}

}  // namespace tydra
