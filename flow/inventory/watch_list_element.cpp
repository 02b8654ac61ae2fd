#include "inventory/watch_list_element.h"

#include "core/helpers.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

constexpr int64_t kStaleAfterSeconds = 300;

// A text that watchlist.db held cut counts as not set, so that its source
// gives it whole again before anything runs it.
void SetIfEmpty(std::wstring& field, const std::wstring& value, uint8_t& cutFields, uint8_t which) {
  if ((!field.empty() && (cutFields & which) == 0) || value.empty()) return;
  field = value;
  cutFields &= static_cast<uint8_t>(~which);
}

void SetIfGiven(std::wstring& field, const std::wstring& value, uint8_t& cutFields, uint8_t which) {
  if (value.empty()) return;
  field = value;
  cutFields &= static_cast<uint8_t>(~which);
}

// Marks the field when the stored text it was loaded from may be cut.
void Loaded(bool mayBeCut, uint8_t& cutFields, uint8_t which) {
  if (mayBeCut) cutFields |= which;
}

}  // namespace

WatchListElement::WatchListElement(const std::wstring& path)
    : exeName_(GetFileName(path.c_str())), targetName_(path) {}

bool WatchListElement::NeedsInfo() const { return !Locked(infoFilled_); }

void WatchListElement::ResetInfo() {
  auto lock = Lock();
  infoFilled_ = false;
}

void WatchListElement::ApplyScanInfo(const scanInfo& info, bool fromUninstallEntry) {
  auto lock = Lock();
  if (fromUninstallEntry) {
    SetIfGiven(quietUninstallString_, info.quietUninstallString, cutFields_, kCutQuietUninstall);
    SetIfGiven(uninstallString_, info.uninstallString, cutFields_, kCutUninstall);
  }
  SetIfEmpty(quietUninstallString_, info.quietUninstallString, cutFields_, kCutQuietUninstall);
  SetIfEmpty(uninstallString_, info.uninstallString, cutFields_, kCutUninstall);
  SetIfEmpty(installPath_, info.installLocation, cutFields_, kCutInstallPath);
  SetIfEmpty(displayName_, info.displayName, cutFields_, kCutDisplayName);
}

bool WatchListElement::Revalidate() {
  if (!IsStale()) return true;
  if (!Exists()) return false;
  if (!IsUnchanged()) ResetInfo();
  return true;
}

bool WatchListElement::IsStale() const {
  const int64_t elapsed = plat::CurrentClock().Now() - Locked(infoTime_);
  return elapsed > kStaleAfterSeconds;
}

bool WatchListElement::Exists() const { return plat::PathExists(GetTargetName()); }

bool WatchListElement::IsExcluded() const { return Locked(excluded_); }

void WatchListElement::SetExcluded(bool excluded) {
  auto lock = Lock();
  excluded_ = excluded;
}

std::wstring WatchListElement::GetProgName() const {
  auto lock = Lock();
  // The display name is shown without an uninstaller's "(remove only)".
  const std::wstring fallback = !productNameString_.empty()
                                    ? productNameString_
                                    : displayName_.substr(0, displayName_.find(L"(remove only)"));
  return GetBestName(targetName_, shortcutName_, fallback);
}

void WatchListElement::SetFound(bool found) {
  auto lock = Lock();
  found_ = found;
}

bool WatchListElement::IsFound() const { return Locked(found_); }

void WatchListElement::SetSequenceNumber(uint32_t id) {
  auto lock = Lock();
  if (sequence_ != 0) throw wle_error("Changing sequence number");
  sequence_ = id;
}

uint32_t WatchListElement::GetSequenceNumber() const { return Locked(sequence_); }

std::wstring WatchListElement::GetExeName() const { return Locked(exeName_); }
std::wstring WatchListElement::GetShortcutName() const { return Locked(shortcutName_); }

void WatchListElement::SetShortcutName(const std::wstring& name) {
  auto lock = Lock();
  shortcutName_ = name;
}

void WatchListElement::SetDisplayName(const std::wstring& name) {
  auto lock = Lock();
  displayName_ = name;
  cutFields_ &= static_cast<uint8_t>(~kCutDisplayName);
}

std::wstring WatchListElement::GetDisplayName() const { return Locked(displayName_); }
std::wstring WatchListElement::GetDescription() const { return Locked(description_); }
std::wstring WatchListElement::GetPackageName() const { return Locked(packageName_); }
std::wstring WatchListElement::GetTargetName() const { return Locked(targetName_); }
std::wstring WatchListElement::GetInfoText1() const { return Locked(infoText1_); }
std::wstring WatchListElement::GetInfoText2() const { return Locked(infoText2_); }
std::wstring WatchListElement::GetInfoText3() const { return Locked(infoText3_); }
std::wstring WatchListElement::GetInfoText4() const { return Locked(infoText4_); }

