// The last list: the main program's own copy of the product list, and the
// per-product questions it asks by sequence id (licence, launchability,
// executable) together with the user's choice to skip a product's current
// version.
//
// Every operation reads the service core's product list and watch list under
// the core's lock, so a scan or an uninstall that changes them meanwhile is
// never seen half done. A list handed out belongs to the receiver, who frees
// it with delete (the exported destructor).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "base/export.h"
#include "base/facade_callbacks.h"
#include "catalogue/product_list.h"

class TaskHost;

struct VISTAL_FLOW_API _applist {
  // Copies of the product records, by sequence id.
  std::map<int32_t, ProductRecord> records;
  int32_t installedCount = 0;
  int32_t outOfDateCount = 0;
  // The product list was replaced by a scan since the last hand-over.
  bool changed = false;

  ~_applist();
};

class VISTAL_FLOW_API LastListFacade {
 public:
  // The licence types.
  static constexpr int kLicenseFree = 0;
  static constexpr int kLicenseOther = 1;

  static LastListFacade* GetInstance();
  // Registers the list-updated callback (replacing an earlier one).
  static void InitLastListFacade(LastListUpdatedProc callback);

  // A new copy of the current product list, or null when the core has none
  // (or memory runs out). A product whose skipped version is its current
  // version shows as up to date; a skip of an older version is forgotten.
  // Clears the product list's changed flag.
  _applist* GetLastList();
  // Hands a new last list to the registered callback, which owns it.
  void NotifyListUpdated();
  // kLicenseFree when the product's licence is "free" in any case, else
  // kLicenseOther (also for an unknown product or no list).
  int GetLicenseType(int32_t sequenceId);
  // A file product, or a product folder whose chosen program is launchable.
  bool IsAppLaunchable(int32_t sequenceId);
  int GetHostingType(int32_t sequenceId);
  // Skipping takes the product's current version and saves watchlist.db with
  // its check sum; not skipping forgets the skip (saved with the next save).
  void SetSkipVersion(int32_t sequenceId, bool skip);
  // The path of a file product; empty for a product folder or an unknown id.
  std::string GetTargetName(int32_t sequenceId);
  // The path of a file product, or of a product folder's launchable program.
  std::string GetPrimaryExecutableName(int32_t sequenceId);
  // The service core whose lists are read: set by the core when it is
  // created, cleared when it goes (null: no lists).
  void SetTaskHost(TaskHost* host) { host_ = host; }

 private:
  LastListFacade() = default;

  std::atomic<LastListUpdatedProc> callback_{nullptr};
  std::atomic<TaskHost*> host_{nullptr};
};
