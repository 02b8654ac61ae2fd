#include "browser/local_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <algorithm>

#include "browser/local_resources.h"
#include "browser/page_origins.h"
#include "page/business_flow.h"
#include "page/kiv_bridge.h"

namespace browser {
namespace {

void reply(QWebEngineUrlRequestJob* job, const QByteArray& mimeType, const QByteArray& body) {
  auto* buffer = new QBuffer(job);
  buffer->setData(body);
  job->reply(mimeType, buffer);
}

}  // namespace

LocalSchemeHandler::LocalSchemeHandler(page::PageCommands& commands, std::vector<std::string> origins)
    : commands_(commands), origins_(std::move(origins)) {}

void LocalSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QString host = job->requestUrl().host();
  if (host == QLatin1String(kLocalHost.data(), static_cast<int>(kLocalHost.size()))) ServeLocal(job);
  else if (host == QLatin1String(page::kKivHost.data(), static_cast<int>(page::kKivHost.size()))) AnswerKiv(job);
  else job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}

// A table resource that is missing still answers, with an empty body.
void LocalSchemeHandler::ServeLocal(QWebEngineUrlRequestJob* job) {
  const LocalResource* resource = FindMappedResource(job->requestUrl().toString(QUrl::FullyEncoded).toStdString());
  if (!resource) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  QFile file(QString::fromLatin1(resource->resourcePath.data(), static_cast<int>(resource->resourcePath.size())));
  const QByteArray body = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  reply(job, QByteArray::fromStdString(std::string(resource->mimeType)), body);
}

void LocalSchemeHandler::AnswerKiv(QWebEngineUrlRequestJob* job) {
  const std::string origin = OriginOf(job->initiator());
  if (std::find(origins_.begin(), origins_.end(), origin) == origins_.end()) {
    page::ReportLine("KivBridge: call refused from " + (origin.empty() ? std::string("an unknown origin") : origin));
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QUrl url = job->requestUrl();
  const auto call =
      page::ParseKivRequest(url.path(QUrl::FullyEncoded).toStdString(), url.query(QUrl::FullyEncoded).toStdString());
  if (!call) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  const page::KivAnswer answer = page::ExecuteKiv(*call, commands_, page::ReportLine);
  reply(job, "text/plain", QByteArray::fromStdString(page::KivAnswerText(answer)));
}

}  // namespace browser
