/*
 * Checks how shortcut (.lnk) files are decoded and encoded, using links put together byte by byte,
 * links from the encoder itself and links saved by Wine's shell. Small helpers build little-endian
 * numbers, then items, ID lists and headers. A test joins these in the order the format demands
 * and hands the bytes to the decoder, so the flags in the header must match the parts appended
 * after it. The cases settle which source of the target wins, what counts as a valid link without
 * a target, and what is an error. Tests that read or write files, or change the registry, keep a
 * TempRoot alive while they do so.
 */
#include "platform/shell_link.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "support/temp_root.h"
#include "support/wine_program.h"
#include "support/wine_shell_links.h"

using testing_support::TempRoot;

namespace {

// ---- a builder for links as Windows writes them ----

std::string u16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// The low half goes first, so the result is little-endian on any host: u32(0x314) gives the bytes
// 14 03 00 00.
std::string u32(uint32_t v) { return u16(static_cast<uint16_t>(v)) + u16(static_cast<uint16_t>(v >> 16)); }
// The terminator is two zero bytes, one UTF-16 unit; a single zero would leave the text without an
// end.
std::string utf16z(const std::wstring& s) { return plat::toUtf16le(s) + std::string(2, '\0'); }

// Bits of the header's flags field. The ID list, LinkInfo and string bits announce parts that
// follow the header in ascending bit order, so a link must append them in that order however the
// flags are written.
enum : uint32_t {
  kIdList = 0x1,
  kLinkInfo = 0x2,
  kName = 0x4,
  kRelativePath = 0x8,
  kWorkingDir = 0x10,
  kArguments = 0x20,
  kUnicode = 0x80,
  kForceNoLinkInfo = 0x100,
  kExpString = 0x200,
};

// Builds the fixed 0x4C-byte header: 4 bytes of size, 16 of class ID, 4 of flags and 52 of other
// fields. The class ID is given an explicit length because it contains zero bytes, at which a
// plain literal would stop.
std::string header(uint32_t flags) {
  std::string h = u32(0x4C);
  h += std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
  h += u32(flags) + u32(0x20) + std::string(24, '\0') + u32(0) + u32(0) + u32(1) + std::string(12, '\0');
  return h;
}

// The size field counts its own two bytes: 18 bytes of data make an item of size 20.
std::string item(const std::string& data) { return u16(static_cast<uint16_t>(data.size() + 2)) + data; }

// The 16 bytes after 1F 50 are the class ID of My Computer in its stored byte order. The length 18
// is needed because one of them is zero.
std::string myComputer() {
  return item(std::string("\x1F\x50\xE0\x4F\xD0\x20\xEA\x3A\x69\x10\xA2\xD8\x08\x00\x2B\x30\x30\x9D", 18));
}

// The root is padded with zeros to 20 bytes, so the item is 23 bytes whatever the root. A root
// longer than 20 would make the subtraction wrap around.
std::string drive(const std::string& root) { return item("\x2F" + root + std::string(20 - root.size(), '\0')); }

// The BEEF0004 extension block of a file entry, as each Windows version lays it out.
std::string extensionBlock(uint16_t version, const std::wstring& longName) {
  // The version decides how many fields stand before the long name. Counted from the block's size
  // field, the name starts at offset 20 in version 3, at 42 in version 8 and at 46 in version 9,
  // so a reader with one fixed offset would miss it.
  std::string body = u32(0xBEEF0004) + u32(0) + u32(0) + u16(0x14);
  if (version >= 7) body += u16(0) + std::string(8, '\x11') + std::string(8, '\0');
  if (version >= 3) body += u16(0);
  if (version >= 9) body += u32(0);
  if (version >= 8) body += u32(0);
  body += utf16z(longName) + u16(0x14);
  // The added 4 covers the size and version fields, which stand in front of the body.
  return u16(static_cast<uint16_t>(body.size() + 4)) + u16(version) + body;
}

// A file entry item: type 0x31 (folder) or 0x32 (file), narrow primary name,
// and an extension block with the long name when `version` is not 0.
std::string fileEntry(uint8_t type, const std::string& primary, uint16_t version = 0,
                      const std::wstring& longName = L"") {
  // The fields before the primary name take 12 bytes: type, a zero, size, date and attributes.
  // With the item's size field the name starts at offset 14 of the item.
  std::string data = std::string(1, static_cast<char>(type)) + '\0' + u32(0) + u32(0) + u16(0x10) + primary + '\0';
  if (data.size() % 2) data += '\0';
  if (version == 0) return item(data);
  // The data is padded to an even length first, so the block starts on an even offset. "PROGRA~1"
  // gives 12 + 8 + 1 = 21 bytes, padded to 22, and the block is at 24.
  const size_t blockAt = data.size() + 2;  // from the item's start
  data += extensionBlock(version, longName) + u16(static_cast<uint16_t>(blockAt));
  return item(data);
}

// Type 0x36 is 0x32 with the 0x4 bit set, which marks the primary name as UTF-16. The explicit
// length keeps the zero byte after the type.
std::string unicodeFileEntry(const std::wstring& name) {
  return item(std::string("\x36\0", 2) + u32(0) + u32(0) + u16(0x20) + utf16z(name));
}

// The list's size covers the items and the two-byte terminal item but not the size field itself,
// so an empty list is 02 00 00 00.
std::string idList(const std::vector<std::string>& items) {
  std::string body;
  for (const auto& i : items) body += i;
  body += u16(0);
  return u16(static_cast<uint16_t>(body.size())) + body;
}

// The count is in UTF-16 units, not bytes, and no terminator is written. It is taken from the
// encoded text because a character such as an emoji is two units there but may be one wchar_t.
std::string unicodeString(const std::wstring& s) {
  return u16(static_cast<uint16_t>(plat::toUtf16le(s).size() / 2)) + plat::toUtf16le(s);
}

// The block has a fixed size: 4 + 4 + 260 + 520 = 788 = 0x314 bytes. Both texts are padded with
// zeros to fill it, and a longer target would be cut off by the resize.
std::string environmentBlock(const std::wstring& target) {
  std::string ansi = plat::toUtf8(target);
  ansi.resize(260, '\0');
  std::string wide = plat::toUtf16le(target);
  wide.resize(520, '\0');
  return u32(0x314) + u32(0xA0000001) + ansi + wide;
}

// One path with three kinds of entry: a version 8 block, a version 3 block and no block at all.
// The folders' primary names are short names, so the full path comes out only if the long names
// are read.
const std::vector<std::string> kProgramFilesApp = {
    myComputer(), drive("C:\\"), fileEntry(0x31, "PROGRA~1", 8, L"Program Files"),
    fileEntry(0x31, "KESTRA~1", 3, L"Kestrane Tools"), fileEntry(0x32, "app.exe")};

// A link as Windows writes one: ID list, LinkInfo, strings, extra data.
std::string richLink() {
  // Only the target is set, so that the encoder writes just header, LinkInfo and the 4-byte end
  // mark. Any other field would add strings that the cut below would wrongly take as part of
  // LinkInfo.
  plat::ShellLink info;
  info.target = L"C:\\Program Files\\Kestrane Tools\\app.exe";
  const std::string encoded = *plat::EncodeShellLink(info);
  const std::string linkInfo = encoded.substr(0x4C, encoded.size() - 0x4C - 4);
  // The strings follow without any tag, so their order alone tells them apart: the working folder
  // must come before the arguments. The final zero ends the extra data.
  return header(kIdList | kLinkInfo | kWorkingDir | kArguments | kUnicode | kExpString) + idList(kProgramFilesApp) +
         linkInfo + unicodeString(L"C:\\Program Files\\Kestrane Tools") + unicodeString(L"/quiet") +
         environmentBlock(L"%ProgramFiles%\\Kestrane Tools\\app.exe") + u32(0);
}

// A Wine file entry: its extension block has neither signature nor version
// and runs to the item's end, with the long name at offset 20.
std::string wineFileEntry(uint8_t type, const std::string& primary, const std::wstring& longName) {
  std::string data = std::string(1, static_cast<char>(type)) + '\0' + u32(0) + u32(0) + u16(0x10) + primary + '\0';
  if (data.size() % 2) data += '\0';
  const size_t blockAt = data.size() + 2;
  const std::string name = utf16z(longName);
  // The 20 bytes before the name are the size field (2), zeros (6), filler (8) and zeros (4). The
  // last 2 count the closing offset word, which lies inside the block.
  const uint16_t blockSize = static_cast<uint16_t>(20 + name.size() + 2);
  data += u16(blockSize) + std::string(6, '\0') + std::string(8, '\x11') + std::string(4, '\0') + name +
          u16(static_cast<uint16_t>(blockAt));
  return item(data);
}

// The folder passed stands for the one that holds the link, against which a relative path is
// resolved.
std::optional<plat::ShellLink> decode(const std::string& bytes, std::wstring* error = nullptr) {
  return plat::DecodeShellLink(bytes, L"C:\\Users\\Public\\Desktop", error);
}

// Replaces four bytes with four, so the length and every later offset stay as they were.
void putU32At(std::string& bytes, size_t at, uint32_t v) { bytes.replace(at, 4, u32(v)); }

}  // namespace

