/*
 * Loads the plug-in and calls its scan and clean entries through the contract's table, recording
 * what they send back. The callbacks receive no object pointer, so they reach the live object
 * through current_, and only one can record at a time. Each run clears the calls of the one
 * before.
 */
#include "real_plugin.h"

#include <gtest/gtest.h>

namespace testing_support {

RealPlugin::RealPlugin() {
  TydraLibrary::SetPluginPath(kPath);
  binding_ = std::make_unique<TydraLibrary>();
  EXPECT_TRUE(binding_->IsLoaded());
  std::string error;
  library_ = plat::SharedLibrary::Open(kPath, error);
  EXPECT_TRUE(library_) << error;
  const auto getEntries = reinterpret_cast<TydraGetEntriesFn>(library_->Symbol(TYDRA_GET_ENTRIES_SYMBOL));
  table_ = getEntries(TYDRA_CONTRACT_VERSION);
  current_ = this;
}

RealPlugin::~RealPlugin() {
  current_ = nullptr;
  library_.reset();
  binding_.reset();
  TydraLibrary::SetPluginPath({});
}

int RealPlugin::Scan(int mask) {
  calls.clear();
  return TydraGetEntry<TYDRA_ENTRY_SCAN_CATEGORIES>(*table_)(&Progress, &Ask, mask);
}

int RealPlugin::Clean(int mask) {
  calls.clear();
  return TydraGetEntry<TYDRA_ENTRY_CLEAN_CATEGORIES>(*table_)(&Progress, &Ask, mask);
}

void RealPlugin::Progress(int status, int n, const wchar_t* text, int percent, double size, int category) {
  RealPlugin* self = current_;
  if (!self) return;
  ProgressCall call{status, n, text ? text : L"(null)", percent, size, category};
  // The call is stored before onCall runs, so a handler already finds it in calls.
  self->calls.push_back(call);
  if (self->onCall) self->onCall(call);
}

char RealPlugin::Ask(int reason) {
  RealPlugin* self = current_;
  if (!self) return 0;
  self->questions.push_back(reason);
  return self->answer;
}

}  // namespace testing_support
