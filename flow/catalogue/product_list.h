// The product list: the catalogue's view of the installed software, one
// record per product that the catalogue knows, keyed by the product's
// sequence id (the id of its watch-list element). The out-of-date report fills
// a fresh list on every scan; the scan makes it current when it differs and
// saves it to productlist.db, whose MD5 digest is kept in the settings so that
// the next start loads only a file that is whole.
//
// productlist.db, little-endian: i32 format version (3), i32 out-of-date
// count, i32 installed count, u32 record count, then the records in ascending
// sequence id, each in the field order of ProductRecord::Serialize. A text is
// a u32 byte count and its bytes; texts of up to kMaxText bytes are kept
// whole (a longer one is cut at that bound), and a longer stored length makes
// the whole load fail.
//
// The current list belongs to the service core and is read and replaced only
// under the core's lock; a list has no lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

class Archive;

// One version of a product, as the catalogue sends it.
struct VersionInfo {
  int32_t id = 0;  // the catalogue's version id
  std::string name;
  std::string reserved1;
  std::string versionString;
  std::string downloadUrl;
  std::string reserved2;
  std::string releaseDate;
  std::string checksum;  // MD5 of the download
  std::string license;   // "free" in any case marks a free product
  std::string reserved3, reserved4, reserved5;
  int32_t downloadSize = 0;

  bool operator==(const VersionInfo&) const = default;
  void Serialize(Archive& ar);
};

// A version with three texts of its own. On a product's alternate version,
// detailText2 holds the uninstall command and detailText3 the quiet one of
// its watch-list element.
struct VersionDetail {
  VersionInfo info;
  std::string detailText1;
  std::string detailText2;
  std::string detailText3;

  bool operator==(const VersionDetail&) const = default;
};

// One catalogue product, as the out-of-date report gives it.
struct ProductRecord {
  int32_t seq = 0;  // the sequence id; the list's key
  bool uninstallable = false;
  bool autoUpdate = false;
  bool outOfDate = false;
  int32_t id = 0;  // the catalogue's product id
  std::string outOfDateDisplay;
  VersionInfo current;
  bool installable = false;
  bool silentInstallable = false;
  VersionDetail alternate;
  bool reservedFlag = false;

  bool operator==(const ProductRecord&) const = default;
  // The record in the file's field order (which is not the order above).
  void Serialize(Archive& ar);
};

// The uninstall commands of a product's watch-list element.
struct UninstallCommands {
  std::string uninstall;
  std::string quietUninstall;
};

// A download that the catalogue asks for on its own: a product marked for
// automatic update. The task keeps this sequence id as it is: the fresh list
// that holds the product is not the current one yet, so looking the product
// up again by its version id would find none (or another product).
struct AutomaticDownload {
  int32_t sequenceId = 0;
  std::string url;
  std::string displayName;
  std::string versionId;  // the catalogue's version id, in decimal
  std::string checksum;   // lower case
  std::string productId;  // decimal
};

// What adding a reported product needs from the rest of the library. Either
// may be empty: no uninstall commands are attached, no download is queued.
struct ReportedProductContext {
  // The commands of the watch-list element with this sequence id (> 0).
  std::function<std::optional<UninstallCommands>(int32_t sequenceId)> findUninstall;
  // Queues the download unless the same one (sequence id and checksum) is
  // already known.
  std::function<void(const AutomaticDownload&)> queueDownload;
};

class ProductList {
 public:
  using Records = std::map<int32_t, ProductRecord>;

  static constexpr int32_t kFormatVersion = 3;
  static constexpr uint32_t kMaxRecords = 4096;
  static constexpr uint32_t kMaxText = 64 * 1024;
  // The alternate name of the program's own product record.
  static constexpr char kOwnProductName[] = "Harlo Kiv";

  // An empty list stored at the data folder's productlist.db.
  ProductList();
  explicit ProductList(std::wstring filePath);

  const ProductRecord* Find(int32_t seq) const;
  ProductRecord* Find(int32_t seq);
  // Enters the record under its seq; false (and nothing changes) when the
  // seq is taken: the first record stays.
  bool Insert(ProductRecord record);
  void Remove(int32_t seq);
  void Clear();
  // The seq of the program's own record, or -1.
  int32_t FindOwnRecord() const;

  // Adds a product of the out-of-date report: attaches the uninstall commands
  // of its watch-list element and, for a product marked for automatic update,
  // asks for its download. A refused duplicate seq asks for nothing.
  void AddReportedProduct(const ProductRecord& record, const ReportedProductContext& context);

  // True when the fresh list differs from the current one in a count, in the
  // set of products or in any stored field of a product (also when either is
  // missing).
  static bool HasChanged(const ProductList* fresh, const ProductList* current);

  // Stores or loads the whole list. Loading replaces the records and counts;
  // throws archive_error when the data is damaged.
  void Serialize(Archive& ar);
  // The file's content. At most kMaxRecords records are written (the lowest
  // sequence ids), so the file always loads back.
  std::string FileBytes() const;
  // Writes FileBytes atomically; false when it cannot be written.
  bool SaveFile(const std::wstring& path) const;
  // True with the list unchanged when there is no file; false, with the list
  // unchanged, when the file is damaged or holds more than kMaxRecords.
  bool LoadFile(const std::wstring& path);

  const Records& records() const { return records_; }
  size_t size() const { return records_.size(); }
  int32_t GetInstalledCount() const { return installedCount_; }
  void SetInstalledCount(int32_t count) { installedCount_ = count; }
  int32_t GetOutOfDateCount() const { return outOfDateCount_; }
  void SetOutOfDateCount(int32_t count) { outOfDateCount_ = count; }
  int32_t GetFormatVersion() const { return formatVersion_; }
  bool IsChanged() const { return changed_; }
  void SetChanged(bool changed) { changed_ = changed; }
  const std::wstring& GetFilePath() const { return filePath_; }
  void SetFilePath(std::wstring path) { filePath_ = std::move(path); }
  void ResetFilePath();

 private:
  Records records_;
  int32_t installedCount_ = 0;
  int32_t outOfDateCount_ = 0;
  bool changed_ = false;
  std::wstring filePath_;
  int32_t formatVersion_ = kFormatVersion;
};

// The data folder's productlist.db.
std::wstring DefaultProductListPath();

// Saves the list to its file and stores the file's digest as "Product List
// Check Sum", so that a kill at any moment leaves a pair that loads
// (inventory/checked_file.h); one save at a time in the process. A failed
// write leaves the old file and its digest (empty when there is no file);
// without a path the digest is emptied. False on any failure.
bool SaveProductListWithCheckSum(const ProductList& list);
// Loads the list from its file when the file's digest matches the stored one
// or that of a save cut short (no file and no digest match too), or
// whatever is stored when "DEBUG No Save Verify" is 1. False on a mismatch or a damaged file. (watchlist.db
// keeps its own digest: WatchList::SaveWatchListWithCheckSum.)
bool LoadProductListVerified(ProductList& list);