TEST(ShellLink, RoundTripKeepsEveryField) {
  // The first link leaves the optional texts empty, the second fills every field with non-ASCII
  // text, including a character outside the 16-bit range, and the third has forward slashes, which
  // must come back unchanged.
  const std::vector<plat::ShellLink> links = {
      {L"C:\\Program Files\\Kestrane\\Quenlo\\Kestrane.Vistal.Main.exe", L"/HIDEWINDOW", L"", L"", L"", L""},
      {L"C:\\Users\\Zoë\\日本\\app 😀.exe", L"--name \"Zoë\"", L"C:\\Users\\Zoë", L"Zoë's app", L"..\\日本\\app 😀.exe",
       L"C:\\icons\\a.ico"},
      {L"D:/tools/run.exe", L"", L"", L"", L"", L""},
  };
  for (const auto& link : links) {
    auto bytes = plat::EncodeShellLink(link);
    ASSERT_TRUE(bytes);
    std::wstring error;
    auto back = decode(*bytes, &error);
    ASSERT_TRUE(back) << plat::toUtf8(error);
    EXPECT_EQ(back->target, link.target);
    EXPECT_EQ(back->arguments, link.arguments);
    EXPECT_EQ(back->workingFolder, link.workingFolder);
    EXPECT_EQ(back->description, link.description);
    EXPECT_EQ(back->relativePath, link.relativePath);
    EXPECT_EQ(back->iconLocation, link.iconLocation);
  }
}

