// The native side of the page: the shell's state flags, the start page
// address, the service core's start and stop with every flow-library
// callback, the connectivity monitor, the page's readiness, the commands
// that arrive through kiv, the settings tab, the download-folder dialog,
// the popups, the scan and task notices and the self-update.
//
// Threads: the flow library calls back on its own threads (the scan worker,
// the task threads, the monitor) and on the main thread (the service tick).
// Page scripts may be sent from any thread; everything else that touches the
// window, the timers or the held last list runs on the main thread: a
// callback on another thread posts it there. The held last list is read and
// replaced on the main thread only; a command copies what it needs of a
// record before it asks the user anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/facade_callbacks.h"
#include "catalogue/last_list.h"
#include "desktop.h"
#include "page/cleaner_page.h"
#include "page/connectivity_monitor.h"
#include "page/page_commands.h"
#include "page/page_popups.h"
#include "page/page_scripts.h"
#include "page/task_requests.h"
#include "page/update_decision.h"
#include "platform/ui_thread.h"

namespace page {

// The start page with the "Farvale" development flag: the development
// server's page, on this machine.
inline constexpr char kDevelopmentStartUrl[] = "http://127.0.0.1:8012/ui/main.htm";

// String ids of the texts used here.
inline constexpr int IDS_PRODUCT_NAME = 103;
inline constexpr int IDS_BALLOON_SCAN_OK = 1030;
inline constexpr int IDS_TOOLTIP_PRODUCT = 1038;
inline constexpr int IDS_TOOLTIP_SCANNING = 1039;
inline constexpr int IDS_TOOLTIP_NO_UPDATES = 1040;
inline constexpr int IDS_TOOLTIP_UPDATES = 1041;
inline constexpr int IDS_BALLOON_SCAN_FAILED = 1042;
inline constexpr int IDS_SELF_UPDATE_QUESTION = 1056;
inline constexpr int IDS_SCAN_FAILED = 1060;
inline constexpr int IDS_NO_EXECUTABLE = 1076;
inline constexpr int IDS_DOWNLOAD_FOLDER_REFUSED = 1077;
inline constexpr int IDS_FOLDER_NOT_ON_A_DRIVE = 1078;
inline constexpr int IDS_FOLDER_NOT_WRITABLE = 1079;
inline constexpr int IDS_DOWNLOAD_FOLDER_SWITCHED = 1080;
inline constexpr int IDS_FOLDER_NAME_NOT_ALLOWED = 1081;

// The tutorial shown 7 s after a foreground scan starts, unless it ends first.
inline constexpr uint32_t IDT_TUTORIAL = 1001;
inline constexpr int kTutorialDelayMs = 7000;

// The tray's notices, as the scan result shows them.
enum class BalloonIcon { None, Info, Error };

// What the business flow needs of the program around it (main thread).
// A service left empty is skipped.
struct ShellServices {
  std::function<void()> restartAsAdmin;
  // Shows (true) or hides (false) the main window's taskbar button.
  std::function<void(bool)> setTaskbarButton;
  shell::FolderDialog* folderDialog = nullptr;
  // The user's browser (http, https and mailto addresses, and folders as
  // file addresses).
  shell::UserBrowser* userBrowser = nullptr;
  // Loads the start page (with its address allowed to call kiv).
  std::function<void(const std::string& url)> loadStartPage;
  // The tray's Exit: hide, Shutdown, end the loop.
  std::function<void()> exitProgram;
  // The tray icon's tooltip and balloon, and whether the main window is the
  // foreground window (no balloon then).
  std::function<void(const std::string& text)> setTooltipText;
  // Takes the tray icon away (the first step of Shutdown).
  std::function<void()> removeTrayIcon;
  std::function<void(const std::string& title, const std::string& text, BalloonIcon icon)> showBalloon;
  std::function<bool()> isMainWindowForeground;
  // Starts a product's program (a Windows path); false when it cannot.
  std::function<bool(const std::string& windowsPath)> startProgram;
  // The catalogue service's requests; the worker of task_requests.h when
  // none is given.
  std::shared_ptr<TaskRequests> taskRequests;
  // The connection probes; the host's when empty.
  ConnectivityMonitor::Probes connectivity;
  // A Retry/Cancel error box with the text (no caption); `answered` gets
  // true for Retry. Left empty, a failed cleaner setup is not retried.
  std::function<void(const std::string& text, std::function<void(bool retry)> answered)> askRetry;
};

class BusinessFlowHandler final : public PageCommands {
 public:
  BusinessFlowHandler(PageScripts& scripts, PagePopups& popups, plat::UiThread& ui, ShellServices services);
  ~BusinessFlowHandler() override;

  // Starts the flow library's service core on the main window, which the
  // library knows by its message queue, registers every callback, starts
  // the connectivity monitor and takes the flow library's last list.
  bool Initialize(plat::UiThread* mainWindow);
  // In order: shutting down, the tray icon removed, every popup released, the catalogue requests
  // stopped, the service core stopped (it saves the task file and stops its
  // threads), the monitor stopped and joined, the last list freed.
  void Shutdown();

