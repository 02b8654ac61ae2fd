// The real cleaner plug-in as the program loads it: a TydraLibrary binding
// loads libTydra_SDK.so from beside the flow library, and the test reaches
// the same loaded copy's entries to call them as the binding would, with
// callbacks that record every call. Dropping the fixture unloads the
// plug-in, so the next test's plug-in starts fresh, on that test's root.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cleaner/tydra_contract.h"
#include "platform/shared_library.h"
#include "progress_recorder.h"
#include "service/tydra_library.h"

namespace testing_support {

class RealPlugin {
 public:
  static constexpr char kPath[] = TYDRA_REAL_PLUGIN;

  RealPlugin();
  ~RealPlugin();

  TydraLibrary& binding() { return *binding_; }

  // Entry 1 and 3 with recording callbacks; `onCall` runs inside each
  // progress call (on the calling thread), `answer` answers the question.
  int Scan(int mask);
  int Clean(int mask);
  char CancelScan(char flag) { return TydraGetEntry<TYDRA_ENTRY_CANCEL_SCAN>(*table_)(flag); }
  void CancelClean() { TydraGetEntry<TYDRA_ENTRY_CANCEL_CLEAN>(*table_)(); }
  int DownloadAndRunSetup(const wchar_t* url) { return TydraGetEntry<TYDRA_ENTRY_DOWNLOAD_AND_RUN_SETUP>(*table_)(url, 1); }

  std::vector<ProgressCall> calls;
  std::vector<int> questions;
  std::function<void(const ProgressCall&)> onCall;
  char answer = 1;

 private:
  static void Progress(int status, int n, const wchar_t* text, int percent, double size, int category);
  static char Ask(int reason);

  std::unique_ptr<TydraLibrary> binding_;
  std::unique_ptr<plat::SharedLibrary> library_;
  const TydraEntryTable* table_ = nullptr;
  static inline RealPlugin* current_ = nullptr;
};

}  // namespace testing_support
