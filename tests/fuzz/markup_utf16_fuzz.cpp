// The markup reader fed UTF-16 code units as they stand, NUL and lone
// surrogates included: escaping and unescaping any text gives it back; any
// text as an element's content reads back as its data; and any document
// that parses walks to its end, and loses exactly one element's characters,
// every other one kept, when a child element is removed.
#include "cleaner/markup.h"
#include "fuzz_support.h"

namespace {

std::wstring codeUnits(const uint8_t* data, size_t size) {
  std::wstring text;
  for (size_t i = 0; i + 1 < size; i += 2) text += static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
  return text;
}

void checkRoundTrips(const std::wstring& text) {
  fuzzing::Check(tydra::CMarkup::UnescapeText(tydra::CMarkup::EscapeText(text)) == text,
                 "escaped text unescapes to itself");
  tydra::CMarkup xml;
  fuzzing::Check(xml.ParseDocument(L"<a>" + tydra::CMarkup::EscapeText(text) + L"</a>"), "escaped content parses");
  fuzzing::Check(xml.FindElement(L"a") && xml.GetElementData() == text, "escaped content reads back as data");
}

// The length of the longest common start and end of two texts.
size_t commonEnds(const std::wstring& a, const std::wstring& b) {
  size_t start = 0;
  while (start < a.size() && start < b.size() && a[start] == b[start]) ++start;
  size_t end = 0;
  while (end < a.size() - start && end < b.size() - start && a[a.size() - 1 - end] == b[b.size() - 1 - end]) ++end;
  return start + end;
}

void checkDocument(const std::wstring& text) {
  tydra::CMarkup xml;
  if (!xml.ParseDocument(text)) return;
  size_t visited = 0;
  for (;;) {
    if (xml.FindElement()) {
      fuzzing::Check(!xml.GetTagName().empty(), "an element has a name");
      fuzzing::Check(++visited <= text.size() / 3, "every element takes at least three characters");
      xml.GetElementData();
      xml.IntoElement();
    } else if (!xml.OutOfElement()) {
      break;
    }
  }
  xml.ResetPosition();
  if (!xml.FindElement()) return;
  xml.IntoElement();
  if (!xml.FindElement()) return;
  const std::wstring before = xml.GetDocument();
  fuzzing::Check(xml.RemoveElement(), "the current element can be removed");
  const std::wstring& after = xml.GetDocument();
  fuzzing::Check(after.size() < before.size(), "a removed element takes its characters");
  fuzzing::Check(commonEnds(before, after) >= after.size(), "every other character stays as it was");
  tydra::CMarkup again;
  fuzzing::Check(again.ParseDocument(after), "a document without an element still parses");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = codeUnits(data, size);
  checkRoundTrips(text);
  checkDocument(text);
  return 0;
}
