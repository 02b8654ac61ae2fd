/*
 * Links the page's commands to the service library and keeps the state flags that describe the
 * program. Initialize and Shutdown bracket the working time, and their order of steps matters
 * because several services run threads that call back. Page readiness is gathered in two flags,
 * which EvaluateReadyForWork combines. A folder choice goes from ChooseDownloadFolder through the
 * dialog's callback to OnFolderChosen, which converts the host path and either stores it or
 * refuses it with a popup.
 */
#include "page/business_flow.h"

#include <cassert>

#include "base/helpers.h"
#include "base/log.h"
#include "catalogue/last_list.h"
#include "page/format_string.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/text.h"
#include "service/auto_update_facade.h"
#include "service/core_properties.h"
#include "service/scan_facade.h"
#include "service/serv_core.h"

namespace page {

// Letters are tried from A to Z, so the result is sorted. The error_code overload makes a folder
// that cannot be examined count as absent instead of throwing.
std::vector<std::pair<wchar_t, std::filesystem::path>> MachineDrives() {
  std::vector<std::pair<wchar_t, std::filesystem::path>> drives;
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    std::error_code ec;
    const auto host = plat::Root().HostPath(std::wstring(1, letter) + L":\\");
    if (host && std::filesystem::is_directory(*host, ec)) drives.emplace_back(letter, *host);
  }
  return drives;
}

std::wstring WindowsPathOnDrives(const std::filesystem::path& hostFolder) {
  std::error_code ec;
  // Both the folder and each drive are made canonical, since lexically_relative compares text only
  // and would be misled by symbolic links.
  const std::filesystem::path folder = std::filesystem::weakly_canonical(hostFolder, ec);
  if (ec) return {};
  std::wstring best;
  size_t bestDepth = 0;
  for (const auto& [letter, host] : MachineDrives()) {
    const std::filesystem::path drive = std::filesystem::weakly_canonical(host, ec);
    if (ec) continue;
    const std::filesystem::path rest = folder.lexically_relative(drive);
    const size_t depth = static_cast<size_t>(std::distance(drive.begin(), drive.end()));
    // A leading ".." means the folder lies outside this drive. Otherwise the deepest drive wins:
    // with C: at /m/c and Z: at /, the folder /m/c/Games becomes C:\Games at depth 3 (root, m, c),
    // and Z: with depth 1 is passed over. At equal depth the earlier letter stays.
    if (rest.empty() || *rest.begin() == ".." || (!best.empty() && depth <= bestDepth)) continue;
    std::wstring path = std::wstring(1, letter) + L":";
    for (const auto& part : rest)
      if (part != ".") path += L"\\" + plat::fromUtf8(part.string());
    // The drive's own folder has the relative path ".", which the loop drops; the bare "C:" left
    // over needs its backslash to name the root.
    best = path.size() == 2 ? path + L"\\" : path;
    bestDepth = depth;
  }
  return best;
}

void ReportLine(const std::string& line) { MainReportLog(plat::fromUtf8(line)); }

// `services` is moved into services_, so the later initialisers read the member, which has to stay
// declared before requests_, monitor_ and installer_.
BusinessFlowHandler::BusinessFlowHandler(PageScripts& scripts, PagePopups& popups, plat::UiThread& ui,
                                         ShellServices services)
    : scripts_(scripts),
      popups_(popups),
      ui_(ui),
      services_(std::move(services)),
      requests_(services_.taskRequests ? services_.taskRequests : std::make_shared<WorkerTaskRequests>(ui)),
      monitor_(services_.connectivity.isConnected ? services_.connectivity : ConnectivityMonitor::HostProbes()),
      installer_(
          ui,
          [this](std::function<void(bool)> answered) {
            // Each path has to lead to an answer: the installer's worker sleeps until one comes or
            // Stop is called.
            if (services_.askRetry)
              services_.askRetry(popups_.String(IDS_SORVAN_INSTALL_FAILED), std::move(answered));
            else
              answered(false);
          },
          [](const std::wstring& url) { return SorvanFacade::GetInstance()->InvokeDownload(url.c_str()); }) {}

