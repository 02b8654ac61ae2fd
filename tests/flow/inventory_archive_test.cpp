/*
 * Pins the byte format of Archive, whose calls store or load depending on how the object was
 * built: without data they append fields, with data they read them back. Numbers are
 * little-endian, and a text is a four-byte length followed by UTF-8 bytes. Nothing in the data
 * names a field, so a reader has to make the same calls in the writer's order. Storing shortens
 * long texts, while loading refuses impossible lengths with an archive_error that carries a cause.
 */
#include <gtest/gtest.h>

#include <string>

#include "inventory/archive.h"

namespace {

// Builds a length prefix without using Archive, so that a wrong byte order there cannot hide: 1025
// gives 01 04 00 00.
std::string U32Bytes(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

TEST(Archive, StoresLittleEndianFixedWidthFields) {
  // The calls take references because the same ones also load, so each value needs a variable of
  // its own.
  Archive ar;
  uint32_t u = 0x01020304;
  int32_t i = -2;
  bool yes = true, no = false;
  uint8_t kind = 7;
  std::string empty;
  std::wstring wide = L"Gr\u00f6\u00dfe";
  ar.U32(u);
  ar.I32(i);
  ar.Flag(yes);
  ar.Flag(no);
  ar.Byte(kind);
  ar.Text(empty);
  ar.Text(wide);
  // The first part is 4 + 4 + 2 + 1 = 11 bytes, with the length given because of the zero for the
  // false flag. The wide text has five characters but stores length 7, as two of them take two
  // bytes each. Its final e stands in a literal of its own, or the escape \x9f would swallow it.
  const std::string expected = std::string("\x04\x03\x02\x01\xfe\xff\xff\xff\x01\x00\x07", 11) +
                               U32Bytes(0) + U32Bytes(7) + "Gr\xc3\xb6\xc3\x9f" "e";
  EXPECT_EQ(ar.data(), expected);
}

TEST(Archive, LoadsWhatItStored) {
  Archive out;
  uint32_t u = 0xFFFFFFFF;
  int32_t i = -123456;
  bool flag = true;
  std::string narrow = "1.2.3";
  std::wstring wide = L"C:\\Program Files\\\u65e5\u672c\\app.exe";
  out.U32(u);
  out.I32(i);
  out.Flag(flag);
  out.Text(narrow);
  out.Text(wide);

  Archive in(out.data());
  uint32_t u2 = 0;
  int32_t i2 = 0;
  bool flag2 = false;
  std::string narrow2;
  std::wstring wide2;
  in.U32(u2);
  in.I32(i2);
  in.Flag(flag2);
  in.Text(narrow2);
  in.Text(wide2);
  EXPECT_EQ(u2, u);
  EXPECT_EQ(i2, i);
  EXPECT_TRUE(flag2);
  EXPECT_EQ(narrow2, narrow);
  EXPECT_EQ(wide2, wide);
  // Nothing is left over, so the loading calls used up exactly what the storing calls wrote.
  EXPECT_TRUE(in.AtEnd());
}

TEST(Archive, AnyNonZeroByteReadsAsTrue) {
  Archive in(std::string("\x02", 1));
  bool flag = false;
  in.Flag(flag);
  EXPECT_TRUE(flag);
}

// Texts longer than the stored limit are cut at a character boundary so that
// the record stays readable.
TEST(Archive, LongTextsAreCutAtACharacter) {
  struct Case {
    std::string text;
    size_t stored;
  };
  // Storing keeps at most 1023 bytes. With two-byte characters 511 of them fit, which makes 1022.
  // In the last case 1021 + 3 = 1024 is over the limit, so the whole three-byte character goes.
  const Case cases[] = {
      {std::string(1023, 'a'), 1023},
      {std::string(1024, 'a'), 1023},
      {std::string(1500, 'a'), 1023},
      {[] {
         std::string s;
         for (int i = 0; i < 750; ++i) s += "\xc3\xa9";  // 1500 bytes of two-byte characters
         return s;
       }(),
       1022},
      {std::string(1021, 'a') + "\xe6\x97\xa5", 1021},  // a three-byte character across the limit
  };
  for (const Case& c : cases) {
    Archive out;
    std::string text = c.text;
    out.Text(text);
    ASSERT_EQ(out.data().size(), 4 + c.stored);
    EXPECT_EQ(out.data().substr(0, 4), U32Bytes(static_cast<uint32_t>(c.stored)));
    Archive in(out.data());
    std::string back;
    in.Text(back);
    EXPECT_EQ(back, c.text.substr(0, c.stored));
  }
}

TEST(Archive, LoadingTextRules) {
  // A length of 0 leaves the field as it was.
  {
    Archive in(U32Bytes(0));
    std::string field = "kept";
    in.Text(field);
    EXPECT_EQ(field, "kept");
  }
  // ... unless the archive reads into an object used again, for both kinds
  // of text; a return to an earlier place reads the same field again.
  {
    Archive in(U32Bytes(0) + U32Bytes(0));
    in.SetEmptyTextClears(true);
    std::string narrow = "old";
    std::wstring wide = L"old";
    in.Text(narrow);
    in.Text(wide);
    EXPECT_EQ(narrow, "");
    EXPECT_EQ(wide, L"");
    EXPECT_TRUE(in.AtEnd());
    // Going back to offset 0 reads the first empty text again, now with clearing switched off, so
    // "old" survives.
    in.Rewind(0);
    narrow = "old";
    in.SetEmptyTextClears(false);
    in.Text(narrow);
    EXPECT_EQ(narrow, "old");
  }
  // The text ends at its first zero byte.
  {
    // All five bytes are consumed although two are kept; otherwise the next field would start in
    // the middle of this one.
    Archive in(U32Bytes(5) + std::string("ab\0cd", 5));
    std::string field;
    in.Text(field);
    EXPECT_EQ(field, "ab");
    EXPECT_TRUE(in.AtEnd());
  }
  // 1024 bytes is the longest text read.
  {
    // One byte more than storing ever writes is still accepted.
    Archive in(U32Bytes(1024) + std::string(1024, 'x'));
    std::string field;
    in.Text(field);
    EXPECT_EQ(field.size(), 1024u);
  }
}

TEST(Archive, RefusesImpossibleData) {
  struct Case {
    const char* name;
    std::string data;
    // The length is checked before the bytes are fetched: the huge length has no bytes after it
    // and still gives badFormat. A permitted length with too few bytes gives endOfFile.
    archive_error::Cause cause;
  };
  const Case cases[] = {
      {"text longer than 1024", U32Bytes(1025) + std::string(1025, 'x'), archive_error::badFormat},
      {"huge text length", U32Bytes(0xFFFFFFFF), archive_error::badFormat},
      {"text length past the data", U32Bytes(10) + "abc", archive_error::endOfFile},
      {"length cut short", std::string("\x01\x00", 2), archive_error::endOfFile},
      {"nothing at all", "", archive_error::endOfFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Archive in(c.data);
    std::string field;
    try {
      in.Text(field);
      ADD_FAILURE() << "no error";
    } catch (const archive_error& e) {
      EXPECT_EQ(e.cause(), c.cause);
    }
  }
}

}  // namespace
