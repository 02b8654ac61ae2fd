/*
 * Fills a watch-list file's version texts and digests, tells whether the file still has the
 * recorded content, and moves the element's record through an archive. The check tries the
 * cheapest proof first: a confirmation in the thread's current pass, then an equal file identity,
 * then an MD5 of the whole file. An identity vouches only for the digest it was taken with, so the
 * two are stored together and the identity is dropped on a reset or a load. Files are read outside
 * the element's lock, and results are stored under it.
 */
#include "inventory/file_element.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/log.h"
#include "inventory/digest.h"
#include "inventory/folder_runs.h"
#include "inventory/version_resource.h"
#include "platform/clock.h"
#include "platform/file_identities.h"
#include "platform/text.h"

namespace {

// One pointer per thread, so a pass serves only the checks made on its own thread and the pointer
// needs no lock.
thread_local UnchangedPass* currentPass = nullptr;

// The digests of a file and its identity, taken before they were read; no
// identity without digests.
struct DigestRead {
  std::optional<FileDigests> digests;
  std::optional<plat::FileIdentity> identity;
};

DigestRead ReadDigests(const plat::FileReader& file, bool withSha256) {
  // Taken before the reading: if the file changes meanwhile, the older identity fails the next
  // comparison and the file is read again. Taken afterwards, it could tie the new state to digests
  // of the old content.
  DigestRead read{std::nullopt, file.SettledIdentity()};
  read.digests = DigestFile(file, withSha256);
  if (!read.digests) read.identity.reset();
  return read;
}

}  // namespace

// Reads the file and converts the texts without the lock, then stores everything in one hold. When
// the file cannot be opened, the digests become empty, the identity is dropped and the element
// still counts as filled.
void WatchListFileElement::FillInfo() {
  VersionResourceInfo version;
  DigestRead read;
  if (auto file = plat::FileReader::Open(GetTargetName())) {
    read = ReadDigests(*file, true);  // the identity before any of the reading
    version.ReadFrom(*file);
  }

  // Every text of the fill is overwritten, also with an empty text.
  const std::pair<ElementTexts::Field, const std::wstring&> kFilled[] = {
      {ElementTexts::kFileVersionFixed, version.GetFixedFileVersion()},
      {ElementTexts::kProductVersionFixed, version.GetFixedProductVersion()},
      {ElementTexts::kFileVersionString, version.GetFileVersion()},
      {ElementTexts::kProductVersionString, version.GetProductVersion()},
      {ElementTexts::kProductNameString, version.GetProductName()},
      {ElementTexts::kFileDescriptionString, version.GetFileDescription()},
      {ElementTexts::kCompanyNameString, version.GetCompanyName()},
      {ElementTexts::kPackageName, version.GetCompanyName()},
      {ElementTexts::kDescription, version.GetFileDescription()},
      {ElementTexts::kInstallVers2, version.GetFixedFileVersion()},
      {ElementTexts::kInstallVers3, version.GetFileVersion()},
      {ElementTexts::kInstallVers, version.GetProductVersion()},
  };
  // The views in filled point into these strings, so the array must live until Assign has copied
  // them.
  std::array<std::string, std::size(kFilled)> utf8;
  ElementTexts::Given filled;
  for (size_t i = 0; i < utf8.size(); ++i) {
    utf8[i] = plat::toUtf8(kFilled[i].second);
    filled.Set(kFilled[i].first, utf8[i]);
  }

  // Texts, digests and identity change in one hold, so another thread cannot pair a digest from
  // one reading with the identity from another.
  auto lock = Lock();
  reserved2_ = 0;
  texts_.Assign(filled);
  md5_.Assign(read.digests ? std::string_view(read.digests->md5) : std::string_view());
  sha256_.Assign(read.digests ? std::string_view(read.digests->sha256) : std::string_view());
  identity_ = read.identity;
  infoFilled_ = true;
  infoTime_ = plat::CurrentClock().Now();
}

void WatchListFileElement::ResetInfo() {
  auto lock = Lock();
  WatchListElement::ResetInfo();
  identity_.reset();
}

// A pass opened inside another on the same thread does not replace it; checks go on using the
// outer one. opened_ marks the pass that set the pointer, so that only its destructor clears it.
UnchangedPass::UnchangedPass() {
  if (currentPass) return;
  currentPass = this;
  opened_ = true;
}

UnchangedPass::~UnchangedPass() {
  if (opened_) currentPass = nullptr;
}

UnchangedPass* UnchangedPass::Current() { return currentPass; }

bool WatchListFileElement::IsUnchanged() const { return CheckUnchanged(nullptr); }

