// The plug-in's one export, Tydra_GetEntries, and its five entries
// (cleaner/tydra_contract.h). Loading the plug-in runs nothing: the
// application object is built and initialised on the first scan or clean.
// The cancel entries only set their request bytes. A scan or clean saves its
// registry changes before it returns: the host reads the hives through its
// own registry, from the files.
#include <mutex>

#include "cleaner/setup_download.h"
#include "cleaner/tydra_app.h"
#include "cleaner/tydra_contract.h"
#include "platform/machine_root.h"
#include "platform/registry.h"

namespace {

tydra::CancelFlags cancelFlags;

tydra::CTydraApp& App() {
  static tydra::CTydraApp app(cancelFlags);
  static std::once_flag initialised;
  std::call_once(initialised, [] { app.InitInstance(); });
  return app;
}

int ScanCategories(TydraProgressCallback progress, TydraCloseBrowsersCallback closeBrowsers, int categoryFlags) {
  const int result = App().ScanCategories(progress, closeBrowsers, categoryFlags);
  plat::Root().registry().Flush();
  return result;
}

char CancelScan(char flag) {
  cancelFlags.scan.store(static_cast<uint8_t>(flag), std::memory_order_relaxed);
  return flag;
}

int CleanCategories(TydraProgressCallback progress, TydraCloseBrowsersCallback closeBrowsers, int categoryFlags) {
  const int result = App().CleanCategories(progress, closeBrowsers, categoryFlags);
  plat::Root().registry().Flush();
  return result;
}

void CancelClean() { cancelFlags.clean.store(1, std::memory_order_relaxed); }

int DownloadAndRunSetup(const wchar_t* url, char silent) {
  if (!url) return 0;
  App();  // the language texts of the offline notice
  return tydra::DownloadAndRunSetup(url, silent != 0);
}

const TydraEntryTable& Entries() {
  static const TydraEntryTable table = [] {
    TydraEntryTable t{};
    TydraSetEntry<TYDRA_ENTRY_SCAN_CATEGORIES>(t, ScanCategories);
    TydraSetEntry<TYDRA_ENTRY_CANCEL_SCAN>(t, CancelScan);
    TydraSetEntry<TYDRA_ENTRY_CLEAN_CATEGORIES>(t, CleanCategories);
    TydraSetEntry<TYDRA_ENTRY_CANCEL_CLEAN>(t, CancelClean);
    TydraSetEntry<TYDRA_ENTRY_DOWNLOAD_AND_RUN_SETUP>(t, DownloadAndRunSetup);
    return t;
  }();
  return table;
}

}  // namespace

TYDRA_EXPORT const TydraEntryTable* Tydra_GetEntries(int contractVersion) {
  return contractVersion == TYDRA_CONTRACT_VERSION ? &Entries() : nullptr;
}
