/*
 * Keeps product records by sequence id and stores them in a file that goes with a check sum.
 * Reported products enter through AddReportedProduct, which may also queue a download, and
 * SaveProductListWithCheckSum turns the list into bytes through Serialize. LoadProductListVerified
 * goes the other way: the check sum, then LoadFile, then the same Serialize, which replaces the
 * contents only once everything was read. One mutex covers the file and its check sum but not the
 * records, so threads sharing a list need a lock of their own.
 */
#include "catalogue/product_list.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "base/log.h"
#include "base/settings.h"
#include "base/xml.h"
#include "inventory/archive.h"
#include "inventory/checked_file.h"
#include "platform/files.h"

namespace {

// productlist.db is written and checked one thread at a time.
std::mutex saves;

// Any value but 1 keeps the check on. Only loading asks this; SaveProductListWithCheckSum works
// the same either way.
bool verifyingSaves() { return GetDwordSetting(setting::NoSaveVerify) != 1; }

constexpr CheckSumNames kCheckSum{setting::ProductListCheckSum.name, setting::ProductListPendingCheckSum.name};

}  // namespace

// The order of the calls is the file's layout, for reading and writing alike, so moving, adding or
// dropping one changes how existing files are read.
void VersionInfo::Serialize(Archive& ar) {
  ar.Text(checksum);
  ar.Text(reserved1);
  ar.Text(downloadUrl);
  ar.Text(reserved2);
  ar.I32(id);
  ar.Text(name);
  ar.Text(releaseDate);
  ar.I32(downloadSize);
  ar.Text(versionString);
  ar.Text(license);
  ar.Text(reserved3);
  ar.Text(reserved4);
  ar.Text(reserved5);
}

void ProductRecord::Serialize(Archive& ar) {
  ar.Flag(autoUpdate);
  ar.Flag(outOfDate);
  ar.Text(outOfDateDisplay);
  ar.I32(id);
  ar.I32(seq);
  ar.Flag(uninstallable);
  ar.Flag(installable);
  ar.Flag(silentInstallable);
  current.Serialize(ar);
  ar.Text(alternate.detailText1);
  ar.Flag(reservedFlag);
  // detailText3 comes before detailText2 in the file, and the order has to stay.
  ar.Text(alternate.detailText3);
  ar.Text(alternate.detailText2);
  alternate.info.Serialize(ar);
}

std::wstring DefaultProductListPath() { return GetDataFolder() + L"\\productlist.db"; }

ProductList::ProductList() : filePath_(DefaultProductListPath()) {}

ProductList::ProductList(std::wstring filePath) : filePath_(std::move(filePath)) {}

void ProductList::ResetFilePath() { filePath_ = DefaultProductListPath(); }

const ProductRecord* ProductList::Find(int32_t seq) const {
  const auto it = records_.find(seq);
  return it == records_.end() ? nullptr : &it->second;
}

ProductRecord* ProductList::Find(int32_t seq) {
  const auto it = records_.find(seq);
  return it == records_.end() ? nullptr : &it->second;
}

// The first record of a sequence id wins: a second one is dropped and the result is false.
bool ProductList::Insert(ProductRecord record) {
  const int32_t seq = record.seq;
  return records_.try_emplace(seq, std::move(record)).second;
}

void ProductList::Remove(int32_t seq) { records_.erase(seq); }

void ProductList::Clear() { records_.clear(); }

int32_t ProductList::FindOwnRecord() const {
  // The name compared is that of alternate.info, not of current; -1 means that no record matched.
  for (const auto& [seq, record] : records_)
    if (record.alternate.info.name == kOwnProductName) return seq;
  return -1;
}

void ProductList::AddReportedProduct(const ProductRecord& reported, const ReportedProductContext& context) {
  ProductRecord record = reported;
  if (record.seq > 0 && context.findUninstall) {
    // The quiet command goes to detailText3 and the ordinary one to detailText2, over whatever was
    // reported. When nothing is found, the reported texts stay.
    if (auto commands = context.findUninstall(record.seq)) {
      record.alternate.detailText3 = std::move(commands->quietUninstall);
      record.alternate.detailText2 = std::move(commands->uninstall);
    }
  }
  // A repeated sequence id ends here, so it queues no second download. Insert gets a copy, as the
  // record is still read below.
  if (!Insert(record)) return;
  if (!record.autoUpdate || record.current.downloadUrl.empty() || record.current.name.empty() || record.seq == 0 ||
      !context.queueDownload)
    return;
  // Lower-cased on a copy; the stored record keeps the spelling it was reported with.
  std::string checksum = record.current.checksum;
  LowerCaseInPlace(checksum);
  // The version id names the catalogue's version; the version text would
  // name nothing the task can look up.
  context.queueDownload(AutomaticDownload{record.seq, record.current.downloadUrl, record.current.name,
                                          std::to_string(record.current.id), std::move(checksum),
                                          std::to_string(record.id)});
}

