#include "platform/held_changes.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace {

using plat::HeldChange;
using plat::HeldChanges;
using plat::RegValue;
using Kind = HeldChange::Kind;

// The burst as the registry editor's text, without its first line, in
// plain (narrow) text.
std::string Listed(const HeldChanges& burst) {
  const auto text = burst.RegFileText(L"HKEY_CURRENT_USER");
  if (!text) return "none";
  std::string narrow = plat::toUtf8(plat::fromUtf16le(std::string_view(*text).substr(2)));
  return narrow.substr(narrow.find("\r\n") + 2);
}

// A later change of the same value (in any letter case) or of the same key's
// making takes the earlier one's place at the end of the burst; a key's
// deletion is never dropped; and a burst that sets one value many times
// holds it once.
TEST(HeldChanges, ALaterChangeOfTheSameThingReplacesTheEarlierAtTheEnd) {
  HeldChanges burst;
  burst.Add({Kind::SetValue, L"Soft\\A", L"v", RegValue::Dword(1)});
  burst.Add({Kind::SetValue, L"Soft\\B", L"w", RegValue::Dword(1)});
  burst.Add({Kind::CreateKey, L"Soft\\K", {}, {}});
  burst.Add({Kind::DeleteKey, L"Soft\\Gone", {}, {}});
  for (uint32_t i = 0; i < 1000; ++i) burst.Add({Kind::SetValue, L"soft\\a", L"V", RegValue::Dword(i % 2)});
  burst.Add({Kind::CreateKey, L"SOFT\\k", {}, {}});
  burst.Add({Kind::DeleteKey, L"Soft\\Gone", {}, {}});
  burst.Add({Kind::DeleteValue, L"Soft\\B", L"W", {}});
  EXPECT_EQ(Listed(burst),
            "\r\n[-HKEY_CURRENT_USER\\Soft\\Gone]\r\n"
            "\r\n[HKEY_CURRENT_USER\\soft\\a]\r\n\"V\"=hex(4):01,00,00,00\r\n"
            "\r\n[HKEY_CURRENT_USER\\SOFT\\k]\r\n"
            "\r\n[-HKEY_CURRENT_USER\\Soft\\Gone]\r\n"
            "\r\n[HKEY_CURRENT_USER\\Soft\\B]\r\n\"W\"=-\r\n");

  HeldChanges copy;
  copy.Add({Kind::SetValue, L"Soft\\B", L"w", RegValue::Dword(7)});
  copy.Add(burst);
  EXPECT_EQ(Listed(copy), Listed(burst));
  burst.Clear();
  EXPECT_TRUE(burst.empty());
}

