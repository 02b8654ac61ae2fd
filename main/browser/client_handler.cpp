/*
 * Sets up the engine's profile and page from the browser settings and turns the page's signals
 * into calls on the delegate. The constructor builds the profile, then the page on top of it; the
 * view and the loads use that page afterwards. Load results come back through OnLoadingChanged,
 * which tells the error page, the placeholder and the start page apart by address and hands
 * failures to OnLoadFailed, which may start another load. The shared state is startUrl_: it
 * decides which origins the scripts are built for and which finished load counts as the UI.
 */
#include "browser/client_handler.h"

#include <QChildEvent>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "browser/chromium_flags.h"
#include "browser/advertising.h"
#include "browser/load_errors.h"
#include "browser/local_resources.h"
#include "browser/page_origins.h"
#include "page/business_flow.h"
#include "page/format_string.h"
#include "page/kiv_bridge.h"
#include "page/script_literal.h"

namespace browser {
namespace {

// A storage name is what makes a QWebEngineProfile disk-based, so it is used only when there is a
// cache folder.
constexpr char kProfileName[] = "Quenlo";

// Refuses drags into the view and the widgets the engine adds to it: links
// and files always, everything when drag and drop is off.
class DropFilter final : public QObject {
 public:
  DropFilter(QObject* parent, bool refuseAll) : QObject(parent), refuseAll_(refuseAll) {}

  // Covers the tree below the object as it stands now; later children come in through ChildAdded.
  // Watching an object twice does no harm, because Qt moves an installed filter instead of adding
  // it again.
  void Watch(QObject* object) {
    object->installEventFilter(this);
    for (QObject* child : object->children()) Watch(child);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ChildAdded:
        // The child may still be under construction when this event arrives, so Watch must use
        // nothing beyond QObject's own functions on it.
        Watch(static_cast<QChildEvent*>(event)->child());
        return false;
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop: {
        // The enter and move events both derive from QDropEvent, so one cast serves all three
        // types.
        auto* drop = static_cast<QDropEvent*>(event);
        // Drags without URLs, such as selected text, go on to the page unless refuseAll_ is set.
        if (!refuseAll_ && !drop->mimeData()->hasUrls()) return false;
        drop->setDropAction(Qt::IgnoreAction);
        drop->ignore();
        // Returning true stops the event here; otherwise the watched widget could still accept the
        // drag.
        return true;
      }
      default:
        return QObject::eventFilter(watched, event);
    }
  }

