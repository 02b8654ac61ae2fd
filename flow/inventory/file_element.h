// The watch-list element of one program file: its version texts, its MD5 and
// SHA-256 digests, the product folder it belongs to and whether the App
// Paths key names it.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "inventory/identity_store.h"
#include "inventory/watch_list_element.h"
#include "platform/files.h"

class WatchListParentElement;
class WatchListFileElement;

// One check of many files on the thread that makes it (the verify step of a
// scan): while it lives, a file this thread found unchanged is taken as
// unchanged again without a second look at the disk. A product's check
// looks at each of its files, and each file's own check comes a moment
// later in the same pass. A check that finds a change is never remembered.
// The caller keeps every file it checks alive until the pass ends. One
// opened inside another joins it.
class UnchangedPass {
 public:
  UnchangedPass();
  ~UnchangedPass();
  UnchangedPass(const UnchangedPass&) = delete;
  UnchangedPass& operator=(const UnchangedPass&) = delete;

  // The open pass of this thread; nullptr when there is none.
  static UnchangedPass* Current();
  bool Confirmed(const WatchListFileElement* file) const { return confirmed_.count(file) != 0; }
  void Confirm(const WatchListFileElement* file) { confirmed_.insert(file); }

 private:
  bool opened_ = false;
  std::unordered_set<const WatchListFileElement*> confirmed_;
};

class WatchListFileElement : public WatchListElement {
 public:
  // Digest text lengths in the record, with the terminating zero.
  static constexpr uint32_t kMd5Field = 33;
  static constexpr uint32_t kSha256Field = 65;

  WatchListFileElement() = default;
  explicit WatchListFileElement(const std::wstring& path) : WatchListElement(path) {}

  // Reads the version resource and both digests of the file, opened once. A
  // file that cannot be read gets empty digest texts, never the digests of
  // what little was read.
  void FillInfo() override;
  void ResetInfo() override;
  // The file's MD5 digest equals the stored one; an element without a
  // stored digest (never filled, or unreadable) counts as changed. The file
  // is read only when its identity differs from the one it had when the
  // stored digest was read (or that one is not known: a loaded element, a
  // file that had just changed); the digest cannot have changed otherwise.
  // Within an UnchangedPass, a file found unchanged once is not looked at
  // again.
  bool IsUnchanged() const override;
  // Whether every one of `files` is unchanged, as IsUnchanged says of each
  // in turn up to the first that is not; the identities of the files of one
  // folder are taken together, through one open of the folder
  // (plat::FileIdentitiesIn).
  static bool AllUnchanged(const std::vector<std::shared_ptr<WatchListFileElement>>& files);
  // Within an UnchangedPass, a file found unchanged in it exists: its
  // identity was just taken, links followed, as an existence test follows
  // them.
  bool Exists() const override;
  bool IsParent() const override { return false; }
  // The stored digest and the identity the file had when it was read, when
  // both are known (identity_store.h keeps them between runs).
  std::optional<KnownIdentity> GetKnownIdentity() const;
  // Takes the identity when `md5` is the stored digest and no identity is
  // known yet. Not locked: only for an element no other thread can reach
  // yet (one being loaded).
  void AdoptKnownIdentityWhileUnshared(std::string_view md5, const plat::FileIdentity& identity);

  // These fill the information first when it is not filled.
  std::wstring GetDescription() const override;
  std::wstring GetPackageName() const override;
  std::wstring GetInfoText1() const override;
  std::wstring GetInfoText2() const override;
  std::wstring GetInfoText3() const override;
  std::wstring GetInfoText4() const override;
  // ProductVersion string, or the fixed file version when there is none.
  std::wstring GetInstallVers() const;
  std::wstring GetInstallVers2() const;
  std::wstring GetInstallVers3() const;
  // Lower-case hexadecimal digests; empty when the file could not be read.
  std::string GetMd5Id() const;
  std::string GetSha256Id() const;

  bool IsIndependent() const { return GetParent() == nullptr; }
  WatchListParentElement* GetParent() const { return Locked(parent_); }
  void SetParent(WatchListParentElement* parent);
  bool IsInAppPaths() const { return Locked(inAppPaths_); }
  void SetInAppPaths(bool inAppPaths);

  void Serialize(Archive& ar) override;
  // Serialize of a loading archive, for a caller that reads many records
  // into new elements and asked once whether the log is on (`logging`).
  // Not locked: only for an element no other thread can reach yet.
  void Load(Archive& ar, bool logging);
  // Reads past a file record, each field checked as Serialize checks it,
  // taking in none of its texts but the target name, which it returns. For
  // an element the loader keeps as scratch, its own alone (not locked): its
  // numbers, flags and digests are left as the records it skipped made them.
  const std::wstring& SkipRecord(Archive& ar);

 private:
  // IsUnchanged, with the file's identity `taken` a moment ago when given
  // (else taken here, when it is compared).
  bool CheckUnchanged(const std::optional<plat::FileIdentity>* taken) const;
  // Whether the check compares the file's identity: it is not confirmed in
  // this thread's pass, and a digest and the identity it was read at are
  // known.
  bool ComparesIdentity() const;
  // Runs the fill when the info is not filled; the filling getters' first step.
  void FillIfNeeded() const;
  std::wstring FilledText(ElementTexts::Field field) const {
    FillIfNeeded();
    return LockedText(field);
  }
  // A digest text held in place, as its record field: lower-case
  // hexadecimal up to the first zero byte (at the latest the field's last
  // byte); empty when there is none.
  template <uint32_t FieldSize>
  struct DigestText {
    char bytes[FieldSize] = {};
    std::string_view View() const { return {bytes, strnlen(bytes, FieldSize - 1)}; }
    bool Empty() const { return bytes[0] == 0; }
    void Assign(std::string_view text);
  };
  template <uint32_t FieldSize>
  std::string FilledDigest(const DigestText<FieldSize>& text) const {
    FillIfNeeded();
    auto lock = Lock();
    return std::string(text.View());
  }
  template <uint32_t FieldSize>
  static void SerializeDigest(Archive& ar, DigestText<FieldSize>& text);
  // The file record, both ways; texts go through `texts`.
  void SerializeRecord(Archive& ar, RecordTexts& texts);

  // The install versions are in texts_: InstallVers (ProductVersion
  // string), InstallVers2 (fixed file version), InstallVers3 (FileVersion
  // string).
  DigestText<kMd5Field> md5_;
  DigestText<kSha256Field> sha256_;
  // The file's identity just before md5_ was read from it; never stored.
  mutable std::optional<plat::FileIdentity> identity_;
  WatchListParentElement* parent_ = nullptr;  // not owned
  bool inAppPaths_ = false;
};
