#include "inventory/file_element.h"

#include <algorithm>
#include <cstring>

#include "inventory/digest.h"
#include "inventory/version_resource.h"
#include "platform/clock.h"

namespace {

// The digests of a file and its identity, taken before they were read; no
// identity without digests.
struct DigestRead {
  std::optional<FileDigests> digests;
  std::optional<plat::FileIdentity> identity;
};

DigestRead ReadDigests(const plat::FileReader& file, bool withSha256) {
  DigestRead read{std::nullopt, file.SettledIdentity()};
  read.digests = DigestFile(file, withSha256);
  if (!read.digests) read.identity.reset();
  return read;
}

}  // namespace

void WatchListFileElement::FillInfo() {
  VersionResourceInfo version;
  DigestRead read;
  if (auto file = plat::FileReader::Open(GetTargetName())) {
    read = ReadDigests(*file, true);  // the identity before any of the reading
    version.ReadFrom(*file);
  }

  auto lock = Lock();
  reserved2_ = 0;
  fileVersionFixed_ = version.GetFixedFileVersion();
  productVersionFixed_ = version.GetFixedProductVersion();
  fileVersionString_ = version.GetFileVersion();
  productVersionString_ = version.GetProductVersion();
  productNameString_ = version.GetProductName();
  fileDescriptionString_ = version.GetFileDescription();
  companyNameString_ = version.GetCompanyName();
  packageName_ = version.GetCompanyName();
  description_ = version.GetFileDescription();
  installVers2_ = version.GetFixedFileVersion();
  installVers3_ = version.GetFileVersion();
  installVers_ = version.GetProductVersion();
  md5_ = read.digests ? read.digests->md5 : std::string();
  sha256_ = read.digests ? read.digests->sha256 : std::string();
  identity_ = read.identity;
  infoFilled_ = true;
  infoTime_ = plat::CurrentClock().Now();
}

void WatchListFileElement::ResetInfo() {
  auto lock = Lock();
  WatchListElement::ResetInfo();
  identity_.reset();
}

bool WatchListFileElement::IsUnchanged() const {
  const std::wstring target = GetTargetName();
  std::string stored;
  std::optional<plat::FileIdentity> known;
  {
    auto lock = Lock();
    stored = md5_;
    known = identity_;
  }
  if (stored.empty()) return false;
  if (known && plat::GetFileIdentity(target) == known) return true;

  auto file = plat::FileReader::Open(target);
  const DigestRead read = file ? ReadDigests(*file, false) : DigestRead{};
  const bool unchanged = read.digests && read.digests->md5 == stored;
  auto lock = Lock();
  if (md5_ == stored) identity_ = unchanged ? read.identity : std::nullopt;  // unless filled meanwhile
  return unchanged;
}

std::optional<KnownIdentity> WatchListFileElement::GetKnownIdentity() const {
  auto lock = Lock();
  if (md5_.empty() || !identity_) return std::nullopt;
  return KnownIdentity{md5_, *identity_};
}

void WatchListFileElement::AdoptKnownIdentity(std::string_view md5, const plat::FileIdentity& identity) {
  auto lock = Lock();
  if (!md5_.empty() && !identity_ && md5 == md5_) identity_ = identity;
}

void WatchListFileElement::FillIfNeeded() const {
  // The getters are logically const: filling only brings in what the file
  // says, as on first use.
  if (NeedsInfo()) const_cast<WatchListFileElement*>(this)->FillInfo();
}

std::wstring WatchListFileElement::GetDescription() const { return FilledField(description_); }
std::wstring WatchListFileElement::GetPackageName() const { return FilledField(packageName_); }
std::wstring WatchListFileElement::GetInfoText1() const { return FilledField(infoText1_); }
std::wstring WatchListFileElement::GetInfoText2() const { return FilledField(infoText2_); }
std::wstring WatchListFileElement::GetInfoText3() const { return FilledField(infoText3_); }
std::wstring WatchListFileElement::GetInfoText4() const { return FilledField(infoText4_); }

std::wstring WatchListFileElement::GetInstallVers() const {
  FillIfNeeded();
  auto lock = Lock();
  return installVers_.empty() ? installVers2_ : installVers_;
}

std::wstring WatchListFileElement::GetInstallVers2() const { return FilledField(installVers2_); }
std::wstring WatchListFileElement::GetInstallVers3() const { return FilledField(installVers3_); }
std::string WatchListFileElement::GetMd5Id() const { return FilledField(md5_); }
std::string WatchListFileElement::GetSha256Id() const { return FilledField(sha256_); }

void WatchListFileElement::SetParent(WatchListParentElement* parent) {
  auto lock = Lock();
  parent_ = parent;
}

void WatchListFileElement::SetInAppPaths(bool inAppPaths) {
  auto lock = Lock();
  inAppPaths_ = inAppPaths;
}

// A digest is stored as its length (always the field size) and the field:
// the hexadecimal text padded with zero bytes. Any other length is refused,
// and the text read back always ends inside the field.
void WatchListFileElement::SerializeDigest(Archive& ar, std::string& text, uint32_t fieldSize) {
  uint32_t length = fieldSize;
  ar.U32(length);
  if (length != fieldSize) {
    throw archive_error(archive_error::badFormat, "digest field of " + std::to_string(length) +
                                                      " bytes where " + std::to_string(fieldSize) +
                                                      " are stored");
  }
  char field[std::max(kMd5Field, kSha256Field)] = {};
  if (ar.IsStoring()) std::memcpy(field, text.data(), std::min<size_t>(text.size(), fieldSize - 1));
  ar.Bytes(field, fieldSize);
  if (ar.IsLoading()) text.assign(field, strnlen(field, fieldSize - 1));
}

const std::wstring& WatchListFileElement::SkipRecord(Archive& ar) {
  struct Skipping {
    Archive& ar;
    ~Skipping() {
      ar.SkipTextsExcept(nullptr);
      ar.SetEmptyTextClears(false);
    }
  } skipping{ar};
  ar.SetEmptyTextClears(true);
  ar.SkipTextsExcept(&targetName_);
  Serialize(ar);
  return targetName_;
}

void WatchListFileElement::Serialize(Archive& ar) {
  auto lock = Lock();
  if (ar.IsStoring()) LogRecord(ar, L"WatchListFileElement");
  SerializeHead(ar);
  ar.Flag(inAppPaths_);
  SerializeDigest(ar, md5_, kMd5Field);
  SerializeDigest(ar, sha256_, kSha256Field);
  SerializePaths(ar);
  ar.Text(installVers_);
  ar.Text(installVers2_);
  ar.Text(installVers3_);
  SerializeVersions(ar);
  if (ar.IsLoading()) {
    LogRecord(ar, L"WatchListFileElement");
    infoTime_ = 0;
    identity_.reset();
  }
}
