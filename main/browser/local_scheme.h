// The program's scheme, answered on the main thread:
//   quenlo-local://local/<path>  the local pages and images, from resources;
//   quenlo-local://kiv/<name>?.. the page's kiv calls, accepted only from the
//                                 UI page's origin and from the local pages;
//   quenlo-local://ad/?u=<url>    the same pages' GET requests to the
//                                 advertising host (advertising.h), fetched
//                                 by the program.
#pragma once

#include <QNetworkAccessManager>
#include <QWebEngineUrlSchemeHandler>
#include <string>
#include <vector>

#include "page/page_commands.h"

namespace browser {

class LocalSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  // `origins` are those of KivOrigins, `advertising` those of
  // AdvertisingOrigins.
  LocalSchemeHandler(page::PageCommands& commands, std::vector<std::string> origins,
                     std::vector<std::string> advertising);

  void requestStarted(QWebEngineUrlRequestJob* job) override;

  // The origins whose pages get kiv, as location.origin spells them.
  const std::vector<std::string>& origins() const { return origins_; }
  // Main thread: a later start address brings its origin.
  void SetOrigins(std::vector<std::string> origins) { origins_ = std::move(origins); }

 private:
  void ServeLocal(QWebEngineUrlRequestJob* job);
  void AnswerKiv(QWebEngineUrlRequestJob* job);
  void AnswerAdvertising(QWebEngineUrlRequestJob* job);
  // The request's page is one of the origins; logs a refusal.
  bool FromKivPage(QWebEngineUrlRequestJob* job, const char* what) const;

  page::PageCommands& commands_;
  std::vector<std::string> origins_;
  const std::vector<std::string> advertising_;
  QNetworkAccessManager network_;
};

}  // namespace browser
