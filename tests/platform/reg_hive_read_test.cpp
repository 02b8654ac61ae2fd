// Reading hive text: every kind of line, Wine's own key lines, bad and
// hostile input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/notices.h"
#include "platform/reg_hive.h"
#include "platform/text.h"
#include "support/hive_fixtures.h"

using namespace std::string_literals;

namespace {

using plat::RegHive;
using plat::RegKey;
using plat::RegValue;
using namespace testing_support;  // the hives' shared fixtures

// ---- Reading every kind of line, then writing and reading again ----

struct Expect {
  std::wstring key;
  std::wstring name;
  RegValue value;
};

struct ParseCase {
  const char* title;
  std::string body;  // after the header
  std::vector<Expect> expected;
};

class ParseRoundTrip : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRoundTrip, ReadsValuesAndKeepsThemThroughASave) {
  const ParseCase& c = GetParam();
  const auto hive = RegHive::Parse(kMachineHeader + c.body);
  ASSERT_TRUE(hive.has_value());
  for (const Expect& e : c.expected) {
    SCOPED_TRACE(plat::toUtf8(e.key + L" : " + e.name));
    const RegKey* key = hive->Find(e.key);
    ASSERT_NE(key, nullptr);
    const RegValue* value = key->FindValue(e.name);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, e.value);
  }
  const std::string saved = hive->Serialize();
  EXPECT_TRUE(IsAscii(saved)) << saved;
  const auto again = RegHive::Parse(saved);
  ASSERT_TRUE(again.has_value()) << saved;
  EXPECT_EQ(Flatten(*again), Flatten(*hive)) << saved;
  EXPECT_EQ(again->Serialize(), saved);
}