// A null taken means the identity is still to be looked up here. A pointer to an empty optional
// means the lookup was done and found none; that equals no known identity, so the file is read.
bool WatchListFileElement::CheckUnchanged(const std::optional<plat::FileIdentity>* taken) const {
  UnchangedPass* const pass = UnchangedPass::Current();
  if (pass && pass->Confirmed(this)) return true;
  const std::wstring target = GetTargetName();
  std::string stored;
  std::optional<plat::FileIdentity> known;
  {
    // Copies are made so that the lock is not held during the disk work below.
    auto lock = Lock();
    stored = md5_.View();
    known = identity_;
  }
  if (stored.empty()) return false;
  // The test of known comes first because two empty optionals compare equal: without it, a file
  // with no identity on either side would pass as unchanged.
  if (known && (taken ? *taken : plat::GetFileIdentity(target)) == known) {
    if (pass) pass->Confirm(this);
    return true;
  }

  auto file = plat::FileReader::Open(target);
  const DigestRead read = file ? ReadDigests(*file, false) : DigestRead{};
  const bool unchanged = read.digests && read.digests->md5 == stored;
  auto lock = Lock();
  // The lock was free during the read, so a fill may have stored another digest, to which this
  // identity would not belong. On a match the fresh identity can spare the next check the reading;
  // on a mismatch the old one is dropped.
  if (md5_.View() == stored) identity_ = unchanged ? read.identity : std::nullopt;  // unless filled meanwhile
  if (unchanged && pass) pass->Confirm(this);
  return unchanged;
}

// Mirrors the conditions under which CheckUnchanged compares identities, so that AllUnchanged
// looks up only those it will use. A change to one must be made in the other.
bool WatchListFileElement::ComparesIdentity() const {
  const UnchangedPass* const pass = UnchangedPass::Current();
  if (pass && pass->Confirmed(this)) return false;
  auto lock = Lock();
  return !md5_.Empty() && identity_.has_value();
}

// Looks identities up a folder at a time, then checks the files in order and stops at the first
// changed one. An empty list gives true.
bool WatchListFileElement::AllUnchanged(const std::vector<std::shared_ptr<WatchListFileElement>>& files) {
  // The files whose identities are compared, and where each one's is.
  constexpr size_t kNone = SIZE_MAX;
  // Maps a file to its place in targets. If the second of three files has no identity to compare,
  // this holds 0, kNone, 1 and targets has two entries.
  std::vector<size_t> at(files.size(), kNone);
  std::vector<std::wstring> targets;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!files[i]->ComparesIdentity()) continue;
    at[i] = targets.size();
    targets.push_back(files[i]->GetTargetName());
  }
  // Made only once targets is complete: growing that vector moves its strings and could leave
  // views dangling.
  const std::vector<std::wstring_view> paths(targets.begin(), targets.end());
  std::vector<std::optional<plat::FileIdentity>> now(paths.size());
  std::vector<std::wstring_view> names;
  ForEachFolderRun(paths, [&](std::wstring_view folder, size_t first, size_t end) {
    // Only the first path is looked up here, so a run without a folder must hold a single path.
    if (folder.empty()) {
      now[first] = plat::GetFileIdentity(paths[first]);
      return;
    }
    names.clear();
    // The extra 1 skips the separator: with the folder "C:\a", the path "C:\a\b.exe" gives
    // "b.exe".
    for (size_t i = first; i < end; ++i) names.push_back(paths[i].substr(folder.size() + 1));
    std::vector<std::optional<plat::FileIdentity>> found = plat::FileIdentitiesIn(folder, names);
    // Relies on one result for each name, in the order of names; a different count would put
    // identities against the wrong files.
    std::move(found.begin(), found.end(), now.begin() + static_cast<ptrdiff_t>(first));
  });
  for (size_t i = 0; i < files.size(); ++i) {
    if (!files[i]->CheckUnchanged(at[i] == kNone ? nullptr : &now[at[i]])) return false;
  }
  return true;
}

// A file confirmed in the current pass counts as present without another look at the disk.
bool WatchListFileElement::Exists() const {
  const UnchangedPass* const pass = UnchangedPass::Current();
  return (pass && pass->Confirmed(this)) || WatchListElement::Exists();
}

std::optional<KnownIdentity> WatchListFileElement::GetKnownIdentity() const {
  auto lock = Lock();
  if (md5_.Empty() || !identity_) return std::nullopt;
  return KnownIdentity{std::string(md5_.View()), *identity_};
}

// Takes no lock, so it must run before other threads can reach the element. The identity is
// accepted only for the same MD5, and one already held is kept.
void WatchListFileElement::AdoptKnownIdentityWhileUnshared(std::string_view md5,
                                                           const plat::FileIdentity& identity) {
  if (!md5_.Empty() && !identity_ && md5 == md5_.View()) identity_ = identity;
}

void WatchListFileElement::FillIfNeeded() const {
  // The getters are logically const: filling only brings in what the file
  // says, as on first use.
  if (NeedsInfo()) const_cast<WatchListFileElement*>(this)->FillInfo();
}

