// The record that travels through a walk of the software scan: the strings
// an Uninstall entry gave for the product, the walk's flags and the product
// folder that files found below it belong to.
#pragma once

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
  WatchListParentElement* currentParent = nullptr;  // not owned

  // True when any of the four strings of the Uninstall entry is set.
  bool HasData() const {
    return !quietUninstallString.empty() || !uninstallString.empty() ||
           !installLocation.empty() || !displayName.empty();
  }
};