  // The start page address, read once: the development page with "Farvale",
  // else the "UI URL" the CA server handed out. Empty when there is none
  // (and asked again the next time).
  std::string GetStartURL();

  void SetShowOnUILoaded(bool show) { showOnUiLoaded_ = show; }
  bool IsShowOnUILoaded() const { return showOnUiLoaded_; }
  void SetUILoaded() { uiLoaded_ = true; }
  bool IsUILoaded() const { return uiLoaded_; }
  bool IsUIInitialized() const { return uiInitialized_; }
  bool IsShuttingDown() const { return shuttingDown_; }
  bool IsOnline() const { return online_; }
  bool IsBusy() const { return scanning_ || cleanerBusy_; }
  bool IsClientUpdateShown() const { return scripts_.IsClientUpdateShown(); }
  int32_t CurrentTab() const { return currentTab_; }
  // Main thread.
  bool HasProductList() const;
  // The record of that id in the held last list; null when none. Main
  // thread; valid until control returns to the event loop.
  const ProductRecord* FindProductRecord(int32_t sequenceId) const;

  // Tells the flow library that the page is ready once it has loaded and
  // reported itself initialised.
  void EvaluateReadyForWork();

  // The settings tab. Every value is read afresh and every change written
  // through at once. GetSettingValue sends one key's text to the page and
  // returns it (empty, and nothing sent, for a key it does not know);
  // SendAllSettings sends them all in the page's order; ApplySetting stores
  // a value the page changed. SendAllSettings also resets the tray's
  // tooltip to the product name.
  std::string GetSettingValue(const std::string& key);
  void SendAllSettings();
  void ApplySetting(const std::string& key, const std::string& value);
  // Shows or hides the taskbar button as "Show In Menu" says.
  void UpdateTaskbarButton();

  // "getupdpath": the folder dialog on the download folder; a folder chosen
  // inside the machine root is stored (as a Windows path) and sent to the
  // page; one outside it, or one that cannot be written, is refused with a
  // beep (RefuseDownloadFolder).
  void ChooseDownloadFolder();
  // A download folder the user chose that cannot take downloads: the page
  // shows the folder in use again, and a popup tells why (`reasonId`).
  void RefuseDownloadFolder(const std::string& folder, int reasonId);
  // The same for a folder the service refused: its name is one Windows
  // cannot hold, or it cannot be written.
  void RefuseUnusableFolder(const std::string& folder);
  // When the service gave up the stored download folder at its start, a
  // popup says so (once the page is ready); the settings tab shows the
  // folder in use. Called by Initialize.
  void TellDownloadFolderSwitch();

  // Opens an http, https or mailto address in the user's browser; anything
  // else is refused and logged.
  void OpenUrlInBrowser(const std::string& url);

  // The flow library's notices (any thread unless said otherwise).
  void OnScanStarted(const ScanResultFacade& record);
  // A failure is told in a popup (a worker waits for it; the main thread
  // goes on when it is answered); the list handed over becomes the held one
  // on the main thread. Takes ownership of record.list.
  void OnScanFinished(ScanResultFacade record);
  // Main thread (the service tick): false refuses a background scan, which
  // happens while the utilities tab is shown.
  bool OnBackgroundScanRequest();
  bool OnAutoUpdateStarting();
  bool OnAutoUpdateEnding();
  // The self-update question (main thread): asked in the page; the answer
  // goes to the flow library when it comes.
  bool OnAutoUpdateAvailable();
  // The installer of the self-update is about to run: the exit is posted
  // to the main thread; returns at once.
  bool OnInstallerStarting();
  void OnTaskError(const TasksParam& param);
  void OnStartDownload(const TasksParam& param);
  void OnCompleteDownload(const TasksParam& param);
  void OnProgressDownload(const TasksParam& param);
  void OnStartInstall(const TasksParam& param);
  void OnCompleteInstall(const TasksParam& param);
  void OnStartUninstall(const TasksParam& param);
  void OnCompleteUninstall(const TasksParam& param);
  // The monitor's thread: the main thread reloads the start page while the
  // page has not loaded, and tells the page.
  void OnConnectivityChanged(bool online);
  // The cleaner's events (the worker's thread, or the main thread): the
  // utilities tab's page calls while it is the current tab, else only the
  // badge. Event 8 writes the browser question's token into the record's
  // value (0: no question, the answer is "no").
  void OnSorvanResult(SorvanResultFacade& record);

