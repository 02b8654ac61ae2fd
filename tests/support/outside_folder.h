// A temporary host folder outside any machine root, for decoys a test must
// show untouched; removed with the object.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace testing_support {

class OutsideFolder {
 public:
  OutsideFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quenlo-outside-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder outside the root");
    path_ = pattern;
  }
  ~OutsideFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  OutsideFolder(const OutsideFolder&) = delete;
  OutsideFolder& operator=(const OutsideFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
