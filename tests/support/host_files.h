// Files laid out on the host by a test, below its own temporary folders.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

// Writes `text` to the file, making its folders first.
inline void WriteHostFile(const std::filesystem::path& file, const std::string& text = "x") {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

}  // namespace testing_support
