/*
 * Answers the requests made to the program's own scheme, choosing by host between built-in
 * resources, kiv calls and fetches from the advertising host. The kiv and advertising paths first
 * check the origin of the calling page through FromKivPage against origins_. Resources and kiv
 * calls are answered at once, while an advertising fetch answers later from the network reply's
 * signal, when the job may already be gone.
 */
#include "browser/local_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QNetworkReply>
#include <QPointer>
#include <QWebEngineUrlRequestJob>
#include <algorithm>

#include "browser/advertising.h"
#include "browser/local_resources.h"
#include "browser/page_origins.h"
#include "page/business_flow.h"
#include "page/kiv_bridge.h"

namespace browser {
namespace {

void reply(QWebEngineUrlRequestJob* job, const QByteArray& mimeType, const QByteArray& body) {
  // The engine reads the buffer after this function has returned, so the job owns it and deletes
  // it along with itself.
  auto* buffer = new QBuffer(job);
  buffer->setData(body);
  job->reply(mimeType, buffer);
}

// A table resource's bytes; empty when the resource is missing.
QByteArray LoadLocalResource(const LocalResource& resource) {
  QFile file(QString::fromLatin1(resource.resourcePath.data(), static_cast<int>(resource.resourcePath.size())));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

constexpr int kAdvertisingTimeoutMs = 30000;

LocalSchemeHandler::LocalSchemeHandler(page::PageCommands& commands, std::vector<std::string> origins,
                                       std::vector<std::string> advertising)
    : commands_(commands), origins_(std::move(origins)), advertising_(std::move(advertising)) {}

// Each job must end in a reply or a failure, or the page keeps waiting; a host that is none of the
// three fails here.
void LocalSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QString host = job->requestUrl().host();
  if (host == QLatin1String(kLocalHost.data(), static_cast<int>(kLocalHost.size()))) ServeLocal(job);
  else if (host == QLatin1String(page::kKivHost.data(), static_cast<int>(page::kKivHost.size()))) AnswerKiv(job);
  else if (host == QLatin1String(kAdvertisingHost.data(), static_cast<int>(kAdvertisingHost.size())))
    AnswerAdvertising(job);
  else job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}

// A table resource that is missing still answers, with an empty body.
void LocalSchemeHandler::ServeLocal(QWebEngineUrlRequestJob* job) {
  // The lookup takes the full address, so a known path with a query added is not found.
  const LocalResource* resource = FindMappedResource(job->requestUrl().toString(QUrl::FullyEncoded).toStdString());
  if (!resource) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  reply(job, QByteArray::fromStdString(std::string(resource->mimeType)), LoadLocalResource(*resource));
}

// On refusal the job has already been failed here, so a caller that gets false must return without
// touching it.
bool LocalSchemeHandler::FromKivPage(QWebEngineUrlRequestJob* job, const char* what) const {
  const std::string origin = OriginOf(job->initiator());
  if (std::find(origins_.begin(), origins_.end(), origin) != origins_.end()) return true;
  page::ReportLine(std::string(what) + " refused from " +
                   (origin.empty() ? std::string("an unknown origin") : origin));
  job->fail(QWebEngineUrlRequestJob::RequestDenied);
  return false;
}

void LocalSchemeHandler::AnswerKiv(QWebEngineUrlRequestJob* job) {
  if (!FromKivPage(job, "KivBridge: call")) return;
  const QUrl url = job->requestUrl();
  // Path and query are passed still percent-encoded, so an encoded separator inside a value is not
  // mistaken for a real one.
  const auto call =
      page::ParseKivRequest(url.path(QUrl::FullyEncoded).toStdString(), url.query(QUrl::FullyEncoded).toStdString());
  if (!call) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  const page::KivAnswer answer = page::ExecuteKiv(*call, commands_, page::ReportLine);
  reply(job, "text/plain", QByteArray::fromStdString(page::KivAnswerText(answer)));
}

// The answer comes when the host has answered; a request the page gave up
// meanwhile ends the fetch.
void LocalSchemeHandler::AnswerAdvertising(QWebEngineUrlRequestJob* job) {
  if (!FromKivPage(job, "ClientHandler: advertising request")) return;
  const QUrl target = AdvertisingTarget(job->requestUrl(), advertising_);
  const QByteArray method = job->requestMethod();
  // An empty target means that the address maps to no permitted one. Only reading methods pass,
  // since the fetch below forwards no request body.
  if (target.isEmpty() || (method != "GET" && method != "HEAD")) {
    page::ReportLine("ClientHandler: advertising request refused for " +
                     job->requestUrl().toString(QUrl::FullyEncoded).toStdString());
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  QNetworkRequest request(target);
  // A fetch that stalls for 30 seconds is aborted and reaches the handler below as an error.
  request.setTransferTimeout(kAdvertisingTimeoutMs);
  // A redirect to another origin ends the fetch with an error, so it cannot lead away from the
  // checked target.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  QNetworkReply* fetched = method == "HEAD" ? network_.head(request) : network_.get(request);
  QPointer<QWebEngineUrlRequestJob> pending(job);
  // Aborting makes the reply emit finished, so the handler below still runs and releases it. Qt
  // clears QPointers before it sends destroyed, so pending is null by then and the dead job is not
  // used.
  connect(job, &QObject::destroyed, fetched, &QNetworkReply::abort);
  connect(fetched, &QNetworkReply::finished, fetched, [pending, fetched] {
    // This comes before the early returns so that the reply is released on each path.
    fetched->deleteLater();
    if (!pending) return;
    // HTTP error statuses such as 404 count as errors here too, so the page gets a failed request
    // and not the host's error text.
    if (fetched->error() != QNetworkReply::NoError) {
      pending->fail(QWebEngineUrlRequestJob::RequestFailed);
      return;
    }
    QByteArray type = fetched->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (type.isEmpty()) type = "application/octet-stream";
    reply(pending, type, fetched->readAll());
  });
}

}  // namespace browser
