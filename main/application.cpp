#include "application.h"

#include <QApplication>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>
#include <cstdio>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "about_box.h"
#include "base/helpers.h"
#include "base/log.h"
#include "browser/browser_process.h"
#include "browser/browser_switches.h"
#include "browser/chromium_flags.h"
#include "browser/client_handler.h"
#include "browser/page_printer.h"
#include "browser/page_script_sink.h"
#include "desktop_qt.h"
#include "desktop_record.h"
#include "elevation.h"
#include "exit_signals.h"
#include "main_window.h"
#include "page/business_flow.h"
#include "page/module_version.h"
#include "page/page_popups.h"
#include "page/page_scripts.h"
#include "platform/connection.h"
#include "platform/machine_root.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "qt_ui_thread.h"
#include "resource_strings.h"
#include "service/serv_core.h"
#include "single_instance.h"
#include "splash.h"
#include "start_checks.h"
#include "start_switches.h"
#include "system_tray.h"
#include "tray_qt.h"
#include "tray_record.h"
#include "working_set.h"

namespace shell {
namespace {

// How long a scan's balloon stays.
constexpr std::chrono::seconds kBalloonTimeout{25};

// How long a restart as administrator waits for the new instance to knock.
constexpr int kRestartWaitMs = 120000;

// The exit code of a run whose last changes could not all be saved.
constexpr int kExitCodeNotSaved = 1;
// The exit code of a start whose window could not come up (no display, or
// root without the browser's sandbox switched off).
constexpr int kExitCodeNoWindow = 2;

// How long an exit() on another thread waits for the UI thread to begin the
// UI's part of the end (it may be busy, or ending too), and then for that
// part to end (it stops the service, whose threads it waits for: the
// thread that called exit() may be one of them).
constexpr std::chrono::seconds kUiEndStartWait{2};
constexpr std::chrono::seconds kUiEndFinishWait{30};

// The browser's settings, read from the command line before the engine starts.
struct BrowserSetup {
  browser::GlobalSettings global;
  browser::BrowserSettings settings;
  browser::ChromiumSetup chromium;
  std::optional<std::filesystem::path> cacheFolder;
};

// The product version is always the program's own.
void SetProductVersion(browser::GlobalSettings& settings) {
  settings.productVersion = LoadResourceString(IDS_PRODUCT_TOKEN) + "/" + page::GetModuleVersionText(false);
}

BrowserSetup buildBrowserSetup(const std::vector<std::string>& arguments) {
  const browser::CommandLine commandLine(arguments);
  const std::wstring appData = plat::SpecialFolderPath(plat::CSIDL_APPDATA).value_or(L"");
  BrowserSetup setup;
  setup.global = browser::BuildGlobalSettings(commandLine, appData);
  SetProductVersion(setup.global);
  setup.settings = browser::BuildBrowserSettings(commandLine);
  std::optional<std::string> logFile;
  if (!setup.global.logFile.empty())
    if (auto host = plat::Root().WritablePath(plat::fromUtf8(setup.global.logFile))) logFile = host->string();
  setup.chromium = browser::BuildChromiumSetup(setup.global, browser::BuildProxySettings(commandLine), setup.settings,
                                               logFile);
  if (!appData.empty()) setup.cacheFolder = plat::Root().WritablePath(browser::CacheFolder(appData));
  return setup;
}

// The program's test mode: "--test-mode=<folder>" records the desktop in
// that folder (desktop_record.h) instead of showing it.
constexpr std::string_view kTestModeSwitch = "test-mode";

// The desktop the program shows things on, as its mode says.
class ProgramDesktop {
 public:
  ProgramDesktop(const std::string& testFolder, plat::UiThread& ui) {
    if (testFolder.empty()) return;
    recording_ = std::make_unique<RecordingDesktop>(testFolder, ui);
    recordingTray_ = std::make_unique<RecordingTray>(testFolder, qtTray_);
  }
  Desktop desktop() { return recording_ ? recording_->desktop() : qt_.desktop(); }
  Tray& tray() { return recordingTray_ ? static_cast<Tray&>(*recordingTray_) : qtTray_; }
  void SetOwner(QWidget* owner) { qt_.SetOwner(owner); }

