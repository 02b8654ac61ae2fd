// File helpers of the scanners and the clean: deleting one path (a file, a
// link or a whole folder tree) through the platform layer, and a folder walk
// that collects its entries in sorted order.
//
// Nothing here follows a link: a link is deleted or listed as itself, never
// what it points to, and no walk goes into a linked folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tydra {

// The longest path DeleteFileOrFolder takes (the shell's buffer).
inline constexpr size_t kDeletePathChars = 520;

// Deletes the file or link, or the folder with everything below it (deepest
// first). True only when the path is gone afterwards; false for a path
// longer than kDeletePathChars, one the layer refuses (relative, a wildcard,
// "..", a drive root, outside the machine root) and any entry that could not
// be deleted (what could be deleted is gone).
bool DeleteFileOrFolder(const std::wstring& path);

// One file or folder found by a walk.
struct CFileInfo {
  std::wstring path;
  uint64_t size = 0;
  bool isDirectory = false;
};

class CFileInfoArray {
 public:
  enum SortKind { kSizeAscending, kSizeDescending, kNameAscending, kNameDescending, kUnsorted };

  explicit CFileInfoArray(SortKind sort = kUnsorted) : sort_(sort) {}

  // Adds the entries of the folder (with `recurse`, of its sub-folders too;
  // folders themselves only with `folders`). Every entry met raises
  // `counter`; the walk ends when `stop` becomes non-zero. Links are
  // recorded neither as files nor walked into.
  void AddDir(const std::wstring& folder, bool recurse, bool folders, std::atomic<int>& counter,
              const std::atomic<uint8_t>& stop);
  // Where the record goes in sorted order: the index of the first element
  // it must precede (the end for kUnsorted). Names compare without regard to case.
  size_t InsertPosition(const CFileInfo& record) const;
  const std::vector<CFileInfo>& items() const { return items_; }

 private:
  SortKind sort_;
  std::vector<CFileInfo> items_;
};

}  // namespace tydra
