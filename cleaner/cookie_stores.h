// Cookie files that many web sites share: Netscape's and Mozilla's
// "cookies.txt" and Safari's "Cookies.plist". A scan lists the sites found in
// them; a clean rewrites them without one site's cookie, keeping every other
// byte. And the keep-list: the sites whose cookies stay in every store.
//
// Sites are compared without regard to case, a leading "." and a leading
// "www." (so ".www.example.com", "www.example.com" and "example.com" are one
// site); a sub-domain of a kept site is not kept.
//
// Threads: the caller's (the scan's or the clean's worker).
#pragma once

#include <list>
#include <string>
#include <vector>

namespace tydra {

// The five kept sites: web mail and search of three outside providers (a bare
// domain, a login host, a mail host, a "www." host and a second bare domain).
std::vector<std::wstring> DefaultCookieKeepList();
// The site a cookie result names: the text after its last backslash; for an
// Internet Explorer cookie file "<path>[@site]" the site, for one of the old
// form "user@site[1].txt" the text between "@" and "["; without a leading
// "." or "www.".
std::wstring CookieSite(const std::wstring& text);
// Whether the site is on the keep-list. An old-form file name's site lacks
// the top-level domain ("user@google[1].txt"), so it also matches a kept site
// without its last label.
bool IsSiteKept(const std::vector<std::wstring>& keepList, const std::wstring& text);

// The first "cookies.txt" of a profile in "<roaming>\Mozilla\Profiles\default\*"
// and then "<roaming>\Netscape\NSB\Profiles\*"; empty when there is none.
std::wstring FindNetscapeCookieFile(const std::wstring& roaming);
// "<roaming>\Apple Computer\Safari\Cookies\Cookies.plist" (it may not exist).
std::wstring GetSafariCookieFile(const std::wstring& roaming);

// The sites of the cookie lines of a cookies.txt, one per line, in file
// order; nothing when the file is missing or unreadable.
std::vector<std::wstring> ReadNetscapeCookieDomains(const std::wstring& path);
// The domains of the cookies of Safari's property list, in document order;
// nothing when it is missing or not well-formed XML (a binary list).
std::vector<std::wstring> ReadSafariCookieDomains(const std::wstring& path);

// Appends to `list` the texts between each `startMark` and the next
// `endMark` of the line, with every "www." removed and trimmed (empty ones
// left out).
void ExtractDomains(const std::wstring& line, const std::wstring& startMark, const std::wstring& endMark,
                    std::list<std::wstring>& list);
// The host of an Internet Explorer cookie file: the text before the "/" of
// its first line that has one (the record's "host/path" line), when that
// text contains a "." and none of "/?|*:\"<>"; empty otherwise.
std::wstring HostFromUrlFile(const std::wstring& path);

// Rewrites the cookies.txt without the first cookie line of the site (never
// a kept site's), the other lines byte for byte. 1 when a line was removed,
// 0 when none is of the site, -1 when the file could not be read or written
// (then it is unchanged).
int RemoveNetscapeCookieSite(const std::wstring& path, const std::wstring& site,
                             const std::vector<std::wstring>& keepList);
// The same for Safari's property list: removes the first <dict> of a cookie
// of the site. A list that is not well-formed UTF-8 XML is left alone (-1).
int RemoveSafariCookieSite(const std::wstring& path, const std::wstring& site,
                           const std::vector<std::wstring>& keepList);

}  // namespace tydra
