/*
 * Starts the program's own update and reports its steps through registered callbacks. The update
 * URL in the settings is the offer: while it is there and the mode allows, the update starts at
 * once or after a question, and RunSelfUpdate uses the offer up by deleting it. The work is a
 * download task with a silent install as its post task. The core's running flag goes up before
 * RunSelfUpdate and comes down in NotifyAboutEndingAutoUpdate, which a failed start calls directly
 * and a started one leaves to the self-update notices.
 */
#include "service/auto_update_facade.h"

#include <mutex>

#include "base/helpers.h"
#include "base/log.h"
#include "base/settings.h"
#include "catalogue/download_task.h"
#include "catalogue/install_task.h"
#include "catalogue/product_list.h"
#include "catalogue/self_update_notices.h"
#include "catalogue/task_manager.h"
#include "catalogue/tasks_facade.h"
#include "platform/ui_thread.h"
#include "service/core_properties.h"
#include "service/serv_core.h"

namespace {

constexpr char kUpdateDisplayName[] = "Kiv";
constexpr char kUpdateSilentSwitch[] = "/S";

int32_t autoUpdateMode() { return GetDwordSetting(setting::AutoupdateMode); }

// The sequence id of the program's own product record; -1 when there is none.
int32_t ownSequenceId(CServCore& core) {
  // Held over both the fetch of the list and the search in it, and released on return, before any
  // task is made.
  std::lock_guard guard(core.mutex());
  const ProductList* products = core.GetProductList();
  return products ? products->FindOwnRecord() : -1;
}

}  // namespace

AutoUpdateFacade* AutoUpdateFacade::GetInstance() {
  // Never destroyed: the end of the run (EndFlowLibrary) may come from
  // exit(), after static destruction has begun.
  static AutoUpdateFacade* const instance = new AutoUpdateFacade();
  return instance;
}

// Any callback may be null: without `starting` the update still runs, without `available` no
// question is asked, and without `installerStarting` nothing is posted.
void AutoUpdateFacade::InitAutoUpdateFacade(AutoUpdateStartingCallback starting, AutoUpdateEndingCallback ending,
                                            AutoUpdateAvailableCallback available,
                                            InstallerStartingCallback installerStarting) {
  AutoUpdateFacade* self = GetInstance();
  self->starting_ = starting;
  self->ending_ = ending;
  self->available_ = available;
  self->installerStarting_ = installerStarting;
}

void AutoUpdateFacade::FlagUIReady() {
  if (CServCore* core = CServCore::GetInstance()) core->SetUiReady(true);
  TasksFacade::GetInstance()->PageReady();
}

bool AutoUpdateFacade::IsAutoUpdatePending() {
  CServCore* core = CServCore::GetInstance();
  if (!core) return false;
  const int32_t mode = autoUpdateMode();
  if (mode != AutoUpdateAutomatic && mode != AutoUpdateNotify) return false;
  if (GetStringSetting(setting::ClientUpdateUrl).empty()) return false;
  // The update waits for a quiet queue, so it never cuts into a running task.
  if (WinTaskManager* manager = core->GetTaskManager(); manager && manager->IsBusy()) return false;
  // A decline does not count in automatic mode here, because TryAutoUpdate answers it by switching
  // to notify. Once the mode reads notify, the same decline gives false.
  return mode == AutoUpdateAutomatic || !core->IsSelfUpdateDeclined();
}

void AutoUpdateFacade::TryAutoUpdate() {
  CServCore* core = CServCore::GetInstance();
  if (!core) return;
  if (core->IsSelfUpdateDeclined()) {
    // Declined in this run: an automatic mode asks again from now on.
    if (autoUpdateMode() == AutoUpdateAutomatic) CoreProperties::GetInstance()->SetAutoUpdateMode(AutoUpdateNotify);
    return;
  }
  if (GetStringSetting(setting::ClientUpdateUrl).empty()) return;
  switch (autoUpdateMode()) {
    case AutoUpdateAutomatic:
      // Set before the start: a start that fails clears the flag on its way out, and setting it
      // afterwards would leave it on.
      core->SetSelfUpdateRunning(true);
      NotifyAboutStartingAutoUpdate(false);
      break;
    case AutoUpdateNotify: NotifyAboutAvailAutoUpdate(false); break;
    default: break;
  }
}

void AutoUpdateFacade::NotifyAboutStartingAutoUpdate(bool value) {
  if (AutoUpdateStartingCallback starting = starting_) starting(value);
  RunSelfUpdate();
}

