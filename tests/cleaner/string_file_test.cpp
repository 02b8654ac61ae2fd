/*
 * Checks two text helpers: a reader and appender for narrow text files that hands out wide lines
 * with their numbers, and a class that cuts a path into drive, folder, name and extension. The
 * file tests write raw bytes into a temporary root, open them by their machine path and drain them
 * through one helper until the reader returns 0. Open must succeed before a line is read or
 * appended; its second argument chooses between reading an existing file and creating an emptied
 * one. Most of the awkward input sits at the 2048-byte block and line limit.
 */
#include <gtest/gtest.h>

#include "cleaner/string_file.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/temp_root.h"

using testing_support::TempRoot;

namespace {

constexpr wchar_t kFile[] = L"C:\\cookies.txt";

// The defaulted comparison lets whole lists of lines be compared at once, number and text
// together.
struct Line {
  unsigned number;
  std::wstring text;
  bool operator==(const Line&) const = default;
};

// Reads to the end, where ReadLine returns 0 and must have emptied the text, so the last line
// cannot be taken for a further one.
std::vector<Line> ReadAll(tydra::CStringFile& file) {
  std::vector<Line> lines;
  std::wstring text;
  while (unsigned number = file.ReadLine(text)) lines.push_back({number, text});
  EXPECT_EQ(text, L"");
  return lines;
}

}  // namespace

TEST(CStringFile, LinesComeWithTheirNumbers) {
  // "a\n" and this line fill the first block but for its last byte: the
  // line's CR ends the block, its LF starts the next one.
  const std::string crossing = std::string(2045, 'x');
  const struct {
    const char* name;
    std::string bytes;
    std::vector<Line> lines;
  } cases[] = {
      {"CR LF and LF", "a\r\nb\n", {{1, L"a"}, {2, L"b"}}},
      {"empty lines are counted, not delivered", "a\r\n\r\n\r\nb\r\n", {{1, L"a"}, {4, L"b"}}},
      {"no final line break", "a\nlast", {{1, L"a"}, {2, L"last"}}},
      {"zero bytes are passed over", std::string("a\0b\n", 4), {{1, L"ab"}}},
      {"ANSI text", "caf\xE9\n", {{1, L"caf\u00e9"}}},
      {"a pair across the block end", "a\n" + crossing + "\r\nnext\r\n",
       {{1, L"a"}, {2, std::wstring(crossing.begin(), crossing.end())}, {3, L"next"}}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case, so no file from an earlier case is left to be read.
    TempRoot root;
    root.WriteFile(kFile, c.bytes);
    tydra::CStringFile file;
    ASSERT_EQ(file.Open(kFile, false), 1);
    EXPECT_EQ(ReadAll(file), c.lines);
    EXPECT_EQ(file.errorText(), "");
  }
}

// A piece holds at most 2047 characters, so 3000 come as 2047 and 953. Each piece uses up a line
// number, which is why "end" is number 3 although it is the second line of the file. The overflow
// is noted in the error text, and reading goes on.
TEST(CStringFile, ALongLineComesInPieces) {
  TempRoot root;
  root.WriteFile(kFile, std::string(3000, 'c') + "\nend\n");
  tydra::CStringFile file;
  ASSERT_EQ(file.Open(kFile, false), 1);
  const auto lines = ReadAll(file);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (Line{1, std::wstring(2047, L'c')}));
  EXPECT_EQ(lines[1], (Line{2, std::wstring(953, L'c')}));
  EXPECT_EQ(lines[2], (Line{3, L"end"}));
  EXPECT_EQ(file.errorText(), "m_pBuffer overflow in line 1 (line length over 2048 chars)");
}

TEST(CStringFile, AppendedLinesAreWholeAndEndInALineFeed) {
  TempRoot root;
  tydra::CStringFile file;
  // Opening for reading does not create the file; a missing one gives 0.
  EXPECT_EQ(file.Open(L"C:\\missing.txt", false), 0);
  root.WriteFile(kFile, "old content\n");
  ASSERT_EQ(file.Open(kFile, true), 1);  // created anew: emptied
  EXPECT_EQ(file.AppendLine(".example.com\tTRUE\t/\tFALSE\t0\tname\tvalue"), 1);
  EXPECT_EQ(file.AppendLine("second"), 1);
  // Read back while the file is still open, so each line has to reach the disk before AppendLine
  // returns. The tabs stay as given and the line feed is added by the call.
  EXPECT_EQ(plat::ReadWholeFile(kFile), ".example.com\tTRUE\t/\tFALSE\t0\tname\tvalue\nsecond\n");
  // Creating outside the machine root is refused.
  EXPECT_EQ(file.Open(L"Z:\\outside.txt", true), 0);
}

// The folder ends with the last backslash and keeps it, and the extension starts at the last dot
// after it. So the dot in C:\a.b\c belongs to the folder, and name.tar.gz loses only .gz. A server
// path has no drive, and a missing part is an empty string.
TEST(CSplitPath, APathFallsIntoItsFourParts) {
  const struct {
    const wchar_t* path;
    const wchar_t *drive, *folder, *name, *extension;
  } cases[] = {
      {L"C:\\a\\b.txt", L"C:", L"\\a\\", L"b", L".txt"},
      {L"C:\\a.b\\c", L"C:", L"\\a.b\\", L"c", L""},
      {L"name.tar.gz", L"", L"", L"name.tar", L".gz"},
      {L"C:", L"C:", L"", L"", L""},
      {L"\\\\server\\share\\x.lnk", L"", L"\\\\server\\share\\", L"x", L".lnk"},
      {L"", L"", L"", L"", L""},
  };
  for (const auto& c : cases) {
    const tydra::CSplitPath split(c.path);
    EXPECT_EQ(split.drive, c.drive) << plat::toUtf8(c.path);
    EXPECT_EQ(split.folder, c.folder);
    EXPECT_EQ(split.name, c.name);
    EXPECT_EQ(split.extension, c.extension);
  }
}
