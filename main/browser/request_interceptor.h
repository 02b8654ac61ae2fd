// Sees every request of the page before it starts: writes it to the
// diagnostic log and sends the local pages' URLs to the program's scheme.
#pragma once

#include <QWebEngineUrlRequestInterceptor>

namespace browser {

class RequestInterceptor final : public QWebEngineUrlRequestInterceptor {
 public:
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

}  // namespace browser
