/*
 * Keeps what is known about one piece of installed software: its path, names, uninstall commands,
 * version texts and scan flags, read and written under the element's lock. Scan results arrive
 * through ApplyScanInfo and the setters, while Serialize moves the same state to and from an
 * archive. The two are tied by cutFields_: loading sets a bit for a text that may have been stored
 * cut, and the next non-empty scan value replaces that text and clears the bit. Loaded information
 * also starts with time zero, so that Revalidate checks it against the disk before it is relied on
 * for long.
 */
#include "inventory/watch_list_element.h"

#include <algorithm>

#include "base/helpers.h"
#include "base/log.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

// The comparison in IsStale is strict: information 300 seconds old still counts as fresh, at 301
// it is stale.
constexpr int64_t kStaleAfterSeconds = 300;

// A text that watchlist.db held cut counts as not set, so that its source
// gives it whole again before anything runs it.
void SetIfEmpty(ElementTexts& texts, ElementTexts::Field field, const std::wstring& value, uint8_t& cutFields,
                uint8_t which) {
  if ((!texts.Empty(field) && (cutFields & which) == 0) || value.empty()) return;
  texts.SetWide(field, value);
  cutFields &= static_cast<uint8_t>(~which);
}

// Unlike SetIfEmpty, this overwrites a whole text too; only an empty value leaves the field as it
// was.
void SetIfGiven(ElementTexts& texts, ElementTexts::Field field, const std::wstring& value, uint8_t& cutFields,
                uint8_t which) {
  if (value.empty()) return;
  texts.SetWide(field, value);
  cutFields &= static_cast<uint8_t>(~which);
}

// Marks the field when the stored text it was loaded from may be cut.
void Loaded(bool mayBeCut, uint8_t& cutFields, uint8_t which) {
  // Only sets the bit and never clears it; clearing is left to the setters that put a new text in
  // place.
  if (mayBeCut) cutFields |= which;
}

}  // namespace

WatchListElement::WatchListElement(const std::wstring& path) : targetName_(path) {
  texts_.SetWide(ElementTexts::kExeName, GetFileName(path.c_str()));
}

bool WatchListElement::NeedsInfo() const { return !Locked(infoFilled_); }

// The texts and infoTime_ stay as they are, so readers still see the old values until the element
// is filled again.
void WatchListElement::ResetInfo() {
  auto lock = Lock();
  infoFilled_ = false;
}

// An uninstall entry's own commands win over those already held. The SetIfEmpty calls that follow
// then change nothing for these two fields, since they are set and unmarked; they matter when the
// information comes from elsewhere. Install path and display name only fill gaps, whatever the
// source.
void WatchListElement::ApplyScanInfo(const scanInfo& info, bool fromUninstallEntry) {
  auto lock = Lock();
  if (fromUninstallEntry) {
    SetIfGiven(texts_, ElementTexts::kQuietUninstallString, info.quietUninstallString, cutFields_,
               kCutQuietUninstall);
    SetIfGiven(texts_, ElementTexts::kUninstallString, info.uninstallString, cutFields_, kCutUninstall);
  }
  SetIfEmpty(texts_, ElementTexts::kQuietUninstallString, info.quietUninstallString, cutFields_, kCutQuietUninstall);
  SetIfEmpty(texts_, ElementTexts::kUninstallString, info.uninstallString, cutFields_, kCutUninstall);
  SetIfEmpty(texts_, ElementTexts::kInstallPath, info.installLocation, cutFields_, kCutInstallPath);
  SetIfEmpty(texts_, ElementTexts::kDisplayName, info.displayName, cutFields_, kCutDisplayName);
}

// False means just one thing: the information is stale and the path is gone. Fresh information
// returns true without touching the disk, so a file deleted within the last 300 seconds can still
// pass. The existence test comes before IsUnchanged, so a missing file is reported as missing
// rather than as changed.
bool WatchListElement::Revalidate() {
  if (!IsStale()) return true;
  if (!Exists()) return false;
  if (!IsUnchanged()) ResetInfo();
  return true;
}

// If the clock was set back, elapsed is negative and the information counts as fresh.
bool WatchListElement::IsStale() const {
  const int64_t elapsed = plat::CurrentClock().Now() - Locked(infoTime_);
  return elapsed > kStaleAfterSeconds;
}

// GetTargetName hands over a copy, so the element's lock is not held during the disk access.
bool WatchListElement::Exists() const { return plat::PathExists(GetTargetName()); }

bool WatchListElement::IsExcluded() const { return Locked(excluded_); }

void WatchListElement::SetExcluded(bool excluded) {
  auto lock = Lock();
  excluded_ = excluded;
}

