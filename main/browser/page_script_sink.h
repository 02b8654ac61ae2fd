// Runs page script texts in the main frame of the page, on the main thread.
// Texts from other threads are queued to it in order and never wait; texts
// are dropped when there is no page yet and once the program has begun to
// shut down.
#pragma once

#include <QPointer>
#include <QWebEnginePage>
#include <atomic>

#include "page/page_scripts.h"
#include "platform/ui_thread.h"

namespace browser {

class PageScriptSink final : public page::ScriptSink {
 public:
  explicit PageScriptSink(plat::UiThread& ui) : ui_(ui) {}

  // Main thread.
  void SetPage(QWebEnginePage* page) { page_ = page; }
  void Stop() { stopped_ = true; }

  void Execute(std::string script) override;

 private:
  void Run(const std::string& script);

  plat::UiThread& ui_;
  QPointer<QWebEnginePage> page_;
  std::atomic<bool> stopped_{false};
};

}  // namespace browser
