// The machine root of the cleaner's tests, laid out as a user's Wine prefix
// is: the profile's Documents and Desktop are links into a "home" folder,
// and drive Z: links to a "host" folder. Both of those are decoys outside the
// root, inside the test's own temporary folder (never the real home), and
// hold files that no cleaner may ever touch. The plain layout is a fresh
// 32-bit root with those links; the Wine-made one is the whole prefix that
// wineboot makes (WinePrefix: 64-bit, Wine's spelling, more links). The cleaner plug-in, which has
// its own copy of the platform layer, finds this root through WINEPREFIX,
// set while the fixture lives.
//
// Later tests add to the root with AddFile, AddFolder and the option and
// registry helpers, and check the decoys with DecoyContents.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/registry.h"
#include "support/temp_root.h"
#include "support/wine_prefix.h"

namespace testing_support {

class CleanerRoot {
 public:
  enum class Layout { Plain, MadeByWine };

  explicit CleanerRoot(Layout layout = Layout::Plain);
  ~CleanerRoot();
  CleanerRoot(const CleanerRoot&) = delete;
  CleanerRoot& operator=(const CleanerRoot&) = delete;

  TempRoot& temp() { return *root_; }
  const std::filesystem::path& path() const { return root_->path(); }
  // The folder outside the root that holds the decoys.
  const std::filesystem::path& decoys() const { return decoys_; }

  void AddFile(const std::wstring& windowsPath, const std::string& bytes) const;
  void AddFolder(const std::wstring& windowsPath) const;
  // A link inside the root at the Windows path, pointing at a host path.
  void AddLink(const std::wstring& windowsPath, const std::filesystem::path& target) const;
  // The option of the item (its key under "PPOptions\PrivacyApplication").
  void SetOption(const std::wstring& optionKey, uint32_t value) const;
  void SetHkcuValue(const std::wstring& key, const std::wstring& name, const plat::RegValue& value) const;
  void SetHklmValue(const std::wstring& key, const std::wstring& name, const plat::RegValue& value) const;

  // Every file and link under the decoy folder with its bytes (a link as
  // "-> target"), to compare before and after a cleaner run.
  std::map<std::string, std::string> DecoyContents() const;
  // The same for the whole root (files, links, the hives).
  std::map<std::string, std::string> RootContents() const;
  // The root's contents without the cleaner's own data folder (its logs),
  // which a scan may write: what a scan must leave as it was.
  std::map<std::string, std::string> MachineContents() const;

 private:
  std::unique_ptr<WinePrefix> prefix_;
  std::unique_ptr<TempRoot> ownRoot_;
  TempRoot* root_ = nullptr;
  std::filesystem::path decoys_;
  std::string previousPrefix_;
  bool hadPrefix_ = false;
};

}  // namespace testing_support