void AutoUpdateFacade::NotifyAboutAvailAutoUpdate(bool value) {
  AutoUpdateAvailableCallback available = available_;
  // The exchange comes last, so the question is marked open only when it can be asked, and a
  // second call while it is open does nothing. It is open before the callback runs, so the
  // receiver may answer from inside the call.
  if (!available || !CServCore::GetInstance() || questionOpen_.exchange(true)) return;
  // False from the receiver counts as a refusal; if it has already answered, this second answer is
  // dropped.
  if (!available(value)) AnswerAutoUpdateAvailable(false);
}

void AutoUpdateFacade::AnswerAutoUpdateAvailable(bool accepted) {
  CServCore* core = CServCore::GetInstance();
  // Closing the question and testing it are one step, so only the first answer counts.
  if (!questionOpen_.exchange(false) || !core) return;
  if (accepted) {
    core->SetSelfUpdateRunning(true);
    RunSelfUpdate();
  } else {
    core->SetSelfUpdateDeclined(true);
  }
}

// Neither the mode nor an earlier decline is asked here, and the argument is unused.
void AutoUpdateFacade::StartAutoUpdate(bool) {
  if (CServCore* core = CServCore::GetInstance()) core->SetSelfUpdateRunning(true);
  RunSelfUpdate();
}

void AutoUpdateFacade::NotifyAboutEndingAutoUpdate() {
  // The receiver is called while the running flag is still set.
  if (AutoUpdateEndingCallback ending = ending_) ending();
  if (CServCore* core = CServCore::GetInstance()) core->SetSelfUpdateRunning(false);
}

void AutoUpdateFacade::NotifyAboutStartingInstaller(bool value) {
  InstallerStartingCallback installerStarting = installerStarting_;
  if (!installerStarting) return;
  CServCore* core = CServCore::GetInstance();
  plat::UiThread* window = core ? core->GetHwnd() : nullptr;
  // The receiver shuts the program down, which stops the task threads: it
  // runs on the main thread, after the calling task has returned.
  if (!window) {
    ReportLog(L"AutoUpdateFacade: there is no main window to tell that the installer starts");
    return;
  }
  window->Post([installerStarting, value] { installerStarting(value); });
}

bool AutoUpdateFacade::RunSelfUpdate() {
  CServCore* core = CServCore::GetInstance();
  const std::wstring url = GetStringSetting(setting::ClientUpdateUrl);
  WinTaskManager* manager = core ? core->GetTaskManager() : nullptr;
  if (!core || url.empty() || !manager) {
    // An empty URL means there is no offer, which is not logged as an error.
    if (!url.empty()) ReportLog(L"AutoUpdateFacade: there is no task manager for the update");
    NotifyAboutEndingAutoUpdate();
    return false;
  }
  const int32_t sequenceId = ownSequenceId(*core);
  // Read before the offer is deleted; from then on it is spent, even if the tasks cannot be made.
  const std::string version = ws2s(GetStringSetting(setting::ClientUpdateVersion));
  // Offered once per CA answer.
  DeleteProductValue(setting::ClientUpdateUrl.name);

  auto download = std::dynamic_pointer_cast<WinDownloadTask>(MakeTask(&manager->creators(), TaskClass::Download));
  auto install =
      std::dynamic_pointer_cast<WinSilentInstallTask>(MakeTask(&manager->creators(), TaskClass::SilentInstall));
  if (!download || !install) {
    ReportLog(L"AutoUpdateFacade: the update's tasks cannot be made");
    NotifyAboutEndingAutoUpdate();
    return false;
  }
  download->setSequenceId(sequenceId);
  download->setSelfUpdate(true);
  download->setKind(TaskKindDownloadInstall);
  download->setUrl(ws2s(url));
  download->setDisplayName(kUpdateDisplayName);
  download->setVersionId(version);
  install->setKind(TaskKindSilentInstall);
  install->setSilentSwitch(kUpdateSilentSwitch);
  install->setUpgrade(true);
  download->setPostTask(install);

  // Set before the download is queued, so they are in place when it runs.
  SetSelfUpdateNotices({[] { GetInstance()->NotifyAboutStartingInstaller(false); },
                        [] { GetInstance()->NotifyAboutEndingAutoUpdate(); }});
  // Queued behind nothing that runs (the update waits for a quiet queue);
  // other pending tasks keep their place and state.
  manager->QueueTasks({download});
  TasksFacade::GetInstance()->StartDownloadNotify(sequenceId);
  return true;
}
