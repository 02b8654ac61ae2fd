// Changing hives and writing their text: Wine's own file byte for byte,
// every kind of value, names, order and times, and large and deep hives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/reg_hive.h"
#include "platform/text.h"
#include "support/hive_fixtures.h"

using namespace std::string_literals;

namespace {

using plat::RegHive;
using plat::RegKey;
using plat::RegValue;
using namespace testing_support;  // the hives' shared fixtures

// ---- The file as Wine writes it ----

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Only the line feeds gain a carriage return, so the result is the same hive as a text with CR
    // LF line ends.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(RegHive, WritesWinesOwnFileByteForByte) {
  // Both forms of line end are read, but only plain line feeds are written: the CR LF input must
  // also come out as kWineText itself.
  for (const std::string& input : {kWineText, WithCrLf(kWineText)}) {
    const auto hive = RegHive::Parse(input);
    ASSERT_TRUE(hive.has_value());
    EXPECT_TRUE(hive->IsWin64());
    EXPECT_EQ(hive->Serialize(), kWineText);
  }
}

// ---- Writing single values ----

struct WriteCase {
  const char* title;
  std::wstring name;
  RegValue value;
  std::string line;
};

// Each case runs through the body below twice over: value to text, then that text back to a value.
class WriteValueLine : public ::testing::TestWithParam<WriteCase> {};

// The value lines of a hive with one key holding one value.
std::string ValueLines(const std::wstring& name, const RegValue& value) {
  RegHive hive(R"(\\Machine)");
  hive.Create(L"K", 1700000000).SetValue(name, value);
  const std::string text = hive.Serialize();
  // Create writes a "#time=" line under the key line, and the value lines start right after it.
  // The match begins at the line feed before "#time=", so the next search starts one further on to
  // find the end of that line and not the same line feed again.
  const size_t timeLine = text.find("\n#time=");
  return text.substr(text.find('\n', timeLine + 1) + 1);
}

TEST_P(WriteValueLine, WritesAsWineDoes) {
  const WriteCase& c = GetParam();
  const std::string lines = ValueLines(c.name, c.value);
  EXPECT_EQ(lines, c.line);
  // The written lines go back under a minimal header and key line. Comparing the whole value
  // checks the type and the raw bytes, so a form that merely looks right but loses a terminator or
  // an odd byte fails here.
  const auto back = RegHive::Parse("WINE REGISTRY Version 2\n[K] 1\n" + lines);
  ASSERT_TRUE(back.has_value());
  const RegValue* value = back->Find(L"K")->FindValue(c.name);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, c.value);
}

// Strings are written as text only if their data ends in a terminator and has an even length;
// otherwise the bytes go out as hex with the type number. A REG_DWORD that is not four bytes long
// does the same. Escapes are as short as the next character allows: U+00E9 before "a", a hex
// digit, needs \x00e9, but before "z" just \xe9; control character 1 before "1" needs \001, but
// before "8", which is no octal digit, just \1. Titles become test names, so they must be unique
// and hold only letters, digits or underscores.
const WriteCase kWriteCases[] = {
    {"Plain", L"v", RegValue::String(L"plain"), "\"v\"=\"plain\"\n"},
    {"Default", L"", RegValue::String(L"d"), "@=\"d\"\n"},
    {"Quoted", L"q\"\\", RegValue::String(L"a\"b\\c[]"), R"("q\"\\"="a\"b\\c[]")" "\n"},
    {"Empty", L"v", RegValue::String(L""), "\"v\"=\"\"\n"},
    {"Expand", L"v", RegValue::String(L"%x%", plat::REG_EXPAND_SZ), "\"v\"=str(2):\"%x%\"\n"},
    {"Multi", L"v", RegValue::MultiString({L"a", L"b"}), R"("v"=str(7):"a\0b\0")" "\n"},
    {"EmbeddedNull", L"v", Raw(plat::REG_SZ, "a\0\0\0b\0\0\0"s), R"("v"="a\0b")" "\n"},
    {"Unterminated", L"v", Raw(plat::REG_SZ, "A\0"s), "\"v\"=hex(1):41,00\n"},
    {"OddLength", L"v", Raw(plat::REG_SZ, "A\0\0"s), "\"v\"=hex(1):41,00,00\n"},
    {"NoData", L"v", Raw(plat::REG_SZ, ""), "\"v\"=hex(1):\n"},
    {"UnterminatedMulti", L"v", Raw(plat::REG_MULTI_SZ, "a\0b\0"s), "\"v\"=hex(7):61,00,62,00\n"},
    {"Dword", L"v", RegValue::Dword(0xabcd), "\"v\"=dword:0000abcd\n"},
    {"ShortDword", L"v", Raw(plat::REG_DWORD, "\x01\x02"), "\"v\"=hex(4):01,02\n"},
    {"Binary", L"v", Raw(plat::REG_BINARY, "\x01\xff"), "\"v\"=hex:01,ff\n"},
    {"EmptyBinary", L"v", Raw(plat::REG_BINARY, ""), "\"v\"=hex:\n"},
    {"Qword", L"v", Raw(plat::REG_QWORD, "\x2a\0\0\0\0\0\0\0"s), "\"v\"=hex(b):2a,00,00,00,00,00,00,00\n"},
    {"HighType", L"v", Raw(0x100000, "\xde\xad"), "\"v\"=hex(100000):de,ad\n"},
    {"HexEscapePadding", L"v", RegValue::String(L"\u00e9a\u00e9z\u00e9"), R"("v"="\x00e9a\xe9z\xe9")" "\n"},
    {"Surrogates", L"v", RegValue::String(L"\U0001F600"), R"("v"="\xd83d\xde00")" "\n"},
    {"ControlCharacters", L"v", RegValue::String(W({1, L'1', 1, L'z', 1, L'8', L'\t', 27, 0x7f})),
     "\"v\"=\"\\0011\\1z\\18\\t\\e\x7f\"\n"},
    {"NonAsciiName", L"\u00fc", RegValue::String(L"x"), R"("\xfc"="x")" "\n"},
    {"LongNameWraps", std::wstring(80, L'n'), Raw(plat::REG_BINARY, "\x01\x02"),
     "\"" + std::string(80, 'n') + "\"=hex:01,\\\n  02\n"},
};

