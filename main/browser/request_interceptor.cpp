/*
 * Logs each request's fully encoded URL, then redirects it if MappedLocalUrl gives a replacement;
 * without one the request goes on unchanged.
 */
#include "browser/request_interceptor.h"

#include "browser/local_resources.h"
#include "page/business_flow.h"

namespace browser {

void RequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const std::string url = info.requestUrl().toString(QUrl::FullyEncoded).toStdString();
  page::ReportLine("ClientHandler: before resource load of: " + url);
  if (const auto mapped = MappedLocalUrl(url)) info.redirect(QUrl(QString::fromStdString(*mapped)));
}

}  // namespace browser
