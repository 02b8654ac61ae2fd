#include "platform/shell_link.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>

#include "platform/files.h"
#include "platform/text.h"
#include "support/temp_root.h"

using testing_support::TempRoot;

namespace {

// ---- a builder for links as Windows writes them ----

std::string u16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string u32(uint32_t v) { return u16(static_cast<uint16_t>(v)) + u16(static_cast<uint16_t>(v >> 16)); }
std::string utf16z(const std::wstring& s) { return plat::toUtf16le(s) + std::string(2, '\0'); }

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

std::string header(uint32_t flags) {
  std::string h = u32(0x4C);
  h += std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
  h += u32(flags) + u32(0x20) + std::string(24, '\0') + u32(0) + u32(0) + u32(1) + std::string(12, '\0');
  return h;
}

std::string item(const std::string& data) { return u16(static_cast<uint16_t>(data.size() + 2)) + data; }

std::string myComputer() {
  return item(std::string("\x1F\x50\xE0\x4F\xD0\x20\xEA\x3A\x69\x10\xA2\xD8\x08\x00\x2B\x30\x30\x9D", 18));
}

std::string drive(const std::string& root) { return item("\x2F" + root + std::string(20 - root.size(), '\0')); }

// The BEEF0004 extension block of a file entry, as each Windows version lays it out.
std::string extensionBlock(uint16_t version, const std::wstring& longName) {
  std::string body = u32(0xBEEF0004) + u32(0) + u32(0) + u16(0x14);
  if (version >= 7) body += u16(0) + std::string(8, '\x11') + std::string(8, '\0');
  if (version >= 3) body += u16(0);
  if (version >= 9) body += u32(0);
  if (version >= 8) body += u32(0);
  body += utf16z(longName) + u16(0x14);
  return u16(static_cast<uint16_t>(body.size() + 4)) + u16(version) + body;
}

// A file entry item: type 0x31 (folder) or 0x32 (file), narrow primary name,
// and an extension block with the long name when `version` is not 0.
std::string fileEntry(uint8_t type, const std::string& primary, uint16_t version = 0,
                      const std::wstring& longName = L"") {
  std::string data = std::string(1, static_cast<char>(type)) + '\0' + u32(0) + u32(0) + u16(0x10) + primary + '\0';
  if (data.size() % 2) data += '\0';
  if (version == 0) return item(data);
  const size_t blockAt = data.size() + 2;  // from the item's start
  data += extensionBlock(version, longName) + u16(static_cast<uint16_t>(blockAt));
  return item(data);
}

std::string unicodeFileEntry(const std::wstring& name) {
  return item(std::string("\x36\0", 2) + u32(0) + u32(0) + u16(0x20) + utf16z(name));
}

std::string idList(const std::vector<std::string>& items) {
  std::string body;
  for (const auto& i : items) body += i;
  body += u16(0);
  return u16(static_cast<uint16_t>(body.size())) + body;
}

std::string unicodeString(const std::wstring& s) {
  return u16(static_cast<uint16_t>(plat::toUtf16le(s).size() / 2)) + plat::toUtf16le(s);
}

std::string environmentBlock(const std::wstring& target) {
  std::string ansi = plat::toUtf8(target);
  ansi.resize(260, '\0');
  std::string wide = plat::toUtf16le(target);
  wide.resize(520, '\0');
  return u32(0x314) + u32(0xA0000001) + ansi + wide;
}

const std::vector<std::string> kProgramFilesApp = {
    myComputer(), drive("C:\\"), fileEntry(0x31, "PROGRA~1", 8, L"Program Files"),
    fileEntry(0x31, "KESTRA~1", 3, L"Kestrane Tools"), fileEntry(0x32, "app.exe")};

// A link as Windows writes one: ID list, LinkInfo, strings, extra data.
std::string richLink() {
  plat::ShellLink info;
  info.target = L"C:\\Program Files\\Kestrane Tools\\app.exe";
  const std::string encoded = *plat::EncodeShellLink(info);
  const std::string linkInfo = encoded.substr(0x4C, encoded.size() - 0x4C - 4);
  return header(kIdList | kLinkInfo | kWorkingDir | kArguments | kUnicode | kExpString) + idList(kProgramFilesApp) +
         linkInfo + unicodeString(L"C:\\Program Files\\Kestrane Tools") + unicodeString(L"/quiet") +
         environmentBlock(L"%ProgramFiles%\\Kestrane Tools\\app.exe") + u32(0);
}

std::optional<plat::ShellLink> decode(const std::string& bytes, std::wstring* error = nullptr) {
  return plat::DecodeShellLink(bytes, L"C:\\Users\\Public\\Desktop", error);
}

void putU32At(std::string& bytes, size_t at, uint32_t v) { bytes.replace(at, 4, u32(v)); }

}  // namespace

