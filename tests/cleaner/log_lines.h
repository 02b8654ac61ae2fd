// The lines the cleaner wrote to its day logs, read back for a test.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace testing_support {

// Every line of the day logs below the cleaner's folder (a Windows path:
// the folder the log was made for), without its number.
inline std::vector<std::wstring> CleanerLogLines(const std::wstring& cleanerFolder) {
  const std::wstring logs = cleanerFolder + L"\\Logs";
  std::vector<std::wstring> lines;
  for (const plat::DirEntry& entry : plat::ListDirectory(logs)) {
    const auto bytes = plat::ReadWholeFile(logs + L"\\" + entry.name);
    const std::wstring text = bytes ? plat::fromUtf16le(*bytes) : L"";
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find(L"\r\n", at);
      const std::wstring line = text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
      const size_t number = line.find(L"   ");
      if (!line.empty()) lines.push_back(number == std::wstring::npos ? line : line.substr(number + 3));
      at = end == std::wstring::npos ? text.size() : end + 2;
    }
  }
  return lines;
}

// The lines that hold every part.
inline std::vector<std::wstring> LinesWith(const std::vector<std::wstring>& lines,
                                           const std::vector<std::wstring>& parts) {
  std::vector<std::wstring> out;
  for (const std::wstring& line : lines) {
    bool all = true;
    for (const std::wstring& part : parts) all = all && line.find(part) != std::wstring::npos;
    if (all) out.push_back(line);
  }
  return out;
}

}  // namespace testing_support