TEST(ShellLink, WriterLaysOutTheHeaderAndLinkInfo) {
  plat::ShellLink link;
  link.target = L"C:\\App\\app.exe";
  link.arguments = L"/HIDEWINDOW";
  const std::string bytes = *plat::EncodeShellLink(link);
  // The first 20 bytes are the header's size and class ID, which don't depend on the flags, so
  // header(0) serves for comparison.
  EXPECT_EQ(bytes.substr(0, 20), header(0).substr(0, 20));
  // An exact comparison: a field left empty must not set its flag, or a reader would look for a
  // string that isn't there.
  EXPECT_EQ(bytes.substr(0x14, 4), u32(kLinkInfo | kArguments | kUnicode));
  EXPECT_EQ(bytes.substr(0x4C + 8, 4), u32(1));  // VolumeIDAndLocalBasePath
  // The path is stored twice, narrow and in UTF-16. Length 15 is the 14 characters plus the
  // terminating null, which the search must include.
  EXPECT_NE(bytes.find(std::string("C:\\App\\app.exe\0", 15)), std::string::npos);
  EXPECT_NE(bytes.find(utf16z(L"C:\\App\\app.exe")), std::string::npos);
  EXPECT_EQ(bytes.substr(bytes.size() - 4), u32(0));
}

