// Shared cookie files and the keep-list: the sites read from cookies.txt,
// Safari's property list and Internet Explorer's cookie files, the keep-list
// in every form a site is written in, and rewrites that drop exactly one
// site's cookie and keep every other byte.
#include <gtest/gtest.h>

#include "cleaner/cookie_stores.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/cleaner_root.h"

using testing_support::CleanerRoot;

namespace {

// Holds no trailing backslash, so each path built from it adds its own separator.
const wchar_t kRoaming[] = L"C:\\users\\Public\\AppData\\Roaming";

const std::string kCookiesTxt =
    "# Netscape HTTP Cookie File\r\n"
    "\r\n"
    ".example.com\tTRUE\t/\tFALSE\t2000000000\tid\t1.2.3\r\n"
    "www.example.com\tFALSE\t/\tTRUE\t2000000000\tsid\tabc\r\n"
    "#HttpOnly_.gmail.com\tTRUE\t/\tTRUE\t2000000000\ts\tx\r\n"
    "mail.com\tFALSE\t/\tFALSE\t2000000000\tm\tcaf\xc3\xa9\n"
    ".google.com\tTRUE\t/\tFALSE\t2000000000\tNID\tv\r\n"
    ".old.org TRUE / FALSE 0 spaced out\r\n";

// The dicts go into the array as they are, unescaped, so the caller must pass well-formed XML to
// get a readable list.
std::string plist(const std::string& dicts) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<array>\n" +
         dicts + "</array>\n</plist>\n";
}
// Starts with exactly one tab and ends with exactly one newline; the Safari rewrite test counts on
// both when it cuts a dict out. The euro sign in the second string is a multi-byte character that
// a rewrite has to carry through.
std::string dict(const std::string& keyName, const std::string& domain) {
  return "\t<dict>\n\t\t<key>" + keyName + "</key>\n\t\t<string>" + domain +
         "</string>\n\t\t<key>Name</key>\n\t\t<string>n \xe2\x82\xac</string>\n\t</dict>\n";
}

}  // namespace

TEST(CookieKeepList, AppliesToEveryFormOfASite) {
  const auto keep = tydra::DefaultCookieKeepList();
  // An ASSERT, because keep[3] on the next line would be out of range in a shorter list.
  ASSERT_EQ(keep.size(), 5u);
  EXPECT_EQ(keep[3].rfind(L"www.", 0), 0u);
  struct Case {
    const wchar_t* text;
    bool kept;
  };
  // Matching is by whole site: mail.google.com and notgoogle.com both end in google.com and are
  // still not kept. Cookie file paths come in two forms, user@site[n].txt, where the site has no
  // top-level domain, and a path followed by [@host]. A path with no file name and an empty text
  // count as kept, so an item without a known site is not removed.
  for (const Case& c : {Case{L"google.com", true}, Case{L".google.com", true}, Case{L"WWW.Google.com", true},
                        Case{L"bing.com", true}, Case{L".www.bing.com", true}, Case{L"mail.google.com", false},
                        Case{L"notgoogle.com", false}, Case{L"C:\\c\\alice@google[1].txt", true},
                        Case{L"C:\\c\\alice@www.google[2].txt", true}, Case{L"C:\\c\\alice@example[1].txt", false},
                        Case{L"C:\\c\\ab12.txt[@login.live.com]", true}, Case{L"C:\\c\\ab12.txt[@example.org]", false},
                        Case{L"C:\\c\\", true}, Case{L"", true}, Case{L"example.com", false}}) {
    EXPECT_EQ(tydra::IsSiteKept(keep, c.text), c.kept) << plat::toUtf8(c.text);
  }
}

