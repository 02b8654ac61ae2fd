// The exclusion list that the CA server hands out (exclusionlist.xml in the
// data folder): the names of programs to leave out of the inventory, as exact
// file names and as patterns (values holding "*"), and the list's revision
// date, which every upload reports back. The service core owns the one list;
// the CA answer writes a new file and loads it again.
//
// exclusionlist.xml: a root element of any name with the attribute
// "revDate", and "item" children whose non-empty "name", "product" and "dir"
// attributes are one entry each.
#pragma once

#include <libxml/tree.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

class ExclusionList {
 public:
  static constexpr wchar_t kNoDate[] = L"2001-01-01";

  ExclusionList() = default;
  ExclusionList(const ExclusionList&) = delete;
  ExclusionList& operator=(const ExclusionList&) = delete;

  void SetFilePath(const std::wstring& path);
  std::wstring GetFilePath() const;

  // Reads the file: false when it cannot be read (the list stays as it was);
  // true otherwise. A file that does not parse leaves the list as it was;
  // one that does replaces the list.
  bool LoadFile();
  // Takes the root's "revDate" and, when it differs from the current date,
  // the entries of its "item" children.
  void Parse(xmlNode* root);
  // One entry: a pattern when it holds "*", else an exact name.
  void AddItem(const std::string& value);
  void AddItem(const std::wstring& value);

  std::wstring GetRevDate() const;
  // Exact names compare case-sensitively.
  bool HasName(const std::wstring& name) const;
  size_t GetNameCount() const;
  // In file order.
  std::vector<std::wstring> GetPatterns() const;

 private:
  void Clear();

  mutable std::recursive_mutex lock_;
  std::set<std::wstring> names_;
  std::vector<std::wstring> patterns_;
  std::wstring revDate_ = kNoDate;
  std::wstring filePath_;
};
