/*
 * Holds exact names and wildcard patterns read from an XML file, under one mutex. LoadFile reads
 * and parses before it takes the lock, then clears and refills in one hold, so other threads don't
 * see a half-filled list.
 */
#include "inventory/exclusion_list.h"

#include "base/helpers.h"
#include "base/log.h"
#include "base/xml.h"
#include "platform/files.h"

void ExclusionList::SetFilePath(const std::wstring& path) {
  std::lock_guard guard(lock_);
  filePath_ = path;
}

std::wstring ExclusionList::GetFilePath() const {
  std::lock_guard guard(lock_);
  return filePath_;
}

bool ExclusionList::LoadFile() {
  const std::wstring path = GetFilePath();
  auto bytes = plat::ReadWholeFile(path);
  if (!bytes) return false;
  std::string error;
  XmlDocPtr doc = ParseXml(*bytes, error);
  if (!doc) {
    ReportLog(L"ExclusionList::LoadFile(): " + path + L" kept the list as it was: " + s2ws(error));
    return true;
  }
  std::lock_guard guard(lock_);
  // Clearing also resets the date. Otherwise a file with the same revDate as before would meet the
  // early return in Parse and leave the list empty.
  Clear();
  Parse(xmlDocGetRootElement(doc.get()));
  return true;
}

void ExclusionList::Parse(xmlNode* root) {
  // LoadFile already holds this lock and AddItem takes it again, so the mutex has to be recursive.
  std::lock_guard guard(lock_);
  const std::wstring date = s2ws(GetAttributeText(root, "revDate"));
  if (date == revDate_) return;
  revDate_ = date;
  for (xmlNode* child = root ? root->children : nullptr; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE || !IsNamed(child, "item")) continue;
    // An item with name "a.exe" and dir "tmp*" adds one exact name and one pattern.
    for (const char* attribute : {"name", "product", "dir"}) {
      const std::string value = GetAttributeText(child, attribute);
      if (!value.empty()) AddItem(value);
    }
  }
}

void ExclusionList::AddItem(const std::string& value) { AddItem(s2ws(value)); }

void ExclusionList::AddItem(const std::wstring& value) {
  std::lock_guard guard(lock_);
  if (value.find(L'*') != std::wstring::npos)
    patterns_.push_back(value);
  else
    names_.insert(value);
}

std::wstring ExclusionList::GetRevDate() const {
  std::lock_guard guard(lock_);
  return revDate_;
}

bool ExclusionList::HasName(const std::wstring& name) const {
  std::lock_guard guard(lock_);
  return names_.count(name) != 0;
}

size_t ExclusionList::GetNameCount() const {
  std::lock_guard guard(lock_);
  return names_.size();
}

std::vector<std::wstring> ExclusionList::GetPatterns() const {
  std::lock_guard guard(lock_);
  return patterns_;
}

// Takes no lock itself; the caller must hold it.
void ExclusionList::Clear() {
  names_.clear();
  patterns_.clear();
  revDate_ = kNoDate;
}