TEST(CookieStores, NetscapeCookieLinesGiveTheirSites) {
  CleanerRoot root;
  const std::wstring file = std::wstring(kRoaming) + L"\\Netscape\\NSB\\Profiles\\abc.default\\cookies.txt";
  root.AddFile(file, kCookiesTxt);
  EXPECT_EQ(tydra::ReadNetscapeCookieDomains(file),
            (std::vector<std::wstring>{L"example.com", L"example.com", L"gmail.com", L"mail.com", L"google.com",
                                       L"old.org"}));
  EXPECT_TRUE(tydra::ReadNetscapeCookieDomains(file + L".missing").empty());

  std::list<std::wstring> list;
  tydra::ExtractDomains(L".a.com TRUE x .www.b.com TRUE", L".", L"TRUE", list);
  EXPECT_EQ(list, (std::list<std::wstring>{L"a.com", L"b.com"}));
}

// The first profile with a cookies.txt file: Mozilla's before Netscape's.
TEST(CookieStores, FindsTheCookieFileOfTheFirstProfile) {
  CleanerRoot root;
  const std::wstring roaming = kRoaming;
  EXPECT_EQ(tydra::FindNetscapeCookieFile(roaming), L"");
  root.AddFolder(roaming + L"\\Mozilla\\Profiles\\default\\empty");
  // A folder named cookies.txt must not pass for the file. With the empty profile beside it,
  // Mozilla has nothing to offer yet and the search goes on to Netscape.
  root.AddFolder(roaming + L"\\Mozilla\\Profiles\\default\\folder\\cookies.txt");
  root.AddFile(roaming + L"\\Netscape\\NSB\\Profiles\\nsb\\cookies.txt", kCookiesTxt);
  EXPECT_EQ(tydra::FindNetscapeCookieFile(roaming), roaming + L"\\Netscape\\NSB\\Profiles\\nsb\\cookies.txt");
  root.AddFile(roaming + L"\\Mozilla\\Profiles\\default\\moz\\cookies.txt", kCookiesTxt);
  EXPECT_EQ(tydra::FindNetscapeCookieFile(roaming), roaming + L"\\Mozilla\\Profiles\\default\\moz\\cookies.txt");
  // No Safari file was laid here, so the path is returned whether or not the file exists.
  EXPECT_EQ(tydra::GetSafariCookieFile(roaming), roaming + L"\\Apple Computer\\Safari\\Cookies\\Cookies.plist");
}

TEST(CookieStores, SafariDomainsFollowTheirKey) {
  CleanerRoot root;
  const std::wstring file = tydra::GetSafariCookieFile(kRoaming);
  // A key counts when it contains "Domain", so CookieDomainName is read and Path is not. Spaces
  // around the value are trimmed, but the leading dot stays, unlike in the Netscape reader.
  root.AddFile(file, plist(dict("Domain", ".a.com") + dict("CookieDomainName", " b.com ") + dict("Path", "c.com")));
  EXPECT_EQ(tydra::ReadSafariCookieDomains(file), (std::vector<std::wstring>{L".a.com", L"b.com"}));
  // The start of a binary property list, which gives no domains.
  root.AddFile(file, std::string("bplist00\xd4\x01\x02\x03", 12));
  EXPECT_TRUE(tydra::ReadSafariCookieDomains(file).empty());
  // The first 200 characters end right after the Domain key, before its string, with dict, array
  // and plist left open.
  root.AddFile(file, plist(dict("Domain", ".a.com")).substr(0, 200));
  EXPECT_TRUE(tydra::ReadSafariCookieDomains(file).empty());
}

// An Internet Explorer cookie record is name, value, host/path, flags...: the
// host comes from the host line even when the value has dots.
TEST(CookieStores, HostOfAnInternetExplorerCookieFile) {
  CleanerRoot root;
  const std::wstring file = L"C:\\users\\Public\\Cookies\\ab12cd.txt";
  root.AddFile(file, "_ga\nGA1.2.3456.789\nwww.google.com/\n1600\n0\n0\n0\n0\n*\n");
  EXPECT_EQ(tydra::HostFromUrlFile(file), L"www.google.com");
  // A host without a dot gives an empty result; the dotted value on the line above must not be
  // taken in its place.
  root.AddFile(file, "name\nvalue.with.dots\nlocalhost/\n*\n");
  EXPECT_EQ(tydra::HostFromUrlFile(file), L"");
  EXPECT_EQ(tydra::HostFromUrlFile(file + L"x"), L"");
}

