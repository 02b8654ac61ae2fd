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

}  // namespace