 private:
  QtDesktop qt_;
  QtTray qtTray_{QIcon(QStringLiteral(":/images/quenlo.png"))};
  std::unique_ptr<RecordingDesktop> recording_;
  std::unique_ptr<RecordingTray> recordingTray_;
};

// The host whose answers the UI page may read without CORS headers: REG_SZ
// "Advertising Host" (host[:port]) of the product key; none when absent.
std::string AdvertisingHost() {
  const auto value = plat::Root().registry().QueryValue(plat::HiveId::CurrentUser, L"Software\\Kestrane\\Quenlo",
                                                        L"Advertising Host");
  const auto text = value ? value->asString() : std::nullopt;
  return text ? plat::toUtf8(*text) : std::string();
}

// A product's program, started as the program itself (never through a
// shell), in a session that outlives this one.
bool StartProduct(const std::string& windowsPath) {
  const plat::StartResult started = plat::StartDetached(plat::fromUtf8(windowsPath), L"");
  if (!started.process) page::ReportLine("Shell: " + plat::toUtf8(started.message));
  return started.process != nullptr;
}

// Shows a message before any window exists and ends the program with 0 once
// it is closed.
int endWithMessage(MessageBoxes& messages, const std::string& caption, const std::string& text, MessageIcon icon) {
  messages.ShowMessage(caption, text, icon, [] { QCoreApplication::exit(0); });
  QApplication::exec();
  return 0;
}

// A string of the program's table in an error box captioned with the
// program's title; the program ends once it is closed.
int ShowResourceMessage(MessageBoxes& messages, int id) {
  return endWithMessage(messages, LoadResourceString(IDS_APP_TITLE), LoadResourceString(id), MessageIcon::Error);
}

// True when the temporary folder is usable; otherwise tells the user, who
// closes the message to end the program.
bool CheckTempFolder(MessageBoxes& messages) {
  if (IsTempFolderUsable()) return true;
  ShowResourceMessage(messages, IDS_TEMP_FOLDER_ERROR);
  return false;
}

// True when the machine is online; otherwise tells the user, as above.
bool CheckInternetConnection(MessageBoxes& messages) {
  if (plat::IsOnline()) return true;
  endWithMessage(messages, LoadResourceString(IDS_OFFLINE_CAPTION), LoadResourceString(IDS_OFFLINE),
                 MessageIcon::Warning);
  return false;
}

// A fault that escaped the start or the run: told on stderr and in an error
// box, and the program ends with 0.
int StartupExceptionFilter(MessageBoxes& messages, const std::exception& error) {
  std::fprintf(stderr, "Kestrane.Vistal.Main: %s\n", error.what());
  return ShowResourceMessage(messages, IDS_FATAL_ERROR);
}

// The running program: its window, browser, page bridge and the flow
// library's service core.
class Shell final : public QObject, public browser::ClientHandlerDelegate {
 public:
  Shell(const BrowserSetup& setup, SingleInstanceMutex& instance, StartMode mode, bool noStartScan,
        std::shared_ptr<QtUiThread> ui, ProgramDesktop& desktop, std::string testFolder)
      : setup_(setup),
        instance_(instance),
        mode_(mode),
        noStartScan_(noStartScan),
        ui_(std::move(ui)),
        desktop_(desktop),
        testFolder_(std::move(testFolder)) {}

  int Run();
  // The end of a run cut short by exit() (see endRunAtExit), on the thread
  // that called it.
  void EndAtExit();