 private:
  const bool refuseAll_;
};

QWebEngineScript makeScript(const char* name, const std::string& source, QWebEngineScript::InjectionPoint point) {
  QWebEngineScript script;
  script.setName(QString::fromLatin1(name));
  script.setSourceCode(QString::fromStdString(source));
  script.setInjectionPoint(point);
  // In the main world the page's own scripts can see what this script defines.
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

// Dragging an image file out of the page is refused.
constexpr char kImageDragScript[] = R"JS(document.addEventListener('dragstart', function (event) {
  var target = event.target || {};
  var address = String(target.currentSrc || target.src || target.href || '');
  if (/\.(png|jpg|gif)([?#].*)?$/i.test(address)) event.preventDefault();
}, true);
)JS";

// Builds a script that parses the element in a detached div and moves the first child into the
// head. The text must start with the tag itself, since a leading space would make firstChild a
// text node. It needs document.head, so it cannot run at document creation.
std::string styleScript(const std::string& element) {
  return "(function () { var holder = document.createElement('div'); holder.innerHTML = " +
         page::ScriptLiteral(element) + "; document.head.appendChild(holder.firstChild); })();\n";
}

// Two addresses name the same page (an empty path is "/").
bool samePage(const QUrl& a, const QUrl& b) {
  auto normal = [](QUrl url) {
    if (url.path().isEmpty()) url.setPath(QStringLiteral("/"));
    return url.adjusted(QUrl::NormalizePathSegments);
  };
  return normal(a) == normal(b);
}

// Flags that name a prohibition are negated, while the fullscreen flag and the two file address
// flags grant something and go in as they are. Check which kind a new flag is before adding it, or
// its meaning is reversed.
void applySettings(QWebEngineSettings* s, const BrowserSettings& b) {
  using A = QWebEngineSettings;
  s->setAttribute(A::JavascriptEnabled, !b.Has(BrowserFlag::JavascriptDisabled));
  s->setAttribute(A::JavascriptCanOpenWindows, !b.Has(BrowserFlag::JavascriptOpenWindowsDisallowed));
  s->setAttribute(A::JavascriptCanAccessClipboard, !b.Has(BrowserFlag::JavascriptAccessClipboardDisallowed));
  s->setAttribute(A::JavascriptCanPaste, !b.Has(BrowserFlag::DomPasteDisabled));
  s->setAttribute(A::PluginsEnabled, !b.Has(BrowserFlag::PluginsDisabled));
  s->setAttribute(A::AutoLoadImages, !b.Has(BrowserFlag::ImageLoadDisabled));
  s->setAttribute(A::LocalStorageEnabled, !b.Has(BrowserFlag::LocalStorageDisabled));
  s->setAttribute(A::WebGLEnabled, !b.Has(BrowserFlag::WebglDisabled));
  s->setAttribute(A::Accelerated2dCanvasEnabled, !b.Has(BrowserFlag::Accelerated2dCanvasDisabled));
  s->setAttribute(A::LinksIncludedInFocusChain, !b.Has(BrowserFlag::TabToLinksDisabled));
  s->setAttribute(A::HyperlinkAuditingEnabled, !b.Has(BrowserFlag::HyperlinkAuditingDisabled));
  s->setAttribute(A::FullScreenSupportEnabled, b.Has(BrowserFlag::FullscreenEnabled));
  s->setAttribute(A::LocalContentCanAccessRemoteUrls, b.Has(BrowserFlag::UniversalAccessFromFileUrlsAllowed));
  s->setAttribute(A::LocalContentCanAccessFileUrls, b.Has(BrowserFlag::FileAccessFromFileUrlsAllowed));
  s->setAttribute(A::NavigateOnDropEnabled, false);
  // A failed load shows the program's own error page (load_errors.h).
  s->setAttribute(A::ErrorPageEnabled, false);
  if (!b.defaultEncoding.empty()) s->setDefaultTextEncoding(QString::fromStdString(b.defaultEncoding));
}

}  // namespace

// The member order matters: advertising_ is declared before scheme_, so it is filled by the time
// scheme_ takes its copy. The start address is not known yet, so scheme_ begins with the origins
// for an empty address, and LoadStartPage replaces them. The delegate is held by reference and
// must outlive this object.
ClientHandler::ClientHandler(const GlobalSettings& global, const BrowserSettings& settings,
                             const std::optional<std::filesystem::path>& cacheFolder,
                             const std::string& advertisingHost, page::PageCommands& commands,
                             ClientHandlerDelegate& delegate)
    : settings_(settings),
      advertising_(AdvertisingOrigins(advertisingHost)),
      delegate_(delegate),
      scheme_(commands, KivOrigins(""), advertising_) {
  SetUpProfile(global, cacheFolder);
  SetUpPage();
}

ClientHandler::~ClientHandler() {
  // The page works on the profile until it is deleted, so it goes first. The declaration order
  // would give the same sequence; the explicit resets keep it if members are ever moved.
  page_.reset();
  profile_.reset();
}

void ClientHandler::SetUpProfile(const GlobalSettings& global,
                                 const std::optional<std::filesystem::path>& cacheFolder) {
  // The default profile keeps nothing on disk; a named one does.
  profile_ = cacheFolder ? std::make_unique<QWebEngineProfile>(QString::fromLatin1(kProfileName))
                         : std::make_unique<QWebEngineProfile>();
  if (cacheFolder) {
    const QString folder = QString::fromStdString(cacheFolder->string());
    profile_->setPersistentStoragePath(folder);
    // The cache gets a subfolder of the storage folder: with /data/b it is /data/b/Cache.
    profile_->setCachePath(folder + QStringLiteral("/Cache"));
  }
  // The default is read from this same profile first, because UserAgent may return it whole or
  // change just one token of it.
  profile_->setHttpUserAgent(
      QString::fromStdString(UserAgent(global, profile_->httpUserAgent().toStdString())));
  if (!global.locale.empty()) profile_->setHttpAcceptLanguage(QString::fromStdString(global.locale));
  // The profile does not take ownership of the interceptor or the scheme handler. Both must
  // outlive it, and they do because they are declared before profile_.
  profile_->setUrlRequestInterceptor(&interceptor_);
  profile_->installUrlSchemeHandler(QByteArray::fromStdString(std::string(page::kProgramScheme)), &scheme_);
  // Nothing is downloaded through the page: a request not accepted is cancelled.
  connect(profile_.get(), &QWebEngineProfile::downloadRequested, this, [](QWebEngineDownloadRequest*) {
    page::ReportLine("ClientHandler: download refused");
  });
}

void ClientHandler::SetUpPage() {
  page_ = std::make_unique<QWebEnginePage>(profile_.get());
  // Settings and scripts are in place before the first load, so the first page already runs under
  // them.
  applySettings(page_->settings(), settings_);
  AddScripts();
  connect(page_.get(), &QWebEnginePage::loadingChanged, this,
          [this](const QWebEngineLoadingInfo& info) { OnLoadingChanged(info); });
  connect(page_.get(), &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus, int) { delegate_.OnPageGone(); });
  connect(page_.get(), &QWebEnginePage::windowCloseRequested, this, [this] {
    if (!settings_.Has(BrowserFlag::JavascriptCloseWindowsDisallowed)) delegate_.OnCloseRequested();
  });
  // A window the page opens is shown by the user's browser, never here (it
  // would get no kiv); only web addresses leave the program.
  connect(page_.get(), &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
    const QUrl url = request.requestedUrl();
    const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
    // QUrl keeps the scheme in lower case, so an address written as HTTP: passes too.
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) {
      page::ReportLine("ClientHandler: new window refused for " + text);
      // The request is given no page to open in, so the engine creates no window.
      return;
    }
    page::ReportLine("ClientHandler: new window opened in the user's browser: " + text);
    delegate_.OpenInUserBrowser(url);
  });
  connect(page_.get(), &QWebEnginePage::printRequested, this, [this] { delegate_.OnPrintRequested(); });
}

