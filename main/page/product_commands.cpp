// The page's product commands: updates with their questions (continuations
// on the main thread), skip, pause, resume, cancel, uninstall, the product
// pages, the download folder and starting a product.
#include <cassert>
#include <cctype>
#include <memory>

#include "catalogue/last_list.h"
#include "catalogue/tasks_facade.h"
#include "page/business_flow.h"
#include "page/format_string.h"
#include "platform/machine_root.h"
#include "platform/text.h"
#include "service/core_properties.h"

namespace page {
namespace {

// Only the URL is lowercased, so `scheme` must be given in lower case: "HTTPS:" matches "https".
// The colon must follow directly, which keeps "https:" from matching "http".
bool hasScheme(const std::string& url, const std::string& scheme) {
  if (url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

}  // namespace

std::string SiteOf(const std::string& url) {
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos || schemeEnd == 0) return {};
  const size_t end = url.find_first_of("/?#", schemeEnd + 3);
  const std::string site = url.substr(0, end);
  return site.size() > schemeEnd + 3 ? site : std::string();
}

void BusinessFlowHandler::OpenUrlInBrowser(const std::string& url) {
  // Only web and mail links go on to the browser; a URL with another scheme, or none, is logged
  // and dropped.
  if (!hasScheme(url, "http") && !hasScheme(url, "https") && !hasScheme(url, "mailto")) {
    ReportLine("BusinessFlowHandler::OpenUrlInBrowser - refused to open \"" + url + "\"");
    return;
  }
  if (services_.userBrowser) services_.userBrowser->OpenUrl(url);
}

void BusinessFlowHandler::OnAppCmdInvoked(const std::vector<int32_t>& ids, AppCommand command) {
  assert(ui_.IsUiThread() && "called on the UI thread");
  if (ids.empty()) return;
  // UpdateSelected takes the whole list; the other commands that need a product act on the first
  // id alone.
  const int32_t id = ids.front();
  switch (command) {
    case AppCommand::Update:
      UpdateProduct(id, [this] { requests_->ScheduleTaskList(); });
      break;
    case AppCommand::UpdateSelected:
      // The list is shared because the continuations outlive this call while the user answers.
      UpdateSelected(std::make_shared<const std::vector<int32_t>>(ids), 0);
      break;
    case AppCommand::UpdateAll:
    case AppCommand::Uninstall:
      break;
    case AppCommand::Skip:
      LastListFacade::GetInstance()->SetSkipVersion(id, true);
      scripts_.SetAppStatus(id, StatusSkipped);
      break;
    case AppCommand::OpenDownloadDir: OpenDownloadFolder(); break;
    case AppCommand::Info: OpenCataloguePage(id, "/info/%d"); break;
    case AppCommand::Facebook: OpenCataloguePage(id, "/fb/%d"); break;
    case AppCommand::Twitter: OpenCataloguePage(id, "/twitter/%d"); break;
    case AppCommand::Email: OpenCataloguePage(id, "/email/%d"); break;
    case AppCommand::Pause: TasksFacade::GetInstance()->StopTask(id); break;
    case AppCommand::Resume: TasksFacade::GetInstance()->ResumeTask(id); break;
    case AppCommand::Cancel:
      TasksFacade::GetInstance()->RemoveTask(id);
      scripts_.SetAppStatus(id, StatusNormal);
      break;
    case AppCommand::Run: RunProduct(id); break;
  }
}

void BusinessFlowHandler::OnUninstallInvoked(int32_t entry, int32_t sequenceId) {
  requests_->StartUninstall(entry, sequenceId);
  requests_->ScheduleTaskList();
}

// Works through the list one product at a time, since the next step runs only when UpdateProduct
// calls back. For ids {5, 9} it updates 5, then 9, and at next == 2 schedules the task list once.
// Shutdown ends the chain without scheduling.
void BusinessFlowHandler::UpdateSelected(std::shared_ptr<const std::vector<int32_t>> ids, size_t next) {
  if (shuttingDown_) return;
  if (next == ids->size()) {
    requests_->ScheduleTaskList();
    return;
  }
  UpdateProduct((*ids)[next], [this, ids, next] { UpdateSelected(ids, next + 1); });
}

void BusinessFlowHandler::UpdateProduct(int32_t sequenceId, std::function<void()> then) {
  const ProductRecord* record = FindProductRecord(sequenceId);
  if (!record) {
    scripts_.ShowWait(false);
    // `then` must run on every path, or a selected update would stop at this product and skip the
    // rest.
    return then();
  }
  // What the questions need, copied: the list may be replaced while the
  // user answers.
  const UpdateFacts facts{LastListFacade::GetInstance()->GetLicenseType(sequenceId) == LastListFacade::kLicenseFree,
                          record->current.downloadSize > 0, record->silentInstallable};
  const std::string name = record->current.name;
  const auto question = UpdateQuestionFor(facts);
  // When these facts call for no question, the update starts at once with the download-and-open
  // jobs.
  if (!question) {
    requests_->StartUpdate(sequenceId, JobsDownloadAndOpen);
    return then();
  }
  const auto& b = question->buttons;
  // An empty name shows no popup and answers 4 at once, so the continuation may run before this
  // call returns.
  popups_.ShowPopupFormatted(question->textId, name, b[0], b[1], b[2], b[3],
                             [this, facts, sequenceId, then = std::move(then)](int32_t answer) {
                               // An answer that maps to no jobs starts nothing, and neither does
                               // one arriving during shutdown; `then` runs in both cases so the
                               // caller's sequence goes on.
                               if (const auto jobs = JobsForAnswer(facts, answer); jobs && !shuttingDown_)
                                 requests_->StartUpdate(sequenceId, *jobs);
                               then();
                             });
}

void BusinessFlowHandler::OpenCataloguePage(int32_t sequenceId, const char* pathFormat) {
  const ProductRecord* record = FindProductRecord(sequenceId);
  const std::string site = SiteOf(CoreProperties::GetInstance()->GetCAServerURL());
  if (!record || site.empty()) return;
  // The path is filled with the catalogue record's own id, not the sequence id the page sent: a
  // record id of 42 with "/info/%d" appends "/info/42" to the site.
  OpenUrlInBrowser(site + FormatString(pathFormat, record->id));
}

void BusinessFlowHandler::OpenDownloadFolder() {
  const std::string folder = CoreProperties::GetInstance()->GetDownloadFolder();
  // The configured folder is a path in the program's terms and has to be mapped to a host path
  // before the browser service can open it.
  const auto host = plat::Root().HostPath(plat::fromUtf8(folder));
  if (!host || !services_.userBrowser) {
    ReportLine("BusinessFlowHandler::OpenDownloadFolder - cannot open \"" + folder + "\"");
    return;
  }
  services_.userBrowser->OpenFolder(*host);
}

void BusinessFlowHandler::RunProduct(int32_t sequenceId) {
  const std::string path = LastListFacade::GetInstance()->GetPrimaryExecutableName(sequenceId);
  if (path.empty()) {
    // This message is asynchronous, so it is dropped if another popup is shown or waiting.
    popups_.ShowMessageAsync(IDS_NO_EXECUTABLE);
    return;
  }
  // A failed start, or a missing start service, is only logged; the page is not told.
  if (!services_.startProgram || !services_.startProgram(path))
    ReportLine("BusinessFlowHandler::RunProduct - \"" + path + "\" could not be started");
}

}  // namespace page