// Callbacks are unregistered first, so that none is directed at a handler being torn down. The
// stops also cover a handler that never went through Shutdown.
BusinessFlowHandler::~BusinessFlowHandler() {
  UnregisterFlowCallbacks(this);
  installer_.Stop();
  monitor_.StopConnectivityMonitor();
  requests_->Stop();
}

bool BusinessFlowHandler::Initialize(plat::UiThread* mainWindow) {
  shuttingDown_ = false;
  const bool running = CRunCore::GetInstance()->RunCore(mainWindow);
  RegisterFlowCallbacks(this);
  // Set before the monitor starts, because its callback can arrive from another thread and a later
  // reset would overwrite what it reported.
  online_ = true;
  scanning_ = false;
  cleanerBusy_ = false;
  lastList_.reset();
  currentTab_ = TabScanning;
  monitor_.StartConnectivityMonitor([this](bool online) { OnConnectivityChanged(online); },
                                    CoreProperties::GetInstance()->GetCAServerURL());
  lastList_.reset(LastListFacade::GetInstance()->GetLastList());
  TellDownloadFolderSwitch();
  return running;
}

// The stored download folder could not be written when the service started:
// downloads go to the default folder, which the settings tab shows; a popup
// says so once the page is ready.
void BusinessFlowHandler::TellDownloadFolderSwitch() {
  CoreProperties& p = *CoreProperties::GetInstance();
  const std::string refused = p.TakeRefusedDownloadFolder();
  if (refused.empty()) return;
  popups_.ShowPopupText(FormatString(popups_.String(IDS_DOWNLOAD_FOLDER_SWITCHED).c_str(), refused.c_str(),
                                     p.GetDownloadFolder().c_str()),
                        IDS_OK, kNoButton, kNoButton, kNoButton, [](int32_t) {});
}

// Popups are released before the service core stops, as one of its workers may be waiting for an
// answer. The installer's stop blocks this thread until a running download returns. The held list
// goes last, after the threads that post work about it.
void BusinessFlowHandler::Shutdown() {
  assert(ui_.IsUiThread() && "called on the UI thread");
  shuttingDown_ = true;
  if (services_.removeTrayIcon) services_.removeTrayIcon();
  popups_.ReleasePopups();
  requests_->Stop();
  installer_.Stop();
  CRunCore::GetInstance()->StopCore();
  monitor_.StopConnectivityMonitor();
  lastList_.reset();
}

// On the UI thread `fn` has finished when this returns; from another thread it has only been
// queued, so the caller must not rely on its effects.
void BusinessFlowHandler::OnMainThread(std::function<void()> fn) {
  if (ui_.IsUiThread())
    fn();
  else
    ui_.Post(std::move(fn));
}

bool BusinessFlowHandler::HasProductList() const {
  assert(ui_.IsUiThread() && "called on the UI thread");
  return lastList_ != nullptr;
}

// The pointer leads into lastList_ itself, so replacing that list leaves it dangling.
const ProductRecord* BusinessFlowHandler::FindProductRecord(int32_t sequenceId) const {
  assert(ui_.IsUiThread() && "called on the UI thread");
  if (!lastList_) return nullptr;
  const auto it = lastList_->records.find(sequenceId);
  return it == lastList_->records.end() ? nullptr : &it->second;
}

std::string BusinessFlowHandler::GetStartURL() {
  std::lock_guard guard(startUrlLock_);
  // Only a non-empty address is remembered; an empty one leads to a fresh query at the next call.
  // The lock covers test and assignment together.
  if (startUrl_.empty()) {
    CoreProperties* properties = CoreProperties::GetInstance();
    startUrl_ = properties->GetIsFarvaleFlag() ? kDevelopmentStartUrl : properties->GetUiURL();
  }
  return startUrl_;
}

// Loading and initialisation are reported separately, so this can be called after either; the call
// that finds both flags set tells the service.
void BusinessFlowHandler::EvaluateReadyForWork() {
  ReportLine("BusinessFlowHandler::EvaluateReadyForWork");
  if (uiLoaded_ && uiInitialized_) {
    ReportLine("BusinessFlowHandler::EvaluateReadyForWork - UI is ready");
    AutoUpdateFacade::GetInstance()->FlagUIReady();
    return;
  }
  if (!uiLoaded_) ReportLine("BusinessFlowHandler::EvaluateReadyForWork - UI not loaded yet");
  if (!uiInitialized_) ReportLine("BusinessFlowHandler::EvaluateReadyForWork - UI not initialized yet");
}

