/*
 * Creates a unique folder, lets a callback fill it, then opens a machine root on it and installs
 * that root for the process. The destructor puts the previous root back, releases its own and
 * removes the folder last. The path helpers go through the current root, so they follow a Reopen.
 */
#include "support/temp_root.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "platform/text.h"
#include "support/wineserver_end.h"

namespace fs = std::filesystem;

namespace testing_support {

TempRoot::TempRoot() : TempRoot([](const fs::path&) {}) {}

TempRoot::TempRoot(const std::function<void(const fs::path&)>& layOut) {
  std::string pattern = (fs::temp_directory_path() / "quenlo-root-XXXXXX").string();
  const char* made = mkdtemp(pattern.data());
  if (!made) throw std::runtime_error("cannot create a temporary machine root");
  path_ = made;
  try {
    layOut(path_);
  } catch (...) {
    // The destructor does not run when this constructor throws, so the folder is removed here; the
    // error code keeps a failed removal from replacing the original exception.
    std::error_code ec;
    fs::remove_all(path_, ec);
    throw;
  }
  root_ = std::make_shared<plat::MachineRoot>(path_);
  previous_ = plat::SetRoot(root_);
}

TempRoot::~TempRoot() {
  plat::SetRoot(previous_);
  root_.reset();  // its registry's last save lands before the folder goes, not while it goes
  RemoveWinePrefixFolder(path_);
}

// Leaves previous_ alone, so the destructor still brings back the root from before construction.
void TempRoot::Reopen() {
  root_.reset();
  root_ = std::make_shared<plat::MachineRoot>(path_);
  plat::SetRoot(root_);
}

fs::path TempRoot::Host(const std::wstring& windowsPath) const {
  auto host = root_->HostPath(windowsPath);
  if (!host) throw std::runtime_error("path does not map: " + plat::toUtf8(windowsPath));
  return *host;
}

void TempRoot::WriteFile(const std::wstring& windowsPath, const std::string& bytes) const {
  const fs::path host = Host(windowsPath);
  fs::create_directories(host.parent_path());
  std::ofstream(host, std::ios::binary) << bytes;
}

}  // namespace testing_support
