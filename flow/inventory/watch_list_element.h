// The base of every entry of the watch list: one path found by the software
// scan (a program file or a product folder) with the names the product is
// shown under, its uninstall data, its version texts, the time of its last
// information fill and the sequence id under which the servers know it.
//
// Every element has a lock of its own: the scan fills and resets elements
// while the upload and the install task read them, so the information fill,
// its reset and every accessor of a field take the element's lock. Slow work
// (reading the file) is done outside the lock and its results are stored
// under it.
#pragma once

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

#include "inventory/archive.h"
#include "inventory/element_texts.h"
#include "inventory/scan_info.h"

// The exception of the element classes (a sequence id set twice).
class wle_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WatchListElement {
 public:
  // An empty element, to be read from watchlist.db.
  WatchListElement() = default;
  // An element for the path: target name = the path, exe name = its
  // file-name part.
  explicit WatchListElement(const std::wstring& path);
  virtual ~WatchListElement() = default;
  WatchListElement(const WatchListElement&) = delete;
  WatchListElement& operator=(const WatchListElement&) = delete;

  virtual bool NeedsInfo() const;
  virtual void ResetInfo();
  virtual void FillInfo() {}
  // Set-if-empty of the quiet uninstall string, uninstall string, install
  // path and display name from the scan record. From an Uninstall entry
  // (`fromUninstallEntry`) the entry's uninstall commands replace older ones:
  // a new version's installer writes its own (a Windows Installer package
  // names its new product code), and the old command would remove nothing.
  void ApplyScanInfo(const scanInfo& info, bool fromUninstallEntry = false);
  // Whether the element still stands for an existing, unchanged object; an
  // old fill of a changed object is reset so that the next fill reads again.
  bool Revalidate();
  // The last fill is 301 seconds old or more (never filled counts as old).
  bool IsStale() const;
  virtual bool Exists() const;
  virtual bool IsUnchanged() const = 0;
  virtual bool IsParent() const = 0;
  virtual bool IsExcluded() const;
  virtual void SetExcluded(bool excluded);
  // The name the product is shown under; sent as "ProgName".
  std::wstring GetProgName() const;
  void SetFound(bool found);
  bool IsFound() const;
  // Gives the element its id once; throws wle_error "Changing sequence
  // number" when it has one already (also for the same id).
  void SetSequenceNumber(uint32_t id);
  uint32_t GetSequenceNumber() const;

  std::wstring GetExeName() const;
  std::wstring GetShortcutName() const;
  void SetShortcutName(const std::wstring& name);
  void SetDisplayName(const std::wstring& name);
  std::wstring GetDisplayName() const;
  virtual std::wstring GetDescription() const;
  virtual std::wstring GetPackageName() const;
  std::wstring GetTargetName() const;
  // The target name equals `name` (letter case counts); no copy is made.
  bool HasTargetName(std::wstring_view name) const;
  // The target name, neither copied nor locked: only for an element no
  // other thread can reach yet (one being loaded), while it stays so.
  const std::wstring& TargetNameWhileUnshared() const { return targetName_; }
  // The sequence id, not locked: likewise only while no other thread can
  // reach the element.
  uint32_t SequenceNumberWhileUnshared() const { return sequence_; }
  virtual std::wstring GetInfoText1() const;
  virtual std::wstring GetInfoText2() const;
  virtual std::wstring GetInfoText3() const;
  virtual std::wstring GetInfoText4() const;

  // The version texts as last filled (no fill).
  std::wstring GetFixedFileVersion() const;
  std::wstring GetFixedProductVersion() const;
  std::wstring GetFileVersionString() const;
  std::wstring GetProductVersionString() const;
  std::wstring GetProductNameString() const;
  std::wstring GetFileDescriptionString() const;
  std::wstring GetCompanyNameString() const;

  // Sent as "CanUninstall".
  bool HasUninstallString() const;
  void SetUninstallString(const std::wstring& text);
  virtual std::wstring GetUninstallString() const;
  void SetQuietUninstallString(const std::wstring& text);
  virtual std::wstring GetQuietUninstallString() const;
  void SetInstallPath(const std::wstring& path);
  std::wstring GetInstallPath() const;
  void SetSkipVersion(const std::string& version);
  std::string GetSkipVersion() const;
  // Set-if-empty: the value is taken when the field is empty, or when it
  // was loaded from watchlist.db cut short.
  void SetUninstallStringIfEmpty(const std::wstring& text);
  void SetQuietUninstallStringIfEmpty(const std::wstring& text);
  void SetInstallPathIfEmpty(const std::wstring& path);
  void SetDisplayNameIfEmpty(const std::wstring& name);

  // Writes or reads the element's record of watchlist.db.
  virtual void Serialize(Archive& ar);

 protected:
  std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(mutex_); }
  template <class T>
  T Locked(const T& field) const {
    auto lock = Lock();
    return field;
  }
  std::wstring LockedText(ElementTexts::Field field) const {
    auto lock = Lock();
    return texts_.Wide(field);
  }

  // Record pieces shared with the file record: fields 1 to 14 of the base
  // record, the four path texts (target name to install path), and the
  // skipped version with the seven version texts.
  void SerializeHead(Archive& ar, RecordTexts& texts);
  void SerializePaths(Archive& ar, RecordTexts& texts);
  static void SerializeVersions(Archive& ar, RecordTexts& texts);
  void LogRecord(const Archive& ar, const wchar_t* className) const;

  mutable std::recursive_mutex mutex_;

  uint32_t sequence_ = 0;
  bool infoFilled_ = false;
  bool found_ = false;
  uint32_t reserved1_ = 0;
  uint32_t reserved2_ = 0;
  std::wstring targetName_;
  // Every other text: exe name, shortcut name, spare text, display name,
  // description, package name, info texts 1 to 4, the uninstall strings,
  // install path, skipped version, the seven version texts
  // (FileVersion_FIXEDFILEINFO to CompanyName_String, the last never
  // uploaded) and a file element's install versions.
  ElementTexts texts_;
  int64_t infoTime_ = 0;
  bool excluded_ = false;

  // The set-if-empty fields that were loaded from a text that may have been
  // cut on storing; set-if-empty takes them as not set.
  static constexpr uint8_t kCutQuietUninstall = 1;
  static constexpr uint8_t kCutUninstall = 2;
  static constexpr uint8_t kCutInstallPath = 4;
  static constexpr uint8_t kCutDisplayName = 8;
  uint8_t cutFields_ = 0;
};