// GoogleTest calls this for each case to name it, so a failure shows as the title and not as an
// index.
INSTANTIATE_TEST_SUITE_P(Values, WriteValueLine, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.title); });

// Plain text is written several characters at a time: a character that
// takes an escape is escaped wherever it falls in a run of plain ones, in
// value data and in key names alike, and the text reads back as it was.
TEST(RegHive, EveryCharacterThatTakesAnEscapeIsEscapedWhereverItFallsInPlainText) {
  // An empty string stands for "written as it is" and nullptr for "not possible". The backslash
  // has nullptr because it separates the parts of a key path. Quotes are escaped in data only,
  // brackets in key names only.
  const struct {
    wchar_t c;
    const char* inData;  // as written in value data ("" where it is plain there)
    const char* inKey;   // as written in a key name (nullptr: a key name cannot hold it)
  } cases[] = {
      {L'"', "\\\"", ""},        {L'\\', "\\\\", nullptr}, {L'[', "", "\\["},          {L']', "", "\\]"},
      {0x1f, "\\37", "\\37"},  {0x7f, "", ""},              {0x80, "\\x80", "\\x80"},   {0xe9, "\\xe9", "\\xe9"},
      {0x100, "\\x100", "\\x100"}, {0x7f20, "\\x7f20", "\\x7f20"}, {L' ', "", ""},         {0x20ac, "\\x20ac", "\\x20ac"},
  };
  for (const auto& c : cases) {
    // The text is nine characters long and the special one takes each place in turn: at 3 it is
    // "ppp", the character, "ppppp". That covers the start, the end and every offset within a run
    // of eight.
    for (size_t at = 0; at <= 8; ++at) {
      SCOPED_TRACE(testing::Message() << "character " << static_cast<int>(c.c) << " at " << at);
      // The filler "p" is neither an octal nor a hex digit, so the short form of each escape is
      // the expected one, as in \37 and \xe9.
      const std::wstring text = std::wstring(at, L'p') + c.c + std::wstring(8 - at, L'p');
      // The cast keeps just the low byte, which is right for the ASCII characters that stay plain.
      // Wider ones such as 0x20ac have an escape in both columns, so this string is not used for
      // them.
      const std::string plain(1, static_cast<char>(c.c));
      const std::string inData = *c.inData ? c.inData : plain;
      EXPECT_EQ(ValueLines(L"v", RegValue::String(text)),
                "\"v\"=\"" + std::string(at, 'p') + inData + std::string(8 - at, 'p') + "\"\n");
      // This must come before the line that looks at *c.inKey, which would otherwise read through
      // a null pointer.
      if (!c.inKey) continue;
      const std::string inKey = *c.inKey ? c.inKey : plain;
      RegHive hive(R"(\\Machine)");
      hive.Create(text, 1700000000).SetValue(L"v", RegValue::String(text));
      const std::string written = hive.Serialize();
      // The line feed in front and the stamp behind make the match cover the whole key line, so
      // extra characters around the name cannot slip through.
      EXPECT_NE(written.find("\n[" + std::string(at, 'p') + inKey + std::string(8 - at, 'p') + "] 1700000000\n"),
                std::string::npos);
      const auto back = RegHive::Parse(written);
      ASSERT_TRUE(back.has_value());
      ASSERT_NE(back->Find(text), nullptr);
      EXPECT_EQ(back->Find(text)->FindValue(L"v")->asString(), text);
    }
  }
}

TEST(RegHive, WritesKeysWithValuesLeavesAndOptionsOnly) {
  RegHive hive(R"(\\Machine)");
  hive.Create(L"A\\B\\C", 1).SetValue(L"v", RegValue::Dword(1));
  hive.Create(L"A\\Empty", 1);
  hive.Create(L"Br[a]ck", 1);
  // A has no values and has subkeys, so without this option it would be left out like A\B and
  // merely implied by the lines of its subkeys.
  hive.Find(L"A")->SetOption("#link");
  const std::string text = hive.Serialize();
  // A position of 0 means that the text starts with this header. A hive made by code, with no file
  // read, is written as win32.
  EXPECT_EQ(text.find("WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n"), 0u);
  EXPECT_NE(text.find("\n[A] 1\n#time="), std::string::npos) << text;  // carries #link
  EXPECT_NE(text.find("\n#link\n"), std::string::npos);
  EXPECT_EQ(text.find("\n[A\\\\B] "), std::string::npos) << text;  // implied by A\B\C
  EXPECT_NE(text.find("\n[A\\\\B\\\\C] 1\n"), std::string::npos);
  EXPECT_NE(text.find("\n[A\\\\Empty] 1\n"), std::string::npos);
  EXPECT_NE(text.find("\n[Br\\[a\\]ck] 1\n"), std::string::npos);
  // The root has neither values nor options here, so it gets no line of its own.
  EXPECT_EQ(text.find("\n[] "), std::string::npos);
}