// A target needs a drive, a string's length must fit a 16-bit count (70000 is above 65535), and a
// text with a null inside would be cut there when read back.
TEST(ShellLink, WriterRefusesWhatTheFormatCannotHold) {
  plat::ShellLink relative;
  relative.target = L"app.exe";
  EXPECT_FALSE(plat::EncodeShellLink(relative));
  plat::ShellLink longArgs;
  longArgs.target = L"C:\\a.exe";
  longArgs.arguments = std::wstring(70000, L'x');
  EXPECT_FALSE(plat::EncodeShellLink(longArgs));
  plat::ShellLink nullInside;
  nullInside.target = L"C:\\a.exe";
  nullInside.relativePath = std::wstring(L"a.exe\0b.exe", 11);
  EXPECT_FALSE(plat::EncodeShellLink(nullInside));
}

TEST(ShellLink, TargetFromTheIdList) {
  const struct {
    const char* name;
    std::string bytes;
    std::wstring target;
  } cases[] = {
      {"long names from Vista/7 and XP extension blocks",
       header(kIdList | kUnicode) + idList(kProgramFilesApp) + u32(0), L"C:\\Program Files\\Kestrane Tools\\app.exe"},
      {"Windows 8 and later extension blocks",
       header(kIdList) + idList({myComputer(), drive("C:\\"), fileEntry(0x31, "WINDOWS", 9, L"Windows"),
                                 fileEntry(0x32, "NOTEPAD.EXE", 9, L"notepad.exe")}),
       L"C:\\Windows\\notepad.exe"},
      {"Unicode primary names",
       header(kIdList) +
           idList({myComputer(), drive("D:\\"), unicodeFileEntry(L"Spiele"), unicodeFileEntry(L"Zoë 😀.exe")}),
       L"D:\\Spiele\\Zoë 😀.exe"},
      {"narrow names in a Western code page",
       header(kIdList) + idList({myComputer(), drive("C:\\"), fileEntry(0x32, "Caf\xE9.exe")}), L"C:\\Caf\u00E9.exe"},
      {"a root other than My Computer names no path",
       header(kIdList) + idList({item(std::string("\x1F\x50", 2) + std::string(16, '\x42')), drive("C:\\")}), L""},
      {"an unknown item names no path",
       header(kIdList) + idList({myComputer(), drive("C:\\"), item("\x61\x00\x00\x00")}), L""},
      {"a file entry whose name never ends names no path",
       header(kIdList) + idList({myComputer(), drive("C:\\"),
                                 item(std::string("\x32\0", 2) + u32(0) + u32(0) + u16(0) + "unterminated")}),
       L""},
      {"LinkInfo comes before the ID list", richLink(), L"C:\\Program Files\\Kestrane Tools\\app.exe"},
  };
  // A link whose ID list names no path still decodes, with an empty target. That is different from
  // a malformed link, which gives no result and an error.
  for (const auto& c : cases) {
    std::wstring error;
    auto link = decode(c.bytes, &error);
    ASSERT_TRUE(link) << c.name << ": " << plat::toUtf8(error);
    EXPECT_EQ(link->target, c.target) << c.name;
  }
}

// A narrow path is read in the code page of the machine that wrote it, not
// as Latin-1 or UTF-8: a shortcut to a folder with such a name still works.
TEST(ShellLink, NarrowPathsReadInTheMachinesCodePage) {
  // The same path syntax is tried with single-byte and double-byte code pages. When adding names,
  // mind that a hex escape swallows any hex digits after it, so a letter from a to f can't follow
  // one directly in the same literal.
  const struct {
    const char* name;
    unsigned codePage;
    std::string narrow;
    std::wstring target;
  } cases[] = {
      {"cp1252 right quote", 1252, "C:\\Program Files\\Tom\x92s Game\\game.exe",
       L"C:\\Program Files\\Tom\u2019s Game\\game.exe"},
      {"cp1252 euro and Y diaeresis", 1252, "C:\\\x80\x9F\\a.exe", L"C:\\\u20AC\u0178\\a.exe"},
      {"cp1252 Latin-1 half", 1252, "C:\\Caf\xE9\\a.exe", L"C:\\Caf\u00E9\\a.exe"},
      {"cp1251 Cyrillic", 1251, "C:\\Program Files\\\xC8\xE3\xF0\xE0\\game.exe",
       L"C:\\Program Files\\\u0418\u0433\u0440\u0430\\game.exe"},
      {"cp932 Japanese", 932, "C:\\\x83\x51\x81\x5B\x83\x80\\game.exe", L"C:\\\u30B2\u30FC\u30E0\\game.exe"},
      {"cp936 Chinese", 936, "C:\\\xD3\xCE\xCF\xB7\\game.exe", L"C:\\\u6E38\u620F\\game.exe"},
      {"UTF-8 text in cp1252 is not taken as UTF-8", 1252, "C:\\\xC3\xA9", L"C:\\\u00C3\u00A9"},
  };
  for (const auto& c : cases) {
    auto link = plat::DecodeShellLink(testing_support::NarrowPathShortcut(c.narrow), L"C:\\", nullptr, c.codePage);
    ASSERT_TRUE(link) << c.name;
    EXPECT_EQ(link->target, c.target) << c.name;
  }
}

