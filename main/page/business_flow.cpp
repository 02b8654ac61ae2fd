#include "page/business_flow.h"

#include "core/core_properties.h"
#include "core/helpers.h"
#include "core/log.h"
#include "core/serv_core.h"
#include "page/module_version.h"
#include "platform/text.h"

namespace page {

void ReportLine(const std::string& line) { MainReportLog(plat::fromUtf8(line)); }

BusinessFlowHandler::BusinessFlowHandler(PageScripts& scripts, std::function<void()> restartAsAdmin)
    : scripts_(scripts), restartAsAdmin_(std::move(restartAsAdmin)) {}

bool BusinessFlowHandler::Initialize(plat::UiThread* mainWindow) { return CRunCore::GetInstance()->RunCore(mainWindow); }

void BusinessFlowHandler::Shutdown() {
  shuttingDown_ = true;
  CRunCore::GetInstance()->StopCore();
}

std::string BusinessFlowHandler::GetStartURL() {
  std::lock_guard guard(startUrlLock_);
  if (startUrl_.empty()) {
    CoreProperties* properties = CoreProperties::GetInstance();
    startUrl_ = properties->GetIsFarvaleFlag() ? kDevelopmentStartUrl : properties->GetUiURL();
  }
  return startUrl_;
}

void BusinessFlowHandler::EvaluateReadyForWork() {
  ReportLine("BusinessFlowHandler::EvaluateReadyForWork");
  if (uiLoaded_ && uiInitialized_) {
    ReportLine("BusinessFlowHandler::EvaluateReadyForWork - UI is ready");
    // What AutoUpdateFacade::FlagUIReady does: the service tick may work.
    if (CServCore* core = CServCore::GetInstance()) core->SetUiReady(true);
    return;
  }
  if (!uiLoaded_) ReportLine("BusinessFlowHandler::EvaluateReadyForWork - UI not loaded yet");
  if (!uiInitialized_) ReportLine("BusinessFlowHandler::EvaluateReadyForWork - UI not initialized yet");
}

void BusinessFlowHandler::OnTabLoaded(const std::string& tabName) { currentTab_ = TabIndexFromName(tabName); }

void BusinessFlowHandler::OnGUICmdInvoked(GuiCommand command) {
  if (command != GuiCommand::MainPageReady) return;
  SendAllSettings();
  uiInitialized_ = true;
  ReportLine("BusinessFlowHandler::OnGUICmdInvoked - UI is initialized");
  EvaluateReadyForWork();
}

bool BusinessFlowHandler::IsUserAdmin() { return ::IsUserAdmin(); }

void BusinessFlowHandler::SendAllSettings() {
  scripts_.SetSettingsValue("version", GetModuleVersionText(false));
  scripts_.SetSettingsValue("machineid", CoreProperties::GetInstance()->GetMachineId());
}

}  // namespace page