void ClientHandler::AddScripts() {
  QWebEngineScriptCollection& scripts = page_->scripts();
  InstallOriginScripts();
  // At document creation the listener is there before the page's own scripts run, and the capture
  // phase lets it see a drag before the target's handlers do.
  scripts.insert(makeScript("image-drag", kImageDragScript, QWebEngineScript::DocumentCreation));
  // The style scripts append to document.head, so they wait until the document is ready.
  if (settings_.Has(BrowserFlag::TextAreaResizeDisabled))
    scripts.insert(makeScript("text-area-resize", styleScript("<style>textarea{resize:none}</style>"),
                              QWebEngineScript::DocumentReady));
  if (settings_.Has(BrowserFlag::UserStyleSheetEnabled) && !settings_.userStyleSheetLocation.empty())
    scripts.insert(makeScript("user-style-sheet",
                              "(function () { var link = document.createElement('link'); link.rel = 'stylesheet'; "
                              "link.href = " +
                                  page::ScriptLiteral(settings_.userStyleSheetLocation) +
                                  "; document.head.appendChild(link); })();\n",
                              QWebEngineScript::DocumentReady));
}

// Both scripts are built from scheme_.origins(), so SetOrigins has to run first. A page that is
// already loaded keeps its old scripts; the new ones take effect with the next load.
void ClientHandler::InstallOriginScripts() {
  QWebEngineScriptCollection& scripts = page_->scripts();
  // Inserting does not replace a script of the same name, so the old ones are removed first, or
  // both would run. The first call finds none.
  for (const char* name : {"kiv", "advertising"})
    for (const QWebEngineScript& old : scripts.find(QString::fromLatin1(name))) scripts.remove(old);
  scripts.insert(makeScript("kiv", page::KivScriptSource(scheme_.origins()), QWebEngineScript::DocumentCreation));
  scripts.insert(makeScript("advertising", AdvertisingScriptSource(scheme_.origins(), advertising_),
                            QWebEngineScript::DocumentCreation));
}

QWebEngineView* ClientHandler::CreateView(QWidget* parent) {
  auto* view = new QWebEngineView(parent);
  // The view does not take over the page, which stays owned by page_.
  view->setPage(page_.get());
  view->setContextMenuPolicy(Qt::NoContextMenu);
  // As a child of the view, the filter is deleted together with it.
  auto* filter = new DropFilter(view, settings_.Has(BrowserFlag::DragDropDisabled));
  filter->Watch(view);
  view_ = view;
  return view;
}

