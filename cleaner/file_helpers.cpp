/*
 * Deletes files and folder trees and collects folder contents, doing the disk work through the
 * plat layer. Both walks keep their pending folders in a vector instead of recursing, so a deep
 * tree costs heap rather than call stack. DeleteFileOrFolder tests the path, tries it as a single
 * file and then as a tree, while AddDir puts each record straight into its place through
 * InsertPosition.
 */
#include "cleaner/file_helpers.h"

#include "platform/files.h"
#include "platform/text.h"

namespace tydra {
namespace {

// Deletes what lies below the folder, deepest first: files and links as
// themselves, then each folder once it is empty. False when anything stayed.
bool deleteTreeBelow(const std::wstring& top) {
  struct Level {
    std::wstring folder;
    std::vector<plat::DirEntry> entries;
    size_t next = 0;
  };
  bool all = true;
  std::vector<Level> stack;
  stack.push_back({top, plat::ListDirectory(top)});
  while (!stack.empty()) {
    // The push_back below may move the levels and leave this reference dangling, so it is fetched
    // anew in each round.
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      // Copied because pop_back destroys the level. When the stack is empty afterwards, this was
      // the top folder, which is left for the caller to remove.
      const std::wstring done = level.folder;
      stack.pop_back();
      if (!stack.empty() && !plat::RemoveDirectoryAt(done)) all = false;
      continue;
    }
    const plat::DirEntry entry = level.entries[level.next++];
    const std::wstring path = plat::JoinPath(level.folder, entry.name);
    if (entry.isDirectory && !entry.isLink)
      stack.push_back({path, plat::ListDirectory(path)});
    else if (!plat::DeleteFileAt(path))
      all = false;
  }
  return all;
}

}  // namespace

bool DeleteFileOrFolder(const std::wstring& path) {
  // Refused paths (a drive root above all) are refused before any walk.
  if (path.size() > kDeletePathChars || !plat::IsDeletablePath(path)) return false;
  if (plat::DeleteFileAt(path)) return true;  // a file, or a link of any kind
  if (!plat::DirectoryExists(path) || !plat::IsInsideRoot(path)) return false;
  const bool below = deleteTreeBelow(path);
  // The top folder is tried even when something below it stayed; both results must be true.
  return plat::RemoveDirectoryAt(path) && below;
}

void CFileInfoArray::AddDir(const std::wstring& folder, bool recurse, bool folders, std::atomic<int>& counter,
                            const std::atomic<uint8_t>& stop) {
  std::vector<std::wstring> pending{folder};
  while (!pending.empty() && stop.load() == 0) {
    const std::wstring current = pending.back();
    pending.pop_back();
    for (const plat::DirEntry& entry : plat::ListDirectory(current)) {
      if (stop.load() != 0) return;
      counter.fetch_add(1);
      if (entry.isLink) continue;
      CFileInfo record{plat::JoinPath(current, entry.name), 0, entry.isDirectory};
      if (entry.isDirectory) {
        if (recurse) pending.push_back(record.path);
        if (!folders) continue;
      } else if (const auto info = plat::GetFileInfo(record.path)) {
        record.size = info->size;
      }
      items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(InsertPosition(record)), std::move(record));
    }
  }
}

size_t CFileInfoArray::InsertPosition(const CFileInfo& record) const {
  const auto precedes = [&](const CFileInfo& other) {
    // The strict comparisons place an equal record after those already there: with kSizeAscending,
    // size 20 going into 10, 20, 30 gets index 2.
    switch (sort_) {
      case kSizeAscending: return record.size < other.size;
      case kSizeDescending: return record.size > other.size;
      case kNameAscending: return plat::foldCase(record.path) < plat::foldCase(other.path);
      case kNameDescending: return plat::foldCase(record.path) > plat::foldCase(other.path);
      default: return false;
    }
  };
  for (size_t i = 0; i < items_.size(); ++i)
    if (precedes(items_[i])) return i;
  return items_.size();
}

}  // namespace tydra