// Where the narrow path lost what its code page cannot hold ("?"), the ID
// list's Unicode names (Windows' or Wine's extension blocks) give the
// target; a Unicode LinkInfo path comes first of all.
TEST(ShellLink, UnicodeTextsComeBeforeTheNarrowPath) {
  // LinkInfo of a narrow path only, as Windows XP and Wine write it.
  const std::string xpLink = testing_support::NarrowPathShortcut("C:\\Program Files\\????\\game.exe");
  // Takes the bytes between the header and the 4-byte end mark, which is the LinkInfo part alone,
  // to be combined with different ID lists.
  const std::string lossy = xpLink.substr(0x4C, xpLink.size() - 0x4C - 4);
  const std::wstring target = L"C:\\Program Files\\\u0418\u0433\u0440\u0430\\game.exe";
  const std::string windowsList = idList({myComputer(), drive("C:\\"), fileEntry(0x31, "PROGRA~1", 8, L"Program Files"),
                                          fileEntry(0x31, "8F2A~1", 8, L"\u0418\u0433\u0440\u0430"),
                                          fileEntry(0x32, "game.exe")});
  const std::string wineList =
      idList({myComputer(), drive("C:\\"), wineFileEntry(0x31, "Program Files", L"Program Files"),
              wineFileEntry(0x31, "????", L"\u0418\u0433\u0440\u0430"), wineFileEntry(0x32, "game.exe", L"game.exe")});
  plat::ShellLink unicode;
  unicode.target = target;
  const std::string encoded = *plat::EncodeShellLink(unicode);
  const std::string unicodeInfo = encoded.substr(0x4C, encoded.size() - 0x4C - 4);
  // In the last case the ID list leads to another program than LinkInfo does, so the expected
  // target appears only if the Unicode LinkInfo path wins. In the first two, LinkInfo holds only
  // question marks where the Cyrillic name was.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"Windows ID list", header(kIdList | kLinkInfo | kUnicode) + windowsList + lossy + u32(0)},
      {"Wine ID list", header(kIdList | kLinkInfo | kUnicode) + wineList + lossy + u32(0)},
      {"Unicode LinkInfo over a stale ID list",
       header(kIdList | kLinkInfo | kUnicode) + idList(kProgramFilesApp) + unicodeInfo + u32(0)},
  };
  for (const auto& c : cases) {
    auto link = plat::DecodeShellLink(c.bytes, L"C:\\", nullptr, 1252);
    ASSERT_TRUE(link) << c.name;
    EXPECT_EQ(link->target, target) << c.name;
  }
}

// A file read from the machine root takes the root's code page: Wine keeps
// it as "ACP" under HKLM's Nls\CodePage key (Windows-1252 when missing).
TEST(ShellLink, ReadingAFileUsesTheRootsCodePage) {
  TempRoot t;
  const std::string cyrillic = "C:\\\xC8\xE3\xF0\xE0.exe";
  t.WriteFile(L"C:\\links\\game.lnk", testing_support::NarrowPathShortcut(cyrillic));
  EXPECT_EQ(plat::AnsiCodePage(), 1252u);
  EXPECT_EQ(plat::ReadShellLink(L"C:\\links\\game.lnk")->target, L"C:\\\u00C8\u00E3\u00F0\u00E0.exe");
  ASSERT_TRUE(t.root().registry().SetValue(plat::HiveId::LocalMachine,
                                           L"System\\CurrentControlSet\\Control\\Nls\\Codepage", L"ACP",
                                           plat::RegValue::String(L"1251")));
  // The registry change must take effect at once: the same unchanged file now reads as Cyrillic,
  // so a code page remembered from the first read would fail here.
  EXPECT_EQ(plat::AnsiCodePage(), 1251u);
  EXPECT_EQ(plat::ReadShellLink(L"C:\\links\\game.lnk")->target, L"C:\\\u0418\u0433\u0440\u0430.exe");
}

