/*
 * Runs the software scan: start-menu links first, then the registry, then the program folders, and
 * last the clean-up of the list. One object serves the whole run, and its set of scanned paths
 * makes the first step that lists a folder the one that decides its product. gatherFiles lists a
 * directory and hands entries to the directory and file handlers, which call it again for
 * subfolders and for the folders of link targets. A copied record carries the current product down
 * each level. Executables end in AddFileToWatchList, which marks them found, attaches them to
 * their product and offers them as its signature.
 */
#include "inventory/software_scan.h"

#include <optional>

#include "base/helpers.h"
#include "base/log.h"
#include "inventory/lazy_log.h"
#include "inventory/registry_scan.h"
#include "inventory/watch_list.h"
#include "platform/files.h"
#include "platform/folder_cache.h"
#include "platform/shell_link.h"
#include "platform/special_folders.h"
#include "platform/text.h"

namespace {

bool EndsWithNoCase(const std::wstring& text, std::wstring_view suffix) {
  // The size test guards the subtraction, which is unsigned and would wrap for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() &&
         plat::equalsNoCase(std::wstring_view(text).substr(text.size() - suffix.size()), suffix);
}

// One folder pass of the scan: every folder is a scan root whose directories
// may become product folders.
struct Pass {
  const wchar_t* name;
  int csidl;
  // When set, a shortcut leads the walk into its target's folder, and directories met on the way
  // do not become products.
  bool trackLinkPaths;
};

// The menu goes first, so that a product reached through a shortcut can get its menu folder.
// Programs normally lies inside the Start Menu folder, in which case its own pass finds it already
// scanned.
constexpr Pass kMenuPasses[] = {
    {L"CSIDL_COMMON_STARTMENU", plat::CSIDL_COMMON_STARTMENU, true},
    {L"CSIDL_STARTMENU", plat::CSIDL_STARTMENU, true},
    {L"CSIDL_COMMON_PROGRAMS", plat::CSIDL_COMMON_PROGRAMS, true},
};

// Common Files normally lies inside Program Files. Walked first as a root, its subfolders can
// become separate products; reached from Program Files, it would be taken as one product with
// everything below it.
constexpr Pass kProgramPasses[] = {
    {L"CSIDL_PROGRAM_FILES_COMMON", plat::CSIDL_PROGRAM_FILES_COMMON, false},
    {L"CSIDL_PROGRAM_FILES_COMMONX86", plat::CSIDL_PROGRAM_FILES_COMMONX86, false},
    {L"CSIDL_PROGRAM_FILES", plat::CSIDL_PROGRAM_FILES, false},
    {L"CSIDL_PROGRAM_FILESX86", plat::CSIDL_PROGRAM_FILESX86, false},
};

// Runs one step of the scan; an exception ends that step only.
template <class Step>
void Guarded(const std::wstring& step, Step&& run) {
  // The label names the step in the log. The second handler takes exceptions not derived from
  // std::exception, which have no message to log.
  const std::wstring prefix = L"*** Error caught exception in WatchList::DoSoftwareScan(): " + step;
  try {
    run();
  } catch (const std::exception& e) {
    ReportLog(prefix + L" ", &e);
  } catch (...) {
    ReportLog(prefix + L" in catch all block.");
  }
}

void RunPass(SoftwareScan& scan, const Pass& pass) {
  const std::wstring name = pass.name;
  ReportLog(L"WatchList::DoSoftwareScan: " + name);
  const std::optional<std::wstring> folder = plat::SpecialFolderPath(pass.csidl);
  if (!folder) {
    ReportLog(L"WatchList::DoSoftwareScan: WARNING: no folder for " + name + L"!");
    return;
  }
  scanInfo info;
  info.path = *folder;
  // The root is brought to its long form before the walk, since all paths below are built from it
  // and scanned folders are compared by their text.
  InPlaceShortToLongpath(info.path);
  info.trackLinkPaths = pass.trackLinkPaths;
  info.createParents = true;
  // A root such as Program Files is itself blacklisted as a product; topLevel lets gatherFiles
  // list it all the same. Copy drops the flag one level down, so the blacklist applies again
  // there.
  info.topLevel = true;
  scan.ScanFolder(info);
}

}  // namespace

