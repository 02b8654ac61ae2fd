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
  void StartScan(ScanOrigin origin);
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

  std::atomic<ScanOrigin> origin_{ScanOriginNoScan};
  std::atomic<ScanStartedCallback> started_{nullptr};
  std::atomic<ScanFinishedCallback> finished_{nullptr};
  std::atomic<BackgroundScanAllowedCallback> backgroundAllowed_{nullptr};
};
