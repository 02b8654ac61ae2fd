// A machine root laid out as Wine lays out a prefix for a user who already
// runs Windows programs (wineboot, 64-bit), with the facts a fresh root lacks:
//   - Desktop, Documents, Downloads, Music, Pictures and Videos under
//     C:\users\<user>, and AppData\Roaming\Microsoft\Windows\Templates, are
//     links into the user's home folder; dosdevices/z: links to "/".
//     Here both lead to decoys outside the root (home() and hostRoot()),
//     inside the test's own temporary folder, never to the real home;
//   - Wine's folder spelling ("StartUp", "Temp" in the profile);
//   - user.reg's [Environment] names TEMP and TMP "C:\users\<user>\Temp";
//     its shell-folder keys name the profile's folders;
//   - system.reg has "#arch=win64", a "#link" key (Wow6432Node\Classes), the
//     program-files values and ProductName "Microsoft Windows 7".
// The prefix is laid out before the root is opened, as Wine made it before
// the program's first start.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/temp_root.h"

namespace testing_support {

class WinePrefix {
 public:
  WinePrefix();
  ~WinePrefix();
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  TempRoot& root() { return *root_; }
  const std::filesystem::path& path() const { return root_->path(); }
  // The decoy of "/" that z: leads to, and the decoy home folder in it.
  const std::filesystem::path& hostRoot() const { return outside_; }
  std::filesystem::path home() const { return outside_ / "home" / "user"; }
  // C:\users\<user>
  std::wstring Profile() const;
  // The host files under the decoys, to check that nothing reached them.
  size_t FilesOutside() const;

 private:
  std::filesystem::path outside_;
  std::unique_ptr<TempRoot> root_;
};

}  // namespace testing_support