void WatchList::DoSoftwareScan() {
  // Held until the scan ends, so a second call waits and then runs a complete scan of its own.
  std::lock_guard scanning(scanMutex_);
  // The scan is one pass over the disk: each folder is checked once.
  plat::LookupBatch lookups;
  SoftwareScan(*this).Run();
}

SoftwareScan::SoftwareScan(WatchList& list) : list_(list) {}

void SoftwareScan::Run() {
  RollOverLog();
  ReportLog(L"starting  SW scan");
  ReportLog(L"WatchList::DoSoftwareScan: VerifyList");
  list_.VerifyList();
  ReportLog(L"WatchList::DoSoftwareScan: scannedPaths.clear");
  // The flags are cleared before the first pass and set again as files are met, so RemoveUnscanned
  // has to wait until all passes and the registry step are done.
  list_.ClearFoundFlags();
  scannedPaths_.clear();
  for (const Pass& pass : kMenuPasses) Guarded(L"(" + std::wstring(pass.name) + L")", [&] { RunPass(*this, pass); });
  ReportLog(L"WatchList::DoSoftwareScan: regScan");
  // The registry step gets this object as its walk and so shares the scanned paths: folders that
  // the menu passes listed are not walked again, and their entries go to PlaceData.
  Guarded(L"regScan()", [&] { RegistryScan(list_, *this).regScan(); });
  for (const Pass& pass : kProgramPasses) Guarded(L"(" + std::wstring(pass.name) + L")", [&] { RunPass(*this, pass); });
  ReportLog(L"WatchList::DoSoftwareScan: RemoveUnscanned");
  list_.RemoveUnscanned();
  ReportLog(L"WatchList::DoSoftwareScan: GatherListInfo");
  Guarded(L"(GatherListInfo())", [&] { list_.GatherListInfo(); });
  ReportLog(L"WatchList::DoSoftwareScan: UpdateExclusions");
  Guarded(L"(UpdateExclusions())", [&] { list_.UpdateExclusions(); });
  ReportLog(L"End SW Scan");
  RollOverLog();
}

void SoftwareScan::ScanFolder(const scanInfo& info) {
  gatherFiles(info, kMaxDepth, 0);
  ReportLog(L"<<<<<<<<<<<                  <<<<<<<<<<<<");
}

bool SoftwareScan::IsScanned(const std::wstring& folder) const {
  // The lookup builds its key as gatherFiles does, so `C:\App` and `C:\App\` both become
  // `C:\App\*` and agree.
  return scannedPaths_.count(SearchPattern(folder)) != 0;
}