// ---- Names, order and time ----

TEST(RegHive, NamesCompareWithoutCaseAndKeepTheirCase) {
  RegHive hive(R"(\\Machine)");
  hive.Create(L"Software\\\u00c4rger\\Vendor", 1);
  // Comparing addresses shows that the second Create returned the existing key and made no twin.
  // The paths differ in the case of "Ä" too, so the comparison reaches beyond ASCII.
  EXPECT_EQ(&hive.Create(L"SOFTWARE\\\u00e4RGER\\vendor", 2), hive.Find(L"software\\\u00c4rger\\VENDOR"));
  EXPECT_EQ(hive.Find(L"software\\\u00e4rger")->name(), "\u00c4rger");
  EXPECT_EQ(hive.root().subKeys().size(), 1u);

  RegKey& key = *hive.Find(L"Software");
  key.SetValue(L"InstallDir", RegValue::String(L"a"));
  // Setting a value under another spelling replaces its data and keeps the name as first written,
  // as the next checks show.
  key.SetValue(L"INSTALLDIR", RegValue::String(L"b"));
  ASSERT_EQ(key.values().size(), 1u);
  EXPECT_EQ(key.values()[0].name, "InstallDir");
  EXPECT_EQ(*key.FindValue(L"installdir"), RegValue::String(L"b"));
  EXPECT_NE(hive.Serialize().find("\"InstallDir\"=\"b\""), std::string::npos);
}

TEST(RegHive, RemovingValuesKeepsTheRestFindable) {
  RegKey key("K");
  for (const wchar_t* name : {L"a", L"b", L"c", L"d"}) key.SetValue(name, RegValue::String(name));
  // Taking "b" from the middle and then "a" from the front shifts the later values each time, so a
  // lookup that kept old positions would miss "c" or "d" or return the wrong one.
  EXPECT_TRUE(key.RemoveValue(L"B"));
  EXPECT_FALSE(key.RemoveValue(L"b"));
  EXPECT_TRUE(key.RemoveValue(L"a"));
  key.SetValue(L"e", RegValue::String(L"e"));
  for (const wchar_t* name : {L"c", L"d", L"e"}) {
    ASSERT_NE(key.FindValue(name), nullptr) << plat::toUtf8(name);
    EXPECT_EQ(*key.FindValue(name), RegValue::String(name));
  }
  // Four values less two removed plus one added.
  EXPECT_EQ(key.values().size(), 3u);
}

// Few names are searched in turn and many through a map: across that line,
// up and down, every name is found in any letter case, and only once.
TEST(RegHive, NamesStayFindableAsKeysGainAndLoseMany) {
  // The counts lie just below, at and just above 16, with 4 and 40 well to either side.
  for (const size_t count : {4u, 15u, 16u, 17u, 40u}) {
    SCOPED_TRACE(count);
    RegKey key("K");
    // The stored names hold a capital "Ä" and the lookups a small one, while the ASCII letters go
    // the other way, so folding is needed in both directions.
    auto name = [](size_t i) { return L"Name\u00c4" + std::to_wstring(i); };
    auto upper = [](size_t i) { return L"NAME\u00e4" + std::to_wstring(i); };
    for (size_t i = 0; i < count; ++i) {
      key.SetValue(name(i), RegValue::Dword(static_cast<uint32_t>(i)));
      key.AddSubKey(name(i), RegKey::Place::Sorted);
    }
    // This must replace value 0 and not add a second one. A duplicate would outlive the single
    // removal below and be found when the loop over all names reaches 0.
    key.SetValue(upper(0), RegValue::Dword(99));
    for (size_t i = 0; i < count; i += 2) {
      EXPECT_TRUE(key.RemoveValue(upper(i)));
      EXPECT_TRUE(key.RemoveSubKey(upper(i)));
      // The other spelling has already removed this subkey, so the original name must no longer
      // find it.
      EXPECT_FALSE(key.RemoveSubKey(name(i)));
    }
    key.SetValue(upper(1), RegValue::Dword(100));
    key.AddSubKey(L"Late", RegKey::Place::Sorted);
    for (size_t i = 0; i < count; ++i) {
      const bool kept = i % 2 == 1;
      EXPECT_EQ(key.FindValue(upper(i)) != nullptr, kept) << i;
      EXPECT_EQ(key.FindSubKey(upper(i)) != nullptr, kept) << i;
      // Value 1 was set to 100 above and is checked after the loop, so only the odd names from 3
      // on still hold their own number.
      if (kept && i > 1) {
        EXPECT_EQ(*key.FindValue(upper(i)), RegValue::Dword(static_cast<uint32_t>(i)));
      }
    }
    EXPECT_EQ(*key.FindValue(name(1)), RegValue::Dword(100));
    // The odd numbers below count remain, which is count / 2 rounded down: for 15 these are 1 to
    // 13, seven names. The subkeys have "Late" on top.
    EXPECT_EQ(key.values().size(), count / 2);
    EXPECT_EQ(key.subKeys().size(), count / 2 + 1);
    EXPECT_NE(key.FindSubKey(L"LATE"), nullptr);
  }
}

