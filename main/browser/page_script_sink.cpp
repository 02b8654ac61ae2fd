/*
 * Passes script texts to the page's main world, always from the main thread.
 */
#include "browser/page_script_sink.h"

#include <QWebEngineScript>

namespace browser {

void PageScriptSink::Execute(std::string script) {
  if (stopped_) return;
  if (ui_.IsUiThread()) Run(script);
  else ui_.Post([this, script = std::move(script)] { Run(script); });
}

void PageScriptSink::Run(const std::string& script) {
  // Checked again: Stop or the page's destruction may come while a posted text waits.
  if (stopped_ || !page_) return;
  page_->runJavaScript(QString::fromStdString(script), QWebEngineScript::MainWorld);
}

}  // namespace browser
