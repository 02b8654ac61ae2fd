// The record that travels through a walk of the software scan: the strings
// an Uninstall entry gave for the product, the walk's flags and the product
// folder that files found below it belong to.
#pragma once

#include <memory>
#include <string>

class WatchListParentElement;

struct scanInfo {
  std::wstring path;  // the file or folder to scan
  std::wstring quietUninstallString;
  std::wstring uninstallString;
  std::wstring installLocation;
  std::wstring displayName;
  bool subdirectory = false;
  bool trackLinkPaths = false;
  bool createParents = false;
  bool topLevel = false;
  // Shared so that the folder stays valid for the walk below it even when
  // another thread erases it from the watch list meanwhile.
  std::shared_ptr<WatchListParentElement> currentParent;

  // True when any of the four strings of the Uninstall entry is set.
  bool HasData() const {
    return !quietUninstallString.empty() || !uninstallString.empty() ||
           !installLocation.empty() || !displayName.empty();
  }

  // The record for a walk one level down: every field, but no longer at a
  // scan root.
  scanInfo Copy() const {
    scanInfo copy = *this;
    copy.topLevel = false;
    return copy;
  }
};