// Among hundreds of subkeys and values, removed in random order down to a
// third and some added again, each name is found in any letter case exactly
// while it is there (its table moves the names after a removed one back).
TEST(RegHive, ManyNamesRemovedInAnyOrderLeaveTheRestFindable) {
  constexpr size_t kCount = 600;
  auto name = [](size_t i) { return L"Entry" + std::to_wstring(i); };
  auto upper = [](size_t i) { return L"ENTRY" + std::to_wstring(i); };
  auto valueOf = [](size_t i) { return RegValue::Dword(static_cast<uint32_t>(i)); };
  RegKey key("K");
  std::vector<size_t> order;
  // The loop header also counts up: push_back(i++) runs after the body, so the body still sees the
  // old i.
  for (size_t i = 0; i < kCount; order.push_back(i++)) {
    key.AddSubKey(name(i), RegKey::Place::End);
    key.SetValue(name(i), valueOf(i));
  }
  // A fixed seed gives the same order on each run with a given standard library, so a failure can
  // be repeated.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::vector<bool> there(kCount, true);
  // Of 600 names 400 go, and the loop after this one brings the first 60 of those back, which
  // leaves 260.
  for (size_t k = 0; k < 2 * kCount / 3; ++k) {
    ASSERT_TRUE(key.RemoveSubKey(upper(order[k])));
    ASSERT_TRUE(key.RemoveValue(upper(order[k])));
    there[order[k]] = false;
  }
  for (size_t k = 0; k < kCount / 10; ++k) {
    // Sorted is used on a list that was filled in number order, which is not name order ("Entry10"
    // sorts before "Entry2"). This test therefore checks what can be found and how many there are,
    // not the order.
    key.AddSubKey(name(order[k]), RegKey::Place::Sorted);
    key.SetValue(name(order[k]), valueOf(order[k]));
    there[order[k]] = true;
  }
  for (size_t i = 0; i < kCount; ++i) {
    const RegKey* sub = key.FindSubKey(upper(i));
    const RegValue* value = key.FindValue(upper(i));
    // These two checks end the test on a mismatch, so the pointers are known to be valid where
    // they are read below.
    ASSERT_EQ(sub != nullptr, there[i]) << i;
    ASSERT_EQ(value != nullptr, there[i]) << i;
    if (!there[i]) continue;
    EXPECT_EQ(plat::fromUtf8(sub->name()), name(i));
    EXPECT_EQ(*value, valueOf(i));
  }
  const auto kept = static_cast<size_t>(std::count(there.begin(), there.end(), true));
  // Equal sizes rule out leftovers and duplicates, which lookups by name alone would not show.
  EXPECT_EQ(key.subKeys().size(), kept);
  EXPECT_EQ(key.values().size(), kept);
}

std::vector<std::wstring> SubKeyNames(const RegKey& key) {
  std::vector<std::wstring> names;
  // The order is the one the key holds its subkeys in. Names are stored as UTF-8 and widened here
  // for comparison.
  for (const auto& sub : key.subKeys()) names.push_back(plat::fromUtf8(sub->name()));
  return names;
}

TEST(RegHive, NewSubkeysSortAsWineSortsThemLoadedOnesKeepTheirOrder) {
  RegHive hive(R"(\\Machine)");
  for (const wchar_t* name : {L"b", L"_x", L"C", L"A", L"ab"}) hive.Create(name, 1);
  // "_" lies after "Z" but before "a" in character order, so comparing by upper case puts "_x"
  // last; comparing by lower case would put it first.
  EXPECT_EQ(SubKeyNames(hive.root()), (std::vector<std::wstring>{L"A", L"ab", L"b", L"C", L"_x"}));

  // Parsed siblings stay as the file lists them, even when unsorted, so that loading and saving
  // does not reorder a hive.
  const auto loaded = RegHive::Parse("WINE REGISTRY Version 2\n[Z] 1\n[A] 1\n[M] 1\n");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(SubKeyNames(loaded->root()), (std::vector<std::wstring>{L"Z", L"A", L"M"}));
}

