// A temporary machine root for one test: created empty, installed as the
// process's root, removed afterwards (the root it replaced comes back),
// after the wineserver that may serve it has ended (wineserver_end.h).
// Nothing outside it is touched but the server's own socket folder.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/machine_root.h"

namespace testing_support {

class TempRoot {
 public:
  TempRoot();
  // Lets `layOut` fill the empty folder before the root is opened on it (a
  // prefix that Wine made before the program's first start).
  explicit TempRoot(const std::function<void(const std::filesystem::path&)>& layOut);
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }
  plat::MachineRoot& root() { return *root_; }
  // The host path of a Windows path on the root.
  std::filesystem::path Host(const std::wstring& windowsPath) const;
  // Writes a file at the Windows path, creating its folders.
  void WriteFile(const std::wstring& windowsPath, const std::string& bytes) const;
  // Reopens the root (as a new process would), dropping cached hives.
  void Reopen();

 private:
  std::filesystem::path path_;
  std::shared_ptr<plat::MachineRoot> root_;
  std::shared_ptr<plat::MachineRoot> previous_;
};

}  // namespace testing_support
