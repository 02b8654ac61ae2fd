/*
 * Turns scan requests from the service, tray and page into runs of the scan manager and passes the
 * outcomes to the registered callbacks. StartScan notes the origin and starts the worker, which
 * comes back through NotifyFinish or NotifyError; a cancellation is reported by the thread that
 * calls CancelScan. The shared state is atomic: the origin that reports carry, whether the outcome
 * has been told, and one kept user request.
 */
#include "service/scan_facade.h"

#include "base/helpers.h"
#include "base/profile.h"
#include "base/settings.h"
#include "base/string_table.h"
#include "catalogue/caapi.h"
#include "catalogue/last_list.h"
#include "service/scan_manager.h"
#include "service/serv_core.h"

namespace {

// The upload's time stamps and scan id, as they stand at the start of a scan.
void refreshUploadFields(CServCore& core) {
  Caapi* caClient = core.GetCaapi();
  if (!caClient) return;
  caClient->SetSendTimestamp(ws2s(FormatIsoTime(0)));
  if (Wick_Profile* profile = core.GetProfile()) {
    // The profile turns the next planned time, or 0 without a schedule, into the text that the
    // client sends.
    profile->SetTimeStamp(core.GetSchedule() ? core.GetSchedule()->next() : 0);
    caClient->SetTimestamp(ws2s(profile->GetTimeStamp()));
  }
  caClient->SetScanId(ws2s(GetStringSetting(setting::ScanId)));
}

bool userStarted(ScanOrigin origin) { return origin == ScanOriginTray || origin == ScanOriginPage; }

// The atomic callback is read once, when it is passed in, so the null test and the call use the
// same pointer.
void deliver(ScanFinishedCallback finished, ScanResultFacade record) {
  if (finished) finished(std::move(record));
}

}  // namespace

ScanFacade* ScanFacade::GetInstance() {
  // Never destroyed: the end of the run (EndFlowLibrary) may come from
  // exit(), after static destruction has begun.
  static ScanFacade* const instance = new ScanFacade();
  return instance;
}

void ScanFacade::InitScanFacade(ScanStartedCallback started, ScanFinishedCallback finished,
                                BackgroundScanAllowedCallback backgroundAllowed) {
  ScanFacade* facade = GetInstance();
  facade->started_ = started;
  facade->finished_ = finished;
  facade->backgroundAllowed_ = backgroundAllowed;
}

void ScanFacade::StartScan(ScanOrigin origin) {
  CServCore* core = CServCore::GetInstance();
  ScanManager* manager = core ? core->GetScanManager() : nullptr;
  if (!manager || core->IsSelfUpdateRunning()) return;
  // A scan that has told its outcome only winds down: a user's request
  // waits for its end instead of being lost.
  const auto keepUsersRequest = [&] {
    // There is room for one request, so a later one replaces an earlier one. Background requests
    // are not kept.
    if (userStarted(origin) && outcomeTold_) pending_ = origin;
  };
  if (manager->IsScanning()) return keepUsersRequest();
  refreshUploadFields(*core);
  // Set before the worker starts, because its reports carry origin_ and may come at once. A
  // refused start puts the old origin back, so the scan still running is reported under its own.
  const ScanOrigin previous = origin_.exchange(origin);
  if (!manager->StartScan(userStarted(origin))) {
    origin_ = previous;
    return keepUsersRequest();
  }
  outcomeTold_ = false;
  if (const ScanStartedCallback started = started_) started(ScanResultFacade{0, 0, "", nullptr, origin});
}

void ScanFacade::StartPendingScan() {
  // The exchange takes the request out, so two callers cannot both start it; StartScan puts it
  // back if the old scan is still winding down.
  const ScanOrigin origin = pending_.exchange(ScanOriginNoScan);
  if (origin != ScanOriginNoScan) StartScan(origin);
}

void ScanFacade::StartBackgroundScan() {
  CServCore* core = CServCore::GetInstance();
  // Tested before the question, so that the main program is not asked about a scan that StartScan
  // would refuse.
  if (!core || core->IsSelfUpdateRunning()) return;
  if (RequestBackgroundScan()) {
    StartScan(ScanOriginBackground);
  } else if (ScanSchedule* schedule = core->GetSchedule()) {
    schedule->Postpone();
  }
}

bool ScanFacade::RequestBackgroundScan() {
  const BackgroundScanAllowedCallback allowed = backgroundAllowed_;
  return allowed && allowed();
}

void ScanFacade::NoStartScan(ScanOrigin origin) { deliver(finished_, ScanResultFacade{3, 0, "", nullptr, origin}); }

void ScanFacade::NotifyFinish() {
  // Marked before the callback runs, so that a user's request arriving while the receiver handles
  // the record is kept.
  OutcomeTold();
  const ScanFinishedCallback finished = finished_;
  if (!finished) return;  // no receiver: no list to hand over
  finished(ScanResultFacade{0, 0, "", LastListFacade::GetInstance()->GetLastList(), origin_});
}

void ScanFacade::NotifyError(int code, const std::string& detail) {
  std::string text = ws2s(LoadResourceString(code));
  if (!detail.empty()) text += " (" + detail + ")";
  OutcomeTold();
  deliver(finished_, ScanResultFacade{1, code, text, nullptr, origin_});
}

void ScanFacade::CancelScan() {
  CServCore* core = CServCore::GetInstance();
  ScanManager* manager = core ? core->GetScanManager() : nullptr;
  if (!manager) return;
  // RequestStop is true for one caller per scan and only before the scan commits, so the cancelled
  // record cannot double another outcome.
  if (manager->RequestStop()) {
    OutcomeTold();
    deliver(finished_,
            ScanResultFacade{2, IDS_SCAN_CANCELLED, ws2s(LoadResourceString(IDS_SCAN_CANCELLED)), nullptr, origin_});
  }
  // Waits even when nothing was left to stop, because a scan that has told its outcome may still
  // have a live worker.
  manager->WaitForScanThread();
}
