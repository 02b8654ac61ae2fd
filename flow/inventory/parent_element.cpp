/*
 * Holds the files of one product together and picks the one that stands for it, its signature.
 * Files come in through AddChild, or from a record through ReadRecord and then TakeChildren; the
 * parent shares ownership of them, while each child has a plain pointer back that must be cleared
 * when they part. OfferAsSignature tests one child at a time and may raise the signature type
 * through Accept or set it outright through Demote, after which Resignature may offer all children
 * again. Methods that hold the lock call others that take it, so it must be one a thread can take
 * twice.
 */
#include "inventory/parent_element.h"

#include <algorithm>

#include "base/helpers.h"
#include "base/log.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// The exe name up to its last '.'; a name without a dot is taken whole.
std::wstring BaseName(const std::wstring& exeName) {
  const size_t dot = exeName.rfind(L'.');
  return dot == std::wstring::npos ? exeName : exeName.substr(0, dot);
}

// The last component of a path: empty for an empty path or "/"; otherwise
// one trailing '\' is dropped and the text after the last '\' remains.
std::wstring LastPathComponent(std::wstring_view path) {
  if (path.empty() || path == L"/") return {};
  if (path.back() == L'\\') path.remove_suffix(1);
  const size_t cut = path.rfind(L'\\');
  return std::wstring(cut == std::wstring_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

WatchListParentElement::WatchListParentElement(const std::wstring& path)
    : WatchListElement(path), dirLast_(LastPathComponent(path)) {}

WatchListParentElement::~WatchListParentElement() {
  // Others may share a child and keep it alive longer than the parent, and its GetParent would
  // then return a dangling pointer.
  for (const auto& child : children_) child->SetParent(nullptr);
}

bool WatchListParentElement::NeedsInfo() const {
  auto lock = Lock();
  // One child without its information is enough; a product without children needs none.
  return std::any_of(children_.begin(), children_.end(), [](const auto& c) { return c->NeedsInfo(); });
}

void WatchListParentElement::ResetInfo() {
  auto lock = Lock();
  for (const auto& child : children_) child->ResetInfo();
}

// The lock is not taken here: a fill reads a whole file, and other threads would wait for the
// parent all that time.
void WatchListParentElement::FillInfo() {
  for (const auto& child : GetChildren()) {
    if (child->NeedsInfo()) child->FillInfo();
  }
}

// One file answers for the product: the signature child, else the first child. The folder itself
// is looked at when there are no children, so a product whose signature file is gone counts as
// gone even if other files remain.
bool WatchListParentElement::Exists() const {
  auto lock = Lock();
  if (signatureChild_) return signatureChild_->Exists();
  if (!children_.empty()) return children_.front()->Exists();
  return plat::DirectoryExists(targetName_);
}

bool WatchListParentElement::IsUnchanged() const { return WatchListFileElement::AllUnchanged(GetChildren()); }

bool WatchListParentElement::IsExcluded() const {
  auto lock = Lock();
  // all_of is true for an empty list, so a product without children counts as excluded.
  return std::all_of(children_.begin(), children_.end(), [](const auto& c) { return c->IsExcluded(); });
}

std::wstring WatchListParentElement::GetUninstallString() const {
  auto lock = Lock();
  if (!texts_.Empty(ElementTexts::kUninstallString)) return texts_.Wide(ElementTexts::kUninstallString);
  // The product's own text comes first; otherwise the first child that has one supplies it, in the
  // order of the list.
  for (const auto& child : children_) {
    std::wstring text = child->GetUninstallString();
    if (!text.empty()) return text;
  }
  return {};
}

std::wstring WatchListParentElement::GetQuietUninstallString() const {
  auto lock = Lock();
  if (!texts_.Empty(ElementTexts::kQuietUninstallString)) return texts_.Wide(ElementTexts::kQuietUninstallString);
  for (const auto& child : children_) {
    std::wstring text = child->GetQuietUninstallString();
    if (!text.empty()) return text;
  }
  return {};
}

bool WatchListParentElement::AddChild(const std::shared_ptr<WatchListFileElement>& child) {
  auto lock = Lock();
  // A child that already has a parent, even this one, is refused, so this call cannot put a file
  // into two products or twice into one.
  if (child->GetParent()) return false;
  child->SetParent(this);
  children_.push_back(child);
  return true;
}

bool WatchListParentElement::RemoveChild(WatchListFileElement* child) {
  auto lock = Lock();
  child->SetParent(nullptr);
  const auto it = std::find_if(children_.begin(), children_.end(),
                               [child](const auto& c) { return c.get() == child; });
  if (it == children_.end()) return false;
  const std::shared_ptr<WatchListFileElement> keep = *it;  // alive until we are done
  children_.erase(it);
  // The type and the target text stay, so files offered later are still ranked against the removed
  // one.
  if (signatureChild_ == child) signatureChild_ = nullptr;
  return true;
}

// The children leave with their parent cleared, without which AddChild of another product would
// refuse them. As in RemoveChild, the signature's type and text remain.
WatchListParentElement::Children WatchListParentElement::ReleaseChildren() {
  auto lock = Lock();
  Children released = std::move(children_);
  children_.clear();
  for (const auto& child : released) child->SetParent(nullptr);
  signatureChild_ = nullptr;
  return released;
}

void WatchListParentElement::ApplyScanInfoToAll(const scanInfo& info, bool fromUninstallEntry) {
  ApplyScanInfo(info, fromUninstallEntry);
  for (const auto& child : GetChildren()) child->ApplyScanInfo(info, fromUninstallEntry);
}

void WatchListParentElement::SetMenuFolder(const std::wstring& itemPath) {
  auto lock = Lock();
  // The first folder that is not empty stays; menu items from other folders do not replace it.
  if (!menuFolder_.empty()) return;
  menuFolder_ = GetDirName(itemPath.c_str());
  menuLast_ = LastPathComponent(menuFolder_);
}

size_t WatchListParentElement::GetChildCount() const {
  auto lock = Lock();
  return children_.size();
}

bool WatchListParentElement::MatchesFolderName(const std::wstring& name) const {
  // The test for an empty name matters because menuLast_ is empty until a menu folder is set, and
  // a file without a product name would otherwise match it.
  return !name.empty() && (plat::equalsNoCase(name, menuLast_) || plat::equalsNoCase(name, dirLast_));
}

void WatchListParentElement::Accept(int32_t type, WatchListFileElement* child, const wchar_t* how) {
  // Each caller has already found the present type to be lower, so SetSignatureType, which tests
  // this again, does take the child.
  SetSignatureType(type, child);
  ReportLog(L"WatchListParentElement::OfferAsSignature: accepting " + Quoted(child->GetTargetName()) +
             L" as " + how + L" signature for parent " + Quoted(targetName_));
}

void WatchListParentElement::Demote(int32_t type, const wchar_t* how) {
  ReportLog(L"WatchListParentElement::OfferAsSignature: demoting sig " + Quoted(signatureTarget_) +
             L" to " + how + L" signature for parent " + Quoted(targetName_));
  // Set directly, since SetSignatureType refuses a type that is not higher. The child and target
  // stay, so an ambiguous product still has a signature file.
  signatureType_ = type;
}

void WatchListParentElement::OfferAsSignature(WatchListFileElement* child) {
  auto lock = Lock();
  // At this type an offer changes nothing, whatever the child matches.
  if (signatureType_ == kLeaveAlone) return;
  const std::wstring target = child->GetTargetName();

  // The first file is the default; a second, different one makes it ambiguous.
  if (signatureType_ != kMultipleExes) {
    // Starting below kOneExe, a.exe becomes the default; if nothing below raises it, b.exe then
    // turns the type into kMultipleExes with a.exe still the target. fileDemoted_ keeps a later
    // offer from making some file the sole default again.
    if (!fileDemoted_ && signatureType_ < kOneExe) {
      Accept(kOneExe, child, L"default (first child)");
    } else if (signatureType_ == kOneExe && !plat::equalsNoCase(target, signatureTarget_)) {
      fileDemoted_ = true;
      Demote(kMultipleExes, L"(SOME file match)");
    }
  }

  if (signatureType_ < kProductNameMatch && MatchesFolderName(child->GetProgName())) {
    Accept(kProductNameMatch, child, L"(product name match)");
  }

  if (signatureType_ < kFileNameMatch) {
    // Paint.exe gives Paint, which matches a product folder C:\Tools\paint, as case is ignored.
    const std::wstring base = BaseName(child->GetExeName());
    ReportLog(L"WatchListParentElement::OfferAsSignature: comparing file name: " + base);
    if (MatchesFolderName(base)) Accept(kFileNameMatch, child, L"(file name match)");
  }

  // The new round waits until this child has had its App Paths test. If that test demotes too, it
  // starts the round itself and returns, so the round is not run twice.
  bool reofferDue = false;
  const std::wstring shortcut = child->GetShortcutName();
  if (!shortcut.empty()) {
    if (signatureType_ != kMultipleMenuItems) {
      if (!menuDemoted_ && signatureType_ < kFirstMenuItem) {
        Accept(kFirstMenuItem, child, L"(first menu item match)");
      } else if (!IsWindowsVersion(5, 1) && signatureType_ == kFirstMenuItem && target != signatureTarget_) {
        menuDemoted_ = true;
        reofferDue = true;
        Demote(kMultipleMenuItems, L"(SOME menu match)");
      }
    }
    if (signatureType_ < kShortcutNameMatch) {
      ReportLog(L"WatchListParentElement::OfferAsSignature: comparing file shortcut name: " + shortcut);
      if (MatchesFolderName(shortcut)) Accept(kShortcutNameMatch, child, L"(shortcut name match)");
    }
  }

  if (child->IsInAppPaths() && signatureType_ != kMultipleAppPaths) {
    if (signatureType_ == kSingleAppPath && target != signatureTarget_) {
      // Set before Resignature runs, because the nested offers must not accept a file as
      // kSingleAppPath again.
      appPathsDemoted_ = true;
      Demote(kMultipleAppPaths, L"(SOME App Path match)");
      Resignature();
      return;
    }
    if (!appPathsDemoted_ && signatureType_ < kSingleAppPath) {
      Accept(kSingleAppPath, child, L"(single App Path match)");
    }
  }

  if (reofferDue) Resignature();
}

void WatchListParentElement::SetSignatureType(int32_t type, WatchListFileElement* child) {
  auto lock = Lock();
  const std::wstring target = child->GetTargetName();
  if (!IsStrongerSignature(type, target)) return;
  signatureType_ = type;
  // Not owned, so RemoveChild and ReleaseChildren must clear it. The target is kept as text beside
  // it because the record stores the text, from which LinkSignatureChild finds the child again.
  signatureChild_ = child;
  signatureTarget_ = target;
}

bool WatchListParentElement::IsStrongerSignature(int32_t type, const std::wstring& targetName) const {
  auto lock = Lock();
  const bool logging = IsLogging();
  if (logging) {
    ReportLog(L"WatchListParentElement::SetSignatureType  type= '" + GetSignatureTypeName(type) +
               L"'   target name = " + targetName);
  }
  // An equal type is not stronger: of two files that both match by file name, the first one
  // accepted stays.
  if (signatureType_ < type) return true;
  if (logging) {
    ReportLog(L"WatchListParentElement::SetSignatureType  current type (" +
               GetSignatureTypeName(signatureType_) + L") [" + signatureTarget_ + L"] is stronger.");
  }
  return false;
}

// OfferAsSignature calls this and is called by it. The rounds end because a demotion that asks for
// one needs kFirstMenuItem or kSingleAppPath, and menuDemoted_ or appPathsDemoted_ bars the offers
// from reaching that type again.
void WatchListParentElement::Resignature() {
  auto lock = Lock();
  ReportLog(L"WLPE:Resignature (start) ");
  // The loop walks a copy, so it stays valid even if children_ changes during the offers.
  for (const auto& child : Children(children_)) OfferAsSignature(child.get());
  ReportLog(L"WLPE:Resignature (end) ");
}

// Without a match signatureChild_ is left as it is; when that is null, Exists turns to the first
// child.
void WatchListParentElement::LinkSignatureChild() {
  auto lock = Lock();
  ReportLog(L"WLPE::LinkSignatureChild: Looking for signature child for " + Quoted(signatureTarget_));
  for (const auto& child : children_) {
    if (child->HasTargetName(signatureTarget_)) {
      signatureChild_ = child.get();
      ReportLog(L"WLPE::LinkSignatureChild: Old signature of " + Quoted(signatureTarget_) +
                 L" still present.");
      return;
    }
  }
}

bool WatchListParentElement::IsLaunchableSignature() const {
  auto lock = Lock();
  // The text is folded first, so Unins000.exe is ruled out as well as unins000.exe, however strong
  // its type.
  return plat::foldCase(signatureTarget_).find(L"unins") == std::wstring::npos &&
         signatureType_ >= kBestNameMatch;
}

std::string WatchListParentElement::GetPrimaryExecutableName() const {
  return plat::toUtf8(GetSignatureTarget());
}

std::wstring WatchListParentElement::GetSignatureTypeName(int32_t type) {
  switch (type) {
    case kNoSignature: return L"no signature set";
    case kMultipleExes: return L"multiple exes found";
    case kOneExe: return L"one exe Found";
    case kMultipleMenuItems: return L"multiple menu items found";
    case kMultipleAppPaths: return L"(one of) Multiple AppPath match";
    case kProductNameMatch: return L"Product name match";
    case kBestNameMatch: return L"Best name match";
    case kFirstMenuItem: return L"First menu item found";
    case kShortcutNameMatch: return L"Shortcut name match";
    case kFileNameMatch: return L"File name match";
    case kSingleAppPath: return L"Single AppPath match";
    // The type is loaded from a record as a plain number, which may be none of the above.
    default: return L"unknown signature type";
  }
}

// The order of these calls is the layout of the record in both directions; moving or adding a
// field makes records already written unreadable. Logging comes first when storing and last when
// loading, once the fields have their values.
void WatchListParentElement::SerializeOwn(Archive& ar) {
  if (ar.IsStoring()) LogRecord(ar, L"WatchListParentElement");
  ar.U32(sequence_);
  ar.Flag(infoFilled_);
  WatchListElement::Serialize(ar);
  // dirLast_ is not in the record, and name matches would otherwise use the folder name from
  // before the load.
  if (ar.IsLoading()) dirLast_ = LastPathComponent(targetName_);
  ar.I32(signatureType_);
  ar.Text(signatureTarget_);
  if (ar.IsLoading()) LogRecord(ar, L"WatchListParentElement");
}

void WatchListParentElement::Serialize(Archive& ar) {
  if (ar.IsLoading()) {
    Children read = ReadRecord(ar);
    std::vector<bool> keep;
    keep.reserve(read.size());
    // The parent's lock is not held here, between the two steps, while the files are looked for on
    // disk. A child whose file is gone is dropped.
    for (const auto& child : read) keep.push_back(child->Exists());
    TakeChildren(read, keep);
    return;
  }
  // Held from the count to the last child, so that the count written matches the records after it.
  auto lock = Lock();
  SerializeOwn(ar);
  uint32_t count = static_cast<uint32_t>(children_.size());
  ar.U32(count);
  for (const auto& child : children_) child->Serialize(ar);
}

WatchListParentElement::Children WatchListParentElement::ReadRecord(Archive& ar) {
  auto lock = Lock();
  SerializeOwn(ar);
  uint32_t count = 0;
  ar.U32(count);
  Children read;
  // No child record is smaller than this: a count the bytes cannot hold
  // reserves no more than they can.
  constexpr size_t kSmallestChild = 220;  // a file record with every text empty
  // With 2,200 bytes left, a count of one million reserves room for 10 children.
  read.reserve(std::min<size_t>(count, ar.Remaining() / kSmallestChild));
  const bool logging = IsLogging();
  for (uint32_t i = 0; i < count; ++i) {
    auto child = std::make_shared<WatchListFileElement>();
    // Load takes no lock, which is fine for an element no other thread has seen. Children whose
    // files are gone are read too, since the next record starts after the last of them.
    child->Load(ar, logging);
    read.push_back(std::move(child));
  }
  return read;
}

void WatchListParentElement::TakeChildren(const Children& read, const std::vector<bool>& kept) {
  auto lock = Lock();
  children_.reserve(children_.size() + read.size());
  for (size_t i = 0; i < read.size(); ++i) {
    // A child without an answer counts as not kept: of three read with two answers, the third is
    // dropped.
    if (i >= kept.size() || !kept[i]) continue;
    read[i]->SetParent(this);
    children_.push_back(read[i]);
  }
  // Comes last because the signature's file is searched for among the children just added.
  LinkSignatureChild();
}
