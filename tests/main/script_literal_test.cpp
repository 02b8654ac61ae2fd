/*
 * Compares the whole literal that ScriptLiteral builds, quotes included, with the expected bytes.
 * The tables cover characters that need an escape, bytes that are not valid UTF-8, and wide text,
 * which must give the same result as its UTF-8 form.
 */
#include <gtest/gtest.h>

#include "page/script_literal.h"

namespace page {
namespace {

TEST(ScriptLiteral, EscapesWhatALiteralCannotHold) {
  // The explicit length of 5 keeps the null byte inside the text. A slash is escaped only after
  // `<`, so text cannot close the script element it stands in, while the one in a/b stays as it
  // is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\Program Files\\x", R"("C:\\Program Files\\x")"},
      {"a\nb\r\nc\td", R"("a\nb\r\nc\td")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x1f\x7f\b\f", R"("\u0001\u001f\u007f\b\f")"},
      {"</script><script>", R"("<\/script><script>")"},
      {"a/b </ c", R"("a/b <\/ c")"},
      {"it's", R"("it's")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(ScriptLiteral(std::string_view(text)), literal) << text;
}

TEST(ScriptLiteral, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const std::string replacement = "\xef\xbf\xbd";
  // Each byte that fits no valid sequence gives one replacement: ED A0 80 gives three. In E2 28 A1
  // the middle byte is a plain "(" and survives between two of them.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\xff" "b", "\"a" + replacement + "b\""},
      {"\xc3", "\"" + replacement + "\""},                      // cut short
      {"\xc0\xaf", "\"" + replacement + replacement + "\""},    // overlong
      {"\xed\xa0\x80", "\"" + replacement + replacement + replacement + "\""},  // a surrogate
      {"\xf4\x90\x80\x80", "\"" + replacement + replacement + replacement + replacement + "\""},  // above U+10FFFF
      {"\xe2\x28\xa1", "\"" + replacement + "(" + replacement + "\""},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(ScriptLiteral(std::string_view(text)), literal);
}

TEST(ScriptLiteral, WideTextGivesTheSameLiteralAsItsUtf8) {
  EXPECT_EQ(ScriptLiteral(std::wstring_view(L"C:\\\"x\"\n\u2028caf\u00e9 \U0001F600")),
            ScriptLiteral(std::string_view("C:\\\"x\"\n\xe2\x80\xa8" "caf\xc3\xa9 \xf0\x9f\x98\x80")));
  // A lone surrogate and a value past U+10FFFF, each held in one wchar_t, so two replacements come
  // out.
  const std::wstring notCharacters{static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000)};
  EXPECT_EQ(ScriptLiteral(std::wstring_view(notCharacters)), "\"\xef\xbf\xbd\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace page