// Lists one directory, recursing through the two handlers. The record's path names the directory,
// and its currentParent, when set, owns the files found.
void SoftwareScan::gatherFiles(const scanInfo& info, int maxDepth, int depth) {
  const std::wstring& path = info.path;
  if (path.empty()) {
    ReportLog(L"WatchList::gatherFiles: no exe path!");
    return;
  }
  const std::wstring rule = L"WatchList::gatherFiles: " + std::wstring(61, L'-');
  ReportLog(rule);
  ReportLog(rule);
  ReportLog(L"WatchList::gatherFiles: ---> depth = " + std::to_wstring(depth));
  ReportLog(L"WatchList::gatherFiles: trying exePath " + Quoted(path));
  // This test comes before the path is recorded: a blacklisted folder refused here can still be
  // walked later by a pass that has it as its root.
  if (!info.topLevel && list_.IsBlacklisted(path)) {
    ReportLog(L"WatchList::gatherFiles: path is blacklisted, aborting");
    return;
  }
  const std::wstring pattern = SearchPattern(path);
  ReportLog(L"WatchList::gatherFiles: scanPath= " + Quoted(pattern));
  // The path is recorded before its entries are read, so a shortcut below that leads back to this
  // folder ends here instead of recursing. A folder that fails a later test stays recorded and is
  // not tried again in this scan.
  if (!scannedPaths_.insert(pattern).second) {
    ReportLog(L"WatchList::gatherFiles: is listed in scanned paths");
    return;
  }
  ReportLog(L"WatchList::gatherFiles: ... is new.");
  ReportLog(L"WatchList::gatherFiles: path added to scannedPaths.");
  if (path.size() > kMaxPath) {
    ReportLog(L"WLgF: exePath horrible! Help!");
    return;
  }
  if (!plat::DirectoryExists(path)) {
    ReportLog(L"WatchList::gatherFiles: FindFirstFile failed!");
    return;
  }
  // Where a link leads out of the machine root (Documents, z:), nothing is
  // walked, however the walk got there.
  if (!plat::IsInsideRoot(path)) {
    ReportLog(L"WatchList::gatherFiles: not walking " + Quoted(path) + L": it leads out of the machine root");
    return;
  }
  ReportLog(L"WatchList::gatherFiles: FindFirstFile concluded.");
  const std::vector<plat::DirEntry> entries = plat::ListDirectory(path);
  if (!entries.empty()) ReportLog(L"WatchList::gatherFiles: parsing first file of dir");
  // This repeats the condition in ProcessGatheredDir, and the two must stay alike: attributes that
  // were not read count as not read-only, so a read-only folder would slip through as a product.
  const bool mayBecomeParent = !info.currentParent && info.createParents && !info.trackLinkPaths;
  for (const plat::DirEntry& entry : entries) {
    // An entry we cannot take is passed over; its siblings are still read.
    if (entry.name.size() > kMaxPath) {
      ReportLog(L"WLgF: FindFirst/FindNext gave us something horrible for cFileName!");
      continue;
    }
    // Drive roots and the folders from ProcessLinkAsDir already end in a backslash; a second one
    // would give the same folder another key.
    const std::wstring full = path.back() == L'\\' ? path + entry.name : path + L"\\" + entry.name;
    // Both parts can fit while the whole does not: a folder of 200 characters and a name of 60
    // make 261 with the separator, over the limit of 259.
    if (full.size() > kMaxPath) {
      ReportLog(L"WatchList::gatherFiles: error compositing exePath and file name. Ignoring " + Quoted(full));
      continue;
    }
    ReportLogMade([&] { return L"WatchList::gatherFiles: examining element " + Quoted(full); });
    if (list_.IsInTempFolder(full)) {
      ReportLog(L"WatchList::gatherFiles: tempPath == fullPath!   skipping!");
      continue;
    }
    // A link is followed only where it leads inside the machine root: what
    // lies outside is never opened, a file no more than a folder.
    if (entry.isLink && !plat::IsInsideRoot(full)) {
      ReportLog(L"WatchList::gatherFiles: not following link " + Quoted(full) + L": it leads out of the machine root");
      continue;
    }
    // A folder's attributes matter only where it may become a product
    // folder; a link's always.
    std::optional<plat::FileInfo> attributes;
    if (entry.isLink || (entry.isDirectory && mayBecomeParent)) attributes = plat::GetFileInfo(full);
    // Only a link to an existing file gets past this point, so links to directories never reach
    // ProcessGatheredDir.
    if (entry.isLink && (!attributes || attributes->isDirectory)) {
      ReportLog(L"WatchList::gatherFiles: not following link " + Quoted(full));
      continue;
    }
    if (entry.isDirectory) {
      ProcessGatheredDir(full, info, maxDepth, depth, !attributes || !attributes->readOnly);
    } else {
      ProcessGatheredFile(full, info, maxDepth, depth);
    }
  }
  ReportLog(L"WatchList::gatherFiles: FindNextFile finished");
  ReportLog(L"WatchList::gatherFiles: FindClose finished");
}

