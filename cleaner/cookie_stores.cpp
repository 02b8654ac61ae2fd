/*
 * Lists the sites found in shared cookie files, takes a single cookie out of them, and judges
 * which sites must stay. Domain fields, keep-list entries and result texts go through bareSite
 * before sites are compared, so both sides have one form. A remover asks IsSiteKept first, reads
 * the file anew, drops at most one record and replaces the file through WriteFileAtomic. Netscape
 * lines are decoded for the comparison but written back from their raw bytes. Nothing is kept
 * between calls.
 */
#include "cleaner/cookie_stores.h"

#include <functional>
#include <optional>

#include "cleaner/markup.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tydra {
namespace {

constexpr std::wstring_view kBlanks = L" \t\r\n";

std::wstring trim(std::wstring_view text) {
  const size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::wstring_view::npos) return {};
  return std::wstring(text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1));
}

bool startsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && plat::equalsNoCase(text.substr(0, prefix.size()), prefix);
}

// A domain without its leading "." and "www.".
std::wstring bareSite(std::wstring site) {
  site = trim(site);
  if (!site.empty() && site.front() == L'.') site.erase(0, 1);
  if (startsWithNoCase(site, L"www.")) site.erase(0, 4);
  return site;
}

// The lines of a file with their line ends, so that joining them gives the
// file back.
std::vector<std::string> splitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t end = bytes.find('\n', pos);
    // A last line without a line end runs to the end: "a\nb" gives "a\n" and "b".
    const size_t next = end == std::string::npos ? bytes.size() : end + 1;
    lines.push_back(bytes.substr(pos, next - pos));
    pos = next;
  }
  return lines;
}

std::vector<std::wstring> splitTabs(const std::wstring& line) {
  std::vector<std::wstring> fields;
  size_t pos = 0;
  for (size_t tab; (tab = line.find(L'\t', pos)) != std::wstring::npos; pos = tab + 1)
    fields.push_back(line.substr(pos, tab - pos));
  fields.push_back(line.substr(pos));
  return fields;
}

// The site of a cookie line "domain<TAB>TRUE|FALSE<TAB>path...", read from
// its domain field; nullopt for a line of another shape.
std::optional<std::wstring> cookieLineSite(const std::wstring& line) {
  const std::vector<std::wstring> fields = splitTabs(trim(line));
  if (fields.size() < 2 || (fields[1] != L"TRUE" && fields[1] != L"FALSE")) return std::nullopt;
  std::wstring domain = fields[0];
  // These 10 characters must go before the "#" test below, or an HttpOnly cookie would be taken
  // for a comment.
  if (startsWithNoCase(domain, L"#HttpOnly_")) domain.erase(0, 10);
  if (domain.empty() || domain.front() == L'#') return std::nullopt;
  return bareSite(domain);
}

// Visits the elements in document order while `visit` answers true.
void forEachElement(CMarkup& xml, const std::function<bool(CMarkup&)>& visit) {
  xml.ResetPosition();
  for (;;) {
    // Depth first: the children of a visited element come next, and at the end of a level the walk
    // climbs out and goes on after the parent. `visit` must leave the position on its element, or
    // the walk would continue from elsewhere.
    if (xml.FindElement()) {
      if (!visit(xml)) return;
      xml.IntoElement();
    } else if (!xml.OutOfElement()) {
      return;
    }
  }
}

// The domain of a cookie <dict>: the "string" element after its key that
// contains "domain".
std::wstring dictDomain(CMarkup& xml) {
  std::wstring domain;
  xml.IntoElement();
  while (xml.FindElement()) {
    if (!plat::equalsNoCase(xml.GetTagName(), L"key") ||
        plat::foldCase(trim(xml.GetElementData())).find(L"domain") == std::wstring::npos)
      continue;
    if (xml.FindElement() && xml.GetTagName() == L"string") domain = trim(xml.GetElementData());
    break;
  }
  // Back on the dict itself, where the walk goes on and where RemoveElement has to act.
  xml.OutOfElement();
  return domain;
}

// The property list's text when it reads back to the same bytes.
std::optional<std::wstring> exactUtf8(const std::string& bytes) {
  std::wstring text = plat::fromUtf8(bytes);
  // Invalid UTF-8 does not survive the round trip. Writing such a file back would change more than
  // the one cookie, so it is refused.
  if (plat::toUtf8(text) != bytes) return std::nullopt;
  return text;
}

}  // namespace

