#include "inventory/watch_list.h"

#include <algorithm>
#include <optional>

#include "base/helpers.h"
#include "base/log.h"
#include "inventory/folder_runs.h"
#include "inventory/lazy_log.h"
#include "platform/files.h"
#include "platform/folder_cache.h"
#include "platform/special_folders.h"
#include "platform/text.h"

namespace {

constexpr size_t kLowerCasedLength = 260;
constexpr uint32_t kErrorFileNotFound = 2;

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

std::wstring WithoutTrailingBackslash(std::wstring path) {
  if (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  return !prefix.empty() && text.size() >= prefix.size() &&
         plat::equalsNoCase(std::wstring_view(text).substr(0, prefix.size()), prefix);
}

// GetTempPath in its long form; the short form when the long one cannot be
// had, empty when there is no temporary folder at all.
std::wstring LongTempPath() {
  const std::wstring temp = plat::TempFolder();
  if (temp.empty()) return {};
  const std::wstring withSlash = temp + L"\\";
  return plat::PathExists(temp) ? PathToLongName(withSlash.c_str()) : withSlash;
}

}  // namespace

WatchList::SystemFolders WatchList::SystemFolders::OfMachine() {
  SystemFolders folders;
  for (int csidl : {plat::CSIDL_COMMON_STARTMENU, plat::CSIDL_STARTMENU, plat::CSIDL_COMMON_PROGRAMS,
                    plat::CSIDL_PROGRAM_FILES_COMMON, plat::CSIDL_PROGRAM_FILES_COMMONX86,
                    plat::CSIDL_PROGRAM_FILES, plat::CSIDL_PROGRAM_FILESX86}) {
    if (auto folder = plat::SpecialFolderPath(csidl)) folders.blacklist.push_back(*folder);
  }
  folders.windowsDir = plat::SpecialFolderPath(plat::CSIDL_WINDOWS).value_or(L"");
  folders.tempPath = LongTempPath();
  return folders;
}

WatchList::WatchList() : WatchList(SystemFolders::OfMachine()) {}

WatchList::WatchList(SystemFolders folders) : folders_(std::move(folders)) {}

WatchList::~WatchList() {
  // Parents unlink their children as they go; the elements themselves live
  // on only in the hands of readers that still hold them.
  auto lock = Lock();
  sortedElements_.clear();
  keys_.clear();
  elements_.clear();
}

std::wstring WatchList::GetFilePath() const {
  auto lock = Lock();
  return filePath_;
}

void WatchList::SetFilePath(const std::wstring& path) {
  auto lock = Lock();
  filePath_ = path;
}

ExclusionList* WatchList::GetExclusionList() const {
  auto lock = Lock();
  return exclusionList_;
}

void WatchList::SetExclusionList(ExclusionList* list) {
  auto lock = Lock();
  exclusionList_ = list;
}

namespace {

// Lower-cases (ASCII) what of the key's first 260 characters lies from
// `from` on.
void LowerCaseKeyFrom(std::wstring& key, size_t from) {
  const size_t lowered = std::min(key.size(), kLowerCasedLength);
  for (size_t i = from; i < lowered; ++i) {
    if (key[i] >= L'A' && key[i] <= L'Z') key[i] = static_cast<wchar_t>(key[i] - L'A' + L'a');
  }
}

// The key of a long path: its first 260 characters lower-cased (ASCII).
std::wstring LowerCasedKey(std::wstring path) {
  LowerCaseKeyFrom(path, 0);
  return path;
}

std::optional<std::wstring> MapPathIfPresent(std::wstring_view view) {
  const std::wstring path(view);
  return plat::PathExists(path) ? std::optional(WatchList::CreateMapPath(path)) : std::nullopt;
}

// The files [first, end) of `paths` lie in `folder`, a full path: the
// folder is looked up once, and each name in its listing. The map path of
// each is the folder's key (made once) followed by the name as on disk.
void MapPathsIn(std::wstring_view folder, const std::vector<std::wstring_view>& paths, size_t first, size_t end,
                std::vector<std::optional<std::wstring>>& out) {
  std::vector<std::wstring_view> names;
  names.reserve(end - first);
  for (size_t i = first; i < end; ++i) names.push_back(paths[i].substr(folder.size() + 1));
  const plat::FolderPresence found = plat::PresenceInFolder(folder, names);
  std::wstring folderKey;
  for (size_t i = first; i < end; ++i) {
    const plat::NamePresence& each = found.names[i - first];
    if (each.presence != plat::Presence::Present) continue;
    if (folderKey.empty())
      folderKey = WatchList::MapPathOfLongName(SpelledAsHostPath(folder, found.host).value_or(std::wstring(folder)));
    std::wstring& key = out[i].emplace();
    key.reserve(folderKey.size() + 1 + each.onDisk.size());
    key += folderKey;
    key += L'\\';
    plat::appendFromUtf8(key, each.onDisk);
    LowerCaseKeyFrom(key, folderKey.size());
  }
}

}  // namespace

std::wstring WatchList::CreateMapPath(const std::wstring& path) {
  if (path.empty()) return {};
  std::wstring mapPath = WithoutTrailingBackslash(path);
  if (auto longName = ExistingLongName(mapPath)) {
    mapPath = std::move(*longName);
  } else {
    ReportLog(L"WatchList::CreateMapPath: GetLongPathName on file  = " + mapPath);
    ReportLog(L"WatchList::CreateMapPath: GetLongPathName error (not out of buffer) = " +
              std::to_wstring(kErrorFileNotFound));
  }
  return LowerCasedKey(std::move(mapPath));
}

std::wstring WatchList::MapPathOfLongName(std::wstring longName) { return LowerCasedKey(std::move(longName)); }

std::vector<std::optional<std::wstring>> WatchList::MapPathsOfPresent(const std::vector<std::wstring_view>& paths) {
  std::vector<std::optional<std::wstring>> out(paths.size());
  ForEachFolderRun(paths, [&](std::wstring_view folder, size_t first, size_t end) {
    if (folder.empty()) {
      out[first] = MapPathIfPresent(paths[first]);
    } else {
      MapPathsIn(folder, paths, first, end, out);
    }
  });
  return out;
}

// ---- lookups ----

WatchList::ElementPtr WatchList::FindElement(const std::wstring& path) const {
  ReportLog(L"WatchList::FindElement: path in = " + Quoted(path));
  return FindMapped(CreateMapPath(path));
}

WatchList::ElementPtr WatchList::FindElement(const std::wstring& path, const std::wstring& mapPath) const {
  ReportLogMade([&] { return L"WatchList::FindElement: path in = " + Quoted(path); });
  return FindMapped(mapPath);
}

WatchList::ElementPtr WatchList::FindMapped(const std::wstring& mapPath) const {
  if (mapPath.empty()) {
    ReportLog(L"WatchList::FindElement: mapPath failed");
    return nullptr;
  }
  // A walk looks up every file it meets: the lines are made only while the
  // log is on.
  const bool logging = IsLogging();
  if (logging) ReportLog(L"WatchList::FindElement map path = " + Quoted(mapPath));
  auto lock = Lock();
  const auto it = elements_.find(mapPath);
  if (logging)
    ReportLog(it == elements_.end() ? L"WatchList::FindElement: not found" : L"WatchList::FindElement: element found");
  return it == elements_.end() ? nullptr : it->second;
}

WatchList::ElementPtr WatchList::FindBySequenceId(int32_t id) const {
  auto lock = Lock();
  const auto it = sortedElements_.find(id);
  return it == sortedElements_.end() ? nullptr : it->second;
}

WatchList::ElementPtr WatchList::FindLocked(const WatchListElement* element) const {
  const auto key = keys_.find(element);
  return key == keys_.end() ? nullptr : key->second->second;
}

WatchList::ParentPtr WatchList::ParentOf(const WatchListFileElement& file) const {
  auto lock = Lock();
  // While we hold the lock nothing can erase the parent, so its address is
  // still good for the lookup.
  const WatchListParentElement* parent = file.GetParent();
  if (!parent || !FindLocked(&file)) return nullptr;
  return std::static_pointer_cast<WatchListParentElement>(FindLocked(parent));
}

bool WatchList::Contains(const WatchListElement& element) const {
  auto lock = Lock();
  return FindLocked(&element) != nullptr;
}

std::vector<WatchList::ElementPtr> WatchList::GetElements() const {
  auto lock = Lock();
  std::vector<ElementPtr> out;
  out.reserve(elements_.size());
  for (const auto& [key, element] : elements_) out.push_back(element);
  return out;
}

std::vector<WatchList::ElementPtr> WatchList::GetSortedElements() const {
  auto lock = Lock();
  std::vector<ElementPtr> out;
  out.reserve(sortedElements_.size());
  for (const auto& [id, element] : sortedElements_) out.push_back(element);
  return out;
}

size_t WatchList::GetCount() const {
  auto lock = Lock();
  return elements_.size();
}

uint32_t WatchList::GetNextSequenceId() const {
  auto lock = Lock();
  return nextSequenceId_;
}

// ---- changes ----

bool WatchList::InsertLocked(std::wstring mapPath, const ElementPtr& element) {
  // Elements mostly come in map-path order (a scan's walk, a loaded file):
  // the end is tried first.
  auto hint = elements_.end();
  return InsertAtLocked(mapPath, element, element->GetSequenceNumber(), hint);
}

bool WatchList::InsertAtLocked(std::wstring& mapPath, const ElementPtr& element, uint32_t id,
                               Elements::iterator& hint) {
  const bool logging = IsLogging();
  if (mapPath.empty()) {
    ReportLog(L"WatchList::InsertElement: CreateMapPath failed");
    return false;
  }
  if (logging) ReportLog(L"WatchList::InsertElement: elements.insert");
  const size_t before = elements_.size();
  const auto position = elements_.try_emplace(hint, std::move(mapPath), element);  // moves only when it goes in
  if (elements_.size() == before) return false;
  hint = std::next(position);
  keys_.insert_or_assign(element.get(), position);
  if (id > 0) {
    if (logging) ReportLog(L"WatchList::InsertElement: sortedElements.insert");
    // An id already there keeps its element. Ids mostly come in rising
    // order, so the end is tried first.
    sortedElements_.emplace_hint(sortedElements_.end(), static_cast<int32_t>(id), element);
  } else if (logging) {
    ReportLog(L"WatchList::InsertElement: Not sequenced, not inserted in sortedElements");
  }
  return true;
}

bool WatchList::InsertElement(const ElementPtr& element) {
  const std::wstring target = element->GetTargetName();
  ReportLog(L"WatchList::InsertElement  " + Quoted(target));
  const std::wstring mapPath = CreateMapPath(target);
  auto lock = Lock();
  return InsertLocked(mapPath, element);
}

WatchList::FilePtr WatchList::CreateFileElement(const std::wstring& path, bool sequenced) {
  return CreateFileElement(path, sequenced, CreateMapPath(path));
}

WatchList::FilePtr WatchList::CreateFileElement(const std::wstring& path, bool sequenced,
                                                const std::wstring& mapPath) {
  if (mapPath.empty()) {
    ReportLog(L"WatchList::CreateFileElement: mapPath failed");
    return nullptr;
  }
  ReportLog(L"WatchList::CreateFileElement matching to: " + Quoted(mapPath));
  ReportLog(L"WatchList::CreateFileElement: creating element");
  auto element = std::make_shared<WatchListFileElement>(path);
  element->SetFound(true);
  if (IsExcludedPath(path) || IsExcludedPath(mapPath)) {
    ReportLog(L"WatchList::CreateFileElement: marking excluded");
    element->SetExcluded(true);
  }
  ReportLog(L"WatchList::CreateFileElement: inserting " + Quoted(mapPath));
  auto lock = Lock();
  // The id is given only to an element that goes in, so no id is spent on
  // a refused one.
  if (elements_.count(mapPath) == 0 && sequenced) {
    ReportLog(L"WatchList::CreateFileElement: setting sequence ID to " + std::to_wstring(nextSequenceId_));
    element->SetSequenceNumber(nextSequenceId_++);
  }
  if (!InsertLocked(mapPath, element)) {
    ReportLog(L"WatchList::CreateFileElement: failed to insert element");
    return nullptr;
  }
  return element;
}

WatchList::ParentPtr WatchList::NewParentLocked(const std::wstring& path, const std::wstring& mapPath) {
  if (IsInWindowsDir(path) || IsInWindowsDir(mapPath)) {
    ReportLog(L"WatchList::CreateParentElement: excluded");
    return nullptr;
  }
  if (mapPath.empty() || elements_.count(mapPath) != 0) {
    ReportLog(L"WatchList::CreateParentElement: failed to insert element");
    return nullptr;
  }
  ReportLog(L"WatchList::CreateParentElement: creating element");
  auto parent = std::make_shared<WatchListParentElement>(path);
  ReportLog(L"WatchList::CreateParentElement: setting sequence ID to " + std::to_wstring(nextSequenceId_));
  parent->SetSequenceNumber(nextSequenceId_++);
  parent->SetFound(true);
  ReportLog(L"WatchList::CreateParentElement: inserting  " + Quoted(path));
  InsertLocked(mapPath, parent);
  return parent;
}

WatchList::ParentPtr WatchList::CreateParentElement(const std::wstring& path) {
  ReportLog(L"WatchList::CreateParentElement: looking for " + Quoted(path));
  const std::wstring mapPath = CreateMapPath(path);
  auto lock = Lock();
  return NewParentLocked(path, mapPath);
}

WatchList::ParentPtr WatchList::FindOrCreateParentElement(const std::wstring& path) {
  const std::wstring mapPath = CreateMapPath(path);
  auto lock = Lock();
  const auto it = elements_.find(mapPath);
  if (it == elements_.end()) {
    ReportLog(L"WatchList::CreateParentElement: looking for " + Quoted(path));
    return NewParentLocked(path, mapPath);
  }
  ReportLog(L"WatchList::FindOrCreateParentElement: found element " + Quoted(path));
  if (!it->second->IsParent()) {
    ReportLog(L"WatchList::FindOrCreateParentElement: found file element, ignoring");
    return nullptr;
  }
  it->second->SetFound(true);
  return std::static_pointer_cast<WatchListParentElement>(it->second);
}

WatchList::Adoption WatchList::AdoptChild(const ParentPtr& parent, const FilePtr& file) {
  auto lock = Lock();
  if (!FindLocked(parent.get()) || !FindLocked(file.get())) return Adoption::NotInList;
  const WatchListParentElement* current = file->GetParent();
  if (current == parent.get()) return Adoption::AlreadyChild;
  if (current) return Adoption::OtherParent;
  parent->AddChild(file);
  return Adoption::Adopted;
}

void WatchList::UnsortLocked(const ElementPtr& element) {
  const uint32_t id = element->GetSequenceNumber();
  if (id == 0) return;
  // Another element may hold the entry of a doubled id: leave it alone.
  const auto it = sortedElements_.find(static_cast<int32_t>(id));
  if (it != sortedElements_.end() && it->second == element) sortedElements_.erase(it);
}

void WatchList::EraseChildrenLocked(WatchListParentElement& parent) {
  // Unlinked all at once, so that each erase below costs the same however
  // many children the folder has.
  for (const auto& child : parent.ReleaseChildren()) {
    const auto key = keys_.find(child.get());
    if (key != keys_.end()) EraseLocked(key->second);
  }
}

WatchList::Elements::iterator WatchList::EraseLocked(Elements::iterator position) {
  const ElementPtr element = position->second;  // alive until we are done
  if (element->IsParent()) EraseChildrenLocked(static_cast<WatchListParentElement&>(*element));
  UnsortLocked(element);
  if (!element->IsParent()) {
    auto& file = static_cast<WatchListFileElement&>(*element);
    if (WatchListParentElement* parent = file.GetParent()) parent->RemoveChild(&file);
  }
  keys_.erase(element.get());
  // Erasing the children left this position valid.
  return elements_.erase(position);
}

bool WatchList::RemoveElement(const std::wstring& path) {
  const std::wstring mapPath = CreateMapPath(path);
  auto lock = Lock();
  const auto it = elements_.find(mapPath);
  if (it == elements_.end()) return false;
  EraseLocked(it);
  return true;
}

bool WatchList::RemoveElement(const WatchListElement& element) {
  auto lock = Lock();
  const auto key = keys_.find(&element);
  if (key == keys_.end()) return false;
  EraseLocked(key->second);
  return true;
}

// ---- scan steps ----

void WatchList::VerifyList() {
  // A product's check looks at its files, and then each file is checked
  // on its own: the files of the copy taken here live through the pass.
  UnchangedPass pass;
  for (const ElementPtr& element : GetElements()) {
    // Skip what went with an erased parent; the checks read files, so they
    // run outside the lock.
    if (Contains(*element) && !element->Revalidate()) RemoveElement(*element);
  }
}

void WatchList::ClearFoundFlags() {
  auto lock = Lock();
  for (const auto& [key, element] : elements_) element->SetFound(false);
}

void WatchList::RemoveUnscanned() {
  auto lock = Lock();
  for (auto it = elements_.begin(); it != elements_.end();) {
    if (it->second->IsFound()) {
      ++it;
      continue;
    }
    it = EraseLocked(it);
  }
}

void WatchList::GatherListInfo() {
  for (const ElementPtr& element : GetElements()) {
    ReportLog(L"WatchList::GatherListInfo: exe= " + Quoted(element->GetTargetName()));
    if (!element->NeedsInfo()) continue;
    ReportLog(L"WatchList::GatherListInfo: GatherInfo");
    element->FillInfo();
  }
}

void WatchList::UpdateExclusions() {
  for (const ElementPtr& element : GetElements()) {
    if (element->IsExcluded()) continue;
    element->SetExcluded(IsExcludedPath(element->GetDisplayName()) || IsExcludedPath(element->GetTargetName()) ||
                         IsExcludedPath(element->GetProductNameString()));
  }
}

// ---- path rules ----

bool WatchList::IsBlacklisted(const std::wstring& path) const {
  if (std::count(path.begin(), path.end(), L'\\') < 2) return true;
  const std::wstring bare = WithoutTrailingBackslash(path);
  return std::any_of(folders_.blacklist.begin(), folders_.blacklist.end(), [&](const std::wstring& entry) {
    return plat::equalsNoCase(bare, WithoutTrailingBackslash(entry));
  });
}

bool WatchList::IsInWindowsDir(const std::wstring& path) const {
  return StartsWithNoCase(path, folders_.windowsDir) || StartsWithNoCase(path, L"\\WINDOWS\\");
}

bool WatchList::IsExcludedPath(const std::wstring& path) const {
  if (path.empty() || IsWellKnownExecutable(path)) return false;
  return IsInWindowsDir(path);
}

bool WatchList::IsInTempFolder(const std::wstring& path) const { return StartsWithNoCase(path, folders_.tempPath); }

bool IsWellKnownExecutable(const std::wstring& path) {
  const auto isWellKnown = [](std::wstring_view name) {
    return plat::equalsNoCase(name, L"iexplore.exe") || plat::equalsNoCase(name, L"msimn.exe");
  };
  // The text after the last separator or colon is the file name part when it
  // is a plain name: most texts (display names, product names) are answered
  // without making a full path of them. A name that the full path may still
  // make one of the two ("x\iexplore.exe\.", "C:iexplore.exe", a share) is
  // looked at in its full path.
  const size_t cut = path.find_last_of(L"\\/:");
  const std::wstring_view tail = std::wstring_view(path).substr(cut == std::wstring::npos ? 0 : cut + 1);
  if (!tail.empty() && tail != L"." && tail != L".." && !isWellKnown(tail)) return false;
  return isWellKnown(GetFileName(path.c_str()));
}