// The first directory that qualifies becomes the product, and the copied record passes it on to
// everything below. A read-only directory does not qualify, but its subdirectories are tried in
// turn because currentParent is still null.
void SoftwareScan::ProcessGatheredDir(const std::wstring& path, const scanInfo& info, int maxDepth, int depth,
                                      bool notReadOnly) {
  ReportLog(L"WatchList::ProcessGatheredDir: " + Quoted(path) + L" is a directory");
  scanInfo copy = info.Copy();
  copy.path = path;
  copy.subdirectory = true;
  if (!copy.currentParent && copy.createParents && !copy.trackLinkPaths && notReadOnly) {
    copy.currentParent = list_.FindOrCreateParentElement(path);
    ReportLog(L"WatchList::ProcessGatheredDir: setting " + Quoted(path) + L" as parent");
  }
  // The product element is made before this test, so a directory met at the last level can enter
  // the list without its contents being read. With a maximum of 6, directories at depths 0 to 6
  // are listed.
  if (depth >= maxDepth) {
    ReportLog(L"WatchList::ProcessGatheredDir: Could not recurse, max depth reached");
    return;
  }
  ReportLog(L"WatchList::ProcessGatheredDir: recursing into " + Quoted(path));
  gatherFiles(copy, maxDepth, depth + 1);
  ReportLog(L"<<<<<<<<<<< end scan of recursed path  " + path + L"         <<<<<<<<<<<<");
}

// A plain file stands for itself and a shortcut for its target. `working` is the file to add,
// while `shortcut` stays empty unless a link led to it, which AddFileToWatchList uses to tell the
// two apart.
void SoftwareScan::ProcessGatheredFile(const std::wstring& path, const scanInfo& info, int maxDepth, int depth) {
  ReportLogMade([&] { return L"WatchList::ProcessGatheredFile: " + Quoted(path) + L" is a file."; });
  std::wstring working = path;
  std::wstring shortcut;
  bool add = true;
  if (EndsWithNoCase(path, L".lnk")) {
    shortcut = path;
    working = ResolveLink(path);
    const std::optional<plat::FileInfo> target =
        working.empty() ? std::nullopt : plat::GetFileInfo(working);
    if (working.empty()) {
      ReportLog(L"watchList::ProcessGatheredFile: link failed to resolve!");
      add = false;
    } else if (!target) {
      ReportLog(L"watchList::ProcessGatheredFile: link resolved to missing " + Quoted(working) + L"!");
      add = false;
    } else if (target->isDirectory) {
      ReportLog(L"WatchList::ProcessGatheredFile: link resolved to directory " + Quoted(working) + L", ignoring.");
      add = false;
    } else if (info.trackLinkPaths) {
      ReportLog(L"WatchList::ProcessGatheredFile: link resolved to " + Quoted(working) + L", processing as dir.");
      // The target's folder is walked before the target itself is added. The walk can then create
      // the file under its product, and the later call finds that element and gives it the
      // shortcut's name.
      ProcessLinkAsDir(working, shortcut, info, maxDepth, depth);
    } else {
      ReportLog(L"WatchList::ProcessGatheredFile: not tracking link paths, using " + Quoted(shortcut) +
                L" as a file");
    }
  }
  // Only a plain file is read: opening a pipe named like a program would
  // stall the scan.
  if (add && EndsWithNoCase(working, L".exe") && plat::FileExists(working)) {
    AddFileToWatchList(working, info, shortcut);
  }
}

