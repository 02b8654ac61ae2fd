/*
 * Reduces addresses to origin strings that can be compared as plain text, and builds from them the
 * list of origins that get kiv.
 */
#include "browser/page_origins.h"

#include "browser/local_resources.h"
#include "page/kiv_bridge.h"

namespace browser {

std::string OriginOf(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return {};
  const QString scheme = url.scheme().toLower();
  QString host = url.host(QUrl::FullyEncoded).toLower();
  if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
  // -1 stands for a scheme with no known default; any port written there is kept.
  const int defaultPort = scheme == QLatin1String("http") ? 80 : scheme == QLatin1String("https") ? 443 : -1;
  std::string origin = (scheme + QStringLiteral("://") + host).toStdString();
  // QUrl::port() is -1 when no port is written, so http with port 80 adds nothing, while https
  // with port 80 gets ":80".
  if (url.port() != -1 && url.port() != defaultPort) origin += ":" + std::to_string(url.port());
  return origin;
}

std::vector<std::string> KivOrigins(const std::string& startUrl) {
  std::vector<std::string> origins{std::string(page::kProgramScheme) + "://" + std::string(kLocalHost)};
  const std::string ui = OriginOf(QUrl(QString::fromStdString(startUrl)));
  if (!ui.empty()) origins.push_back(ui);
  return origins;
}

}  // namespace browser