  // PageCommands
  void OnTabLoaded(const std::string& tabName) override;
  void OnAppCmdInvoked(const std::vector<int32_t>& ids, AppCommand command) override;
  void OnURLInvoked(const std::string& url) override { OpenUrlInBrowser(url); }
  void OnChangeSettingsValue(const std::string& key, const std::string& value) override { ApplySetting(key, value); }
  void OnGUICmdInvoked(GuiCommand command) override;
  void RestartAsAdmin() override { services_.restartAsAdmin(); }
  void SetPopupResult(int32_t answer) override { popups_.SetPopupResult(answer); }
  void OnUninstallInvoked(int32_t entry, int32_t sequenceId) override;
  void InstallSorvan(const std::wstring& url) override;
  void OnSorvanCmd(SorvanCommand command, int32_t p2, int32_t p3, int32_t p4, int32_t p5, bool named) override;
  bool IsUserAdmin() override;
  bool IsAppLaunchable(int32_t sequenceId) override;

 private:
  // The folder's Windows path stored and sent, or refused.
  void OnFolderChosen(const std::filesystem::path& hostFolder);
  // Runs `fn` on the main thread: at once there, else posted.
  void OnMainThread(std::function<void()> fn);
  // A question from any thread: a worker waits for the answer, the main
  // thread goes on in `then`.
  void AskText(const std::string& text, int button1, std::function<void(int32_t)> then);
  // The rest of a finished scan once its failure (if any) was told (main
  // thread).
  void TakeScanResult(ScanResultFacade record, const std::string& dateText);
  void TutorialTimerProc();
  void ShowTrayBalloon(const ScanResultFacade& record, int32_t updates, const std::string& dateText);
  void SetTrayTooltip(int textId, int32_t count = 0);
  // The update questions for one product, then its request; `then` runs
  // afterwards (also when the update stops). Main thread.
  void UpdateProduct(int32_t sequenceId, std::function<void()> then);
  // "updateselected" from `next` on.
  void UpdateSelected(std::shared_ptr<const std::vector<int32_t>> ids, size_t next);
  void OpenCataloguePage(int32_t sequenceId, const char* pathFormat);
  void OpenDownloadFolder();
  void RunProduct(int32_t sequenceId);
  // The utilities tab (cleaner_page.cpp).
  void SendSorvanDetails(int32_t stage, int32_t category, int32_t startIndex, int32_t count);
  void OnSorvanResultInBackground(SorvanResultFacade& record);
  void UpdateUtilBadgeCount(int32_t stage);
  int32_t AskCloseBrowsers(int32_t stage);

  PageScripts& scripts_;
  PagePopups& popups_;
  plat::UiThread& ui_;
  const ShellServices services_;
  const std::shared_ptr<TaskRequests> requests_;
  ConnectivityMonitor monitor_;
  SorvanInstaller installer_;
  std::unique_ptr<_applist> lastList_;  // main thread only
  std::mutex startUrlLock_;
  std::string startUrl_;
  std::atomic<bool> showOnUiLoaded_{true};
  std::atomic<bool> uiLoaded_{false};
  std::atomic<bool> uiInitialized_{false};
  std::atomic<bool> shuttingDown_{false};
  std::atomic<int32_t> currentTab_{TabSoftware};
  std::atomic<bool> online_{true};
  std::atomic<bool> scanning_{false};
  std::atomic<bool> cleanerBusy_{false};
};

// The machine root's drives: each letter whose folder exists, with its host
// folder.
std::vector<std::pair<wchar_t, std::filesystem::path>> MachineDrives();
// "X:\..." of a host folder on the drive whose folder holds it most
// closely (z: may be the host's root, c: lies inside it); empty when no
// drive holds it.
std::wstring WindowsPathOnDrives(const std::filesystem::path& hostFolder);

// The flow library's plain callbacks, all 17, reach `handler` from now on
// (registered right after the service core starts); Unregister clears them
// when `handler` is the one registered.
void RegisterFlowCallbacks(BusinessFlowHandler* handler);
void UnregisterFlowCallbacks(BusinessFlowHandler* handler);

// Writes one line of the main program to the diagnostic log.
void ReportLine(const std::string& line);

// The settings' texts, as the page shows them.
// "Download Time" is the local minute of the day: 0 "12:00 AM", 720
// "12:00 PM", 900 "3:00 PM"; a value outside the day shows as "12:00 AM".
std::string DownloadTimeText(int32_t minuteOfDay);
// "h:mm AM" or "h:mm PM" (the first 8 characters read; any half other than
// "AM" is after noon) as the minute of the day; nullopt unless hour 1 to 12
// and minutes 0 to 59 were read.
std::optional<int32_t> ParseDownloadTime(const std::string& text);
// Local time as "%A, %B %d, %Y %I:%M %p" in English.
std::string DateText(int64_t secondsSince1970);
// The tab source of a scan's origin: "internal" for 0 to 2, "tray" for 3,
// "ui" for 4.
int32_t TabSourceOfOrigin(ScanOrigin origin);
// The scheme and authority of an address ("https://host:port"); empty when
// it has none.
std::string SiteOf(const std::string& url);

}  // namespace page