// Walks the folder that holds a shortcut's target. Returning early stops only this walk: the
// caller still goes on to add the target file.
void SoftwareScan::ProcessLinkAsDir(const std::wstring& target, const std::wstring& shortcutPath,
                                    const scanInfo& info, int maxDepth, int depth) {
  ReportLog(L"WatchList::ProcessLinkAsDir: tracking link path");
  const size_t cut = target.rfind(L'\\');
  // The backslash is put back after the cut, so `C:\App\bin\a.exe` gives `C:\App\bin\`. A target
  // without a backslash gives a bare one, which only reaches the log line below.
  const std::wstring folder = target.substr(0, cut == std::wstring::npos ? 0 : cut) + L"\\";
  if (cut == std::wstring::npos || !plat::PathExists(folder)) {
    ReportLog(L"WatchList::ProcessLinkAsDir: " + Quoted(folder) + L" could not be found!");
    return;
  }
  if (list_.IsInWindowsDir(folder) || list_.IsInWindowsDir(WatchList::CreateMapPath(folder))) {
    ReportLog(L"WatchList::ProcessLinkAsDir: " + Quoted(folder) + L" was excluded!");
    return;
  }
  scanInfo copy = info.Copy();
  copy.path = folder;
  // A shortcut met inside a product keeps that product, so the files of the linked folder are
  // offered to it and no new parent is made.
  if (copy.currentParent) {
    ReportLog(L"WatchList::ProcessLinkAsDir: ALREADY HAS PARENT: " + Quoted(copy.currentParent->GetTargetName()));
  } else if (!list_.IsBlacklisted(folder)) {
    copy.currentParent = list_.FindOrCreateParentElement(folder);
    ReportLog(L"WatchList::ProcessLinkAsDir: setting " + Quoted(folder) + L" as current parent");
    // A shortcut in a subfolder of the menu names the product's menu folder.
    if (info.subdirectory && copy.currentParent) copy.currentParent->SetMenuFolder(shortcutPath);
  }
  if (depth >= maxDepth) {
    ReportLog(L"WatchList::ProcessLinkAsDir: recursion denied, max depth reached");
    return;
  }
  ReportLog(L"WatchList::ProcessLinkAsDir: recursing into " + Quoted(folder));
  // Following a link costs one level, as entering a directory does, so a chain of shortcuts is
  // bound by the same depth limit.
  gatherFiles(copy, maxDepth, depth + 1);
  ReportLog(L"<<<<<<<<<<< end scan of linked path  " + folder + L"         <<<<<<<<<<<<");
}

// Finds or creates the element of one executable and fills it from the record. The steps build on
// each other: it is attached first, then filled, and offered to its parent last.
void SoftwareScan::AddFileToWatchList(const std::wstring& path, const scanInfo& info,
                                      const std::wstring& shortcutPath) {
  ReportLogMade([&] { return L"WatchList::AddFileToWatchList:  " + Quoted(path) + L" is a file we want to add to the list"; });
  // A file met in the walk's folders is the folder's entry, which the walk
  // found inside the machine root. A shortcut may name a file anywhere: only
  // one that really lies inside the root is read.
  const bool metInWalk = shortcutPath.empty();
  if (!metInWalk && !plat::IsInsideRoot(path)) {
    ReportLog(L"WatchList::AddFileToWatchList: " + Quoted(path) + L" lies outside the machine root, not added");
    return;
  }
  const std::wstring mapPath = metInWalk ? WalkedMapPath(path) : WatchList::CreateMapPath(path);
  WatchList::ElementPtr element = list_.FindElement(path, mapPath);
  if (!element) {
    ReportLog(L"WatchList::AddFileToWatchList:  " + Quoted(path) + L" not found in list, creating" +
              (info.currentParent ? L"" : L"...as an independent file"));
    // A file met without a current product is created as an independent one.
    element = list_.CreateFileElement(path, !info.currentParent, mapPath);
    if (!element) {
      ReportLog(L"WatchList::AddFileToWatchList: could not get/create element for  " + Quoted(path));
      return;
    }
  }
  element->SetFound(true);
  // The path may belong to a product folder's element. That one is still marked and given the
  // record, but it is not attached, read or offered.
  const WatchList::FilePtr file =
      element->IsParent() ? nullptr : std::static_pointer_cast<WatchListFileElement>(element);
  if (file && info.currentParent) AttachToParent(info, file);
  element->ApplyScanInfo(info);
  if (!shortcutPath.empty()) element->SetShortcutName(PathToLongName(shortcutPath.c_str()));
  ReportLogMade([&] { return L"WatchList::AddFileToWatchList: filled in element for pathName= " + Quoted(path); });
  if (!file) return;
  if (file->NeedsInfo()) file->FillInfo();  // reads the file: outside the list's lock
  // The parent is asked of the list, not taken from the record: a file that already belonged to
  // another product is offered to that one, and a file left unattached is offered to none.
  if (const WatchList::ParentPtr parent = list_.ParentOf(*file)) parent->OfferAsSignature(file.get());
}