// What Wine's importer takes exactly goes into the text; what it cannot
// take (a line break or a null in a key's path, a null in a value's name,
// string data that does not end with a null in whole units) is taken out
// of the burst with every later change on its branch, and the rest keeps
// its order.
TEST(HeldChanges, WhatWinesImporterCannotTakeIsTakenOutWithWhatFollowsItOnItsBranch) {
  struct Case {
    const char* title;
    HeldChange change;
    bool carried;
  };
  const std::string one(1, 'A'), odd("A\0B", 3), unterminated("A\0B\0", 4), terminated("A\0\0\0", 4);
  const Case cases[] = {
      {"line feed in a key", {Kind::SetValue, L"Soft\\a\nb", L"v", RegValue::Dword(1)}, false},
      {"carriage return in a key", {Kind::CreateKey, L"Soft\\a\rb", {}, {}}, false},
      {"null in a key", {Kind::DeleteKey, std::wstring(L"Soft\\a\0b", 8), {}, {}}, false},
      {"null in a name", {Kind::SetValue, L"Soft", std::wstring(L"a\0b", 3), RegValue::Dword(1)}, false},
      {"null in a deleted name", {Kind::DeleteValue, L"Soft", std::wstring(L"a\0b", 3), {}}, false},
      {"one-byte string", {Kind::SetValue, L"Soft", L"v", RegValue{plat::REG_SZ, one}}, false},
      {"one-byte expandable string", {Kind::SetValue, L"Soft", L"v", RegValue{plat::REG_EXPAND_SZ, one}}, false},
      {"one-byte string list", {Kind::SetValue, L"Soft", L"v", RegValue{plat::REG_MULTI_SZ, one}}, false},
      {"empty string", {Kind::SetValue, L"Soft", L"v", RegValue{plat::REG_SZ, ""}}, false},
      {"odd string", {Kind::SetValue, L"Soft", L"v", RegValue{plat::REG_SZ, odd}}, false},
      {"string without its null", {Kind::SetValue, L"Soft", L"v", RegValue{plat::REG_SZ, unterminated}}, false},
      {"string with its null", {Kind::SetValue, L"Soft", L"v", RegValue{plat::REG_SZ, terminated}}, true},
      {"line break in a name", {Kind::SetValue, L"Soft", L"a\r\nb", RegValue::Dword(1)}, true},
      {"one-byte binary", {Kind::SetValue, L"Soft", L"v", RegValue{plat::REG_BINARY, one}}, true},
      {"two-byte dword", {Kind::SetValue, L"Soft", L"v", RegValue{plat::REG_DWORD, "AB"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(plat::WhyImportCannotCarry(c.change) == nullptr, c.carried);
    HeldChanges burst;
    burst.Add({Kind::SetValue, L"Soft\\Before", L"v", RegValue::Dword(1)});
    burst.Add(c.change);
    burst.Add({Kind::SetValue, L"Other", L"v", RegValue::Dword(2)});
    burst.Add({Kind::DeleteKey, L"SOFT", {}, {}});  // on the branch of every case's key
    burst.Add({Kind::SetValue, L"Software", L"v", RegValue::Dword(3)});  // not on it: "Soft" is no parent of it
    HeldChanges taken = burst.TakeUncarried();
    if (c.carried) {
      EXPECT_TRUE(taken.empty());
      EXPECT_NE(Listed(burst), "none");
      continue;
    }
    EXPECT_EQ(Listed(burst),
              "\r\n[HKEY_CURRENT_USER\\Soft\\Before]\r\n\"v\"=hex(4):01,00,00,00\r\n"
              "\r\n[HKEY_CURRENT_USER\\Other]\r\n\"v\"=hex(4):02,00,00,00\r\n"
              "\r\n[HKEY_CURRENT_USER\\Software]\r\n\"v\"=hex(4):03,00,00,00\r\n");
    ASSERT_NE(taken.First(), nullptr);
    EXPECT_EQ(*taken.First(), c.change);
    EXPECT_EQ(taken.Last()->kind, Kind::DeleteKey);
    EXPECT_EQ(Listed(taken), "none");
  }
}

// After changes kept back earlier, a later change of the same value, or of
// a key on the branch of a key made or deleted, is kept back too; a change
// of another value of the same key is not.
TEST(HeldChanges, WhatMustFollowAChangeKeptBackEarlierIsKeptBackToo) {
  HeldChanges earlier;
  earlier.Add({Kind::SetValue, L"Soft\\A", L"v", RegValue::Dword(1)});
  earlier.Add({Kind::DeleteKey, L"Soft\\B", {}, {}});
  HeldChanges later;
  later.Add({Kind::SetValue, L"SOFT\\a", L"w", RegValue::Dword(2)});
  later.Add({Kind::SetValue, L"soft\\a", L"V", RegValue::Dword(3)});
  later.Add({Kind::SetValue, L"Soft\\B\\Sub", L"v", RegValue::Dword(4)});
  later.Add({Kind::SetValue, L"Soft\\Bee", L"v", RegValue::Dword(5)});
  later.Add({Kind::CreateKey, L"Soft", {}, {}});
  const HeldChanges taken = later.TakeUncarried(earlier);
  EXPECT_EQ(Listed(later),
            "\r\n[HKEY_CURRENT_USER\\SOFT\\a]\r\n\"w\"=hex(4):02,00,00,00\r\n"
            "\r\n[HKEY_CURRENT_USER\\Soft\\Bee]\r\n\"v\"=hex(4):05,00,00,00\r\n");
  EXPECT_EQ(Listed(taken),
            "\r\n[HKEY_CURRENT_USER\\soft\\a]\r\n\"V\"=hex(4):03,00,00,00\r\n"
            "\r\n[HKEY_CURRENT_USER\\Soft\\B\\Sub]\r\n\"v\"=hex(4):04,00,00,00\r\n"
            "\r\n[HKEY_CURRENT_USER\\Soft]\r\n");
}

}  // namespace
