// The software scan: brings the watch list up to date with what is
// installed. It walks the start menus (following shortcuts to their
// targets' folders), the Uninstall and App Paths registry keys and the
// program-files folders, makes a parent element of each product folder and a
// file element of each program, attaches the files to their folders, fills
// version and digest information, and erases what it no longer finds.
//
// Folders are listed in the order NTFS lists them (by name without regard
// to case), which decides the sequence ids and the first-found choices.
// The scan runs on one thread; it takes the list's lock only per change.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "inventory/scan_info.h"
#include "inventory/scan_walk.h"

class WatchList;
class WatchListFileElement;

class SoftwareScan : public FolderWalk {
 public:
  static constexpr int kMaxDepth = kScanMaxDepth;
  static constexpr size_t kMaxPath = kScanMaxPath;

  explicit SoftwareScan(WatchList& list);

  // The whole scan: every pass, then the clean-up steps.
  void Run();

  // Walks one scan root.
  void ScanFolder(const scanInfo& info);
  void gatherFiles(const scanInfo& info, int maxDepth, int depth) override;
  bool IsScanned(const std::wstring& folder) const override;
  // The target of a shortcut file; empty when it cannot be resolved.
  static std::wstring ResolveLink(const std::wstring& shortcutPath);

 private:
  void ProcessGatheredDir(const std::wstring& path, const scanInfo& info, int maxDepth, int depth,
                          bool notReadOnly);
  void ProcessGatheredFile(const std::wstring& path, const scanInfo& info, int maxDepth, int depth);
  void ProcessLinkAsDir(const std::wstring& target, const std::wstring& shortcutPath, const scanInfo& info,
                        int maxDepth, int depth);
  void AddFileToWatchList(const std::wstring& path, const scanInfo& info, const std::wstring& shortcutPath);
  // The map path of a file met in the walk: its folder's long form (made
  // once for the folder) and its name as the folder's listing spells it.
  std::wstring WalkedMapPath(const std::wstring& path);
  // Attaches a file to the walk's product folder.
  void AttachToParent(const scanInfo& info, const std::shared_ptr<WatchListFileElement>& file);

  WatchList& list_;
  std::set<std::wstring> scannedPaths_;  // search patterns of the folders walked
  struct {
    std::wstring path;  // with its trailing backslash
    std::optional<std::wstring> longName;
  } walkedFolder_;  // the folder whose files were met last
};

// The search pattern of a folder: "<folder>\*" ("<folder>*" when it ends in
// a backslash).
std::wstring SearchPattern(const std::wstring& folder);