// Shortcuts that Wine's own shell saved (IShellLinkW::Save): targets with a
// cp1252 quote, Cyrillic and Japanese names all read back as they were given.
TEST(ShellLink, LinksWrittenByWinesShellReadBack) {
  if (auto missing = testing_support::WineProgramsUnavailable()) GTEST_SKIP() << *missing;
  const std::vector<std::pair<std::wstring, std::wstring>> links{
      {L"C:\\links\\quote.lnk", L"C:\\Program Files\\Tom\u2019s Game\\game.exe"},
      {L"C:\\links\\euro.lnk", L"C:\\Program Files\\\u20AC \u0160\u017D\\tool.exe"},
      {L"C:\\links\\cyrillic.lnk", L"C:\\Program Files\\\u0418\u0433\u0440\u0430\\game.exe"},
      {L"C:\\links\\japanese.lnk", L"C:\\Program Files\\\u30B2\u30FC\u30E0\\game.exe"},
  };
  // The links are written while the root is being set up, through the callback that receives its
  // prefix, so they are in place before the first read.
  TempRoot t([&](const std::filesystem::path& prefix) { testing_support::WriteWineShellLinks(prefix, links); });
  // With this code page the Cyrillic and Japanese names have no narrow form, so those links read
  // back correctly only through their Unicode texts.
  EXPECT_EQ(plat::AnsiCodePage(), 1252u);
  for (const auto& [link, target] : links) {
    std::wstring error;
    const auto read = plat::ReadShellLink(link, &error);
    ASSERT_TRUE(read) << plat::toUtf8(link) << ": " << plat::toUtf8(error);
    EXPECT_EQ(read->target, target) << plat::toUtf8(link);
    // Besides matching the text, the target must lead to a file that exists in the root.
    EXPECT_TRUE(plat::FileExists(read->target)) << plat::toUtf8(link);
  }
}

TEST(ShellLink, RichLinkGivesArgumentsAndWorkingFolder) {
  auto link = decode(richLink());
  ASSERT_TRUE(link);
  EXPECT_EQ(link->arguments, L"/quiet");
  EXPECT_EQ(link->workingFolder, L"C:\\Program Files\\Kestrane Tools");
}

// Both links have the same body, with LinkInfo and ID list naming different programs; only the
// flag differs. LinkInfo's bytes are still there when the flag is set.
TEST(ShellLink, ForceNoLinkInfoFallsBackToTheIdList) {
  plat::ShellLink elsewhere;
  elsewhere.target = L"C:\\Elsewhere\\x.exe";
  const std::string encoded = *plat::EncodeShellLink(elsewhere);
  const std::string linkInfo = encoded.substr(0x4C, encoded.size() - 0x4C - 4);
  const std::string body = idList(kProgramFilesApp) + linkInfo + u32(0);
  auto withInfo = decode(header(kIdList | kLinkInfo | kUnicode) + body);
  auto forced = decode(header(kIdList | kLinkInfo | kUnicode | kForceNoLinkInfo) + body);
  ASSERT_TRUE(withInfo && forced);
  EXPECT_EQ(withInfo->target, L"C:\\Elsewhere\\x.exe");
  EXPECT_EQ(forced->target, L"C:\\Program Files\\Kestrane Tools\\app.exe");
}

