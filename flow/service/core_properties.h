// The user's settings as the main program reads and changes them. Every value
// lives under the product key; setters also bring the running core, its scan
// schedule and the downloader along at once. Before the core runs (no
// schedule yet) getters answer from the registry or 0, and setters only write
// the registry (and the core's flags when a core exists).
#pragma once

#include <cstdint>
#include <string>

#include "base/export.h"
#include "service/scan_schedule.h"

enum InstallModeType : int32_t { InstallModeNormal = 0, InstallModeAutomatic = 1 };
enum AutoUpdateModeType : int32_t { AutoUpdateOff = 0, AutoUpdateAutomatic = 1, AutoUpdateNotify = 2 };

class VISTAL_FLOW_API CoreProperties {
 public:
  // The lowest bandwidth limit, in kilobytes per second.
  static constexpr int32_t kMinimumBandwidthLimit = 5;
  // The last minute of the day that "Download Time" can name.
  static constexpr int32_t kLastMinuteOfDay = 24 * 60 - 1;

  static CoreProperties* GetInstance();

  bool IsScanScheduled();
  CheckModeType GetScanScheduleType();
  bool IsScanOnStartup();
  int64_t GetNextScanTime();
  int64_t GetLastScanTime();
  bool IsRunOnStartup();
  bool GetDownloadHoldDownloads();
  int GetDownloadTime();
  int GetDownloadMaxDownloads();
  bool IsDownloadBandwidthLimited();
  int GetDownloadBandwidthLimit();
  bool IsShowInMenu();
  bool GetIsFarvaleFlag();
  InstallModeType GetInstallMode();
  AutoUpdateModeType GetAutoUpdateMode();
  // The CA client's server address; empty before the core's first exchange.
  std::string GetCAServerURL();
  std::string GetDownloadFolder();
  std::string GetMachineId();
  std::string GetHelpPageURL();
  std::string GetUiURL();

  // On: the schedule takes the interval of the check mode; off: nothing planned.
  void SetIsScanScheduled(bool value);
  // A mode outside 0..6 is stored as 0 (no schedule).
  void SetScanScheduleType(CheckModeType value);
  // Creates "<Startup>\Quenlo.lnk" for this user (an existing one is kept), or
  // deletes it from the user's and the common Startup folder.
  void SetRunOnStartup(bool value);
  void SetScanOnStartup(bool value);
  void SetDownloadHoldDownloads(bool value);
  // Minutes after midnight, clamped to 0..1439.
  void SetDownloadTime(int value);
  // At least 1, stored and applied.
  void SetDownloadMaxDownloads(int value);
  void SetIsDownloadBandwidthLimited(bool value);
  // At least 5, stored and applied.
  void SetDownloadBandwidthLimit(int value);
  void SetShowInMenu(bool value);
  void SetInstallMode(InstallModeType value);
  // A mode other than off clears the run's "update declined".
  void SetAutoUpdateMode(AutoUpdateModeType value);
  // Stored, and the running downloader saves into it from the next download
  // on; the folder is created when missing. A folder that downloads cannot
  // be written to (outside the machine root, or not writable) is refused:
  // false, logged, and the stored folder and the downloader's stay as they were.
  bool SetDownloadFolder(std::string folder);
  // The stored download folder that the service gave up at its start (it
  // could not be written; downloads went to the default folder instead),
  // once; empty afterwards and when none was.
  std::string TakeRefusedDownloadFolder();

 private:
  CoreProperties() = default;
};