std::wstring WatchListElement::GetProgName() const {
  auto lock = Lock();
  // The display name is shown without an uninstaller's "(remove only)".
  std::wstring fallback = texts_.Wide(ElementTexts::kProductNameString);
  if (fallback.empty()) {
    fallback = texts_.Wide(ElementTexts::kDisplayName);
    // Without the marker find gives npos, and min keeps the full length. "Foo (remove only)" has
    // it at index 4 and becomes "Foo ", with the space kept; whatever follows the marker goes too.
    // The match is case-sensitive.
    fallback.resize(std::min(fallback.size(), fallback.find(L"(remove only)")));
  }
  return GetBestName(targetName_, texts_.Wide(ElementTexts::kShortcutName), fallback);
}

void WatchListElement::SetFound(bool found) {
  auto lock = Lock();
  found_ = found;
}

bool WatchListElement::IsFound() const { return Locked(found_); }

// The id can be given once: any later call throws, even with the same id. Zero means not assigned,
// so passing 0 leaves the element open for a real id.
void WatchListElement::SetSequenceNumber(uint32_t id) {
  auto lock = Lock();
  if (sequence_ != 0) throw wle_error("Changing sequence number");
  sequence_ = id;
}

uint32_t WatchListElement::GetSequenceNumber() const { return Locked(sequence_); }

std::wstring WatchListElement::GetExeName() const { return LockedText(ElementTexts::kExeName); }
std::wstring WatchListElement::GetShortcutName() const { return LockedText(ElementTexts::kShortcutName); }

void WatchListElement::SetShortcutName(const std::wstring& name) {
  auto lock = Lock();
  texts_.SetWide(ElementTexts::kShortcutName, name);
}

// Replaces the text unconditionally, even with an empty one. The cut mark goes as well, because
// the text no longer stems from the file; left set, it would let the next scan overwrite this
// name.
void WatchListElement::SetDisplayName(const std::wstring& name) {
  auto lock = Lock();
  texts_.SetWide(ElementTexts::kDisplayName, name);
  cutFields_ &= static_cast<uint8_t>(~kCutDisplayName);
}

std::wstring WatchListElement::GetDisplayName() const { return LockedText(ElementTexts::kDisplayName); }
std::wstring WatchListElement::GetDescription() const { return LockedText(ElementTexts::kDescription); }
std::wstring WatchListElement::GetPackageName() const { return LockedText(ElementTexts::kPackageName); }
std::wstring WatchListElement::GetTargetName() const { return Locked(targetName_); }

// An exact, case-sensitive comparison that makes no copy of the name.
bool WatchListElement::HasTargetName(std::wstring_view name) const {
  auto lock = Lock();
  return targetName_ == name;
}
std::wstring WatchListElement::GetInfoText1() const { return LockedText(ElementTexts::kInfoText1); }
std::wstring WatchListElement::GetInfoText2() const { return LockedText(ElementTexts::kInfoText2); }
std::wstring WatchListElement::GetInfoText3() const { return LockedText(ElementTexts::kInfoText3); }
std::wstring WatchListElement::GetInfoText4() const { return LockedText(ElementTexts::kInfoText4); }

std::wstring WatchListElement::GetFixedFileVersion() const { return LockedText(ElementTexts::kFileVersionFixed); }
std::wstring WatchListElement::GetFixedProductVersion() const {
  return LockedText(ElementTexts::kProductVersionFixed);
}
std::wstring WatchListElement::GetFileVersionString() const {
  return LockedText(ElementTexts::kFileVersionString);
}
std::wstring WatchListElement::GetProductVersionString() const {
  return LockedText(ElementTexts::kProductVersionString);
}
std::wstring WatchListElement::GetProductNameString() const {
  return LockedText(ElementTexts::kProductNameString);
}
std::wstring WatchListElement::GetFileDescriptionString() const {
  return LockedText(ElementTexts::kFileDescriptionString);
}
std::wstring WatchListElement::GetCompanyNameString() const {
  return LockedText(ElementTexts::kCompanyNameString);
}

// Looks at the plain command only; an element with just a quiet uninstall string answers false.
bool WatchListElement::HasUninstallString() const { return !GetUninstallString().empty(); }

void WatchListElement::SetUninstallString(const std::wstring& text) {
  auto lock = Lock();
  texts_.SetWide(ElementTexts::kUninstallString, text);
  cutFields_ &= static_cast<uint8_t>(~kCutUninstall);
}

std::wstring WatchListElement::GetUninstallString() const { return LockedText(ElementTexts::kUninstallString); }

void WatchListElement::SetQuietUninstallString(const std::wstring& text) {
  auto lock = Lock();
  texts_.SetWide(ElementTexts::kQuietUninstallString, text);
  cutFields_ &= static_cast<uint8_t>(~kCutQuietUninstall);
}

std::wstring WatchListElement::GetQuietUninstallString() const {
  return LockedText(ElementTexts::kQuietUninstallString);
}

void WatchListElement::SetInstallPath(const std::wstring& path) {
  auto lock = Lock();
  texts_.SetWide(ElementTexts::kInstallPath, path);
  cutFields_ &= static_cast<uint8_t>(~kCutInstallPath);
}

std::wstring WatchListElement::GetInstallPath() const { return LockedText(ElementTexts::kInstallPath); }

