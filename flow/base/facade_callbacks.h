// The contract between the flow library and the main program: the records
// and callback types that the facades call. Callbacks run on whichever thread
// raises the event; records passed by value belong to the callee, and an
// _applist handed over is freed by the receiver with its destructor.
#pragma once

#include <cstdint>
#include <string>

#include "base/export.h"

struct _applist;

// Why a scan starts, or is reported.
enum ScanOrigin : int32_t {
  ScanOriginNoScan = 0,     // the service tick's report that no scan ran
  ScanOriginBackground = 1,
  ScanOriginScheduled = 2,  // scheduled, in the foreground
  ScanOriginTray = 3,       // "Scan Now" from the tray menu
  ScanOriginPage = 4,       // started from the page
};

struct VISTAL_FLOW_API ScanResultFacade {
  int32_t state = 0;  // 0 started or finished, 1 failed, 2 cancelled, 3 no scan started
  int32_t code = 0;   // 0, or 350, 353, 356, 357
  std::string text;
  _applist* list = nullptr;  // after a finished scan; owned by the receiver
  ScanOrigin origin = ScanOriginNoScan;
};

enum TaskType : int32_t { TaskTypeDownload = 1, TaskTypeInstall = 2, TaskTypeUninstall = 3 };
enum JobsType : int32_t { JobsDownloadAndOpen = 0, JobsDownloadAndInstall = 1 };

struct VISTAL_FLOW_API TasksParam {
  int32_t sequenceId = 0;
  int32_t value = 0;  // percent of a download
  bool uninstallOk = false;
  bool installOk = false;
  bool downloadOk = false;
  std::string errorText;
  TaskType taskType = TaskTypeDownload;
};

enum SorvanStage : int32_t { SorvanStageScan = 0, SorvanStageClean = 1, SorvanStageNone = 2 };

enum SorvanEvent : int32_t {
  SorvanEventStarted = 0,
  SorvanEventProgress = 2,
  SorvanEventAborted = 3,
  SorvanEventStartRefused = 4,
  SorvanEventCategoryCancelled = 5,
  SorvanEventCategoryFinished = 6,
  SorvanEventBatchFinished = 7,
  SorvanEventCloseBrowsers = 8,
};

struct VISTAL_FLOW_API SorvanResultFacade {
  int32_t event = 0;
  int32_t stage = SorvanStageNone;
  int32_t category = 0;
  int32_t reserved = 0;
  // Count (event 6), 1 (event 3), percent 0..100 (event 2), or for event 8
  // the receiver's question token: 0 = no question asked.
  int32_t value = 0;
  const wchar_t* text = nullptr;  // event 2; valid during the call only
  double size = 0;                // event 2: bytes
};

using ScanStartedCallback = void (*)(ScanResultFacade);
using ScanFinishedCallback = void (*)(ScanResultFacade);
using BackgroundScanAllowedCallback = bool (*)();
using AutoUpdateStartingCallback = bool (*)(bool);
using AutoUpdateEndingCallback = bool (*)();
using AutoUpdateAvailableCallback = bool (*)(bool);
using InstallerStartingCallback = bool (*)(bool);
using LastListUpdatedProc = void (*)(_applist*);
using TaskNoticeProc = void (*)(TasksParam);
using SorvanResultCallback = void (*)(SorvanResultFacade&);
