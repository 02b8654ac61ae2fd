/*
 * Reads text in blocks and hands it out line by line, and splits paths into parts. ReadLine draws
 * bytes through NextByte and PeekByte, which refill the block from the reader when it is used up.
 * Appending goes through a separate handle opened for each call, using the path that a successful
 * Open stored.
 */
#include "cleaner/string_file.h"

#include "platform/text.h"

namespace tydra {
namespace {

bool isBreak(char c) { return c == '\r' || c == '\n'; }

}  // namespace

int CStringFile::Open(const std::wstring& path, bool create) {
  reader_.reset();
  block_.clear();
  readPos_ = 0;
  filePos_ = 0;
  lineNumber_ = 0;
  plat::AppendFile file;
  if (create) {
    // A file that already exists is emptied instead; the reader is opened only afterwards.
    const auto made = file.CreateNew(path);
    if (made == plat::AppendFile::Result::Failed) return 0;
    if (made == plat::AppendFile::Result::Exists && !(file.OpenExisting(path) && file.Truncate())) return 0;
  } else if (!file.OpenExisting(path)) {
    return 0;
  }
  reader_ = plat::FileReader::Open(path);
  if (!reader_) return 0;
  path_ = path;
  return 1;
}

std::optional<char> CStringFile::PeekByte() {
  if (readPos_ >= block_.size()) {
    if (!reader_) return std::nullopt;
    // filePos_ is the offset of the next block, not of the next byte handed out. A failed read is
    // treated like the end of the file.
    auto next = reader_->ReadAt(filePos_, kBufferSize);
    if (!next || next->empty()) return std::nullopt;
    filePos_ += next->size();
    block_ = std::move(*next);
    readPos_ = 0;
  }
  return block_[readPos_];
}

std::optional<char> CStringFile::NextByte() {
  auto c = PeekByte();
  if (c) ++readPos_;
  return c;
}

unsigned CStringFile::ReadLine(std::wstring& text) {
  std::string line;
  text.clear();
  for (;;) {
    const auto c = NextByte();
    if (!c) break;
    if (*c == '\0') continue;
    if (isBreak(*c)) {
      const auto next = PeekByte();
      const bool pair = next && isBreak(*next);
      if (pair) ++readPos_;
      if (!line.empty()) break;
      if (pair) ++lineNumber_;  // an empty line: counted, not delivered
      continue;
    }
    line += *c;
    if (line.size() == kBufferSize - 1) {
      errorText_ = "m_pBuffer overflow in line " + std::to_string(lineNumber_ + 1) + " (line length over " +
                   std::to_string(kBufferSize) + " chars)";
      break;
    }
  }
  // A last line without a break still has text and is delivered; only a call that finds nothing
  // more resets the count.
  if (line.empty()) {
    lineNumber_ = 0;
    return 0;
  }
  text = plat::fromWindows1252(line);
  return ++lineNumber_;
}

int CStringFile::AppendLine(std::string_view bytes) {
  plat::AppendFile file;
  if (path_.empty() || !file.OpenExisting(path_)) return 0;
  return file.Append(std::string(bytes) + "\n") ? 1 : 0;
}

CSplitPath::CSplitPath(std::wstring_view path) {
  if (path.size() >= 2 && path[1] == L':') {
    drive = path.substr(0, 2);
    path.remove_prefix(2);
  }
  // The folder is cut off before the dot is sought, so "C:\a.b\c" gives the name "c" and no
  // extension.
  const size_t slash = path.find_last_of(L"\\/");
  if (slash != std::wstring_view::npos) {
    folder = path.substr(0, slash + 1);
    path.remove_prefix(slash + 1);
  }
  const size_t dot = path.find_last_of(L'.');
  name = path.substr(0, dot);
  if (dot != std::wstring_view::npos) extension = path.substr(dot);
}

}  // namespace tydra