// One site's first line goes, by its domain field: "mail.com" never takes
// "gmail.com"; kept sites stay; every other byte stays.
TEST(CookieStores, NetscapeRewriteDropsOneLineOfTheSite) {
  CleanerRoot root;
  const std::wstring file = std::wstring(kRoaming) + L"\\Mozilla\\Profiles\\default\\p\\cookies.txt";
  root.AddFile(file, kCookiesTxt);
  const auto keep = tydra::DefaultCookieKeepList();
  // The result is 1 for a removed line, 0 when nothing was removed and -1 when the file could not
  // be read.
  EXPECT_EQ(tydra::RemoveNetscapeCookieSite(file, L"mail.com", keep), 1);
  std::string expected = kCookiesTxt;
  const std::string mailLine = "mail.com\tFALSE\t/\tFALSE\t2000000000\tm\tcaf\xc3\xa9\n";
  expected.erase(expected.find(mailLine), mailLine.size());
  EXPECT_EQ(plat::ReadWholeFile(file), expected);
  // The gmail.com line still contains "mail.com", yet the answer is 0.
  EXPECT_EQ(tydra::RemoveNetscapeCookieSite(file, L"mail.com", keep), 0);
  EXPECT_EQ(tydra::RemoveNetscapeCookieSite(file, L"google.com", keep), 0);
  // Two lines belong to example.com and each call drops one, so it takes two calls to clear the
  // site.
  EXPECT_EQ(tydra::RemoveNetscapeCookieSite(file, L"example.com", keep), 1);
  EXPECT_EQ(tydra::RemoveNetscapeCookieSite(file, L"example.com", keep), 1);
  EXPECT_EQ(tydra::ReadNetscapeCookieDomains(file),
            (std::vector<std::wstring>{L"gmail.com", L"google.com", L"old.org"}));
  EXPECT_EQ(tydra::RemoveNetscapeCookieSite(file + L".missing", L"x.com", keep), -1);
}

TEST(CookieStores, SafariRewriteDropsOneDictAndKeepsTheRest) {
  CleanerRoot root;
  const std::wstring file = tydra::GetSafariCookieFile(kRoaming);
  const std::string original = plist(dict("Domain", ".a.com") + dict("Domain", ".b.com") + dict("Domain", ".google.com"));
  root.AddFile(file, original);
  const auto keep = tydra::DefaultCookieKeepList();
  // The site is given with its dot, as ReadSafariCookieDomains returns it.
  EXPECT_EQ(tydra::RemoveSafariCookieSite(file, L".b.com", keep), 1);
  std::string expected = original;
  const std::string b = dict("Domain", ".b.com");
  expected.erase(expected.find(b) + 1, b.size() - 2);  // the dict itself; its indent and line end stay
  EXPECT_EQ(plat::ReadWholeFile(file), expected);
  // The keep-list covers the stored .google.com, so its dict stays.
  EXPECT_EQ(tydra::RemoveSafariCookieSite(file, L"google.com", keep), 0);
  EXPECT_EQ(tydra::ReadSafariCookieDomains(file), (std::vector<std::wstring>{L".a.com", L".google.com"}));

  // A binary list and an XML list with a byte that is not valid UTF-8. Both must give -1 with the
  // file unchanged, since writing back a list that was only partly understood could lose cookies.
  for (const std::string& unreadable : {std::string("bplist00\xd4\x01", 10), plist(dict("Domain", ".a.com\xff"))}) {
    root.AddFile(file, unreadable);
    EXPECT_EQ(tydra::RemoveSafariCookieSite(file, L"a.com", keep), -1);
    EXPECT_EQ(plat::ReadWholeFile(file), unreadable);
  }
}