TEST(ShellLink, EnvironmentBlockAndRelativePathAsLastResorts) {
  TempRoot t;
  const std::string env = header(kExpString | kUnicode) + environmentBlock(L"%ProgramFiles%\\Tools\\x.exe") + u32(0);
  auto fromEnv = decode(env);
  ASSERT_TRUE(fromEnv);
  EXPECT_EQ(fromEnv->target, L"C:\\Program Files\\Tools\\x.exe");

  // From C:\Users\Public\Desktop, ".." leads to C:\Users\Public and "." is dropped, which gives
  // C:\Users\Public\Documents\b.txt. The stored relative path itself is returned unresolved.
  const std::string relative = header(kRelativePath | kUnicode) + unicodeString(L"..\\Documents\\.\\b.txt") + u32(0);
  auto fromRelative = decode(relative);
  ASSERT_TRUE(fromRelative);
  EXPECT_EQ(fromRelative->target, L"C:\\Users\\Public\\Documents\\b.txt");
  EXPECT_EQ(fromRelative->relativePath, L"..\\Documents\\.\\b.txt");

  // A null inside a counted text ends it, as Windows reads it: the target
  // is the file before the null, not a name with a null inside.
  const std::string withNull =
      header(kRelativePath | kArguments | kUnicode) + unicodeString(std::wstring(L"..\\a.exe\0..\\b.exe", 18)) +
      unicodeString(std::wstring(L"/S\0/X", 5)) + u32(0);
  // The null ends the text but not the space it takes: the reader must still move on by the full
  // count, or the arguments after it would be read from the wrong place.
  auto cut = decode(withNull);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->relativePath, L"..\\a.exe");
  EXPECT_EQ(cut->target, L"C:\\Users\\Public\\a.exe");
  EXPECT_EQ(cut->arguments, L"/S");

  // Without the Unicode flag a count is in bytes, one per character here: 6 for "C:\Caf" and 2 for
  // "/S". Nothing in this link names a target, yet it is a valid link.
  const std::string narrowStrings = header(kArguments | kWorkingDir) + u16(6) + "C:\\Caf" + u16(2) + "/S" + u32(0);
  auto narrow = decode(narrowStrings);
  ASSERT_TRUE(narrow);
  EXPECT_EQ(narrow->workingFolder, L"C:\\Caf");
  EXPECT_EQ(narrow->arguments, L"/S");
  EXPECT_TRUE(narrow->target.empty());
}

