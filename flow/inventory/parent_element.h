// The watch-list element of a product folder: it groups the product's file
// elements and chooses among them the signature, the one file that
// identifies the product (its primary executable). Files are offered one by
// one as the scan finds them; stronger evidence replaces weaker, and
// evidence that turns out ambiguous demotes the choice.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "inventory/file_element.h"

// The strength of a signature choice; higher is stronger.
enum SignatureType : int32_t {
  kNoSignature = 0,
  kMultipleExes = 1,
  kOneExe = 3,
  kMultipleMenuItems = 5,
  kMultipleAppPaths = 6,
  kProductNameMatch = 7,
  kBestNameMatch = 8,  // the launchability threshold
  kFirstMenuItem = 10,
  kShortcutNameMatch = 12,
  kFileNameMatch = 20,
  kSingleAppPath = 25,
  kLeaveAlone = 99,  // from a stored record only: ignores every offer
};

class WatchListParentElement : public WatchListElement {
 public:
  using Children = std::vector<std::shared_ptr<WatchListFileElement>>;

  WatchListParentElement() = default;
  // target name = the folder path, dir last = its last component.
  explicit WatchListParentElement(const std::wstring& path);
  // Unlinks the children (they belong to the watch list).
  ~WatchListParentElement() override;

  bool NeedsInfo() const override;
  void ResetInfo() override;
  void FillInfo() override;
  bool Exists() const override;
  bool IsUnchanged() const override;
  bool IsParent() const override { return true; }
  bool IsExcluded() const override;
  std::wstring GetUninstallString() const override;
  std::wstring GetQuietUninstallString() const override;

  // False when the file already has a parent.
  bool AddChild(const std::shared_ptr<WatchListFileElement>& child);
  // Unlinks the file; true when it was a child. Removing the signature child
  // leaves the signature child null; the type and target stay.
  bool RemoveChild(WatchListFileElement* child);
  // Unlinks every child at once (as RemoveChild does each) and hands them
  // over, in child order.
  Children ReleaseChildren();
  void ApplyScanInfoToAll(const scanInfo& info, bool fromUninstallEntry = false);
  // The folder of the start-menu item through which the product was found;
  // only the first call counts.
  void SetMenuFolder(const std::wstring& itemPath);

  void OfferAsSignature(WatchListFileElement* child);
  void SetSignatureType(int32_t type, WatchListFileElement* child);
  bool IsStrongerSignature(int32_t type, const std::wstring& targetName) const;
  void Resignature();
  void LinkSignatureChild();
  bool IsLaunchableSignature() const;
  // The signature target as narrow text; feeds the primary executable.
  std::string GetPrimaryExecutableName() const;
  static std::wstring GetSignatureTypeName(int32_t type);

  std::wstring GetSignatureTarget() const { return Locked(signatureTarget_); }
  WatchListFileElement* GetSignatureChild() const { return Locked(signatureChild_); }
  int32_t GetSignatureType() const { return Locked(signatureType_); }
  size_t GetChildCount() const;
  Children GetChildren() const { return Locked(children_); }
  std::wstring GetMenuFolder() const { return Locked(menuFolder_); }

  // Stores the parent record; loading, reads it as ReadRecord does, with
  // each nested child kept while its file exists.
  void Serialize(Archive& ar) override;
  // Reads the parent record, and returns its nested children as read: not
  // its own yet, and reachable by no other thread.
  Children ReadRecord(Archive& ar);
  // Takes in the nested children ReadRecord returned that `kept` keeps (a
  // flag each, in child order; the file of a child not kept vanished), and
  // finds the signature child again.
  void TakeChildren(const Children& read, const std::vector<bool>& kept);

 private:
  // A non-empty name equal to the menu folder's or the folder's last part.
  bool MatchesFolderName(const std::wstring& name) const;
  void Accept(int32_t type, WatchListFileElement* child, const wchar_t* how);
  void Demote(int32_t type, const wchar_t* how);
  // The fields of the record before the children, both ways.
  void SerializeOwn(Archive& ar);

  Children children_;
  WatchListFileElement* signatureChild_ = nullptr;  // one of children_
  std::wstring signatureTarget_;
  int32_t signatureType_ = kNoSignature;
  std::wstring menuFolder_;
  std::wstring menuLast_;
  std::wstring dirLast_;
  bool menuDemoted_ = false;
  bool fileDemoted_ = false;
  bool appPathsDemoted_ = false;
};