// Many siblings added in any order, with some removed and the rest looked at
// between, are in Wine's order (by upper case: digits before "_") whenever
// they are looked at, and found in any case.
TEST(RegHive, ManySiblingsAddedInAnyOrderTakeWinesOrder) {
  auto upper = [](std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return s;
  };
  auto winesOrder = [upper](const std::wstring& a, const std::wstring& b) { return upper(a) < upper(b); };
  std::vector<std::wstring> shuffled;
  for (int i = 0; i < 300; ++i) shuffled.push_back((i % 2 ? L"key_" : L"KEY") + std::to_wstring(1000 + i));
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  RegHive hive(R"(\\Machine)");
  // The set is the model: it sorts by the same rule and receives the same additions and removals
  // as the hive.
  std::set<std::wstring, decltype(winesOrder)> expected(winesOrder);
  for (size_t i = 0; i < shuffled.size(); ++i) {
    hive.Create(L"Wide\\" + shuffled[i], 2);
    expected.insert(shuffled[i]);
    // Every third step removes an earlier name: step 9 takes the one from step 4. The index i / 2
    // differs at each of these steps, so each removal meets a name that is still there; at step 0
    // it is the one just added, which leaves "Wide" empty but present.
    if (i % 3 == 0 && expected.erase(shuffled[i / 2]) == 1) {
      EXPECT_TRUE(hive.Remove(L"WIDE\\" + upper(shuffled[i / 2]), 3));
    }
    // Looking between additions matters: the order has to be right at steps 0, 50, 100 and so on,
    // and later additions must still fall into place after a look.
    if (i % 50 == 0) {
      EXPECT_EQ(SubKeyNames(*hive.Find(L"Wide")), std::vector(expected.begin(), expected.end())) << i;
    }
  }
  EXPECT_EQ(SubKeyNames(*hive.Find(L"Wide")), std::vector(expected.begin(), expected.end()));
  for (const std::wstring& name : expected) EXPECT_NE(hive.Find(L"wide\\" + upper(name)), nullptr);
}

TEST(RegHive, RemoveTakesTheWholeSubtree) {
  RegHive hive(R"(\\Machine)");
  hive.Create(L"A\\B\\C", 1).SetValue(L"v", RegValue::Dword(1));
  hive.Create(L"A\\D", 1);
  // An empty path names the root, which cannot be removed. The next path fails because its middle
  // part does not exist.
  EXPECT_FALSE(hive.Remove(L"", 2));
  EXPECT_FALSE(hive.Remove(L"A\\X\\C", 2));
  EXPECT_TRUE(hive.Remove(L"a\\b", 2));
  EXPECT_EQ(hive.Find(L"A\\B\\C"), nullptr);
  EXPECT_EQ(hive.Find(L"A\\B"), nullptr);
  EXPECT_NE(hive.Find(L"A\\D"), nullptr);
  // Removing a subkey counts as a change of its parent, which takes the time given to Remove.
  EXPECT_EQ(hive.Find(L"A")->stamp(), 2u);
  EXPECT_EQ(hive.Serialize().find("[A\\\\B"), std::string::npos);
}

TEST(RegHive, ChangesSetTheStampAndTimeLineAndKeepOtherLines) {
  auto hive = RegHive::Parse(
      "WINE REGISTRY Version 2\n[Old] 1234\n#time=abc\n#class=\"c\"\n\"v\"=\"1\"\n[Other] 99\n\"w\"=\"2\"\n");
  ASSERT_TRUE(hive.has_value());
  RegKey& key = *hive->Find(L"Old");
  // Touch sets the stamp in seconds and rewrites the "#time=" line in place, while "#class" stays.
  // That line counts in hex the 100 ns steps since 1601: (1700000000 + 11644473600) * 10000000 =
  // 0x1da1747c66d0000.
  key.Touch(1700000000);
  EXPECT_EQ(key.stamp(), 1700000000u);
  EXPECT_EQ(key.options(), "#time=1da1747c66d0000\n#class=\"c\"\n");

  RegKey& created = hive->Create(L"New", 1700000100);
  EXPECT_EQ(created.stamp(), 1700000100u);
  // A hundred seconds later than the time above is 1000000000 steps more.
  EXPECT_EQ(created.options(), "#time=1da17480207ca00\n");
  // The untouched key keeps its old stamp and is not given a "#time=" line that it never had.
  EXPECT_NE(hive->Serialize().find("\n[Other] 99\n\"w\"=\"2\"\n"), std::string::npos);
}

// ---- A hive read, changed and written again ----

// Forty siblings "s00", "S01", "S02", "s03", ... each with one dword, as
// read or as written; `extra` holds the blocks that go before sibling i.
std::string SiblingBlocks(const std::map<int, std::string>& extra) {
  std::string text;
  // The loop goes one past the last sibling so that a block under 40 can follow it; the break then
  // stops before a forty-first key is written.
  for (int i = 0; i <= 40; ++i) {
    if (const auto found = extra.find(i); found != extra.end()) text += found->second;
    if (i == 40) break;
    char block[80];
    std::snprintf(block, sizeof block, "\n[Software\\\\Many\\\\%s%02d] 1700000000\n\"v\"=dword:%08x\n",
                  i % 3 ? "S" : "s", i, static_cast<unsigned>(i));
    text += block;
  }
  return text;
}