bool ProductList::HasChanged(const ProductList* fresh, const ProductList* current) {
  // With one side absent there is nothing to compare, and the list counts as changed.
  if (!fresh || !current) return true;
  return fresh->installedCount_ != current->installedCount_ || fresh->outOfDateCount_ != current->outOfDateCount_ ||
         fresh->records_ != current->records_;
}

void ProductList::Serialize(Archive& ar) {
  int32_t formatVersion = ar.IsStoring() ? kFormatVersion : 0;
  // The counts are stored as they stand, not worked out from the records, so a list cut to
  // kMaxRecords still carries its full totals.
  int32_t outOfDate = outOfDateCount_;
  int32_t installed = installedCount_;
  // A longer list keeps the records of the lowest sequence ids; the next
  // scan brings the rest back.
  uint32_t count = static_cast<uint32_t>(std::min<size_t>(records_.size(), kMaxRecords));
  ar.I32(formatVersion);
  ar.I32(outOfDate);
  ar.I32(installed);
  ar.U32(count);
  if (ar.IsStoring()) {
    if (records_.size() > kMaxRecords)
      ReportLog(L"ProductList::Serialize: " + std::to_wstring(records_.size() - kMaxRecords) +
                L" records past the first " + std::to_wstring(kMaxRecords) + L" are not stored");
    auto record = records_.begin();
    for (uint32_t i = 0; i < count; ++i, ++record) record->second.Serialize(ar);
    return;
  }
  // Checked before the loop, so a damaged count cannot set off a huge read.
  if (count > kMaxRecords)
    throw archive_error(archive_error::badFormat, "more than " + std::to_string(kMaxRecords) + " records");
  Records loaded;
  if (count != 0) {
    for (uint32_t i = 0; i < count; ++i) {
      ProductRecord record;
      record.Serialize(ar);
      const int32_t seq = record.seq;
      loaded.try_emplace(seq, std::move(record));
    }
  }
  // Assigned only after the whole loop: an archive_error above leaves the list as it was.
  formatVersion_ = formatVersion;
  outOfDateCount_ = outOfDate;
  installedCount_ = installed;
  records_ = std::move(loaded);
}

std::string ProductList::FileBytes() const {
  Archive ar;
  ar.WithTextLimit(kMaxText);
  // Storing reads the list only.
  const_cast<ProductList*>(this)->Serialize(ar);
  return ar.data();
}

// Records no check sum, unlike SaveProductListWithCheckSum.
bool ProductList::SaveFile(const std::wstring& path) const {
  if (plat::WriteFileAtomic(path, FileBytes())) return true;
  ReportLog(L"*** Warning, exceptions in ProductList::SaveFile: cannot write " + path);
  return false;
}

bool ProductList::LoadFile(const std::wstring& path) {
  // A missing file is no failure: the list keeps what it holds and the result is true.
  if (!plat::PathExists(path)) return true;
  const auto bytes = plat::ReadWholeFile(path);
  if (!bytes) {
    ReportLog(L"*** Warning, exceptions from ProductList::LoadFile: cannot read " + path);
    return false;
  }
  ProductList loaded(filePath_);
  Archive ar(*bytes);
  ar.WithTextLimit(kMaxText);
  try {
    loaded.Serialize(ar);
  } catch (const archive_error& e) {
    ReportLog(L"*** Warning, exceptions from ProductList::LoadFile", &e);
    return false;
  }
  records_ = std::move(loaded.records_);
  installedCount_ = loaded.installedCount_;
  outOfDateCount_ = loaded.outOfDateCount_;
  formatVersion_ = loaded.formatVersion_;
  return true;
}

bool SaveProductListWithCheckSum(const ProductList& list) {
  std::lock_guard lock(saves);
  const std::wstring& path = list.GetFilePath();
  if (path.empty()) {
    // Without a path nothing is written, so the check sum of an earlier save is dropped too.
    ClearCheckSum(kCheckSum);
    return false;
  }
  if (SaveWithCheckSum(path, list.FileBytes(), kCheckSum)) return true;
  ReportLog(L"*** Warning, exceptions in ProductList::SaveFile: cannot write " + path);
  return false;
}

bool LoadProductListVerified(ProductList& list) {
  const std::wstring path = list.GetFilePath();
  if (path.empty()) return false;
  // Held over both the check and the load, so that no save through SaveProductListWithCheckSum
  // replaces the file between them.
  std::lock_guard lock(saves);
  if (verifyingSaves() && !CheckFileSum(path, kCheckSum).matches) {
    ReportLog(L"*** Warning, productlist.db does not match its check sum: " + path);
    return false;
  }
  return list.LoadFile(path);
}