std::vector<std::wstring> DefaultCookieKeepList() {
  return {L"google.com", L"login.live.com", L"mail.yahoo.com", L"www.bing.com", L"yahoo.com"};
}

std::wstring CookieSite(const std::wstring& text) {
  const size_t slash = text.find_last_of(L'\\');
  std::wstring name = slash == std::wstring::npos ? text : text.substr(slash + 1);
  const size_t newForm = name.rfind(L"[@");
  const size_t at = name.find(L'@');
  if (newForm != std::wstring::npos && !name.empty() && name.back() == L']') {
    // In "abc.txt[@example.com]" the mark is at 7 and the length is 21, so 11 characters from 9 on
    // are taken: "example.com".
    name = name.substr(newForm + 2, name.size() - newForm - 3);
  } else if (at != std::wstring::npos) {
    // "user@google[1].txt" has "@" at 4 and "[" at 11, so 6 characters are taken. Without a "["
    // the count becomes so large that substr takes the rest.
    name = name.substr(at + 1, name.find(L'[', at) - at - 1);
  }
  return bareSite(name);
}

bool IsSiteKept(const std::vector<std::wstring>& keepList, const std::wstring& text) {
  const std::wstring site = CookieSite(text);
  // A text that names no site counts as kept, so the removers do nothing for it.
  if (site.empty()) return true;
  const size_t slash = text.find_last_of(L'\\');
  const bool oldForm = text.find(L'@', slash == std::wstring::npos ? 0 : slash) != std::wstring::npos &&
                       text.find(L"[@") == std::wstring::npos;
  for (const std::wstring& entry : keepList) {
    const std::wstring kept = bareSite(entry);
    if (plat::equalsNoCase(site, kept)) return true;
    const size_t lastDot = kept.find_last_of(L'.');
    if (oldForm && lastDot != std::wstring::npos && plat::equalsNoCase(site, kept.substr(0, lastDot))) return true;
  }
  return false;
}

std::wstring FindNetscapeCookieFile(const std::wstring& roaming) {
  for (const wchar_t* profiles : {L"\\Mozilla\\Profiles\\default", L"\\Netscape\\NSB\\Profiles"}) {
    const std::wstring folder = roaming + profiles;
    for (const plat::DirEntry& entry : plat::ListDirectory(folder)) {
      if (!entry.isDirectory || entry.isLink) continue;
      const std::wstring file = folder + L"\\" + entry.name + L"\\cookies.txt";
      if (plat::FileExists(file)) return file;
    }
  }
  return {};
}

std::wstring GetSafariCookieFile(const std::wstring& roaming) {
  return roaming + L"\\Apple Computer\\Safari\\Cookies\\Cookies.plist";
}

void ExtractDomains(const std::wstring& line, const std::wstring& startMark, const std::wstring& endMark,
                    std::list<std::wstring>& list) {
  size_t s = line.find(startMark);
  size_t e = s == std::wstring::npos ? std::wstring::npos : line.find(endMark, s + startMark.size());
  while (s != std::wstring::npos && e != std::wstring::npos && e > 0) {
    if (e > s + startMark.size()) {
      std::wstring text = line.substr(s + startMark.size(), e - s - startMark.size());
      for (size_t www; (www = text.find(L"www.")) != std::wstring::npos;) text.erase(www, 4);
      text = trim(text);
      if (!text.empty()) list.push_back(text);
    }
    s = line.find(startMark, e);
    e = s == std::wstring::npos ? std::wstring::npos : line.find(endMark, s + startMark.size());
  }
}

std::vector<std::wstring> ReadNetscapeCookieDomains(const std::wstring& path) {
  const auto bytes = plat::ReadWholeFile(path);
  if (!bytes) return {};
  std::list<std::wstring> collected;
  for (const std::string& raw : splitLines(*bytes)) {
    const std::wstring line = plat::fromUtf8(raw);
    if (const auto site = cookieLineSite(line)) {
      if (!site->empty()) collected.push_back(*site);
    } else if (line.find(L"TRUE") != std::wstring::npos) {
      ExtractDomains(line, L".", L"TRUE", collected);
    } else if (line.find(L"FALSE") != std::wstring::npos) {
      // The added dot makes the text count from the start of the line: "example.com FALSE" gives
      // "example.com", where the line's own first dot would give "com".
      ExtractDomains(L"." + line, L".", L"FALSE", collected);
    }
  }
  std::vector<std::wstring> domains;
  // A site with three cookie lines is listed three times; RemoveNetscapeCookieSite takes out one
  // line per call.
  for (const std::wstring& text : collected) {
    const size_t at = text.find(L'@');
    domains.push_back(at == std::wstring::npos ? text : trim(text.substr(at + 1)));
  }
  return domains;
}