std::wstring SoftwareScan::WalkedMapPath(const std::wstring& path) {
  const size_t cut = path.rfind(L'\\');
  if (cut == std::wstring::npos) return WatchList::CreateMapPath(path);
  // The walk lists the files of a folder one after another: the folder's
  // long form is made once for all of them.
  const std::wstring_view folder = std::wstring_view(path).substr(0, cut + 1);
  // Files that follow each other in one folder share the stored long form. Entering another folder
  // replaces it, so coming back to the first one computes it again.
  if (folder != walkedFolder_.path) {
    walkedFolder_.path = folder;
    walkedFolder_.longName = ExistingLongName(walkedFolder_.path);
  }
  // When the folder has no long form, each file's map path is made on its own.
  if (!walkedFolder_.longName) return WatchList::CreateMapPath(path);
  // Its long form ends in a backslash, as the folder does.
  return WatchList::MapPathOfLongName(*walkedFolder_.longName + path.substr(cut + 1));
}

void SoftwareScan::AttachToParent(const scanInfo& info, const std::shared_ptr<WatchListFileElement>& file) {
  const WatchList::ParentPtr& parent = info.currentParent;
  // The names are quoted only for the log.
  const bool logging = IsLogging();
  const std::wstring fileName = logging ? Quoted(file->GetTargetName()) : std::wstring();
  const std::wstring parentName = logging ? Quoted(parent->GetTargetName()) : std::wstring();
  if (logging) ReportLog(L"WatchList::AddFileToWatchList: adding " + fileName + L" to parent " + parentName);
  // This call does the attaching; the rest of the method reports what came of it and is skipped
  // when logging is off.
  const WatchList::Adoption adoption = list_.AdoptChild(parent, file);
  if (!logging) return;
  switch (adoption) {
    case WatchList::Adoption::Adopted:
      ReportLog(L"WatchList::AddFileToWatchList: Adding independent file " + fileName + L" to parent " + parentName);
      break;
    case WatchList::Adoption::OtherParent: {
      // The parent is looked up again only for the message, and it may be gone by then, hence the
      // null test.
      const WatchList::ParentPtr old = list_.ParentOf(*file);
      ReportLog(L"WatchList::AddFileToWatchList: WARNING - Trying to reassign element " + fileName +
                L" from parent " + (old ? old->GetTargetName() : std::wstring()) + L" to parent " + parentName);
      break;
    }
    case WatchList::Adoption::AlreadyChild:
      ReportLog(L"WatchList::AddFileToWatchList: NOTE: " + fileName + L" is already a child of " + parentName);
      break;
    case WatchList::Adoption::NotInList:
      ReportLog(L"WatchList::AddFileToWatchList: " + fileName + L" or its parent left the list, not attached");
      break;
  }
}

// Each failure returns an empty path, which the caller reports and skips. Exceptions are caught
// here because one that escaped would end the whole pass in Guarded, not just this shortcut.
std::wstring SoftwareScan::ResolveLink(const std::wstring& shortcutPath) {
  if (shortcutPath.empty()) return {};
  ReportLog(L"WatchList::ResolveLink: " + Quoted(shortcutPath) + L" is a link.");
  try {
    std::wstring error;
    const std::optional<plat::ShellLink> link = plat::ReadShellLink(shortcutPath, &error);
    if (!link) {
      ReportLog(L"WARNING! Linkprocess load failed.\n\r" + error);
      return {};
    }
    if (link->target.empty()) {
      ReportLog(L"WARNING! Linkprocess GetPath failed.\n\r");
      return {};
    }
    return link->target;
  } catch (const std::exception& e) {
    ReportLog(L"ERROR: ResolveLink() failed. ", &e);
    return {};
  }
}

std::wstring SearchPattern(const std::wstring& folder) {
  // The empty test has to come before back(), which must not be called on an empty string. `C:\`
  // gives `C:\*`; letter case is kept, so spellings that differ in case are different keys.
  return folder + (!folder.empty() && folder.back() == L'\\' ? L"*" : L"\\*");
}