const ParseCase kParseCases[] = {
    {"String", R"([Software\\A] 1700000000
"Name"="Text"
)",
     {{L"Software\\A", L"Name", RegValue::String(L"Text")}}},
    {"DefaultValue", R"([A] 1
@="def"
[B] 1
""="quoted empty name"
)",
     {{L"A", L"", RegValue::String(L"def")}, {L"B", L"", RegValue::String(L"quoted empty name")}}},
    {"EmptyString", R"([A] 1
"E"=""
)",
     {{L"A", L"E", Raw(plat::REG_SZ, "\0\0"s)}}},
    {"StringTypes", R"reg([A] 1
"P"=str(2):"%SystemRoot%\\sys"
"M"=str(7):"one\0two\0"
"S"=str(1):"x"
"T"=str:"y"
"Other"=str(4):"ab"
)reg",
     {{L"A", L"P", RegValue::String(L"%SystemRoot%\\sys", plat::REG_EXPAND_SZ)},
      {L"A", L"M", RegValue::MultiString({L"one", L"two"})},
      {L"A", L"S", RegValue::String(L"x")},
      {L"A", L"T", RegValue::String(L"y")},
      {L"A", L"Other", Raw(4, "a\0b\0\0\0"s)}}},
    {"Dwords", R"([A] 1
"D"=dword:0000abcd
"U"=dword:FFFFFFFF
"Z"=dword:0
)",
     {{L"A", L"D", RegValue::Dword(0xabcd)},
      {L"A", L"U", RegValue::Dword(0xffffffff)},
      {L"A", L"Z", RegValue::Dword(0)}}},
    {"HexOfEveryType", R"reg([A] 1
"B"=hex:01,02,ff
"N"=hex(0):
"X"=hex(2):41,00,42
"MM"=hex(7):61,00,00,00,62,00,00,00,00,00
"Q"=hex(b):2a,00,00,00,00,00,00,00
"O"=hex(1):41,00,42,00,00
"Big"=hex(100000):de,ad
"Short"=hex(4):01,02
"Spaced"=hex:  0a , 0B,c
)reg",
     {{L"A", L"B", Raw(plat::REG_BINARY, "\x01\x02\xff")},
      {L"A", L"N", Raw(plat::REG_NONE, "")},
      {L"A", L"X", Raw(plat::REG_EXPAND_SZ, "A\0B"s)},
      {L"A", L"MM", RegValue::MultiString({L"a", L"b"})},
      {L"A", L"Q", Raw(plat::REG_QWORD, "\x2a\0\0\0\0\0\0\0"s)},
      {L"A", L"O", Raw(plat::REG_SZ, "A\0B\0\0"s)},
      {L"A", L"Big", Raw(0x100000, "\xde\xad")},
      {L"A", L"Short", Raw(plat::REG_DWORD, "\x01\x02")},
      {L"A", L"Spaced", Raw(plat::REG_BINARY, "\x0a\x0b\x0c")}}},
    {"CharacterEscapes", R"([A] 1
"E"="a\\b\"c\a\b\e\f\n\r\t\v"
"Brackets"="\[x\]"
)",
     {{L"A", L"E", RegValue::String(L"a\\b\"c\a\b\x1b\f\n\r\t\v")},
      {L"A", L"Brackets", RegValue::String(L"[x]")}}},
    {"HexEscapes", R"([A] 1
"X"="\x00e9a\xe9z\x4e2d1\xd83d\xde00"
"NoDigits"="\xg"
"Upper"="\xE9"
)",
     {{L"A", L"X", RegValue::String(L"\u00e9a\u00e9z\u4e2d1\U0001F600")},
      {L"A", L"NoDigits", RegValue::String(L"xg")},
      {L"A", L"Upper", RegValue::String(L"\u00e9")}}},
    {"OctalEscapes", R"([A] 1
"O"="\1\0017\033\377x\0"
)",
     {{L"A", L"O", RegValue::String(W({1, 1, L'7', 27, 0xff, L'x', 0}))}}},
    {"QuotesAndBackslashesInNames", R"([A] 1
"a \"q\" b"="v"
"back\\slash"="w"
)",
     {{L"A", L"a \"q\" b", RegValue::String(L"v")}, {L"A", L"back\\slash", RegValue::String(L"w")}}},
    {"OddKeyNames", R"([Software\\Br\[ack\]ets and  spaces\\x y] 1
"v"="1"
[Q"uote\\semi;colon\\#hash] 1
"w"="2"
)",
     {{L"Software\\Br[ack]ets and  spaces\\x y", L"v", RegValue::String(L"1")},
      {L"Q\"uote\\semi;colon\\#hash", L"w", RegValue::String(L"2")}}},
    {"EscapedNonAsciiNames", R"([Software\\\x65e5\x672c] 1
"Gr\xfc\xdf"="Stra\x00dfe"
)",
     {{L"Software\\\u65e5\u672c", L"Gr\u00fc\u00df", RegValue::String(L"Stra\u00dfe")}}},
    {"RawUtf8AndLatin1", "[Software\\\\\xc3\x9cn\xc3\xaf] 1\n\"Gr\xc3\xbc\xc3\x9f\"=\"Stra\xc3\x9f" "e \xf0\x9f\x98\x80\"\n"
                         "\"Latin\"=\"caf\xe9\"\n\"Overlong\"=\"\xc0\xaf\"\n",
     {{L"Software\\\u00dcn\u00ef", L"Gr\u00fc\u00df", RegValue::String(L"Stra\u00dfe \U0001F600")},
      {L"Software\\\u00dcn\u00ef", L"Latin", RegValue::String(L"caf\u00e9")},
      {L"Software\\\u00dcn\u00ef", L"Overlong", RegValue::String(L"\u00c0\u00af")}}},
    {"ContinuationLines", "[A] 1\n\"H\"=hex:01,02,\\\n  03,04\n\"M\"=hex(7):61,00,\\\n  00,00,\\\n\t62,00,00,00,\\\n  00,00\n",
     {{L"A", L"H", Raw(plat::REG_BINARY, "\x01\x02\x03\x04")},
      {L"A", L"M", RegValue::MultiString({L"a", L"b"})}}},
    {"CrLfLineEnds", "\r\n[A] 1\r\n\"S\"=\"x\"\r\n\"H\"=hex:01,\\\r\n  02\r\n\"D\"=dword:00000001\r\n",
     {{L"A", L"S", RegValue::String(L"x")},
      {L"A", L"H", Raw(plat::REG_BINARY, "\x01\x02")},
      {L"A", L"D", RegValue::Dword(1)}}},
    {"KeyTwiceIsMerged", R"([Software\\A] 1
"x"="1"

[Software\\B] 2
"y"="2"

[SOFTWARE\\a] 3
"z"="3"
"X"="new"
)",
     {{L"Software\\A", L"X", RegValue::String(L"new")},
      {L"software\\a", L"z", RegValue::String(L"3")},
      {L"Software\\B", L"y", RegValue::String(L"2")}}},
    {"RootValues", R"([] 5
"r"="root"
[Sub] 5
"s"="sub"
)",
     {{L"", L"r", RegValue::String(L"root")}, {L"Sub", L"s", RegValue::String(L"sub")}}},
    {"IndentedAndSpacedLines", "  [A] 1\n   \"a\" = \"1\"\n\t@ = dword:2\n",
     {{L"A", L"a", RegValue::String(L"1")}, {L"A", L"", RegValue::Dword(2)}}},
};