std::vector<std::wstring> ReadSafariCookieDomains(const std::wstring& path) {
  const auto bytes = plat::ReadWholeFile(path, CMarkup::kMaxDocumentChars);
  CMarkup xml;
  if (!bytes || !xml.ParseDocument(plat::fromUtf8(*bytes))) return {};
  std::vector<std::wstring> domains;
  // Carries a key's verdict to the very next element visited. It is set anew on each visit, so a
  // value of another type clears it.
  bool domainNext = false;
  forEachElement(xml, [&](CMarkup& element) {
    const std::wstring tag = element.GetTagName();
    if (domainNext && tag == L"string") {
      const std::wstring domain = trim(element.GetElementData());
      if (!domain.empty()) domains.push_back(domain);
    }
    domainNext = plat::equalsNoCase(tag, L"key") &&
                 plat::foldCase(trim(element.GetElementData())).find(L"domain") != std::wstring::npos;
    return true;
  });
  return domains;
}

std::wstring HostFromUrlFile(const std::wstring& path) {
  const auto bytes = plat::ReadWholeFile(path);
  if (!bytes) return {};
  for (const std::string& raw : splitLines(*bytes)) {
    const std::wstring line = trim(plat::fromWindows1252(raw));
    const size_t slash = line.find(L'/');
    if (slash == std::wstring::npos) continue;
    const std::wstring host = line.substr(0, slash);
    // A line that fails here does not end the search: "a/b" has no dot, so the following lines are
    // tried.
    if (host.find(L'.') != std::wstring::npos && host.find_first_of(L"/?|*:\"<>") == std::wstring::npos) return host;
  }
  return {};
}

int RemoveNetscapeCookieSite(const std::wstring& path, const std::wstring& site,
                             const std::vector<std::wstring>& keepList) {
  // An empty site counts as kept and ends here, so `wanted` is never empty and cannot match a line
  // whose site is empty.
  if (IsSiteKept(keepList, site)) return 0;
  const auto bytes = plat::ReadWholeFile(path);
  if (!bytes) return -1;
  std::vector<std::string> lines = splitLines(*bytes);
  const std::wstring wanted = bareSite(site);
  for (auto line = lines.begin(); line != lines.end(); ++line) {
    const auto lineSite = cookieLineSite(plat::fromUtf8(*line));
    if (!lineSite || !plat::equalsNoCase(*lineSite, wanted)) continue;
    // The erase makes `line` invalid, so the loop must not go on: the function joins the remaining
    // raw lines and returns.
    lines.erase(line);
    std::string rewritten;
    for (const std::string& kept : lines) rewritten += kept;
    return plat::WriteFileAtomic(path, rewritten) ? 1 : -1;
  }
  return 0;
}

int RemoveSafariCookieSite(const std::wstring& path, const std::wstring& site,
                           const std::vector<std::wstring>& keepList) {
  if (IsSiteKept(keepList, site)) return 0;
  const auto bytes = plat::ReadWholeFile(path, CMarkup::kMaxDocumentChars);
  const auto text = bytes ? exactUtf8(*bytes) : std::nullopt;
  CMarkup xml;
  if (!text || !xml.ParseDocument(*text)) return -1;
  const std::wstring wanted = bareSite(site);
  bool removed = false;
  forEachElement(xml, [&](CMarkup& element) {
    // A dict without a domain gives an empty text, which cannot equal `wanted`, since an empty
    // site was turned away as kept. The walk then goes on into its children.
    if (element.GetTagName() != L"dict" || !plat::equalsNoCase(bareSite(dictDomain(element)), wanted)) return true;
    removed = element.RemoveElement();
    return false;
  });
  if (!removed) return 0;
  return plat::WriteFileAtomic(path, plat::toUtf8(xml.GetDocument())) ? 1 : -1;
}

}  // namespace tydra
