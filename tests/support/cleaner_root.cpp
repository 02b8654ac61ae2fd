/*
 * Lays out a machine root whose links lead out to decoy files, and reads both sides back as maps
 * so that two snapshots can be compared. The constructor fills one of two owners, prefix_ or
 * ownRoot_, and root_ points into that one. Files are written through root_, while registry values
 * go through plat::Root(), the process's current root. WINEPREFIX belongs to the whole process, so
 * objects that overlap must end in the reverse order of their making.
 */
#include "support/cleaner_root.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/machine_root.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

void writeHostFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

std::map<std::string, std::string> contentsUnder(const fs::path& top) {
  std::map<std::string, std::string> out;
  // The iterator does not descend into linked folders, so a snapshot of the root stops at its
  // links and leaves the decoys behind them out.
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), top).string();
    // Links are tested first because is_regular_file follows them: a link to a file would
    // otherwise be recorded with its target's bytes.
    if (it->is_symlink()) {
      out[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      out[name] = bytes.str();
    } else {
      // The trailing slash tells an empty folder from an empty file, so the loss of either shows
      // in a comparison.
      out[name + "/"] = "";
    }
  }
  return out;
}

// Flushes after each value, so that the hive files on disk hold it before anything else reads
// them; a failed flush throws like a failed set.
void setValue(plat::HiveId hive, const std::wstring& key, const std::wstring& name, const plat::RegValue& value) {
  if (!plat::Root().registry().SetValue(hive, key, name, value) || !plat::Root().registry().Flush())
    throw std::runtime_error("cannot write " + plat::toUtf8(key));
}

}  // namespace

CleanerRoot::CleanerRoot(Layout layout) {
  fs::path home;
  if (layout == Layout::MadeByWine) {
    prefix_ = std::make_unique<WinePrefix>();
    root_ = &prefix_->root();
    decoys_ = prefix_->hostRoot();
    home = prefix_->home();
  } else {
    std::string pattern = (fs::temp_directory_path() / "quenlo-decoys-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so `pattern` holds the real path
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create the decoy folder");
    decoys_ = pattern;
    home = decoys_ / "home";
    fs::create_directories(home / "Documents");
    fs::create_directories(home / "Desktop");
    ownRoot_ = std::make_unique<TempRoot>();
    root_ = ownRoot_.get();
    const std::wstring profile = L"C:\\users\\" + root_->root().userName();
    for (const wchar_t* folder : {L"Documents", L"Desktop"}) {
      const fs::path host = root_->Host(profile + L"\\" + folder);
      // The folder must go first, since a link cannot be made over an existing name.
      fs::remove_all(host);
      fs::create_directory_symlink(home / folder, host);
    }
    fs::create_directory_symlink(decoys_ / "host", root_->path() / "dosdevices" / "z:");
  }
  // What a careless cleaner could reach: the home folder and the host's drive.
  writeHostFile(home / "Documents" / "thesis.doc", "the user's own document");
  writeHostFile(home / "Desktop" / "setup.exe", "MZ not to be removed");
  writeHostFile(home / "Desktop" / "Temp" / "keep.tmp", "a temporary file outside the root");
  writeHostFile(decoys_ / "host" / "etc" / "hosts.log", "the host's own log");
  // The value is copied before setenv can invalidate the pointer; hadPrefix_ keeps "unset" apart
  // from "set but empty".
  if (const char* prefix = getenv("WINEPREFIX")) {
    hadPrefix_ = true;
    previousPrefix_ = prefix;
  }
  setenv("WINEPREFIX", root_->path().c_str(), 1);
}

CleanerRoot::~CleanerRoot() {
  if (hadPrefix_)
    setenv("WINEPREFIX", previousPrefix_.c_str(), 1);
  else
    unsetenv("WINEPREFIX");
  std::error_code ec;
  // Decoys are removed here only in the plain layout; otherwise they lie in prefix_'s own folder.
  // The error code keeps remove_all from throwing out of the destructor.
  if (ownRoot_) {
    ownRoot_.reset();
    fs::remove_all(decoys_, ec);
  }
}

void CleanerRoot::AddFile(const std::wstring& windowsPath, const std::string& bytes) const {
  root_->WriteFile(windowsPath, bytes);
}

void CleanerRoot::AddFolder(const std::wstring& windowsPath) const {
  fs::create_directories(root_->Host(windowsPath));
}

void CleanerRoot::AddLink(const std::wstring& windowsPath, const fs::path& target) const {
  const fs::path host = root_->Host(windowsPath);
  fs::create_directories(host.parent_path());
  // A missing target counts as no directory and gets a plain link, so dangling links can be made
  // too.
  if (fs::is_directory(target))
    fs::create_directory_symlink(target, host);
  else
    fs::create_symlink(target, host);
}

void CleanerRoot::SetOption(const std::wstring& optionKey, uint32_t value) const {
  setValue(plat::HiveId::CurrentUser, L"Software\\Sorvan\\Tydra\\PPOptions\\PrivacyApplication", optionKey,
           plat::RegValue::Dword(value));
}

void CleanerRoot::SetHkcuValue(const std::wstring& key, const std::wstring& name, const plat::RegValue& value) const {
  setValue(plat::HiveId::CurrentUser, key, name, value);
}

void CleanerRoot::SetHklmValue(const std::wstring& key, const std::wstring& name, const plat::RegValue& value) const {
  setValue(plat::HiveId::LocalMachine, key, name, value);
}

std::map<std::string, std::string> CleanerRoot::DecoyContents() const { return contentsUnder(decoys_); }

std::map<std::string, std::string> CleanerRoot::RootContents() const { return contentsUnder(root_->path()); }

std::map<std::string, std::string> CleanerRoot::MachineContents() const {
  auto contents = RootContents();
  // Drops "…/Sorvan/Tydra/" and what lies below it, but keeps "…/Sorvan/": a scan that creates
  // this parent still shows as a change.
  std::erase_if(contents, [](const auto& entry) { return entry.first.find("Sorvan/Tydra") != std::string::npos; });
  return contents;
}

}  // namespace testing_support
