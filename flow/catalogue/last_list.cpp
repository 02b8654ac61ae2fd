/*
 * Answers questions about products by sequence id and hands out copies of the product list. An
 * operation that reads the lists first builds a CoreLists, which holds the core's lock until the
 * function returns; with no core the answer is null, empty, false or kLicenseOther. Versions and
 * licences come from the product list, while paths, launchability and skipped versions come from
 * the watch list.
 */
#include "catalogue/last_list.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <new>

#include "base/helpers.h"
#include "catalogue/task_host.h"
#include "inventory/watch_list.h"

namespace {

// The core's lock, held for the life of the guard; no core means no lists.
class CoreLists {
 public:
  // The host arrives as a plain pointer read once, so one operation locks and reads the same core
  // even if SetTaskHost changes it meanwhile.
  explicit CoreLists(TaskHost* core) : core_(core) {
    if (core_) lock_ = std::unique_lock(core_->mutex());
  }
  ProductList* products() const { return core_ ? core_->GetProductList() : nullptr; }
  WatchList* watchList() const { return core_ ? core_->GetWatchList() : nullptr; }
  WatchList::ElementPtr element(int32_t sequenceId) const {
    WatchList* list = watchList();
    return list ? list->FindBySequenceId(sequenceId) : nullptr;
  }

 private:
  TaskHost* core_;
  std::unique_lock<std::recursive_mutex> lock_;
};

// The cast holds only because IsParent is asked first. The result is borrowed from the element, so
// the caller keeps its ElementPtr while using it.
const WatchListParentElement* asParent(const WatchList::ElementPtr& element) {
  return element && element->IsParent() ? static_cast<const WatchListParentElement*>(element.get()) : nullptr;
}

}  // namespace

_applist::~_applist() = default;

LastListFacade* LastListFacade::GetInstance() {
  // Never destroyed: the end of the run (EndFlowLibrary) may come from
  // exit(), after static destruction has begun.
  static LastListFacade* const instance = new LastListFacade();
  return instance;
}

void LastListFacade::InitLastListFacade(LastListUpdatedProc callback) { GetInstance()->callback_ = callback; }

_applist* LastListFacade::GetLastList() {
  CoreLists lists(host_);
  ProductList* products = lists.products();
  if (!products) return nullptr;
  try {
    auto list = std::make_unique<_applist>();
    list->installedCount = products->GetInstalledCount();
    list->outOfDateCount = products->GetOutOfDateCount();
    list->changed = products->IsChanged();
    for (const auto& [seq, record] : products->records()) {
      ProductRecord copy = record;
      if (const auto element = lists.element(seq)) {
        const std::string skipped = element->GetSkipVersion();
        // Only the copy is changed; the core's record keeps its flag. With a skip of 2.1, a
        // current 2.1 shows as up to date, while a current 2.2 keeps its flag and drops the skip.
        if (!skipped.empty() && skipped == copy.current.versionString) {
          copy.outOfDate = false;
        } else if (!skipped.empty()) {
          element->SetSkipVersion("");  // a newer version ends the skip
        }
      }
      list->records.emplace(seq, std::move(copy));
    }
    // Cleared only once the copy is complete, so running out of memory leaves the flag set for the
    // next hand-over.
    products->SetChanged(false);
    return list.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void LastListFacade::NotifyListUpdated() {
  const LastListUpdatedProc callback = callback_;
  // Without a callback no copy is made and the changed flag stays set. The callback must accept
  // null, which GetLastList returns when there is no list.
  if (callback) callback(GetLastList());
}

int LastListFacade::GetLicenseType(int32_t sequenceId) {
  CoreLists lists(host_);
  const ProductRecord* record = lists.products() ? lists.products()->Find(sequenceId) : nullptr;
  if (!record) return kLicenseOther;
  std::string license = record->current.license;
  // tolower is defined only for unsigned char values and EOF, hence the lambda's parameter type.
  std::transform(license.begin(), license.end(), license.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return license == "free" ? kLicenseFree : kLicenseOther;
}

bool LastListFacade::IsAppLaunchable(int32_t sequenceId) {
  CoreLists lists(host_);
  const auto element = lists.element(sequenceId);
  if (!element) return false;
  const WatchListParentElement* parent = asParent(element);
  return !parent || parent->IsLaunchableSignature();
}

int LastListFacade::GetHostingType(int32_t) { return 0; }

void LastListFacade::SetSkipVersion(int32_t sequenceId, bool skip) {
  CoreLists lists(host_);
  const auto element = lists.element(sequenceId);
  if (!element) return;
  if (!skip) {
    element->SetSkipVersion("");
    return;
  }
  const ProductRecord* record = lists.products() ? lists.products()->Find(sequenceId) : nullptr;
  if (!record) return;
  element->SetSkipVersion(record->current.versionString);
  // The watch list cannot be null here, since the element was found in it under the same lock.
  lists.watchList()->SaveWatchListWithCheckSum();
}

std::string LastListFacade::GetTargetName(int32_t sequenceId) {
  CoreLists lists(host_);
  const auto element = lists.element(sequenceId);
  if (!element || element->IsParent()) return {};
  return ws2s(element->GetTargetName());
}

std::string LastListFacade::GetPrimaryExecutableName(int32_t sequenceId) {
  CoreLists lists(host_);
  const auto element = lists.element(sequenceId);
  if (!element) return {};
  const WatchListParentElement* parent = asParent(element);
  if (!parent) return ws2s(element->GetTargetName());
  return parent->IsLaunchableSignature() ? parent->GetPrimaryExecutableName() : std::string();
}