void ClientHandler::LoadStartPage(const std::string& startUrl) {
  if (startUrl != startUrl_) {
    startUrl_ = startUrl;
    // The scheme handler learns the new origins before the scripts are rebuilt from them. With an
    // unchanged address both steps are skipped and the page is just loaded again.
    scheme_.SetOrigins(KivOrigins(startUrl_));
    InstallOriginScripts();
  }
  const QUrl url(QString::fromStdString(startUrl_));
  if (startUrl_.empty() || !url.isValid()) {
    // Code 0 is not kCacheMissError and the address equals startUrl_, so OnLoadFailed treats this
    // as an unreachable start page and loads the placeholder.
    OnLoadFailed(startUrl_, LoadErrorKind::NetworkError, 0);
    return;
  }
  page_->load(url);
}

void ClientHandler::LoadPlaceholder() { page_->load(QUrl(QString::fromStdString(std::string(kPlaceholderUrl)))); }

void ClientHandler::OnLoadingChanged(const QWebEngineLoadingInfo& info) {
  // This also fires for the placeholder and the error page, since each is a load of its own. A
  // load that was stopped gets no further report, because the next check returns.
  if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) delegate_.OnPageGone();
  if (info.status() != QWebEngineLoadingInfo::LoadSucceededStatus &&
      info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
    return;
  // The error page, shown in place of a page that failed.
  if (info.url().scheme() == QLatin1String("data")) {
    // A failed error page stops here; handing it to OnLoadFailed could show another error page,
    // which could fail in turn without end.
    if (info.status() != QWebEngineLoadingInfo::LoadSucceededStatus) return;
    page::ReportLine("ClientHandler::OnLoadEnd - the error page is shown");
    delegate_.OnErrorPageShown();
    return;
  }
  const bool http = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain;
  // The error code is an HTTP status only in this domain. A network failure is therefore logged
  // here as 0, while its real code goes to OnLoadFailed below.
  const int httpStatus = http ? info.errorCode() : 0;
  const std::string url = info.url().toString(QUrl::FullyEncoded).toStdString();
  page::ReportLine("ClientHandler::OnLoadEnd " + page::FormatString("Code: %d - %s\r\n", httpStatus, url.c_str()));
  if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
    OnLoadFailed(url, http ? LoadErrorKind::HttpStatus : LoadErrorKind::NetworkError, info.errorCode());
    return;
  }
  // A successful load of some other page matches neither check and is logged without a call to the
  // delegate.
  if (IsPlaceholderUrl(url)) delegate_.OnPlaceholderLoaded();
  if (!startUrl_.empty() && samePage(info.url(), QUrl(QString::fromStdString(startUrl_)))) {
    page::ReportLine("ClientHandler::OnLoadEnd - UI loaded successfully");
    delegate_.OnUiLoaded();
  }
}

// A start page that cannot be reached gives the placeholder; any other
// failure of the main frame, an HTTP error status included, the error page.
// A failure of the placeholder itself ends there.
void ClientHandler::OnLoadFailed(const std::string& url, LoadErrorKind kind, int errorCode) {
  page::ReportLine("ClientHandler::OnLoadEnd - load failed! " + url + " (error code " + std::to_string(errorCode) +
                   ")");
  if (IsPlaceholderUrl(url)) return;
  // The plain text comparison also recognises a start address that is not a valid URL. For the
  // start page a network error leads to the placeholder, but a 503 answer or kCacheMissError leads
  // to the error page.
  const bool startPage = url.empty() || url == startUrl_ ||
                         samePage(QUrl(QString::fromStdString(url)), QUrl(QString::fromStdString(startUrl_)));
  if (startPage && IsUnreachableStartPage(kind, errorCode)) {
    // The delegate hears of the failure before the placeholder's load begins and sends OnPageGone
    // and OnPlaceholderLoaded.
    delegate_.OnPageFailed();
    LoadPlaceholder();
    return;
  }
  // This starts a load with a data: address, which OnLoadingChanged recognises and reports as
  // OnErrorPageShown.
  page_->setHtml(QString::fromStdString(LoadErrorPage(errorCode, url)));
}

}  // namespace browser
