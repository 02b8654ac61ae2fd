/*
 * Checks conversion between wide strings and UTF-8 or UTF-16LE bytes, including malformed input,
 * and comparison that ignores case beyond ASCII.
 */
#include <gtest/gtest.h>

#include "platform/text.h"

TEST(Text, RoundTripsThroughUtf8AndUtf16) {
  const std::wstring samples[] = {L"", L"plain", L"Grüße aus Köln", L"日本語のテキスト", L"emoji \U0001F600 end",
                                  std::wstring(L"nul\0inside", 10)};
  for (const auto& s : samples) {
    EXPECT_EQ(plat::fromUtf8(plat::toUtf8(s)), s);
    EXPECT_EQ(plat::fromUtf16le(plat::toUtf16le(s)), s);
  }
  // 0x1F600 less 0x10000 is 0xF600, giving the surrogates D83D and DE00, low byte first. The
  // length is explicit because one byte is zero.
  EXPECT_EQ(plat::toUtf16le(L"\U0001F600"), std::string("\x3d\xd8\x00\xde", 4));
}

TEST(Text, InvalidInputBecomesReplacementCharacters) {
  // The literal is split because "b" would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(plat::fromUtf8("a\xff" "b"), L"a\uFFFD" L"b");
  EXPECT_EQ(plat::fromUtf8("\xe2\x82"), L"\uFFFD");        // truncated sequence
  EXPECT_EQ(plat::fromUtf8("\xc0\xaf"), L"\uFFFD");        // overlong
  EXPECT_EQ(plat::fromUtf16le(std::string("\x00\xd8", 2)), L"\uFFFD");  // lone surrogate
  EXPECT_EQ(plat::fromUtf16le(std::string("A\0B", 3)), L"A");           // odd byte ignored
}

TEST(Text, ComparesWithoutRegardToCase) {
  EXPECT_TRUE(plat::equalsNoCase(L"~MHz", L"~MHZ"));
  EXPECT_TRUE(plat::equalsNoCase(L"ÄRGER", L"ärger"));
  EXPECT_FALSE(plat::equalsNoCase(L"abc", L"abd"));
  EXPECT_EQ(plat::foldCase(L"Program Files"), L"program files");
}
