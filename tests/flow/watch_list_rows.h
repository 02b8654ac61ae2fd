// A watch list as a table of rows, one per element in map-path order, for
// tests that state the inventory they expect.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "inventory/watch_list.h"
#include "platform/text.h"

namespace watch_list_rows {

// The signature column of a file element's row.
inline constexpr int32_t kFile = -1;

// One element flattened to plain values, so a test can compare and print it without holding the
// element. The defaults describe an independent file with nothing else known, and the builders
// below set only what differs.
struct Row {
  std::wstring target;
  uint32_t sequence = 0;
  std::wstring parent;  // the parent's target name; empty for none
  int32_t signature = kFile;  // a parent's signature type
  std::wstring signatureTarget;
  std::wstring displayName;
  std::wstring uninstallString;
  bool excluded = false;
  bool appPaths = false;
  std::wstring shortcut;

  // Compares all the fields, so a field added here also has to be filled in RowOf, or expected
  // rows that set it will not match.
  bool operator==(const Row&) const = default;

  // Changes a copy and returns it, as the three methods after it do, so calls chain: FileRow(path,
  // 2).InAppPaths().WithShortcut(link) sets both on one row.
  Row WithDisplay(const std::wstring& name, const std::wstring& uninstall) const {
    Row row = *this;
    row.displayName = name;
    row.uninstallString = uninstall;
    return row;
  }
  Row Excluded() const {
    Row row = *this;
    row.excluded = true;
    return row;
  }
  Row InAppPaths() const {
    Row row = *this;
    row.appPaths = true;
    return row;
  }
  Row WithShortcut(const std::wstring& shortcut) const {
    Row row = *this;
    row.shortcut = shortcut;
    return row;
  }
};

// A product folder with its signature.
inline Row ParentRow(const std::wstring& target, uint32_t sequence, int32_t signature,
                     const std::wstring& signatureTarget) {
  Row row;
  row.target = target;
  row.sequence = sequence;
  row.signature = signature;
  row.signatureTarget = signatureTarget;
  return row;
}

// A file of a product folder.
inline Row ChildRow(const std::wstring& target, const std::wstring& parent) {
  // Sequence stays 0, so a scanned child matches only if its own sequence number is 0.
  Row row;
  row.target = target;
  row.parent = parent;
  return row;
}

// An independent file.
inline Row FileRow(const std::wstring& target, uint32_t sequence) {
  Row row;
  row.target = target;
  row.sequence = sequence;
  return row;
}

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it must stay in
// the namespace of Row.
inline void PrintTo(const Row& row, std::ostream* out) {
  *out << "{" << plat::toUtf8(row.target) << ", seq " << row.sequence << ", parent '" << plat::toUtf8(row.parent)
       << "', signature " << row.signature << " '" << plat::toUtf8(row.signatureTarget) << "', display '"
       << plat::toUtf8(row.displayName) << "', uninstall '" << plat::toUtf8(row.uninstallString) << "'"
       << (row.excluded ? ", excluded" : "") << (row.appPaths ? ", App Paths" : "") << ", shortcut '"
       << plat::toUtf8(row.shortcut) << "'}";
}

// Needs the list as well as the element, because a file's parent is looked up through the list.
inline Row RowOf(const WatchList& list, const WatchListElement& element) {
  Row row;
  row.target = element.GetTargetName();
  row.sequence = element.GetSequenceNumber();
  row.displayName = element.GetDisplayName();
  row.uninstallString = element.GetUninstallString();
  row.excluded = element.IsExcluded();
  row.shortcut = element.GetShortcutName();
  // The casts are unchecked, so IsParent must agree with the element's real type. Each branch
  // leaves the other kind's fields at their defaults: a file keeps kFile as its signature.
  if (element.IsParent()) {
    const auto& parent = static_cast<const WatchListParentElement&>(element);
    row.signature = parent.GetSignatureType();
    row.signatureTarget = parent.GetSignatureTarget();
  } else {
    const auto& file = static_cast<const WatchListFileElement&>(element);
    if (const auto parent = list.ParentOf(file)) row.parent = parent->GetTargetName();
    row.appPaths = file.IsInAppPaths();
  }
  return row;
}

// Keeps the order of GetElements, which tests rely on when they compare row by row.
inline std::vector<Row> RowsOf(const WatchList& list) {
  std::vector<Row> rows;
  for (const auto& element : list.GetElements()) rows.push_back(RowOf(list, *element));
  return rows;
}

}  // namespace watch_list_rows