void WatchListElement::SetSkipVersion(const std::string& version) {
  auto lock = Lock();
  texts_.Set(ElementTexts::kSkipVersion, version);
}

// The string is built before the lock is released, so the caller never holds a view into texts_.
std::string WatchListElement::GetSkipVersion() const {
  auto lock = Lock();
  return std::string(texts_.View(ElementTexts::kSkipVersion));
}

// Test and write happen under one lock, so two threads cannot both find the field empty and
// overwrite each other. A text marked as cut is replaced as well.
void WatchListElement::SetUninstallStringIfEmpty(const std::wstring& text) {
  auto lock = Lock();
  SetIfEmpty(texts_, ElementTexts::kUninstallString, text, cutFields_, kCutUninstall);
}

void WatchListElement::SetQuietUninstallStringIfEmpty(const std::wstring& text) {
  auto lock = Lock();
  SetIfEmpty(texts_, ElementTexts::kQuietUninstallString, text, cutFields_, kCutQuietUninstall);
}

void WatchListElement::SetInstallPathIfEmpty(const std::wstring& path) {
  auto lock = Lock();
  SetIfEmpty(texts_, ElementTexts::kInstallPath, path, cutFields_, kCutInstallPath);
}

void WatchListElement::SetDisplayNameIfEmpty(const std::wstring& name) {
  auto lock = Lock();
  SetIfEmpty(texts_, ElementTexts::kDisplayName, name, cutFields_, kCutDisplayName);
}

// The order of these calls is the record layout, shared by reading and writing; moving one makes
// existing files unreadable.
void WatchListElement::SerializeHead(Archive& ar, RecordTexts& texts) {
  texts.Text(ar, ElementTexts::kInfoText1);
  texts.Text(ar, ElementTexts::kInfoText4);
  texts.Text(ar, ElementTexts::kPackageName);
  texts.Text(ar, ElementTexts::kInfoText2);
  texts.Text(ar, ElementTexts::kExeName);
  texts.Text(ar, ElementTexts::kDescription);
  ar.Flag(infoFilled_);
  ar.U32(reserved2_);
  ar.U32(reserved1_);
  texts.Text(ar, ElementTexts::kSpareText);
  // Text must stay on the left of the &&: it moves the field in both directions, and with
  // IsLoading first it would be skipped when storing. The mark is set only when loading, since the
  // text in memory is still whole after a store.
  Loaded(texts.Text(ar, ElementTexts::kDisplayName) && ar.IsLoading(), cutFields_, kCutDisplayName);
  texts.Text(ar, ElementTexts::kInfoText3);
  ar.U32(sequence_);  // assigned directly: a record may repeat the id
  texts.Text(ar, ElementTexts::kShortcutName);
}

void WatchListElement::SerializePaths(Archive& ar, RecordTexts& texts) {
  ar.Text(targetName_);
  Loaded(texts.Text(ar, ElementTexts::kQuietUninstallString) && ar.IsLoading(), cutFields_, kCutQuietUninstall);
  Loaded(texts.Text(ar, ElementTexts::kUninstallString) && ar.IsLoading(), cutFields_, kCutUninstall);
  Loaded(texts.Text(ar, ElementTexts::kInstallPath) && ar.IsLoading(), cutFields_, kCutInstallPath);
}

void WatchListElement::SerializeVersions(Archive& ar, RecordTexts& texts) {
  texts.Text(ar, ElementTexts::kSkipVersion);
  // Walks the enumerators from the fixed file version to the company name, so their order and
  // number are part of the file format: one inserted between them changes every record.
  for (ElementTexts::Field field = ElementTexts::kFileVersionFixed; field <= ElementTexts::kCompanyNameString;
       field = ElementTexts::Field(field + 1))
    texts.Text(ar, field);
}

// Reads targetName_ without locking; Serialize calls it with the lock already held.
void WatchListElement::LogRecord(const Archive& ar, const wchar_t* className) const {
  if (!IsLogging()) return;  // a line is made for each of thousands of records
  ReportLog(std::wstring(className) + (ar.IsStoring() ? L"::Serialize (store): " : L"::Serialize (read): ") +
             targetName_);
}

void WatchListElement::Serialize(Archive& ar) {
  auto lock = Lock();
  if (ar.IsStoring()) LogRecord(ar, L"WatchListElement");
  RecordTexts texts(texts_);
  SerializeHead(ar, texts);
  SerializePaths(ar, texts);
  SerializeVersions(ar, texts);
  // When loading, the log line has to wait until here, because the name is known only after
  // SerializePaths has read it.
  if (ar.IsLoading()) {
    texts.Keep();
    LogRecord(ar, L"WatchListElement");
    // A tilde may mean a short name, as in "C:\PROGRA~1\App\a.exe", which would not match the long
    // form. Names without one skip the conversion.
    if (targetName_.find(L'~') != std::wstring::npos) targetName_ = PathToLongName(targetName_.c_str());
    // Time zero makes IsStale true on any clock past 300, so the first Revalidate after a load
    // checks the file.
    infoTime_ = 0;
  }
}
