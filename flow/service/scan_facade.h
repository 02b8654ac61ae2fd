// The scan facade: the exported singleton through which the software scan is
// started (service tick, tray, page) and through which its outcome reaches
// the main program's three callbacks.
//
// Records are sent by value: {state, code, text, list, origin} with state 0
// started or finished (a finished scan carries a new last list, owned by the
// receiver), 1 failed, 2 cancelled, 3 no scan started. Each scan ends with
// exactly one record: finished, failed or cancelled.
#pragma once

#include <atomic>
#include <string>

#include "base/export.h"
#include "base/facade_callbacks.h"

class VISTAL_FLOW_API ScanFacade {
 public:
  static ScanFacade* GetInstance();
  // Registers the three callbacks; any may be null.
  static void InitScanFacade(ScanStartedCallback started, ScanFinishedCallback finished,
                             BackgroundScanAllowedCallback backgroundAllowed);

  // Starts a scan unless one runs or a self-update runs (then nothing is
  // reported, and the running scan keeps its origin). Refreshes the upload's
  // time stamps and scan id first; the started callback follows the start.
  // A user's request (tray or page) that comes while a scan winds down (its
  // outcome told, its worker not yet ended) is kept, and StartPendingScan
  // runs it once the scan has ended.
  void StartScan(ScanOrigin origin);
  // Starts the kept request, when there is one (the service timer calls it
  // on every tick); while the scan still winds down it stays kept.
  void StartPendingScan();
  // Starts a background scan when the main program allows it; otherwise the
  // next scan is postponed (ScanSchedule::Postpone).
  void StartBackgroundScan();
  // The main program's answer; false when it registered no question.
  bool RequestBackgroundScan();
  // Reports {3, 0, "", null, origin}.
  void NoStartScan(ScanOrigin origin);
  // Reports the finished scan with a new last list.
  void NotifyFinish();
  // Reports the failure `code` with its text, and " (detail)" when given.
  void NotifyError(int code, const std::string& detail);
  // Stops the running scan, reports it cancelled (350) once, and waits for
  // its worker to end. Nothing is reported when no scan runs or the scan has
  // already committed to its own outcome.
  void CancelScan();

  ScanOrigin GetCurrentOrigin() const { return origin_; }

 private:
  ScanFacade() = default;

  // The running scan's outcome has been told.
  void OutcomeTold() { outcomeTold_ = true; }

  std::atomic<ScanOrigin> origin_{ScanOriginNoScan};
  std::atomic<bool> outcomeTold_{false};
  std::atomic<ScanOrigin> pending_{ScanOriginNoScan};  // a user's request kept for after the scan
  std::atomic<ScanStartedCallback> started_{nullptr};
  std::atomic<ScanFinishedCallback> finished_{nullptr};
  std::atomic<BackgroundScanAllowedCallback> backgroundAllowed_{nullptr};
};