TEST(ShellLink, RoundTripKeepsEveryField) {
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
  EXPECT_EQ(bytes.substr(0, 20), header(0).substr(0, 20));
  EXPECT_EQ(bytes.substr(0x14, 4), u32(kLinkInfo | kArguments | kUnicode));
  EXPECT_EQ(bytes.substr(0x4C + 8, 4), u32(1));  // VolumeIDAndLocalBasePath
  EXPECT_NE(bytes.find(std::string("C:\\App\\app.exe\0", 15)), std::string::npos);
  EXPECT_NE(bytes.find(utf16z(L"C:\\App\\app.exe")), std::string::npos);
  EXPECT_EQ(bytes.substr(bytes.size() - 4), u32(0));
}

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
  for (const auto& c : cases) {
    std::wstring error;
    auto link = decode(c.bytes, &error);
    ASSERT_TRUE(link) << c.name << ": " << plat::toUtf8(error);
    EXPECT_EQ(link->target, c.target) << c.name;
  }
}

TEST(ShellLink, RichLinkGivesArgumentsAndWorkingFolder) {
  auto link = decode(richLink());
  ASSERT_TRUE(link);
  EXPECT_EQ(link->arguments, L"/quiet");
  EXPECT_EQ(link->workingFolder, L"C:\\Program Files\\Kestrane Tools");
}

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
  auto cut = decode(withNull);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->relativePath, L"..\\a.exe");
  EXPECT_EQ(cut->target, L"C:\\Users\\Public\\a.exe");
  EXPECT_EQ(cut->arguments, L"/S");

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
  const uint32_t infoSize = static_cast<uint32_t>(good[0x4C] & 0xFF);
  const size_t stringsAt = 0x4C + infoSize;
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
  for (const auto& c : cases) {
    std::wstring error;
    EXPECT_FALSE(decode(c.bytes, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

TEST(ShellLink, EveryTruncationIsHandled) {
  const std::string bytes = richLink();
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
  std::mt19937 random(20240601);
  std::uniform_int_distribution<size_t> position(0, good.size() - 1);
  std::uniform_int_distribution<int> value(0, 255);
  int decoded = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string bytes = good;
    for (int k = 0; k < 1 + round % 4; ++k) bytes[position(random)] = static_cast<char>(value(random));
    auto link = decode(bytes);
    if (link && !link->target.empty()) ++decoded;
  }
  EXPECT_GT(decoded, 0);
}

TEST(ShellLink, FilesAreWrittenWholeAndReadBack) {
  TempRoot t;
  plat::ShellLink link;
  link.target = L"C:\\Program Files\\App\\app.exe";
  link.relativePath = L"..\\..\\Program Files\\App\\app.exe";
  const std::wstring path = L"C:\\users\\Public\\Desktop\\App.lnk";
  ASSERT_TRUE(plat::WriteShellLink(path, link));
  auto back = plat::ReadShellLink(L"c:\\USERS\\public\\desktop\\app.LNK");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->target, link.target);

  std::wstring error;
  EXPECT_FALSE(plat::ReadShellLink(L"C:\\users\\Public\\Desktop\\missing.lnk", &error));
  EXPECT_FALSE(error.empty());
  t.WriteFile(L"C:\\big.lnk", std::string((1 << 20) + 1, '\0'));
  EXPECT_FALSE(plat::ReadShellLink(L"C:\\big.lnk", &error));
  EXPECT_NE(error.find(L"too large"), std::wstring::npos);

  link.target = L"relative.exe";
  EXPECT_FALSE(plat::WriteShellLink(L"C:\\users\\Public\\Desktop\\Bad.lnk", link));
  EXPECT_FALSE(plat::PathExists(L"C:\\users\\Public\\Desktop\\Bad.lnk"));
}
