// The program's scheme, answered on the main thread:
//   quenlo-local://local/<path>  the local pages and images, from resources;
//   quenlo-local://kiv/<name>?.. the page's kiv calls, accepted only from the
//                                 UI page's origin and from the local pages.
#pragma once

#include <QWebEngineUrlSchemeHandler>
#include <string>
#include <vector>

#include "page/page_commands.h"

namespace browser {

class LocalSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  // `origins` are those of KivOrigins.
  LocalSchemeHandler(page::PageCommands& commands, std::vector<std::string> origins);

  void requestStarted(QWebEngineUrlRequestJob* job) override;

  // The origins whose pages get kiv, as location.origin spells them.
  const std::vector<std::string>& origins() const { return origins_; }
  // Main thread: a later start address brings its origin.
  void SetOrigins(std::vector<std::string> origins) { origins_ = std::move(origins); }

 private:
  void ServeLocal(QWebEngineUrlRequestJob* job);
  void AnswerKiv(QWebEngineUrlRequestJob* job);

  page::PageCommands& commands_;
  std::vector<std::string> origins_;
};

}  // namespace browser