// Names and text in raw UTF-8, in escapes and in Latin-1, every kind of escape, hex
// over two lines, many siblings with new ones put in Wine's order, and key
// lines that share the start of their path: all come out as Wine writes them.
TEST(RegHive, ReadChangedAndWrittenAsWineWritesIt) {
  // The stamp is one second ahead of the time line on purpose of comparison: both must come back
  // as read, neither worked out from the other.
  const std::string time = " 1700000001\n#time=1da1747c66d0000\n";
  // B appears twice, the second time with doubled separators and one at the end; the empty parts
  // are dropped, so both blocks fill one key, which takes the later stamp, 6. "b\D" in other
  // letter case belongs under that same B. BC only shares its first letters and must stay a key of
  // its own.
  const std::string prefixKeys = "\n[Software\\\\Prefix\\\\B] 2\n\"b\"=\"1\"\n"
                                 "\n[Software\\\\Prefix\\\\BC] 3\n\"bc\"=\"2\"\n"
                                 "\n[Software\\\\Prefix\\\\B\\\\C] 4\n\"c\"=\"3\"\n"
                                 "\n[software\\\\PREFIX\\\\b\\\\D] 5\n\"d\"=\"4\"\n"
                                 "\n[Software\\\\\\\\Prefix\\\\\\\\B\\\\] 6\n\"b2\"=\"5\"\n";
  // The literal is split after \x9f because a C++ hex escape would otherwise take in the "e" that
  // follows. The single byte \xe9 in "Latin" is not valid UTF-8 and is read as Latin-1.
  const std::string text = kMachineHeader + "\n[Software\\\\Caf\xc3\xa9\\\\\xe6\x97\xa5\xe6\x9c\xac]" + time +
                           "\"Gr\xc3\xbc\xc3\x9f\"=\"Stra\xc3\x9f" "e \xf0\x9f\x98\x80\"\n"
                           "\"\\x00e9t\\xe9\"=hex(2):41,00,\\\n  42,00,00,00\n"
                           "\"Latin\"=\"caf\xe9\"\n"
                           "\"Emoji \\xd83d\\xde00\"=str(7):\"a\\0b\\0\"\n"
                           "\"Esc\\\"\\\\[]\"=\"tab\\there\\0011\\1x\\e\"\n"
                           "\"Bin\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,"
                           "19,1a,1b,1c,1d,1e,1f\n"
                           "\"Lone\"=\"\\xd800x\"\n" +
                           SiblingBlocks({}) + prefixKeys;
  auto hive = RegHive::Parse(text);
  ASSERT_TRUE(hive.has_value());
  // "S15a" belongs between S15 and S16, and "é" after all the S names, which is why they are
  // expected before sibling 16 and at 40.
  hive->Create(L"Software\\Many\\S15a", 1700000100);
  hive->Create(L"Software\\Many\\\u00e9", 1700000100);
  // This key exists, so Create returns it as it is: the expected text still gives S07 its old
  // stamp.
  EXPECT_EQ(&hive->Create(L"software\\MANY\\s07", 1700000100), hive->Find(L"Software\\Many\\S07"));
  hive->Create(L"Software\\Many\\\u212a", 1700000100);  // KELVIN SIGN, a "K" without regard to case
  // The string becomes a dword under its first spelling and in its old place. Setting a value
  // leaves the key's stamp and time line alone.
  hive->Find(L"SOFTWARE\\caf\u00c9\\\u65e5\u672c")->SetValue(L"gr\u00dc\u00df", RegValue::Dword(7));
  hive->Find(L"Software\\Prefix\\b")->SetValue(L"Neu", RegValue::String(L"\u00e4\U0001F600"));

  const std::string created = "#time=1da17480207ca00\n";
  // The hex(2) data ends in a terminator, so it is now written as text, "AB". The long hex line
  // breaks after 23 bytes: 10 columns of name and type plus 23 * 3 make 79, and the backslash
  // follows. Keys come out as a tree, so B's subkeys precede BC.
  const std::string expected =
      kMachineHeader + "\n[Software\\\\Caf\\xe9\\\\\\x65e5\\x672c]" + time +
      "\"Gr\\xfc\\xdf\"=dword:00000007\n"
      "\"\\xe9t\\xe9\"=str(2):\"AB\"\n"
      "\"Latin\"=\"caf\\xe9\"\n"
      "\"Emoji \\xd83d\\xde00\"=str(7):\"a\\0b\\0\"\n"
      "\"Esc\\\"\\\\[]\"=\"tab\\there\\0011\\1x\\e\"\n"
      "\"Bin\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
      "  17,18,19,1a,1b,1c,1d,1e,1f\n"
      "\"Lone\"=\"\\xd800x\"\n" +
      SiblingBlocks({{0, "\n[Software\\\\Many\\\\\\x212a] 1700000100\n" + created},
                     {16, "\n[Software\\\\Many\\\\S15a] 1700000100\n" + created},
                     {40, "\n[Software\\\\Many\\\\\\xe9] 1700000100\n" + created}}) +
      "\n[Software\\\\Prefix\\\\B] 6\n\"b\"=\"1\"\n\"b2\"=\"5\"\n\"Neu\"=\"\\xe4\\xd83d\\xde00\"\n"
      "\n[Software\\\\Prefix\\\\B\\\\C] 4\n\"c\"=\"3\"\n"
      "\n[Software\\\\Prefix\\\\B\\\\D] 5\n\"d\"=\"4\"\n"
      "\n[Software\\\\Prefix\\\\BC] 3\n\"bc\"=\"2\"\n";
  const std::string saved = hive->Serialize();
  EXPECT_EQ(saved, expected);
  // Text that the writer has made must be stable: reading and writing it once more changes
  // nothing.
  const auto again = RegHive::Parse(saved);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->Serialize(), saved);
}

// ---- A large hive made by code ----

class HiveGenerator {
 public:
  std::wstring Name(bool allowEmpty) {
    static const std::vector<std::wstring> pieces = {
        L"Software", L"Microsoft", L"Windows", L"Vendor", L"App Paths", L"Br[a]ck", L"q\"uote", L"\u00e9t\u00e9",
        L"\u65e5\u672c", L"\U0001F600", L"12", L"a1", L"Uninstall", L"{4F2C-11}", L"_x", L"\u0416"};
    // One to four pieces for a key, which needs a name, and none to three for a value, where the
    // empty name is the default value.
    const int count = Pick(0, 3) + (allowEmpty ? 0 : 1);
    std::wstring name;
    for (int i = 0; i < count; ++i) name += pieces[static_cast<size_t>(Pick(0, static_cast<int>(pieces.size()) - 1))];
    return name;
  }