TEST(ShellLink, MalformedLinksGiveAnError) {
  plat::ShellLink plain;
  plain.target = L"C:\\App\\app.exe";
  plain.arguments = L"/HIDEWINDOW";
  const std::string good = *plat::EncodeShellLink(plain);
  // Reads only the lowest byte of LinkInfo's size, so the target above must stay short enough to
  // keep LinkInfo under 256 bytes. The mask undoes the sign of a char above 0x7F.
  const uint32_t infoSize = static_cast<uint32_t>(good[0x4C] & 0xFF);
  const size_t stringsAt = 0x4C + infoSize;
  // Each change is made to a fresh copy, so a case carries only its own damage.
  auto mutate = [&good](auto change) {
    std::string bytes = good;
    change(bytes);
    return bytes;
  };
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"short header", good.substr(0, 0x4B)},
      {"wrong header size", mutate([](std::string& b) { putU32At(b, 0, 0x4D); })},
      {"wrong class id", mutate([](std::string& b) { b[5] = 0x15; })},
      {"LinkInfo larger than the file", mutate([](std::string& b) { putU32At(b, 0x4C, 0xFFFFFFFF); })},
      {"LinkInfo smaller than its header", mutate([](std::string& b) { putU32At(b, 0x4C, 8); })},
      {"LinkInfo header larger than the LinkInfo", mutate([](std::string& b) { putU32At(b, 0x4C + 4, 0x1000); })},
      {"Unicode path offset outside", mutate([](std::string& b) { putU32At(b, 0x4C + 28, 0xFFFF); })},
      {"Unicode path without its end", mutate([infoSize](std::string& b) { putU32At(b, 0x4C + 28, infoSize - 1); })},
      {"narrow path offset outside", mutate([](std::string& b) {
         // A LinkInfo header of 0x1C bytes ends just before the Unicode offset at 28, so the
         // reader has to use the narrow fields and meets the bad offset. The suffix case below
         // does the same.
         putU32At(b, 0x4C + 4, 0x1C);
         putU32At(b, 0x4C + 16, 0x7FFFFFFF);
       })},
      {"suffix offset outside", mutate([](std::string& b) {
         putU32At(b, 0x4C + 4, 0x1C);
         putU32At(b, 0x4C + 24, 0x7FFFFFFF);
       })},
      {"string longer than the file", mutate([stringsAt](std::string& b) { b.replace(stringsAt, 2, u16(0xFFFF)); })},
      {"string cut short", good.substr(0, good.size() - 6)},
      {"extra block larger than the file",
       mutate([](std::string& b) { b.replace(b.size() - 4, 4, u32(0x1000) + u32(0xA0000001)); })},
      {"ID list larger than the file", header(kIdList) + u16(0x100) + std::string(10, '\0')},
      {"ID list item larger than the list", header(kIdList) + idList({myComputer()}).replace(2, 2, u16(0x40))},
      {"ID list item of one byte", header(kIdList) + u16(4) + u16(1) + u16(0)},
      {"ID list without its terminal item", header(kIdList) + u16(20) + myComputer()},
  };
  // A refusal must also explain itself: every case has to fill in the error text.
  for (const auto& c : cases) {
    std::wstring error;
    EXPECT_FALSE(decode(c.bytes, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

TEST(ShellLink, EveryTruncationIsHandled) {
  const std::string bytes = richLink();
  // The extra data is the 0x314-byte environment block and the 4-byte end mark. A cut before it
  // loses a part the flags promise and must be refused; for a cut from there on the test accepts
  // either result and only demands that decoding returns.
  const size_t extraAt = bytes.size() - 4 - 0x314;
  for (size_t len = 0; len < bytes.size(); ++len) {
    auto link = decode(bytes.substr(0, len));
    if (len < extraAt) {
      EXPECT_FALSE(link) << len;
    }
  }
  EXPECT_TRUE(decode(bytes));
}

TEST(ShellLink, RandomDamageNeverReadsOutside) {
  const std::string good = richLink();
  // The fixed seed makes a failing round repeat on the next run with the same standard library.
  std::mt19937 random(20240601);
  std::uniform_int_distribution<size_t> position(0, good.size() - 1);
  std::uniform_int_distribution<int> value(0, 255);
  int decoded = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string bytes = good;
    // Damages one to four bytes, depending on the round; a position may be drawn twice or get the
    // value it already had.
    for (int k = 0; k < 1 + round % 4; ++k) bytes[position(random)] = static_cast<char>(value(random));
    auto link = decode(bytes);
    if (link && !link->target.empty()) ++decoded;
  }
  // Makes sure some damaged links still got as far as a target; if all were refused early, the
  // rounds would say little about the later parsing.
  EXPECT_GT(decoded, 0);
}

TEST(ShellLink, FilesAreWrittenWholeAndReadBack) {
  TempRoot t;
  plat::ShellLink link;
  link.target = L"C:\\Program Files\\App\\app.exe";
  link.relativePath = L"..\\..\\Program Files\\App\\app.exe";
  const std::wstring path = L"C:\\users\\Public\\Desktop\\App.lnk";
  ASSERT_TRUE(plat::WriteShellLink(path, link));
  // The path differs from the written one only in letter case, and must find the same file as it
  // would on Windows.
  auto back = plat::ReadShellLink(L"c:\\USERS\\public\\desktop\\app.LNK");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->target, link.target);

  std::wstring error;
  EXPECT_FALSE(plat::ReadShellLink(L"C:\\users\\Public\\Desktop\\missing.lnk", &error));
  EXPECT_FALSE(error.empty());
  // One byte over 1 MiB. The message is checked as well, since a file of zeros is no valid link
  // and would be refused for its contents anyway.
  t.WriteFile(L"C:\\big.lnk", std::string((1 << 20) + 1, '\0'));
  EXPECT_FALSE(plat::ReadShellLink(L"C:\\big.lnk", &error));
  EXPECT_NE(error.find(L"too large"), std::wstring::npos);

  link.target = L"relative.exe";
  // A link that can't be encoded must not leave an empty or partial file behind.
  EXPECT_FALSE(plat::WriteShellLink(L"C:\\users\\Public\\Desktop\\Bad.lnk", link));
  EXPECT_FALSE(plat::PathExists(L"C:\\users\\Public\\Desktop\\Bad.lnk"));
}