INSTANTIATE_TEST_SUITE_P(Lines, ParseRoundTrip, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(RegHive, KeyTwiceKeepsOneKeyWithItsFirstCase) {
  const auto hive = RegHive::Parse(kMachineHeader + R"([Software\\Foo] 1
[SOFTWARE\\foo\\Bar] 2
[software\\FOO] 3
"v"="1"
)"s);
  ASSERT_TRUE(hive.has_value());
  ASSERT_EQ(hive->root().subKeys().size(), 1u);
  const RegKey& software = *hive->root().subKeys()[0];
  EXPECT_EQ(software.name(), "Software");
  ASSERT_EQ(software.subKeys().size(), 1u);
  EXPECT_EQ(software.subKeys()[0]->name(), "Foo");
  EXPECT_EQ(software.subKeys()[0]->stamp(), 3u);
  EXPECT_EQ(software.subKeys()[0]->subKeys().size(), 1u);
}

// ---- The key lines of Wine's own file ----

TEST(RegHive, KeepsKeyLinesAndImpliesKeysWithSubkeysOnly) {
  const auto hive = RegHive::Parse(kWineText);
  ASSERT_TRUE(hive.has_value());
  const RegKey* clsid = hive->Find(L"Software\\Classes\\CLSID");
  ASSERT_NE(clsid, nullptr);
  EXPECT_EQ(clsid->stamp(), 1712345678u);
  EXPECT_EQ(clsid->options(), "#time=1da8b7c6d5e4f30\n#class=\"Class\\\"Name\"\n");
  EXPECT_NE(hive->Find(L"Software\\Classes"), nullptr);
  EXPECT_NE(hive->Find(L"Software\\Wow6432Node"), nullptr);
  EXPECT_EQ(hive->Find(L"Software\\Classes\\.txt")->values().size(), 2u);
}

// ---- Bad input ----

TEST(RegHive, BadLinesAreSkippedAndGoodOnesKept) {
  const std::string text = kMachineHeader + R"reg(
[Good] 1
"a"="1"
"unterminated"="abc
"b"=dword:2
"baddword"=dword:xyz
"longdword"=dword:123456789
"dwordtail"=dword:1 x
"badhex"=hex:0g
"threedigits"=hex:123
"c"=hex:01,02
"noequals"
"badtype"=foo:1
"badtag"=hex(zz):01
"openstr"=str(2:"x"
"d"=hex(2):41,00,\
this is not hex
"e"="2"
garbage line
=
"\
"f"=hex:01,\
[Next] 2
"g"="3"
[Broken\\Key 3
"lost"="x"
[After] 4
"h"="4"
"i"=hex:01,02,\
)reg" + "\"nul\"=\"a\0b\"\n\xff\xfe junk\n"s + "\"trailing\"=hex:01,\\";
  const auto hive = RegHive::Parse(text);
  ASSERT_TRUE(hive.has_value());
  const std::vector<FlatKey> expected = {
      {L"", {}},
      {L"Good",
       {{L"a", RegValue::String(L"1")},
        {L"b", RegValue::Dword(2)},
        {L"c", Raw(plat::REG_BINARY, "\x01\x02")},
        {L"e", RegValue::String(L"2")}}},
      {L"Next", {{L"g", RegValue::String(L"3")}}},
      {L"After", {{L"h", RegValue::String(L"4")}, {L"nul", Raw(plat::REG_SZ, "a\0\0\0b\0\0\0"s)}}},
  };
  EXPECT_EQ(Flatten(*hive), expected);
}

TEST(RegHive, DamagedFilesNeverCrash) {
  for (size_t length = 0; length <= kWineText.size(); ++length) {
    const auto hive = RegHive::Parse(kWineText.substr(0, length));
    if (hive) {
      EXPECT_TRUE(RegHive::Parse(hive->Serialize()).has_value());
    }
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 500; ++round) {
    std::string text = kWineText;
    for (int k = 0; k < 8; ++k)
      text[std::uniform_int_distribution<size_t>(24, text.size() - 1)(rng)] = static_cast<char>(rng());
    const auto hive = RegHive::Parse(text);
    ASSERT_TRUE(hive.has_value());
    const auto again = RegHive::Parse(hive->Serialize());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(Flatten(*again), Flatten(*hive));
  }
}

TEST(RegHive, RefusesTextThatIsNoWineRegistry) {
  for (const std::string& text : {""s, "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n"s,
                                  "Windows Registry Editor Version 5.00\r\n"s, "WINE REGISTRY Version 1\n"s,
                                  "\0\x01\x02binary"s, "\n[A] 1\n"s}) {
    EXPECT_FALSE(RegHive::Parse(text).has_value()) << text;
  }
  EXPECT_TRUE(RegHive::Parse("WINE REGISTRY Version 2\r\n").has_value());
}

// ---- Hostile depth and line ends ----

// A key path of `depth` levels named "k".
std::string DeepPath(size_t depth) {
  std::string path = "k";
  for (size_t i = 1; i < depth; ++i) path += "\\\\k";
  return path;
}

std::vector<std::wstring>& Notices() {
  static std::vector<std::wstring> lines;
  return lines;
}

// Windows loads no key deeper than 512 levels: such a key and its values
// are passed over with a notice; keys up to the limit load and save.
TEST(RegHive, KeysDeeperThanWindowsAllowsAreSkipped) {
  Notices().clear();
  plat::SetNoticeSink([](std::wstring_view line) { Notices().emplace_back(line); });
  const std::string text = kMachineHeader + "\n[" + DeepPath(100000) + "] 1\n\"lost\"=\"x\"\n\n[" +
                           DeepPath(513) + "] 1\n\"lost\"=\"y\"\n\n[" + DeepPath(plat::kMaxKeyDepth) +
                           "] 1\n\"kept\"=\"z\"\n\n[Next] 1\n\"a\"=\"1\"\n";
  const auto hive = RegHive::Parse(text);
  plat::SetNoticeSink(nullptr);
  ASSERT_TRUE(hive.has_value());
  EXPECT_EQ(Notices().size(), 2u);
  const std::wstring deepest = plat::fromUtf8(DeepPath(plat::kMaxKeyDepth));
  const std::wstring path = [&] {
    std::wstring p;
    for (size_t i = 0; i < deepest.size(); ++i) {
      if (deepest[i] != L'\\' || deepest[i + 1] != L'\\') p += deepest[i];
    }
    return p;
  }();
  const RegKey* key = hive->Find(path);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->values().size(), 1u);
  EXPECT_EQ(key->subKeys().size(), 0u);
  EXPECT_NE(hive->Find(L"Next"), nullptr);
  const auto again = RegHive::Parse(hive->Serialize());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(Flatten(*again), Flatten(*hive));
}

// A comment or option line whose text ends in a carriage return (a file
// once edited on Windows) is kept exactly through any number of saves.
TEST(RegHive, LinesEndingInCarriageReturnsAreKeptExactly) {
  const std::string text = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\r\r\n;; note\r\r\r\n\n"
                           "#arch=win64\r\r\n\n[A] 1\n#time=1d\n#link\r\r\n\"a\"=\"1\"\n";
  std::string saved = text;
  for (int round = 0; round < 3; ++round) {
    const auto hive = RegHive::Parse(saved);
    ASSERT_TRUE(hive.has_value());
    EXPECT_TRUE(hive->IsWin64());
    saved = hive->Serialize();
    EXPECT_EQ(saved, text) << "save " << round;
  }
}

}  // namespace