void BusinessFlowHandler::OnTabLoaded(const std::string& tabName) { currentTab_ = TabIndexFromName(tabName); }

void BusinessFlowHandler::OnGUICmdInvoked(GuiCommand command) {
  switch (command) {
    case GuiCommand::GetUpdPath:
      ChooseDownloadFolder();
      break;
    case GuiCommand::MainPageReady:
      // Settings go out before the flag is set, so the page has been sent its values by the time
      // the service hears that it is ready.
      SendAllSettings();
      uiInitialized_ = true;
      ReportLine("BusinessFlowHandler::OnGUICmdInvoked - UI is initialized");
      EvaluateReadyForWork();
      break;
    case GuiCommand::Scan:
      ScanFacade::GetInstance()->StartScan(ScanOriginPage);
      break;
    case GuiCommand::BackgroundScan:
      ScanFacade::GetInstance()->StartScan(ScanOriginBackground);
      break;
  }
}

bool BusinessFlowHandler::IsUserAdmin() { return ::IsUserAdmin(); }

bool BusinessFlowHandler::IsAppLaunchable(int32_t sequenceId) {
  return LastListFacade::GetInstance()->IsAppLaunchable(sequenceId);
}

void BusinessFlowHandler::ChooseDownloadFolder() {
  if (!services_.folderDialog) return;
  const plat::MachineRoot& root = plat::Root();
  std::filesystem::path initial = root.HostPath(plat::fromUtf8(CoreProperties::GetInstance()->GetDownloadFolder()))
                                      .value_or(std::filesystem::path());
  std::error_code ec;
  // A stored folder that has no host path or no longer exists falls back to C:, and without that
  // to the machine root, so the dialog has a starting point.
  if (initial.empty() || !std::filesystem::is_directory(initial, ec))
    initial = root.HostPath(L"C:\\").value_or(root.path());
  std::vector<std::filesystem::path> drives;
  for (const auto& [letter, host] : MachineDrives()) drives.push_back(host);
  services_.folderDialog->BrowseForFolder(initial, drives, [this](std::optional<std::filesystem::path> chosen) {
    if (chosen) OnFolderChosen(*chosen);
  });
}

void BusinessFlowHandler::OnFolderChosen(const std::filesystem::path& hostFolder) {
  // Contains is asked first because a drive may map the host's root: the drive search alone would
  // then accept a folder outside the machine root.
  const std::wstring windowsPath = plat::Root().Contains(hostFolder) ? WindowsPathOnDrives(hostFolder) : L"";
  if (windowsPath.empty()) {
    ReportLine("BusinessFlowHandler: the folder " + hostFolder.string() + " is not inside the machine's drives");
    services_.folderDialog->Beep();
    RefuseDownloadFolder(hostFolder.string(), IDS_FOLDER_NOT_ON_A_DRIVE);
    return;
  }
  const std::string folder = plat::toUtf8(windowsPath);
  if (!CoreProperties::GetInstance()->SetDownloadFolder(folder)) {
    ReportLine("BusinessFlowHandler: downloads cannot be written to " + folder);
    services_.folderDialog->Beep();
    RefuseUnusableFolder(folder);
    return;
  }
  scripts_.SetSettingsValue("downpath", folder);
}

void BusinessFlowHandler::RefuseDownloadFolder(const std::string& folder, int reasonId) {
  // Reading the setting also sends it to the page, which puts the folder in use back on display;
  // the popup then names the same value.
  const std::string used = GetSettingValue("downpath");
  popups_.ShowPopupText(FormatString(popups_.String(IDS_DOWNLOAD_FOLDER_REFUSED).c_str(), folder.c_str(),
                                     popups_.String(reasonId).c_str(), used.c_str()),
                        IDS_OK, kNoButton, kNoButton, kNoButton, [](int32_t) {});
}

void BusinessFlowHandler::RefuseUnusableFolder(const std::string& folder) {
  RefuseDownloadFolder(folder, plat::IsWindowsPathText(plat::fromUtf8(folder)) ? IDS_FOLDER_NOT_WRITABLE
                                                                               : IDS_FOLDER_NAME_NOT_ALLOWED);
}

}  // namespace page