  // String data made of units of every kind, controls and lone surrogates included.
  std::string Units(int count, bool terminated) {
    static const std::vector<char16_t> units = {u'a', u'Z', u'0', u'7', u'8', u'f', u'\\', u'"', u'[', u' ',
                                                0,    1,    9,    27,   31,   0x7f, 0xe9, 0x4e2d, 0xd83d, 0xdfff};
    std::u16string text;
    for (int i = 0; i < count; ++i) text += units[static_cast<size_t>(Pick(0, static_cast<int>(units.size()) - 1))];
    // The random units may include zeros as well, so a terminated text can also hold nulls in its
    // middle.
    if (terminated) text += u'\0';
    std::string bytes;
    // Each unit is stored low byte first, as registry strings are in UTF-16LE.
    for (char16_t u : text) {
      bytes += static_cast<char>(u & 0xff);
      bytes += static_cast<char>(u >> 8);
    }
    return bytes;
  }

  RegValue Value() {
    static const uint32_t types[] = {plat::REG_SZ, plat::REG_EXPAND_SZ, plat::REG_MULTI_SZ, plat::REG_BINARY,
                                     plat::REG_DWORD, plat::REG_QWORD, plat::REG_NONE, 0x100000};
    const uint32_t type = types[Pick(0, 7)];
    if (type == plat::REG_SZ || type == plat::REG_EXPAND_SZ || type == plat::REG_MULTI_SZ) {
      // About one string in six lacks its terminator, and half of those get a stray byte as well,
      // so the writer's hex fallback is exercised too.
      const bool wellFormed = Pick(0, 5) != 0;
      std::string data = Units(Pick(0, 40), wellFormed);
      if (!wellFormed && Pick(0, 1)) data += '\0';  // odd length
      return RegValue{type, data};
    }
    // About three dwords in four are proper ones; the rest fall through to data of random length,
    // which usually does not fit the type.
    if (type == plat::REG_DWORD && Pick(0, 3)) return RegValue::Dword(static_cast<uint32_t>(rng_()));
    std::string data;
    const int length = Pick(0, 200);
    for (int i = 0; i < length; ++i) data += static_cast<char>(Pick(0, 255));
    return RegValue{type, data};
  }

  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

 private:
  // The fixed seed makes each generated hive repeatable. All draws share this one engine, so
  // adding, dropping or reordering a draw changes everything generated after it, and with it the
  // pinned digest below.
  std::mt19937 rng_{20240611};
};

RegHive GenerateHive(int keys) {
  HiveGenerator gen;
  RegHive hive(R"(\\Machine)");
  std::vector<std::wstring> paths = {L"Software"};
  for (int i = 0; i < keys; ++i) {
    // This reference points into the vector, and push_back at the end of the loop may move its
    // elements, so the parent must not be used after that.
    const std::wstring& parent = paths[static_cast<size_t>(gen.Pick(0, static_cast<int>(paths.size()) - 1))];
    // The number at the end runs only from 0 to 6, so a path can come up again; Create then
    // returns the existing key and its values are added to or replaced.
    const std::wstring path = parent + L"\\" + gen.Name(false) + std::to_wstring(i % 7);
    RegKey& key = hive.Create(path, 1700000000 + i);
    const int values = gen.Pick(0, 5);
    for (int v = 0; v < values; ++v) {
      // One draw after the other, whatever order a compiler gives arguments.
      const std::wstring name = gen.Name(true);
      key.SetValue(name, gen.Value());
    }
    // Paths of 120 characters or more take no subkeys, which bounds the depth and the length of
    // key lines.
    if (path.size() < 120) paths.push_back(path);
  }
  RegKey& wide = hive.Create(L"Software\\Wide", 1);
  // Appending at the end keeps number order, which differs from sorted order ("Sub10" would sort
  // before "Sub2"), so the round trip also shows that loading does not sort.
  for (int i = 0; i < 5000; ++i) wide.AddSubKey(L"Sub" + std::to_wstring(i), RegKey::Place::End);
  return hive;
}

TEST(RegHive, LargeGeneratedHiveSurvivesSaveAndLoad) {
  const RegHive hive = GenerateHive(4000);
  const std::string text = hive.Serialize();
  // Everything beyond ASCII has to leave as an escape.
  EXPECT_TRUE(IsAscii(text));
  const auto loaded = RegHive::Parse(text);
  ASSERT_TRUE(loaded.has_value());
  const auto flat = Flatten(hive);
  EXPECT_GT(flat.size(), 8500u);
  EXPECT_EQ(Flatten(*loaded), flat);
  EXPECT_EQ(loaded->Serialize(), text);
  for (const FlatKey& key : flat) {
    const std::wstring upper = [&] {
      std::wstring s = key.path;
      for (auto& c : s) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
      return s;
    }();
    // Every path is looked up folded and in upper case, so the loaded hive has to find names
    // however they are spelled.
    ASSERT_NE(loaded->Find(plat::foldCase(key.path)), nullptr) << plat::toUtf8(key.path);
    ASSERT_NE(loaded->Find(upper), nullptr) << plat::toUtf8(key.path);
  }
  EXPECT_EQ(loaded->Find(L"software\\wide\\sub4999")->name(), "Sub4999");
}

