// The markup reader: its error texts, navigation and element data, hostile
// documents refused within bounds, and removal that keeps every other
// character.
#include <gtest/gtest.h>

#include "cleaner/markup.h"

using tydra::CMarkup;

namespace {

// Parses markup held in strings and walks it with a cursor: FindElement moves forward among
// siblings, IntoElement goes down to the children and OutOfElement returns to the parent. The
// navigation and removal tests share one cookie list and depend on that cursor staying where the
// previous call left it. The malformed cases use long runs of a repeated piece to pass the
// parser's limits on depth and element count.
std::wstring repeat(const std::wstring& piece, size_t times) {
  std::wstring out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Three entries that differ on purpose. The second has an extra key whose text mixes entities,
// CDATA and a numeric reference, and the third is written on one line. The comment between the
// first two holds a non-ASCII letter, which removal has to carry through unchanged.
const std::wstring kCookies =
    L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    L"<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\r\n"
    L"<plist version=\"1.0\">\r\n<array>\r\n"
    L"\t<dict>\r\n\t\t<key>Domain</key>\r\n\t\t<string>.a.com</string>\r\n\t</dict>\r\n"
    L"\t<!-- caf\u00e9 -->\r\n"
    L"\t<dict>\r\n\t\t<key>Domain</key>\r\n\t\t<string>b.com</string>\r\n\t\t<key>Value</key>\r\n"
    L"\t\t<string>x &amp; y &lt;z&gt; <![CDATA[&amp;<raw>]]> &#65;</string>\r\n\t</dict>\r\n"
    L"\t<dict><key>Domain</key><string>c.com</string></dict>\r\n"
    L"</array>\r\n</plist>\r\n";

}  // namespace

TEST(Markup, MalformedDocumentsGiveTheirError) {
  struct Case {
    std::wstring document;
    const char* error;
  };
  // An unclosed quote takes in the rest of the document, so it ends as "Abrupt end within tag" and
  // not as a missing end tag. The last two rows are well formed up to the point where a limit is
  // passed: the first nests 100000 elements, the second puts one more than kMaxElements inside a
  // root.
  const std::vector<Case> cases{
      {L"<a><b></a>", "End tag does not correspond to b"},
      {L"<a><b>text", "End tag of b element not found"},
      {L"<a", "Abrupt end within tag"},
      {L"<a x=\"1></a>", "Abrupt end within tag"},
      {L"<a <b>", "Abrupt end within tag"},
      {L"<\"a\">", "Tag starts with quote"},
      {L"< a></a>", "Invalid node"},
      {L"<a></>", "Expecting end tag of element a"},
      {L"<a></a", "End tag not completed for element a"},
      {L"<a></a x>", "End tag not completed for element a"},
      {L"</a>", "End tag does not correspond to a"},
      {L"<a><!-- never closed </a>", "End of tag not found"},
      {L"<a><![CDATA[ never closed </a>", "End of tag not found"},
      {L"<!DOCTYPE plist [ <!ENTITY x 'y'> ", "End of tag not found"},
      {L"just text", "Element tag not found"},
      {std::wstring(L"bplist00\xd1\x01\x02", 11), "Element tag not found"},
      {repeat(L"<a>", 100000), "Elements nested too deep"},
      {L"<r>" + repeat(L"<b/>", CMarkup::kMaxElements + 1) + L"</r>", "Too many elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    CMarkup xml;
    EXPECT_FALSE(xml.ParseDocument(c.document));
    EXPECT_EQ(xml.GetError(), c.error);
    EXPECT_FALSE(xml.FindElement());  // nothing to navigate after a failure
  }
  CMarkup xml;
  // One character over the limit, and nothing but blanks, so size is the only reason left to
  // refuse it.
  EXPECT_FALSE(xml.ParseDocument(std::wstring(CMarkup::kMaxDocumentChars + 1, L' ')));
  EXPECT_EQ(xml.GetError(), "Document too large");
  EXPECT_TRUE(xml.ParseDocument(L""));
  // The accepted counterpart of the cases above: either kind of quote, a > inside a quoted value,
  // a self-closing element and a blank before the > of an end tag.
  EXPECT_TRUE(xml.ParseDocument(L"<a x='1' y=\"a>b\"><b/><c></c ></a>"));
}

TEST(Markup, NavigatesAndReadsElementData) {
  CMarkup xml;
  ASSERT_TRUE(xml.ParseDocument(kCookies)) << xml.GetError();
  ASSERT_TRUE(xml.FindElement(L"plist"));
  ASSERT_TRUE(xml.IntoElement());
  ASSERT_TRUE(xml.FindElement(L"array"));
  ASSERT_TRUE(xml.IntoElement());
  std::vector<std::wstring> domains;
  // Each search goes on from the current dict, so the loop visits each one once, provided the body
  // climbs back out before the next turn.
  while (xml.FindElement(L"dict")) {
    xml.IntoElement();
    xml.FindElement(L"key");
    EXPECT_EQ(xml.GetElementData(), L"Domain");
    xml.FindElement(L"string");
    domains.push_back(xml.GetElementData());
    // Only the b.com entry has a second key, so the checks inside run once. The unnamed search
    // after it takes the next sibling, whatever its tag.
    if (xml.FindElement(L"key")) {
      xml.FindElement();
      EXPECT_EQ(xml.GetTagName(), L"string");
      // Entities outside CDATA are decoded, the CDATA content is taken literally, so its &amp;
      // stays, and the numeric reference &#65; is not turned into A.
      EXPECT_EQ(xml.GetElementData(), L"x & y <z> &amp;<raw> &#65;");
    }
    xml.OutOfElement();
    // Going in and out again must leave the cursor on the same dict, or the next search would skip
    // or repeat an entry.
    EXPECT_TRUE(xml.IntoElement() && xml.OutOfElement());
  }
  EXPECT_EQ(domains, (std::vector<std::wstring>{L".a.com", L"b.com", L"c.com"}));
  // The failed search that ended the loop did not lose the parent: one step out lands on the
  // array.
  EXPECT_TRUE(xml.OutOfElement());
  EXPECT_EQ(xml.GetTagName(), L"array");
  EXPECT_EQ(xml.GetElementData(), L"");  // it holds elements
  xml.ResetPosition();
  EXPECT_FALSE(xml.FindElement(L"array"));  // not among the top-level elements
  EXPECT_FALSE(xml.FindElement(L"bad name"));
}

// Removing the middle <dict> leaves exactly the text before and after it;
// the walk goes on with the next one, which is removable in turn.
TEST(Markup, RemovalKeepsEveryOtherCharacter) {
  CMarkup xml;
  ASSERT_TRUE(xml.ParseDocument(kCookies));
  xml.FindElement(L"plist");
  xml.IntoElement();
  xml.FindElement(L"array");
  xml.IntoElement();
  // Two searches, since the first stops at a.com and the second reaches b.com, the entry to
  // remove.
  xml.FindElement(L"dict");
  xml.FindElement(L"dict");
  ASSERT_TRUE(xml.RemoveElement());
  const size_t begin = kCookies.find(L"<dict>\r\n\t\t<key>Domain</key>\r\n\t\t<string>b.com");
  // The 7 is the length of "</dict>", so the erased range ends right after the closing tag. The
  // tab before the element and the line break after it stay in the document.
  const size_t end = kCookies.find(L"</dict>", begin) + 7;
  std::wstring expected = kCookies;
  expected.erase(begin, end - begin);
  EXPECT_EQ(xml.GetDocument(), expected);
  // The cursor is left where the removed element stood, so a plain forward search reaches c.com
  // without starting over.
  ASSERT_TRUE(xml.FindElement(L"dict"));
  xml.IntoElement();
  xml.FindElement(L"string");
  EXPECT_EQ(xml.GetElementData(), L"c.com");
  // Steps back from the string to its dict. Without it the next call would remove only the string.
  xml.OutOfElement();
  ASSERT_TRUE(xml.RemoveElement());
  // The a.com entry is still in the document, but it lies behind the cursor and searches only go
  // forward.
  EXPECT_FALSE(xml.FindElement(L"dict"));
  xml.OutOfElement();
  xml.OutOfElement();
  // A separate copy is passed, so the input does not depend on the text the parser is about to
  // replace.
  EXPECT_TRUE(xml.ParseDocument(std::wstring(xml.GetDocument())));  // still well formed
  EXPECT_EQ(xml.GetDocument().find(L"c.com"), std::wstring::npos);
  EXPECT_NE(xml.GetDocument().find(L"</array>\r\n</plist>\r\n"), std::wstring::npos);
}

TEST(Markup, EscapesTheFiveCharacters) {
  EXPECT_EQ(CMarkup::EscapeText(L"a<b&c>'d\"e"), L"a&lt;b&amp;c&gt;&apos;d&quot;e");
  // The reverse direction knows only the same five names: &nbsp; and a bare ampersand come through
  // untouched.
  EXPECT_EQ(CMarkup::UnescapeText(L"a&lt;b&amp;c&gt;&apos;d&quot;e &nbsp; &"), L"a<b&c>'d\"e &nbsp; &");
  for (const wchar_t* name : {L"", L"a b", L"a=b", L"a/b", L"a[b"}) EXPECT_FALSE(CMarkup::IsValidName(name)) << name;
  EXPECT_TRUE(CMarkup::IsValidName(L"dict"));
}