 private:
  // The UI's part of that end. UI thread only.
  void EndUiAtExit();
  void Start();
  void CreateMainWindow();
  // False when the last changes could not all be saved.
  bool Finish();
  void OnCommand(int id);
  void PostCommand(int id) {
    QMetaObject::invokeMethod(this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
  }
  void OnExit();
  void RestartAsAdmin();
  bool OnKnock();

  // ClientHandlerDelegate
  void OnUiLoaded() override;
  void OnPlaceholderLoaded() override { window_->BringWindowToFront(); }
  void OnPageFailed() override;
  void OnErrorPageShown() override {
    splash_.HideSplash();
    window_->BringWindowToFront();
  }
  void ShowAboutDialog();
  void OnPageGone() override { popups_->OnPageGone(); }
  void OnCloseRequested() override { window_->hide(); }
  void OnPrintRequested() override;
  void OpenInUserBrowser(const QUrl& url) override {
    desktop_.desktop().browser.OpenUrl(url.toString(QUrl::FullyEncoded).toStdString());
  }

  const BrowserSetup& setup_;
  SingleInstanceMutex& instance_;
  const StartMode mode_;
  const bool noStartScan_;
  std::shared_ptr<QtUiThread> ui_;
  ProgramDesktop& desktop_;
  const std::string testFolder_;
  std::unique_ptr<browser::PageScriptSink> sink_;
  std::unique_ptr<page::PageScripts> scripts_;
  std::unique_ptr<page::PagePopups> popups_;
  std::unique_ptr<page::BusinessFlowHandler> flow_;
  std::unique_ptr<browser::ClientHandler> client_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<SystemTray> tray_;
  std::unique_ptr<AboutBox> about_;
  SplashWindow splash_;
  std::unique_ptr<ExitSignals> exitSignals_;
  std::unique_ptr<TrimWorkingSetThread> trimmer_;
  bool exiting_ = false;
  bool restarting_ = false;
  // Set when the run ends by exit(): nothing is drawn or taken from the tray.
  bool displayGone_ = false;
};

// Ends a run whose last changes could not all be saved, with `code`, at
// once: the registry would only try the same save again while the static
// objects go, past the end's bound.
[[noreturn]] void endUnsaved(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

// The shell whose loop runs: an exit() during the loop ends the run through it.
std::atomic<Shell*> runningShell{nullptr};

// exit() called while the loop runs: Qt ends the process so when its display
// goes away (the X server ended, a remote session dropped), and any library
// may, on any thread. The run then ends as Exit ends it, less what needs the
// display, before any static object is destroyed; the process keeps the code
// given to exit() unless the last changes could not be saved.
void endRunAtExit() {
  if (Shell* shell = runningShell.exchange(nullptr)) shell->EndAtExit();
}

// Set when the run's last changes could not all be saved.
bool lastSaveFailed = false;

int Shell::Run() {
  Start();
  const int code = QApplication::exec();
  if (Finish()) return code;
  lastSaveFailed = true;
  return kExitCodeNotSaved;
}

// The UI's part (the page, the tray, the popups, the stop of the service)
// runs on the UI thread only: from another thread it is handed to the UI
// thread, left out when that thread does not take it up in time, and not
// waited for past its bound; the log says which. The flow library's end
// runs on the calling thread.
void Shell::EndAtExit() {
  page::ReportLine("Shell: the program ends by exit() during its run (its display may be gone); it ends as Exit does");
  switch (plat::SendWithin(*ui_, [this] { EndUiAtExit(); }, kUiEndStartWait, kUiEndFinishWait)) {
    case plat::SendOutcome::Ran:
      if (!ui_->IsUiThread())
        page::ReportLine("Shell: exit() came from another thread; the UI thread ended the page, the tray and the "
                         "popups");
      break;
    case plat::SendOutcome::NotBegun:
      page::ReportLine("Shell: exit() came from another thread and the UI thread did not take up its part in time: "
                       "the page, the tray and the popups are left as they are");
      break;
    case plat::SendOutcome::StillRunning:
      // The UI thread still stops the service (it may wait for this very
      // thread), whose end is not waited for: the registry's changes are
      // saved, and the program ends saying that the rest may not be.
      page::ReportLine("Shell: exit() came from another thread and the UI thread's part did not end in time; the "
                       "program ends without the service's end");
      SaveRegistryChanges();
      endUnsaved(kExitCodeNotSaved);
  }
  if (trimmer_) trimmer_->Stop();
  if (!EndFlowLibrary()) endUnsaved(kExitCodeNotSaved);
}

void Shell::EndUiAtExit() {
  assert(ui_->IsUiThread() && "called on the UI thread");
  displayGone_ = true;
  if (exiting_) return;
  exiting_ = true;
  sink_->Stop();
  flow_->Shutdown();
}

void Shell::Start() {
  if (mode_ == StartWithSplash) splash_.ShowSplash(QStringLiteral(":/images/splash.png"));
  sink_ = std::make_unique<browser::PageScriptSink>(*ui_);
  scripts_ = std::make_unique<page::PageScripts>(*sink_);
  popups_ = std::make_unique<page::PagePopups>(*scripts_, *ui_, LoadResourceString, [this] {
    if (window_) window_->BringWindowToFront();
  });
  page::ShellServices services;
  services.restartAsAdmin = [this] { RestartAsAdmin(); };
  services.setTaskbarButton = [this](bool visible) {
    if (window_) window_->SetTaskbarButtonVisible(visible);
  };
  services.folderDialog = &desktop_.desktop().folders;
  services.userBrowser = &desktop_.desktop().browser;
  services.loadStartPage = [this](const std::string& url) {
    if (client_) client_->LoadStartPage(url);
  };
  services.exitProgram = [this] { PostCommand(IDM_EXIT); };
  services.setTooltipText = [this](const std::string& text) {
    if (tray_) tray_->SetTooltipText(text);
  };
  services.showBalloon = [this](const std::string& title, const std::string& text, page::BalloonIcon icon) {
    if (tray_) tray_->ShowBalloon(title, text, icon, kBalloonTimeout);
  };
  services.removeTrayIcon = [this] {
    if (tray_ && !displayGone_) tray_->RemoveTrayIcon();
  };
  // A hidden window may still be Qt's active one until the display says otherwise.
  services.isMainWindowForeground = [this] { return window_ && window_->isVisible() && window_->isActiveWindow(); };
  services.startProgram = [](const std::string& path) { return StartProduct(path); };
  services.askRetry = [this](const std::string& text, std::function<void(bool)> answered) {
    desktop_.desktop().messages.AskRetry(LoadResourceString(IDS_APP_TITLE), text, std::move(answered));
  };
  flow_ = std::make_unique<page::BusinessFlowHandler>(*scripts_, *popups_, *ui_, std::move(services));

  CRunCore::GetInstance()->InitCore(noStartScan_);
  // After the core's own end at exit, so that this one runs first.
  static const bool endsAtExit = std::atexit(endRunAtExit) == 0;
  if (endsAtExit) runningShell = this;
  flow_->SetShowOnUILoaded(mode_ != StartHidden);

  CreateMainWindow();

  // Once the browser has set up its process (it resets the handlers of
  // these signals), before the service starts: a signal from now on waits
  // for the loop and ends the program as Exit does.
  exitSignals_ = std::make_unique<ExitSignals>([this] { PostCommand(IDM_EXIT); });
  trimmer_ = std::make_unique<TrimWorkingSetThread>();
  flow_->Initialize(ui_.get());
  instance_.SetKnockHandler([this] { return OnKnock(); });
}

// The hidden main window with its tray icon and its browser, which opens the
// start page.
void Shell::CreateMainWindow() {
  window_ = std::make_unique<MainWindow>(QString::fromStdString(LoadResourceString(IDS_APP_TITLE)),
                                         [this] { scripts_->DisplayTutorial(true); });
  desktop_.SetOwner(window_.get());
  tray_ = std::make_unique<SystemTray>(desktop_.tray(), *flow_, *scripts_, *ui_,
                                       TrayWindow{[this] { window_->BringWindowToFront(); },
                                                  [this] { ShowAboutDialog(); }, [this] { OnExit(); }});
  tray_->CreateTrayIcon(LoadResourceString(IDS_APP_TITLE));
  client_ = std::make_unique<browser::ClientHandler>(setup_.global, setup_.settings, setup_.cacheFolder,
                                                     AdvertisingHost(), *flow_, *this);
  window_->setCentralWidget(client_->CreateView(window_.get()));
  sink_->SetPage(client_->page());
  client_->LoadStartPage(flow_->GetStartURL());
}

// After the loop: the window and the page go before the browser's profile;
// then the flow library ends (core, plug-in, last registry save, log end).
// A signal from now on is noted, not obeyed, so that it cannot cut the last
// save short.
bool Shell::Finish() {
  runningShell = nullptr;
  exitSignals_.reset();
  trimmer_.reset();
  tray_.reset();
  about_.reset();
  popups_->ReleasePopups();
  sink_->SetPage(nullptr);
  desktop_.SetOwner(nullptr);
  window_.reset();
  client_.reset();
  const bool saved = EndFlowLibrary();
  if (const int noted = ExitSignals::NotedSignals(); noted > 0)
    std::fprintf(stderr, "Kestrane.Vistal.Main: %d signal(s) came while the program ended; its end went on\n", noted);
  flow_.reset();
  popups_.reset();
  return saved;
}

void Shell::OnCommand(int id) {
  if (id == IDM_EXIT)
    OnExit();
  else
    tray_->OnCommand(id);
}

// The about box has no owner: it shows while the window is in the tray.
void Shell::ShowAboutDialog() {
  if (!about_)
    about_ = std::make_unique<AboutBox>(AboutTexts{QStringLiteral("About Quenlo"),
                                                   QString::fromStdString(LoadResourceString(IDS_APP_TITLE)),
                                                   QString::fromStdString(LoadResourceString(IDS_ABOUT_NOTICE)),
                                                   QStringLiteral(":/images/about.png")});
  about_->ShowAboutDialog();
}

// Exit: hide the window, stop the service (it saves its task file and stops
// its threads), then end the loop; the window and the browser go after it.
void Shell::OnExit() {
  if (exiting_) return;
  exiting_ = true;
  window_->hide();
  splash_.HideSplash();
  sink_->Stop();
  flow_->Shutdown();
  trimmer_->Stop();
  QCoreApplication::exit(0);
}

// The new instance starts while this one still holds the lock; it knocks,
// this one hands over and ends, and the newcomer takes the lock. When it
// cannot start, or never knocks, this instance goes on.
void Shell::RestartAsAdmin() {
  if (restarting_ || exiting_) return;
  window_->hide();
  std::vector<std::string> arguments{kNoStartScanSwitch};
  if (!testFolder_.empty()) arguments.push_back("--" + std::string(kTestModeSwitch) + "=" + testFolder_);
  if (!StartElevated(arguments)) {
    page::ReportLine("Shell::RestartAsAdmin - the elevated instance could not be started");
    window_->BringWindowToFront();
    return;
  }
  restarting_ = true;
  QTimer::singleShot(kRestartWaitMs, this, [this] {
    if (!restarting_) return;
    restarting_ = false;
    page::ReportLine("Shell::RestartAsAdmin - the elevated instance did not start");
    window_->BringWindowToFront();
  });
}

bool Shell::OnKnock() {
  if (exiting_) return false;
  if (restarting_) {
    restarting_ = false;
    PostCommand(IDM_EXIT);
    return true;
  }
  window_->BringWindowToFront();
  return false;
}

void Shell::OnUiLoaded() {
  popups_->OnPageReady();
  if (flow_->IsShowOnUILoaded()) {
    window_->BringWindowToFront();
  } else {
    window_->show();
    window_->hide();
  }
  splash_.HideSplash();
  flow_->SetUILoaded();
  flow_->EvaluateReadyForWork();
}

// The user picks the printer in the print dialog; in test mode the pages go
// to "printed.pdf" in the test folder.
void Shell::OnPrintRequested() {
  const auto print = [this](std::shared_ptr<QPrinter> printer) {
    browser::PrintPage(*client_->page(), std::move(printer), [](bool printed) {
      page::ReportLine(printed ? "Shell: the page was printed" : "Shell: the page could not be printed");
    });
  };
  if (!testFolder_.empty()) {
    auto printer = std::make_shared<QPrinter>();
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(QString::fromStdString((std::filesystem::path(testFolder_) / "printed.pdf").string()));
    return print(std::move(printer));
  }
  auto printer = std::make_shared<QPrinter>();
  auto* dialog = new QPrintDialog(printer.get(), window_.get());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this, [print, printer] { print(printer); });
  dialog->open();
}

void Shell::OnPageFailed() {
  splash_.HideSplash();
  desktop_.desktop().messages.ShowMessage(LoadResourceString(IDS_APP_TITLE), LoadResourceString(IDS_START_PAGE_ERROR),
                                          MessageIcon::Error, {});
}

// "--use-standin=<address>": points the machine root at the stand-in and ends.
int pointAtStandin(const browser::CommandLine& commandLine) {
  const auto base = StandinBase(commandLine.GetSwitchValue(kUseStandinSwitch));
  if (!base || !PointAtStandin(*base)) {
    std::fprintf(stderr, "--%s takes http://127.0.0.1:<port>\n", std::string(kUseStandinSwitch).c_str());
    return 1;
  }
  std::printf("%s now uses the stand-in at %s\n", plat::Root().path().c_str(), base->c_str());
  return 0;
}

// One instance, a usable temporary folder and a connection; then the program.
int runProgram(const BrowserSetup& setup, const std::string& commandLine, const std::shared_ptr<QtUiThread>& ui,
               ProgramDesktop& desktop, const std::string& testFolder) {
  SingleInstanceMutex instance(plat::Root().path());
  if (!instance.Acquire()) return 0;
  MessageBoxes& messages = desktop.desktop().messages;
  if (!CheckTempFolder(messages) || !CheckInternetConnection(messages)) return 0;
  Shell shell(setup, instance, GetStartMode(commandLine), HasNoStartScanSwitch(commandLine), ui, desktop,
              testFolder);
  return shell.Run();
}

int runChecked(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const browser::CommandLine commandLine(arguments);
  if (commandLine.HasSwitch(kUseStandinSwitch)) return pointAtStandin(commandLine);
  // Before anything is written (the machine root's folders included): Qt
  // would abort without a display, the browser end at once as root.
  if (const auto missing = MissingForTheWindow(CurrentWindowEnvironment())) {
    std::fprintf(stderr, "Kestrane.Vistal.Main cannot show its window: %s.\n", missing->c_str());
    return kExitCodeNoWindow;
  }

  // The browser's settings and scheme must be fixed before the application
  // object exists.
  const BrowserSetup setup = buildBrowserSetup(arguments);
  browser::RegisterProgramScheme();
  std::vector<std::string> qtArguments = browser::PrepareBrowserProcess(arguments[0], setup.chromium);
  std::vector<char*> qtArgv;
  for (auto& argument : qtArguments) qtArgv.push_back(argument.data());
  qtArgv.push_back(nullptr);
  int qtArgc = static_cast<int>(qtArguments.size());
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(qtArgc, qtArgv.data());
  app.setQuitOnLastWindowClosed(false);
  const std::string testFolder = commandLine.GetSwitchValue(kTestModeSwitch);
  auto ui = std::make_shared<QtUiThread>();
  ProgramDesktop desktop(testFolder, *ui);
  try {
    return runProgram(setup, JoinCommandLine(arguments), ui, desktop, testFolder);
  } catch (const std::exception& error) {
    return StartupExceptionFilter(desktop.desktop().messages, error);
  }
}

}  // namespace

int RunApplication(int argc, char** argv) {
  try {
    const int code = runChecked(argc, argv);
    if (lastSaveFailed) endUnsaved(code);
    return code;
  } catch (const std::exception& error) {
    // Before the application object exists no message box can be shown.
    std::fprintf(stderr, "Kestrane.Vistal.Main: %s\n", error.what());
    return 0;
  }
}

}  // namespace shell