std::wstring WatchListElement::GetFixedFileVersion() const { return Locked(fileVersionFixed_); }
std::wstring WatchListElement::GetFixedProductVersion() const { return Locked(productVersionFixed_); }
std::wstring WatchListElement::GetFileVersionString() const { return Locked(fileVersionString_); }
std::wstring WatchListElement::GetProductVersionString() const { return Locked(productVersionString_); }
std::wstring WatchListElement::GetProductNameString() const { return Locked(productNameString_); }
std::wstring WatchListElement::GetFileDescriptionString() const { return Locked(fileDescriptionString_); }
std::wstring WatchListElement::GetCompanyNameString() const { return Locked(companyNameString_); }

bool WatchListElement::HasUninstallString() const { return !GetUninstallString().empty(); }

void WatchListElement::SetUninstallString(const std::wstring& text) {
  auto lock = Lock();
  uninstallString_ = text;
  cutFields_ &= static_cast<uint8_t>(~kCutUninstall);
}

std::wstring WatchListElement::GetUninstallString() const { return Locked(uninstallString_); }

void WatchListElement::SetQuietUninstallString(const std::wstring& text) {
  auto lock = Lock();
  quietUninstallString_ = text;
  cutFields_ &= static_cast<uint8_t>(~kCutQuietUninstall);
}

std::wstring WatchListElement::GetQuietUninstallString() const { return Locked(quietUninstallString_); }

void WatchListElement::SetInstallPath(const std::wstring& path) {
  auto lock = Lock();
  installPath_ = path;
  cutFields_ &= static_cast<uint8_t>(~kCutInstallPath);
}

std::wstring WatchListElement::GetInstallPath() const { return Locked(installPath_); }

void WatchListElement::SetSkipVersion(const std::string& version) {
  auto lock = Lock();
  skipVersion_ = version;
}

std::string WatchListElement::GetSkipVersion() const { return Locked(skipVersion_); }

void WatchListElement::SetUninstallStringIfEmpty(const std::wstring& text) {
  auto lock = Lock();
  SetIfEmpty(uninstallString_, text, cutFields_, kCutUninstall);
}

void WatchListElement::SetQuietUninstallStringIfEmpty(const std::wstring& text) {
  auto lock = Lock();
  SetIfEmpty(quietUninstallString_, text, cutFields_, kCutQuietUninstall);
}

void WatchListElement::SetInstallPathIfEmpty(const std::wstring& path) {
  auto lock = Lock();
  SetIfEmpty(installPath_, path, cutFields_, kCutInstallPath);
}

void WatchListElement::SetDisplayNameIfEmpty(const std::wstring& name) {
  auto lock = Lock();
  SetIfEmpty(displayName_, name, cutFields_, kCutDisplayName);
}

void WatchListElement::SerializeHead(Archive& ar) {
  ar.Text(infoText1_);
  ar.Text(infoText4_);
  ar.Text(packageName_);
  ar.Text(infoText2_);
  ar.Text(exeName_);
  ar.Text(description_);
  ar.Flag(infoFilled_);
  ar.U32(reserved2_);
  ar.U32(reserved1_);
  ar.Text(spareText_);
  Loaded(ar.Text(displayName_) && ar.IsLoading(), cutFields_, kCutDisplayName);
  ar.Text(infoText3_);
  ar.U32(sequence_);  // assigned directly: a record may repeat the id
  ar.Text(shortcutName_);
}

void WatchListElement::SerializePaths(Archive& ar) {
  ar.Text(targetName_);
  Loaded(ar.Text(quietUninstallString_) && ar.IsLoading(), cutFields_, kCutQuietUninstall);
  Loaded(ar.Text(uninstallString_) && ar.IsLoading(), cutFields_, kCutUninstall);
  Loaded(ar.Text(installPath_) && ar.IsLoading(), cutFields_, kCutInstallPath);
}

void WatchListElement::SerializeVersions(Archive& ar) {
  ar.Text(skipVersion_);
  ar.Text(fileVersionFixed_);
  ar.Text(productVersionFixed_);
  ar.Text(fileVersionString_);
  ar.Text(productVersionString_);
  ar.Text(productNameString_);
  ar.Text(fileDescriptionString_);
  ar.Text(companyNameString_);
}

void WatchListElement::LogRecord(const Archive& ar, const wchar_t* className) const {
  if (!IsLogging()) return;  // a line is made for each of thousands of records
  ReportLog(std::wstring(className) + (ar.IsStoring() ? L"::Serialize (store): " : L"::Serialize (read): ") +
             targetName_);
}

void WatchListElement::Serialize(Archive& ar) {
  auto lock = Lock();
  if (ar.IsStoring()) LogRecord(ar, L"WatchListElement");
  SerializeHead(ar);
  SerializePaths(ar);
  SerializeVersions(ar);
  if (ar.IsLoading()) {
    LogRecord(ar, L"WatchListElement");
    if (targetName_.find(L'~') != std::wstring::npos) targetName_ = PathToLongName(targetName_.c_str());
    infoTime_ = 0;
  }
}
