// Line-by-line reading and appending of 8-bit text files (CStringFile), and
// taking a Windows path apart (CSplitPath).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace tydra {

class CStringFile {
 public:
  static constexpr int kBufferSize = 2048;

  CStringFile() = default;
  virtual ~CStringFile() = default;
  CStringFile(const CStringFile&) = delete;
  CStringFile& operator=(const CStringFile&) = delete;

  // Opens an existing file to read and append to, or with `create` makes it
  // new (emptied). 1 on success, 0 when it cannot be opened.
  int Open(const std::wstring& path, bool create);
  // The next line, as text of the ANSI code page, in `text`: its line number
  // (lines so far, the empty ones of CR LF files included), or 0 at the end
  // of the file (then `text` is empty). A line of 2047 bytes or more comes
  // back in pieces of 2047, and the error text says so.
  unsigned ReadLine(std::wstring& text);
  // Appends the bytes and a line feed at the end of the file; 1, or 0 when
  // the write fails.
  int AppendLine(std::string_view bytes);
  const std::string& errorText() const { return errorText_; }

 private:
  // The next byte of the file, or nullopt at its end.
  std::optional<char> NextByte();
  std::optional<char> PeekByte();

  std::wstring path_;
  std::optional<plat::FileReader> reader_;
  std::string block_;
  size_t readPos_ = 0;
  uint64_t filePos_ = 0;
  unsigned lineNumber_ = 0;
  std::string errorText_;
};

// The parts of a path: drive ("C:"), folder with its backslashes ("\a\"),
// file name ("b") and extension with its dot (".txt"); an absent part is empty.
struct CSplitPath {
  explicit CSplitPath(std::wstring_view path);
  virtual ~CSplitPath() = default;

  std::wstring drive;
  std::wstring folder;
  std::wstring name;
  std::wstring extension;
};

}  // namespace tydra
