// The main browser: its profile, page and view, and what the program does
// with the page's life: loads (readiness, and the placeholder page when the
// start page fails), close requests, page-opened windows, downloads,
// printing, drags and drops, the context menu and the kiv object.
//
// Browser settings with their Qt WebEngine equivalents (set explicitly,
// because Qt's defaults differ):
//   javascript-disabled                      JavascriptEnabled
//   javascript-open-windows-disallowed       JavascriptCanOpenWindows
//   javascript-access-clipboard-disallowed   JavascriptCanAccessClipboard
//   dom-paste-disabled                       JavascriptCanPaste
//   plugins-disabled                         PluginsEnabled
//   image-load-disabled                      AutoLoadImages
//   local-storage-disabled                   LocalStorageEnabled
//   webgl-disabled                           WebGLEnabled
//   accelerated-2d-canvas-disabled           Accelerated2dCanvasEnabled
//   tab-to-links-disabled                    LinksIncludedInFocusChain
//   hyperlink-auditing-disabled              HyperlinkAuditingEnabled
//   fullscreen-enabled                       FullScreenSupportEnabled
//   universal-access-from-file-urls-allowed  LocalContentCanAccessRemoteUrls
//   file-access-from-file-urls-allowed       LocalContentCanAccessFileUrls
//   default-encoding                         defaultTextEncoding
//   javascript-close-windows-disallowed      the page's close requests are ignored
//   user-style-sheet-enabled + -location     a script that links the style sheet
//   text-area-resize-disabled                a script that adds "textarea{resize:none}"
//   drag-drop-disabled                       every drag into the view is refused
//   load-drops-disabled                      NavigateOnDropEnabled is always off, since
//                                            links and files dropped on the page are
//                                            always refused
//   web-security-disabled                    a Chromium switch (chromium_flags.h)
// Without an equivalent, accepted and ignored: history-disabled,
// remote-fonts-disabled, encoding-detector-enabled, caret-browsing-enabled,
// java-disabled, xss-auditor-enabled (the auditor left Chromium),
// shrink-standalone-images-to-fit, site-specific-quirks-disabled,
// page-cache-disabled, author-and-user-styles-disabled, databases-disabled,
// application-cache-disabled (AppCache left Chromium), the accelerated-*
// switches but the 2D canvas, threaded-compositing-enabled,
// developer-tools-disabled. The cross-origin allowance of the advertising
// host is advertising.h.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "browser/browser_switches.h"
#include "browser/load_errors.h"
#include "browser/local_scheme.h"
#include "browser/request_interceptor.h"
#include "page/page_commands.h"

class QWebEngineLoadingInfo;

namespace browser {

// What the window and the business flow do about the page.
class ClientHandlerDelegate {
 public:
  virtual ~ClientHandlerDelegate() = default;
  // The start page has loaded.
  virtual void OnUiLoaded() = 0;
  // The placeholder page has loaded.
  virtual void OnPlaceholderLoaded() = 0;
  // The start page cannot be reached; the placeholder is loaded next.
  virtual void OnPageFailed() = 0;
  // The error page of a failed load is shown (load_errors.h).
  virtual void OnErrorPageShown() = 0;
  // The page in the main frame goes away: a new load starts, or its
  // renderer ended.
  virtual void OnPageGone() = 0;
  // The page asked to close its window.
  virtual void OnCloseRequested() = 0;
  // The page asked to be printed (page_printer.h).
  virtual void OnPrintRequested() = 0;
  // The page opened a window on an http or https address: it goes to the
  // user's browser.
  virtual void OpenInUserBrowser(const QUrl& url) = 0;
};

class ClientHandler final : public QObject {
 public:
  // `cacheFolder` is the host folder of the browser's cache and storage;
  // nullopt keeps everything in memory.
  ClientHandler(const GlobalSettings& global, const BrowserSettings& settings,
                const std::optional<std::filesystem::path>& cacheFolder, const std::string& advertisingHost,
                page::PageCommands& commands, ClientHandlerDelegate& delegate);
  // Deletes the page before its profile; the view must be gone already.
  ~ClientHandler() override;

  // The view showing the page, made once, for the main window to own.
  QWebEngineView* CreateView(QWidget* parent);
  QWebEnginePage* page() const { return page_.get(); }

  // Loads the start page; an empty or invalid address counts as a failed
  // load. A start address other than the last one (the UI address arrived
  // after start-up) gives its origin kiv from now on.
  void LoadStartPage(const std::string& startUrl);
  void LoadPlaceholder();

 private:
  void SetUpProfile(const GlobalSettings& global, const std::optional<std::filesystem::path>& cacheFolder);
  void SetUpPage();
  void AddScripts();
  // The scripts that depend on the start page's origin.
  void InstallOriginScripts();
  void OnLoadingChanged(const QWebEngineLoadingInfo& info);
  void OnLoadFailed(const std::string& url, LoadErrorKind kind, int errorCode);

  const BrowserSettings settings_;
  const std::vector<std::string> advertising_;
  std::string startUrl_;
  ClientHandlerDelegate& delegate_;
  RequestInterceptor interceptor_;
  LocalSchemeHandler scheme_;
  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<QWebEnginePage> page_;
  QPointer<QWebEngineView> view_;
};

}  // namespace browser
