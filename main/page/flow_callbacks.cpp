// The flow library's callbacks: plain functions that reach the one business
// flow, and the handlers that turn scan, task and self-update notices into
// page scripts, popups and tray notices.
#include <unistd.h>

#include <cassert>
#include <climits>
#include <ctime>

#include "catalogue/tasks_facade.h"
#include "page/business_flow.h"
#include "page/format_string.h"
#include "service/auto_update_facade.h"
#include "service/scan_facade.h"
#include "service/sorvan_facade.h"

namespace page {
namespace {

// The one flow the plain callback functions can reach, since a function pointer carries no object.
// It is atomic because callbacks may come from threads other than the one that registers.
std::atomic<BusinessFlowHandler*> current{nullptr};

template <class Handler>
void toHandler(Handler handler) {
  // The pointer is loaded once, so the test and the call see the same value even if it is cleared
  // in between.
  if (BusinessFlowHandler* flow = current) handler(*flow);
}

template <class Handler>
bool askHandler(Handler handler) {
  // With no flow registered the answer is false, which the callers below pass on as a refusal.
  BusinessFlowHandler* flow = current;
  return flow && handler(*flow);
}

// The list is deleted here whether or not a flow took the notice. OnScanStarted therefore must not
// keep it; it copies only the origin into the work it hands to the main thread.
void ScanStartedProc(ScanResultFacade record) {
  toHandler([&](BusinessFlowHandler& flow) { flow.OnScanStarted(record); });
  delete record.list;
}
// Here the list's ownership moves on to the flow with the record. toHandler does not fit, because
// without a flow the list has to be deleted in this function.
void ScanFinishedProc(ScanResultFacade record) {
  BusinessFlowHandler* flow = current;
  if (flow)
    flow->OnScanFinished(std::move(record));
  else
    delete record.list;
}
bool BackgroundScanAllowedProc() {
  return askHandler([](BusinessFlowHandler& flow) { return flow.OnBackgroundScanRequest(); });
}
bool AutoUpdateStartingProc(bool) {
  return askHandler([](BusinessFlowHandler& flow) { return flow.OnAutoUpdateStarting(); });
}
bool AutoUpdateEndingProc() {
  return askHandler([](BusinessFlowHandler& flow) { return flow.OnAutoUpdateEnding(); });
}
bool AutoUpdateAvailableProc(bool) {
  return askHandler([](BusinessFlowHandler& flow) { return flow.OnAutoUpdateAvailable(); });
}
bool InstallerStartingProc(bool) {
  return askHandler([](BusinessFlowHandler& flow) { return flow.OnInstallerStarting(); });
}
// The list handed over here is not the shell's: the shell takes its lists
// from finished scans.
void LastListUpdatedProc(_applist*) {}

// The method is a template argument and not a captured value, so the functions below stay plain
// functions whose addresses the facade can take.
template <void (BusinessFlowHandler::*Notice)(const TasksParam&)>
void taskNotice(const TasksParam& param) {
  toHandler([&](BusinessFlowHandler& flow) { (flow.*Notice)(param); });
}
void TaskErrorProc(TasksParam param) { taskNotice<&BusinessFlowHandler::OnTaskError>(param); }
void StartDownloadProc(TasksParam param) { taskNotice<&BusinessFlowHandler::OnStartDownload>(param); }
void CompleteDownloadProc(TasksParam param) { taskNotice<&BusinessFlowHandler::OnCompleteDownload>(param); }
void ProgressDownloadProc(TasksParam param) { taskNotice<&BusinessFlowHandler::OnProgressDownload>(param); }
void StartInstallProc(TasksParam param) { taskNotice<&BusinessFlowHandler::OnStartInstall>(param); }
void CompleteInstallProc(TasksParam param) { taskNotice<&BusinessFlowHandler::OnCompleteInstall>(param); }
void StartUninstallProc(TasksParam param) { taskNotice<&BusinessFlowHandler::OnStartUninstall>(param); }
void CompleteUninstallProc(TasksParam param) { taskNotice<&BusinessFlowHandler::OnCompleteUninstall>(param); }

void SorvanResultProc(SorvanResultFacade& record) {
  toHandler([&](BusinessFlowHandler& flow) { flow.OnSorvanResult(record); });
}

// The computer's name as GetComputerNameA gives it: at most 15 characters.
std::string computerName() {
  // The buffer is zeroed and its last byte is withheld from gethostname, so the text is terminated
  // even if the name was cut.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return std::string(name).substr(0, 15);
}

std::string nowText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[81] = {};
  // The hour is on the 12-hour clock with two digits: 14:05 ends the text as "02:05 PM".
  std::strftime(text, sizeof text, "%A, %B %d, %Y %I:%M %p", &local);
  return text;
}

}  // namespace

