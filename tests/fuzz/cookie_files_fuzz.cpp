// The shared cookie files: any text parsed by the markup reader (a walk of
// every element ends, and removing an element leaves a document that still
// parses), and the same bytes as Safari's cookie list and as a cookies.txt,
// whose rewrites drop at most one element or line and keep the rest.
#include "cleaner/cookie_stores.h"
#include "cleaner/markup.h"
#include "fuzz_support.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

void WalkAndRemove(const std::wstring& text) {
  tydra::CMarkup xml;
  if (!xml.ParseDocument(text)) return;
  size_t visited = 0;
  for (;;) {
    if (xml.FindElement()) {
      ++visited;
      xml.GetElementData();
      xml.IntoElement();
    } else if (!xml.OutOfElement()) {
      break;
    }
  }
  fuzzing::Check(visited <= text.size() / 3, "every element takes at least three characters");
  xml.ResetPosition();
  if (!xml.FindElement()) return;
  xml.IntoElement();
  if (!xml.FindElement()) return;
  const size_t before = xml.GetDocument().size();
  fuzzing::Check(xml.RemoveElement(), "the current element can be removed");
  fuzzing::Check(xml.GetDocument().size() < before, "a removed element takes its characters");
  tydra::CMarkup again;
  fuzzing::Check(again.ParseDocument(xml.GetDocument()), "a document without an element still parses");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzzing::Text(data, size);
  WalkAndRemove(plat::fromUtf8(input));

  const std::wstring plist = L"C:\\users\\fuzz\\Cookies.plist";
  const std::wstring text = L"C:\\users\\fuzz\\cookies.txt";
  if (!plat::WriteFileAtomic(plist, input) || !plat::WriteFileAtomic(text, input)) return 0;
  const auto keep = tydra::DefaultCookieKeepList();
  for (const std::wstring& site : tydra::ReadSafariCookieDomains(plist)) {
    const int removed = tydra::RemoveSafariCookieSite(plist, site, keep);
    fuzzing::Check(removed != 1 || plat::ReadWholeFile(plist)->size() < size, "a rewrite drops an element");
    break;
  }
  for (const std::wstring& site : tydra::ReadNetscapeCookieDomains(text)) {
    const int removed = tydra::RemoveNetscapeCookieSite(text, site, keep);
    fuzzing::Check(removed != 0 || plat::ReadWholeFile(text)->size() == size, "no line dropped, no byte changed");
    break;
  }
  tydra::HostFromUrlFile(text);
  return 0;
}