std::wstring WatchListFileElement::GetDescription() const { return FilledText(ElementTexts::kDescription); }
std::wstring WatchListFileElement::GetPackageName() const { return FilledText(ElementTexts::kPackageName); }
std::wstring WatchListFileElement::GetInfoText1() const { return FilledText(ElementTexts::kInfoText1); }
std::wstring WatchListFileElement::GetInfoText2() const { return FilledText(ElementTexts::kInfoText2); }
std::wstring WatchListFileElement::GetInfoText3() const { return FilledText(ElementTexts::kInfoText3); }
std::wstring WatchListFileElement::GetInfoText4() const { return FilledText(ElementTexts::kInfoText4); }

std::wstring WatchListFileElement::GetInstallVers() const {
  FillIfNeeded();
  auto lock = Lock();
  return texts_.Wide(texts_.Empty(ElementTexts::kInstallVers) ? ElementTexts::kInstallVers2
                                                               : ElementTexts::kInstallVers);
}

std::wstring WatchListFileElement::GetInstallVers2() const { return FilledText(ElementTexts::kInstallVers2); }
std::wstring WatchListFileElement::GetInstallVers3() const { return FilledText(ElementTexts::kInstallVers3); }

std::string WatchListFileElement::GetMd5Id() const { return FilledDigest(md5_); }
std::string WatchListFileElement::GetSha256Id() const { return FilledDigest(sha256_); }

void WatchListFileElement::SetParent(WatchListParentElement* parent) {
  auto lock = Lock();
  parent_ = parent;
}

void WatchListFileElement::SetInAppPaths(bool inAppPaths) {
  auto lock = Lock();
  inAppPaths_ = inAppPaths;
}

template <uint32_t FieldSize>
void WatchListFileElement::DigestText<FieldSize>::Assign(std::string_view text) {
  // Zeroing first removes the tail of a longer earlier text, and copying at most FieldSize - 1
  // bytes keeps the last one zero. With a field of 4, "abcdef" is kept as "abc".
  std::memset(bytes, 0, FieldSize);
  std::memcpy(bytes, text.data(), std::min<size_t>(text.size(), FieldSize - 1));
}

// A digest is stored as its length (always the field size) and the field:
// the hexadecimal text padded with zero bytes. Any other length is refused,
// and the text read back always ends inside the field.
template <uint32_t FieldSize>
void WatchListFileElement::SerializeDigest(Archive& ar, DigestText<FieldSize>& text) {
  // Storing writes this value; loading replaces it with the record's, which the next test checks.
  uint32_t length = FieldSize;
  ar.U32(length);
  if (length != FieldSize) {
    throw archive_error(archive_error::badFormat, "digest field of " + std::to_string(length) +
                                                      " bytes where " + std::to_string(FieldSize) +
                                                      " are stored");
  }
  if (ar.IsLoading()) return ar.Bytes(text.bytes, FieldSize);
  DigestText<FieldSize> stored;  // the text and zero bytes, whatever was loaded behind it
  stored.Assign(text.View());
  ar.Bytes(stored.bytes, FieldSize);
}

// Moves the archive past one record and returns its target name. Texts are left alone, but the
// flag and digests are overwritten, so the element should be a scratch one. The reference is to
// this element's own member and changes with the next record.
const std::wstring& WatchListFileElement::SkipRecord(Archive& ar) {
  struct EmptyTextsClear {
    Archive& ar;
    // Runs on an exception too, so a bad record does not leave the archive in this mode.
    ~EmptyTextsClear() { ar.SetEmptyTextClears(false); }
  } clearing{ar};
  ar.SetEmptyTextClears(true);
  RecordTexts passed(texts_, false);
  SerializeRecord(ar, passed);
  return targetName_;
}

// Storing, loading and skipping share this one sequence, which is the record's layout. Moving or
// adding a field here makes records already stored unreadable.
void WatchListFileElement::SerializeRecord(Archive& ar, RecordTexts& texts) {
  SerializeHead(ar, texts);
  ar.Flag(inAppPaths_);
  SerializeDigest(ar, md5_);
  SerializeDigest(ar, sha256_);
  SerializePaths(ar, texts);
  texts.Text(ar, ElementTexts::kInstallVers);
  texts.Text(ar, ElementTexts::kInstallVers2);
  texts.Text(ar, ElementTexts::kInstallVers3);
  SerializeVersions(ar, texts);
}

void WatchListFileElement::Serialize(Archive& ar) {
  auto lock = Lock();
  if (ar.IsLoading()) return Load(ar, IsLogging());
  LogRecord(ar, L"WatchListFileElement");
  RecordTexts texts(texts_);
  SerializeRecord(ar, texts);
}

// Takes no lock of its own; Serialize calls it with the lock held.
void WatchListFileElement::Load(Archive& ar, bool logging) {
  RecordTexts texts(texts_);
  SerializeRecord(ar, texts);
  texts.Keep();
  if (logging) LogRecord(ar, L"WatchListFileElement");
  infoTime_ = 0;
  // The digest now comes from the record, not from reading the file, so an earlier identity proves
  // nothing about it. A new one comes from AdoptKnownIdentityWhileUnshared, a fill or a check that
  // reads the file.
  identity_.reset();
}