// A hive as installers leave one: keys with their time lines, a display
// name, a version, an install path and a little binary data each.
std::string InstalledProgramsText(int keys) {
  std::string text = kMachineHeader;
  char line[200];
  for (int k = 0; k < keys; ++k) {
    // A hundred products share each vendor. The number k fills the last four hex digits of the
    // time, which suffices for k up to 65535.
    std::snprintf(line, sizeof line, "\n[Software\\\\Vendor%03d\\\\Product%05d] %d\n#time=1da1747c66d%04x\n", k / 100, k,
                  1700000000 + k, k);
    text += line;
    // The escape needs all four digits because the "d" after it is a hex digit too. Doubled
    // percent signs give single ones in the text.
    std::snprintf(line, sizeof line,
                  "\"DisplayName\"=\"Product %d \\\"Pro\\\" \\x00e9dition\"\n\"Version\"=dword:%08x\n"
                  "\"InstallLocation\"=str(2):\"%%ProgramFiles%%\\\\Vendor %03d\\\\Product %05d\"\n",
                  k, k, k / 100, k);
    text += line;
    text += "\"Data\"=hex:";
    // Data of 40, 41 or 42 bytes stands on one unbroken line here, so the writer has to wrap it
    // itself.
    for (int b = 0; b < 40 + k % 3; ++b) {
      std::snprintf(line, sizeof line, b == 0 ? "%02x" : ",%02x", (k * 7 + b) & 0xFF);
      text += line;
    }
    text += "\n";
  }
  return text;
}

// A 64-bit FNV-1a digest of the text.
uint64_t Fingerprint(std::string_view text) {
  uint64_t hash = 14695981039346656037ULL;
  // The cast keeps bytes above 0x7f from being sign-extended where char is signed, which would
  // alter the upper bits of the hash. The multiplication wraps at 64 bits, as unsigned arithmetic
  // does.
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return hash;
}

// The writer's text for generated hives, pinned by its size and digest as
// the writer gave it before it was made to write in one pass: any byte that
// changes shows.
TEST(RegHive, GeneratedHivesAreWrittenByteForByteAsBefore) {
  const std::string installedText = InstalledProgramsText(3000);
  const auto installed = RegHive::Parse(installedText);
  ASSERT_TRUE(installed.has_value());
  // The pins cover the generators as well as the writer: a change to HiveGenerator, GenerateHive
  // or InstalledProgramsText moves them too.
  const struct {
    const char* name;
    std::string text;
    size_t size;
    uint64_t fingerprint;
  } cases[] = {
      {"every kind of name and value", GenerateHive(4000).Serialize(), 2743631, 0x5a2a8bcbd8d08b20ULL},
      {"installed programs", installed->Serialize(), 1054961, 0x58a9a59b668450caULL},
  };
  for (const auto& c : cases) {
    // The size tells added or missing text from bytes changed in place, which only the digest
    // shows.
    EXPECT_EQ(c.text.size(), c.size) << c.name;
    EXPECT_EQ(Fingerprint(c.text), c.fingerprint) << c.name;
  }
}

// A text made in the buffer of an earlier one, longer or shorter, is the
// text made afresh: nothing of the earlier text is left in it.
TEST(RegHive, TextMadeInAnEarlierTextsBufferIsTheSame) {
  const RegHive large = GenerateHive(2000);
  const RegHive small = GenerateHive(20);
  const std::string largeText = large.Serialize();
  const std::string smallText = small.Serialize();
  std::string buffer = large.Serialize();
  // The buffer is handed over and its result assigned back: first a short text in a long buffer,
  // where a leftover tail would show, then a long text in one last used for a short text.
  buffer = small.Serialize(std::move(buffer));
  EXPECT_EQ(buffer, smallText);
  buffer = large.Serialize(std::move(buffer));
  EXPECT_EQ(buffer, largeText);
  EXPECT_EQ(small.Serialize("stale text that is longer than nothing"), smallText);
}

// ---- Hostile depth ----

// A tree far deeper than any stack is saved and freed without recursion,
// in memory that grows with the depth, not its square.
TEST(RegHive, AVeryDeepTreeIsSavedAndFreed) {
  auto hive = std::make_unique<RegHive>(R"(\\Machine)");
  std::wstring path;
  // Each round adds one level, so the key lies 100000 levels deep; the separator left at the end
  // adds no further level.
  for (int i = 0; i < 100000; ++i) path += L"k\\";
  hive->Create(path, 1).SetValue(L"v", RegValue::Dword(1));
  const std::string text = hive->Serialize();
  // Only the deepest key is written. Its line takes three characters a level, the letter and a
  // doubled backslash, or about 300000 in all; a line for each level above it would go far past
  // the bound.
  EXPECT_LT(text.size(), 400000u);
  EXPECT_NE(text.find("\"v\"=dword:00000001"), std::string::npos);
  // Freeing the tree here makes the destructor part of the test: one that called itself for each
  // level would run out of stack at this line.
  hive.reset();
}

}  // namespace