void RegisterFlowCallbacks(BusinessFlowHandler* handler) {
  // Set before the callbacks are handed over, so one that comes at once already finds its flow.
  current = handler;
  ScanFacade::InitScanFacade(&ScanStartedProc, &ScanFinishedProc, &BackgroundScanAllowedProc);
  AutoUpdateFacade::InitAutoUpdateFacade(&AutoUpdateStartingProc, &AutoUpdateEndingProc, &AutoUpdateAvailableProc,
                                         &InstallerStartingProc);
  LastListFacade::InitLastListFacade(&LastListUpdatedProc);
  TasksFacade::InitTasksFacade(&TaskErrorProc, &StartDownloadProc, &CompleteDownloadProc, &ProgressDownloadProc,
                               &StartInstallProc, &CompleteInstallProc, &StartUninstallProc, &CompleteUninstallProc);
  SorvanFacade::InitSorvanFacade(&SorvanResultProc);
}

void UnregisterFlowCallbacks(BusinessFlowHandler* handler) {
  // Only the flow that is registered now may take the callbacks down. If another has registered
  // since, the exchange fails and the newer flow keeps both the pointer and its callbacks.
  if (!current.compare_exchange_strong(handler, nullptr)) return;
  ScanFacade::InitScanFacade(nullptr, nullptr, nullptr);
  AutoUpdateFacade::InitAutoUpdateFacade(nullptr, nullptr, nullptr, nullptr);
  LastListFacade::InitLastListFacade(nullptr);
  TasksFacade::InitTasksFacade(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  SorvanFacade::InitSorvanFacade(nullptr);
}

int32_t TabSourceOfOrigin(ScanOrigin origin) {
  switch (origin) {
    case ScanOriginTray: return SourceTray;
    case ScanOriginPage: return SourceUi;
    default: return SourceInternal;
  }
}

// On the main thread the popup is given the continuation; on another thread the popup call returns
// the answer and the continuation runs on that calling thread. A continuation that needs the main
// thread has to go there itself, as the one in OnScanFinished does.
void BusinessFlowHandler::AskText(const std::string& text, int button1, std::function<void(int32_t)> then) {
  if (popups_.OnMainThread())
    popups_.ShowPopupText(text, button1, kNoButton, kNoButton, kNoButton, std::move(then));
  else
    then(popups_.ShowPopupText(text, button1, kNoButton, kNoButton, kNoButton));
}

void BusinessFlowHandler::SetTrayTooltip(int textId, int32_t count) {
  if (!services_.setTooltipText) return;
  const std::string format = popups_.String(textId);
  // Only the updates text is a format and takes the count. The other texts are used as they stand,
  // so a percent sign in them would not be read as a placeholder.
  std::string text = textId == IDS_TOOLTIP_UPDATES ? FormatString(format.c_str(), count) : format;
  // The tray lives on the main thread; a failed scan sets it from the worker.
  OnMainThread([this, text = std::move(text)] { services_.setTooltipText(text); });
}

void BusinessFlowHandler::OnScanStarted(const ScanResultFacade& record) {
  // Set at once on the calling thread, not with the main-thread work below, so the flow counts as
  // scanning before the page is told.
  scanning_ = true;
  const ScanOrigin origin = record.origin;
  OnMainThread([this, origin] {
    // A background scan leaves the user's tab alone and starts no tutorial timer; the page and the
    // tray still hear of it.
    if (origin != ScanOriginBackground) {
      scripts_.LoadTab(TabScanning, TabSourceOfOrigin(origin), StateInit);
      ui_.SetTimer(IDT_TUTORIAL, std::chrono::milliseconds(kTutorialDelayMs), [this] { TutorialTimerProc(); });
    }
    scripts_.NotifySWScanStart();
    SetTrayTooltip(IDS_TOOLTIP_SCANNING);
  });
}

// The tutorial hint, once, 7 s into a foreground scan that has not ended.
void BusinessFlowHandler::TutorialTimerProc() {
  ui_.KillTimer(IDT_TUTORIAL);
  scripts_.DisplayTutorial(true);
}

bool BusinessFlowHandler::OnBackgroundScanRequest() {
  // While the utilities tab is shown a background scan is refused, and the page gets a script call
  // in place of the scan.
  if (currentTab_ != TabUtilities) return true;
  scripts_.TryBackgroundScan();
  return false;
}

void BusinessFlowHandler::OnScanFinished(ScanResultFacade record) {
  // State 3 brings no result: the list is freed and the software tab loaded, while scanning_ and
  // the tutorial timer stay as they are.
  if (record.state == 3) {
    delete record.list;
    scripts_.LoadTab(TabSoftware, SourceInternal, StateInit);
    return;
  }
  scanning_ = false;
  // Without this the tutorial hint could still appear after a scan that ended within its delay.
  OnMainThread([this] { ui_.KillTimer(IDT_TUTORIAL); });
  GetSettingValue("lastchkdate");
  std::string dateText = GetSettingValue("nextchkdate");
  GetSettingValue("machineid");
  // The setting may hold the word "Manual" and not a date; the balloon then shows the present
  // time.
  if (dateText == "Manual") dateText = nowText();
  if (record.state == 0) {
    OnMainThread([this, record = std::move(record), dateText]() mutable { TakeScanResult(std::move(record), dateText); });
    return;
  }
  SetTrayTooltip(IDS_TOOLTIP_NO_UPDATES);
  const std::string error = record.text.empty() ? "unknown error" : record.text;
  const std::string text = FormatString(popups_.String(IDS_SCAN_FAILED).c_str(), error.c_str());
  // The answer callback and the main-thread step after it share one record, so the second sees the
  // list pointer that the first has cleared.
  auto failed = std::make_shared<ScanResultFacade>(std::move(record));
  AskText(text, IDS_OK, [this, failed, dateText](int32_t) {
    // The flow library's own list stands in for the one the scan did not make.
    delete failed->list;
    // Cleared because the main-thread step may run later, and until then the record must not hold
    // a pointer to a freed list.
    failed->list = nullptr;
    OnMainThread([this, failed, dateText] {
      failed->list = LastListFacade::GetInstance()->GetLastList();
      TakeScanResult(std::move(*failed), dateText);
    });
  });
}

void BusinessFlowHandler::TakeScanResult(ScanResultFacade record, const std::string& dateText) {
  assert(ui_.IsUiThread() && "called on the UI thread");
  // lastList_ takes over the list and lets go of the one from the scan before. The record's
  // pointer is cleared next, so there is one owner; the balloon below needs only the record's
  // state and text.
  lastList_.reset(record.list);
  record.list = nullptr;
  if (!lastList_) return;
  const int32_t updates = lastList_->outOfDateCount;
  if (updates > 0)
    SetTrayTooltip(IDS_TOOLTIP_UPDATES, updates);
  else
    SetTrayTooltip(IDS_TOOLTIP_NO_UPDATES);
  ShowTrayBalloon(record, updates, dateText);
  // A busy flow keeps its tab, so a scan result does not reload the page under running work. The
  // page is told of the scan's end either way.
  if (!IsBusy()) scripts_.LoadTab(TabSoftware, TabSourceOfOrigin(record.origin), StateReload);
  scripts_.NotifySWScanEnd();
}

void BusinessFlowHandler::ShowTrayBalloon(const ScanResultFacade& record, int32_t updates,
                                          const std::string& dateText) {
  // No balloon while the user has the main window in front. If the host gives no way to ask about
  // that, the balloon is shown.
  if (!services_.showBalloon || (services_.isMainWindowForeground && services_.isMainWindowForeground())) return;
  const std::string computer = computerName();
  std::string text;
  BalloonIcon icon = BalloonIcon::None;
  if (record.state == 0) {
    // The stored text must take an integer and two strings in this order. The compiler cannot
    // check it, because the format is not a literal.
    text = FormatString(popups_.String(IDS_BALLOON_SCAN_OK).c_str(), updates, computer.c_str(), dateText.c_str());
    icon = BalloonIcon::Info;
  } else if (record.state == 1) {
    // Here the first placeholder is a string, the error text, where the success text has the
    // count.
    text = FormatString(popups_.String(IDS_BALLOON_SCAN_FAILED).c_str(), record.text.c_str(), computer.c_str(),
                        dateText.c_str());
    icon = BalloonIcon::Error;
  }
  services_.showBalloon(popups_.String(IDS_PRODUCT_NAME), text, icon);
}

bool BusinessFlowHandler::OnAutoUpdateStarting() {
  scripts_.StartClientUpdate(true);
  return true;
}

bool BusinessFlowHandler::OnAutoUpdateEnding() {
  scripts_.StartClientUpdate(false);
  return true;
}

// Asked from the service tick; the tick waits until the answer has gone to
// the flow library. Only "Yes" starts the update.
bool BusinessFlowHandler::OnAutoUpdateAvailable() {
  popups_.ShowPopupByIds(IDS_SELF_UPDATE_QUESTION, IDS_YES, IDS_NO, IDS_CANCEL, kNoButton, [this](int32_t answer) {
    const bool accepted = answer == kPopupYes;
    if (accepted) scripts_.StartClientUpdate(true);
    // Sent for No and Cancel too, because the waiting tick needs an answer whatever the user
    // chose.
    AutoUpdateFacade::GetInstance()->AnswerAutoUpdateAvailable(accepted);
  });
  return true;
}

bool BusinessFlowHandler::OnInstallerStarting() {
  ReportLine("BusinessFlowHandler::OnInstallerStarting - the program ends while the installer runs");
  // Posted and not called directly, so this callback can return its answer without ending the
  // program from inside itself.
  ui_.Post([this] {
    if (services_.exitProgram) services_.exitProgram();
  });
  return true;
}

void BusinessFlowHandler::OnTaskError(const TasksParam& param) {
  // The id and the task kind are copied because the popup's answer may come after this call has
  // returned, when the parameter is gone.
  const int32_t id = param.sequenceId;
  // The range test relies on the download, install and uninstall kinds standing next to each other
  // in the enumeration. Errors of other kinds are shown but touch no product's status.
  const bool product = param.taskType >= TaskTypeDownload && param.taskType <= TaskTypeUninstall;
  AskText(param.errorText, IDS_OK, [this, id, product](int32_t) {
    if (product) scripts_.SetAppStatus(id, StatusNormal);
  });
}

void BusinessFlowHandler::OnStartDownload(const TasksParam& param) {
  scripts_.SetAppStatus(param.sequenceId, StatusDownloading);
}

void BusinessFlowHandler::OnCompleteDownload(const TasksParam& param) {
  // A failed download opens no folder and sets no status here; OnTaskError is the handler that
  // puts the status back to normal.
  if (!param.downloadOk) return;
  const int32_t id = param.sequenceId;
  OnMainThread([this, id] {
    OpenDownloadFolder();
    scripts_.SetAppStatus(id, StatusBrowsable);
  });
}

void BusinessFlowHandler::OnProgressDownload(const TasksParam& param) {
  scripts_.SetAppProgressValue(param.sequenceId, param.value);
}

void BusinessFlowHandler::OnStartInstall(const TasksParam& param) {
  scripts_.SetAppStatus(param.sequenceId, StatusInstalling);
  // The registered callbacks report progress for downloads only, so an install shows a fixed 50
  // while it runs.
  scripts_.SetAppProgressValue(param.sequenceId, 50);
}

void BusinessFlowHandler::OnCompleteInstall(const TasksParam& param) {
  // A failed install goes back to the normal status, so the product does not stay shown as
  // installing.
  scripts_.SetAppStatus(param.sequenceId, param.installOk ? StatusInstalled : StatusNormal);
}

void BusinessFlowHandler::OnStartUninstall(const TasksParam& param) {
  scripts_.SetAppStatus(param.sequenceId, StatusUninstalling);
}

void BusinessFlowHandler::OnCompleteUninstall(const TasksParam& param) {
  scripts_.SetAppStatus(param.sequenceId, param.uninstallOk ? StatusUninstalled : StatusNormal);
}

void BusinessFlowHandler::OnConnectivityChanged(bool online) {
  OnMainThread([this, online] {
    // Until the page has loaded, a connectivity report also asks for the start page, whether it
    // says online or offline.
    if (!uiLoaded_ && services_.loadStartPage) services_.loadStartPage(GetStartURL());
    online_ = online;
    scripts_.SetOnlineMode(online);
  });
}

}  // namespace page
