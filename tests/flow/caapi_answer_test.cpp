// The CA answer, and the client profile in the registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/helpers.h"
#include "base/settings.h"
#include "base/string_table.h"
#include "caapi_fixture.h"
#include "catalogue/caapi.h"
#include "inventory/exclusion_list.h"

using namespace caapi_testing;

namespace {

using Fields = std::vector<std::pair<Caapi::Field, std::string>>;

// The two dates tell the lists apart: 2010-10-10 afterwards means the stored list was left alone,
// 2013-05-01 that the answer's list replaced it.
constexpr char kEarlierList[] = R"(<exclusion revDate="2010-10-10"><item name="old.exe"/></exclusion>)";
constexpr char kNewList[] = R"(<exclusion revDate="2013-05-01"><item name="new.exe" dir="C:\New\*"/></exclusion>)";

std::string Status(const std::string& body) { return "<wickcheck><status>" + body + "</status></wickcheck>"; }

// Opens and closes the same number of elements, so the text is well formed at any depth and only
// the depth can be a reason to refuse it.
std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<status>";
  for (int i = 0; i < depth; ++i) text += "</status>";
  return "<wickcheck>" + text + "</wickcheck>";
}

// One answer and the state it must leave behind. A field missing from the changes is still
// checked, against the value Reset gave it.
struct AnswerCase {
  const char* name;
  std::string answer;
  bool refused;            // HandleAnswer throws and changes nothing
  Fields changed;          // every other field keeps its value
  std::wstring listDate;   // the exclusion list's date afterwards
};

class AnswerTest : public CaapiTest {
 protected:
  void SetUp() override {
    CaapiTest::SetUp();
    listPath = GetDataFolder() + L"\\exclusionlist.xml";
    // The test owns the list and hands over only its address, so it can look at the dates and
    // names after HandleAnswer has written through it.
    list.SetFilePath(listPath);
    caapi.SetExclusionList(&list);
  }

  // The state every case starts from.
  void Reset() {
    // All fields are emptied, and then four get old values, so a case can tell a field that was
    // emptied or replaced from one that was left alone.
    for (size_t f = 0; f < Caapi::kFieldCount; ++f) caapi.Set(static_cast<Caapi::Field>(f), "");
    caapi.SetMachineId("SI-1");
    caapi.SetUiURL("http://127.0.0.1/old-ui");
    caapi.SetClientUpdateURL("http://127.0.0.1/old-update.exe");
    caapi.SetClientUpdateVersion("1.0");
    ASSERT_TRUE(plat::WriteFileAtomic(listPath, kEarlierList));
    // Loaded as well as written, so the date in memory and the file on disk both start from the
    // earlier list.
    ASSERT_TRUE(list.LoadFile());
  }

  // The position in the result is the number of the field, which lets Run use a Field as an index.
  std::vector<std::string> Snapshot() const {
    std::vector<std::string> all;
    for (size_t f = 0; f < Caapi::kFieldCount; ++f) all.push_back(caapi.Get(static_cast<Caapi::Field>(f)));
    return all;
  }

  void Run(const AnswerCase& c) {
    SCOPED_TRACE(c.name);
    Reset();
    // Taken after Reset and before the answer, then overlaid with the changes of the case. For a
    // refused answer the changes are empty, so the whole snapshot has to come back unaltered.
    std::vector<std::string> expected = Snapshot();
    for (const auto& [field, text] : c.changed) expected[field] = text;
    if (c.refused) {
      EXPECT_THROW(caapi.HandleAnswer(c.answer), ca_error);
    } else {
      EXPECT_NO_THROW(caapi.HandleAnswer(c.answer));
    }
    const std::vector<std::string> after = Snapshot();
    // Compared as a plain truth value with the first 60 bytes printed, because some cases hold
    // 65536 characters and EXPECT_EQ would print them all.
    for (size_t f = 0; f < Caapi::kFieldCount; ++f)
      EXPECT_TRUE(after[f] == expected[f]) << "field " << f << " holds " << after[f].size() << " bytes: "
                                           << after[f].substr(0, 60);
    EXPECT_EQ(list.GetRevDate(), c.listDate);
    // The file is compared byte for byte, since a rewritten list could carry the same date.
    if (c.refused) { EXPECT_EQ(plat::ReadWholeFile(listPath), std::string(kEarlierList)); }
    // This holds for refused answers too, so the text has to be saved before it is parsed or
    // judged.
    EXPECT_TRUE(TempFile(L"respFromCa.xml") == c.answer) << "the raw answer is kept, always";
  }

  Caapi caapi;
  ExclusionList list;
  std::wstring listPath;
};

}  // namespace

TEST_F(AnswerTest, GoodAndPartialAnswers) {
  // An update element fills two fields: its text is the URL and its attribute the version, so
  // without the attribute the old "1.0" is emptied and not kept beside a new URL. With several
  // lists the last one stands: 2013-05-01, then "ignored", then 2014-01-01, which is the date
  // expected. Fields are kept as UTF-8, so the ISO-8859-1 byte FC comes out as C3 BC.
  const AnswerCase cases[] = {
      {"every setting",
       "<?xml version=\"1.0\"?>\n" +
           Status(std::string("<set-machine-id>SI-2</set-machine-id><scanid>scan-9</scanid>"
                  "<progresspage>p</progresspage><homepage>h</homepage><helpage>help</helpage>"
                  "<clientVexil>http://127.0.0.1/vexil/</clientVexil><search>s</search>"
                  "<registerPromo>r</registerPromo><plusPromo>+</plusPromo><uninstallpage>u</uninstallpage>"
                  "<clientupdate version=\"2.1\">http://127.0.0.1/update.exe</clientupdate>"
                  "<uiUrl>http://127.0.0.1/ui/</uiUrl>") +
                  kNewList),
       false,
       {{Caapi::machineId, "SI-2"},
        {Caapi::newScanId, "scan-9"},
        {Caapi::progressPage, "p"},
        {Caapi::homePage, "h"},
        {Caapi::helpPage, "help"},
        {Caapi::vexilLinkURL, "http://127.0.0.1/vexil/"},
        {Caapi::search, "s"},
        {Caapi::registerPromo, "r"},
        {Caapi::plusPromo, "+"},
        {Caapi::uninstallPage, "u"},
        {Caapi::clientUpdateURL, "http://127.0.0.1/update.exe"},
        {Caapi::clientUpdateVersion, "2.1"},
        {Caapi::uiURL, "http://127.0.0.1/ui/"}},
       L"2013-05-01"},
      {"one setting", Status("<homepage>h</homepage>"), false, {{Caapi::homePage, "h"}}, L"2010-10-10"},
      {"an empty element empties its field", Status("<uiUrl/><set-machine-id></set-machine-id>"), false,
       {{Caapi::uiURL, ""}, {Caapi::machineId, ""}}, L"2010-10-10"},
      {"an update without a version", Status("<clientupdate>http://127.0.0.1/u.exe</clientupdate>"), false,
       {{Caapi::clientUpdateURL, "http://127.0.0.1/u.exe"}, {Caapi::clientUpdateVersion, ""}}, L"2010-10-10"},
      {"two statuses: the later value wins, each list is written",
       "<a><status><homepage>one</homepage>" + std::string(kNewList) +
           R"(<exclusion revDate="ignored"/></status><status><homepage>two</homepage>)" +
           R"(<exclusion revDate="2014-01-01"/></status></a>)",
       false, {{Caapi::homePage, "two"}}, L"2014-01-01"},
      {"names are exact, the misspelt helpage included",
       Status("<UIURL>x</UIURL><helppage>x</helppage><HomePage>x</HomePage><helpage>h</helpage>"), false,
       {{Caapi::helpPage, "h"}}, L"2010-10-10"},
      {"text of the node and its descendants",
       Status("<search>a<b>b</b><![CDATA[<c>]]>&amp;d</search>"), false, {{Caapi::search, "ab<c>&d"}},
       L"2010-10-10"},
      {"only status children of the root count",
       "<r><other><status><homepage>x</homepage></status></other><status><search>s</search></status></r>", false,
       {{Caapi::search, "s"}}, L"2010-10-10"},
      {"an Error without ErrorMessage is passed over",
       "<r><Error code=\"5\"/><status><search>s</search></status></r>", false, {{Caapi::search, "s"}},
       L"2010-10-10"},
      {"no status changes nothing", "<r><unknown/></r>", false, {}, L"2010-10-10"},
      {"UTF-8 and an encoding declaration",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><status><search>M\xFCller</search></status></r>", false,
       {{Caapi::search, "M\xC3\xBCller"}}, L"2010-10-10"},
  };
  for (const auto& c : cases) Run(c);
}

TEST_F(AnswerTest, RefusedAnswersChangeNothing) {
  const AnswerCase cases[] = {
      {"an error answer with settings",
       "<r><Error code=\"17\"><ErrorMessage>Unknown machine</ErrorMessage></Error>" +
           std::string("<status><set-machine-id>SI-9</set-machine-id><uiUrl>x</uiUrl>") + kNewList + "</status></r>",
       true, {}, L"2010-10-10"},
      {"truncated", Status("<uiUrl>http://127.0.0.1/ui/</uiUrl>").substr(0, 40), true, {}, L"2010-10-10"},
      {"empty", "", true, {}, L"2010-10-10"},
      {"not XML", "<html><body>502 Bad Gateway<br></body></html>", true, {}, L"2010-10-10"},
      {"text only", "OK", true, {}, L"2010-10-10"},
      {"invalid UTF-8", Status("<search>\xC3\x28</search>"), true, {}, L"2010-10-10"},
      {"two roots", Status("") + "<x/>", true, {}, L"2010-10-10"},
  };
  for (const auto& c : cases) Run(c);
}

TEST_F(AnswerTest, HostileAnswersAreRefusedWithoutHarm) {
  // A file an external entity would read.
  const std::filesystem::path secret = root.path() / "secret.txt";
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // any answer points to it.
  std::ofstream(secret) << "TOP-SECRET-MARKER";
  const std::string url = "file://" + secret.string();
  // Each entity repeats the one before it ten times: a is 10 characters, b 100, c 1,000, and so on
  // up to h with 100,000,000. A text of under a kilobyte would thus grow to some 100 MB if it were
  // expanded.
  const std::string billionLaughs =
      "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
      "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
      "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>" +
      Status("<search>&h;</search>");
  // The cases around the registry limit sit on both sides of it: 65536 characters are taken and
  // 65537 refused, for a setting and for the update version alike. The version is checked on its
  // own, so a URL of normal length does not let it through. The huge document is 33 MiB of spaces
  // inside a status, well formed and without settings, so its size alone is the reason to refuse
  // it.
  const AnswerCase cases[] = {
      {"an external entity", "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + url + "\">]>" + Status("<uiUrl>&x;</uiUrl>"),
       true, {}, L"2010-10-10"},
      {"an external parameter entity",
       "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + url + "\"> %p;]>" + Status("<uiUrl>x</uiUrl>"), true, {},
       L"2010-10-10"},
      {"an external DTD", "<!DOCTYPE r SYSTEM \"" + url + "\">" + Status("<uiUrl>x</uiUrl>"), true, {},
       L"2010-10-10"},
      {"an entity in the exclusion list",
       "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + url + "\">]>" + Status("<exclusion revDate=\"&x;\"/>"), true, {},
       L"2010-10-10"},
      {"entity expansion", billionLaughs, true, {}, L"2010-10-10"},
      {"deep nesting", Nested(100000), true, {}, L"2010-10-10"},
      {"a huge text", Status("<uiUrl>" + std::string(11000000, 'u') + "</uiUrl>"), true, {}, L"2010-10-10"},
      {"a huge document", Status(std::string(33u << 20, ' ')), true, {}, L"2010-10-10"},
      {"a setting too long for the registry", Status("<search>" + std::string(65537, 's') + "</search>"), true,
       {}, L"2010-10-10"},
      {"a long but allowed setting", Status("<search>" + std::string(65536, 's') + "</search>"), false,
       {{Caapi::search, std::string(65536, 's')}}, L"2010-10-10"},
      {"an update version too long for the registry",
       Status("<clientupdate version=\"" + std::string(65537, '9') + "\">http://127.0.0.1/u.exe</clientupdate>"),
       true, {}, L"2010-10-10"},
      {"a long but allowed update version",
       Status("<clientupdate version=\"" + std::string(65536, '9') + "\">http://127.0.0.1/u.exe</clientupdate>"),
       false,
       {{Caapi::clientUpdateURL, "http://127.0.0.1/u.exe"}, {Caapi::clientUpdateVersion, std::string(65536, '9')}},
       L"2010-10-10"},
      {"many statuses", [] {
         std::string many = "<r>";
         // The number of statuses is not limited. They are numbered from 0 and the later value
         // wins, so 20000 of them leave "19999".
         for (int i = 0; i < 20000; ++i) many += "<status><homepage>" + std::to_string(i) + "</homepage></status>";
         return many + "</r>";
       }(),
       false, {{Caapi::homePage, "19999"}}, L"2010-10-10"},
  };
  for (const auto& c : cases) Run(c);
  for (size_t f = 0; f < Caapi::kFieldCount; ++f)
    EXPECT_EQ(caapi.Get(static_cast<Caapi::Field>(f)).find("TOP-SECRET"), std::string::npos);
  EXPECT_EQ(plat::ReadWholeFile(listPath)->find("TOP-SECRET"), std::string::npos);
}

TEST_F(AnswerTest, TheExclusionElementIsWrittenAsItIs) {
  // Called here because this test does not go through Run, which would do it.
  Reset();
  caapi.HandleAnswer(Status(R"(<exclusion revDate="2013-05-01"><item name="a&amp;b.exe"/></exclusion>)"));
  EXPECT_EQ(plat::ReadWholeFile(listPath),
            std::string(R"(<exclusion revDate="2013-05-01"><item name="a&amp;b.exe"/></exclusion>)"));
  // The file keeps the escaped &amp; as the answer had it, while the loaded name holds the plain
  // character. Writing the decoded text back would leave a file that is not XML.
  EXPECT_TRUE(list.HasName(L"a&b.exe"));
  // Without a list to write to, the answer's list is passed over.
  caapi.SetExclusionList(nullptr);
  // An answer with a list is still a good answer when there is nowhere to put it. The list object
  // keeps the date and names of the answer before.
  EXPECT_NO_THROW(caapi.HandleAnswer(Status(kNewList)));
  EXPECT_EQ(list.GetRevDate(), L"2013-05-01");
  EXPECT_FALSE(list.HasName(L"new.exe"));
}

// ---- the client profile ----

TEST_F(AnswerTest, LoadProfileFillsTheFields) {
  // Only the two ids are set in the registry here; the other expected values come from the
  // fixture's machine or from defaults.
  SetStringSetting(L"Machine ID", L"SI-5");
  SetStringSetting(L"Scan ID", L"scan-4");
  caapi.LoadProfile();
  // Both timestamps are the fixture's fixed time, and the match data is the MD5 of the fixture's
  // main program. The memory is given in bytes: 8589934592 is 8 GiB. No address is stored, so the
  // server URL is the default one.
  const Fields expected = {
      {Caapi::machineName, "testhost"},
      {Caapi::machineId, "SI-5"},
      {Caapi::platform, "Windows"},
      {Caapi::manufacturer, "Kestrane Labs"},
      {Caapi::model, "KL-7"},
      {Caapi::osName, "Windows 7 Professional"},
      {Caapi::osVersion, "6.1 Service Pack 1 (Build 7601)"},
      {Caapi::osLocation, "C:\\windows"},
      {Caapi::cpuType, "Level 6, Revision 21767"},
      {Caapi::cpuCount, "4"},
      {Caapi::physicalRam, "8589934592"},
      {Caapi::resolution, "1280x1024"},
      {Caapi::clientType, "Kiv"},
      {Caapi::clientVersion, GetModuleVersion()},
      {Caapi::matchData, Md5Text(kMainProgram)},
      {Caapi::sendTimestamp, kNowText},
      {Caapi::timestamp, kNowText},
      {Caapi::scanId, "scan-4"},
      {Caapi::caServerURL, "https://ca.kestrane.example/cgi-bin/wickcheck.fcgi"},
  };
  // The field is printed as its number in the enum, which is what to look up when a line fails.
  for (const auto& [field, text] : expected) EXPECT_EQ(caapi.Get(field), text) << field;
}

TEST_F(AnswerTest, TheCaServerAddress) {
  // 22 characters of address and 700 more make 722, well past the 500 in the name of the case, and
  // none may be cut off.
  const std::string longUrl = "http://127.0.0.1:8080/" + std::string(700, 'p');
  const struct {
    const char* name;
    std::vector<std::pair<const wchar_t*, std::wstring>> values;
    std::string url;
  } cases[] = {
      {"missing: the maker's address", {}, ws2s(LoadResourceString(IDS_CA_SERVER_URL))},
      {"a loopback address", {{L"ClientLink URL", L"http://127.0.0.1:8080/ca"}}, "http://127.0.0.1:8080/ca"},
      {"longer than 500 characters", {{L"ClientLink URL", s2ws(longUrl)}}, longUrl},
      {"EMPTY with both halves missing", {{L"ClientLink URL", L"EMPTY"}},
       "https://ca.kestrane.example/cgi-bin/wickcheck.fcgi"},
      {"EMPTY with both halves",
       {{L"ClientLink URL", L"EMPTY"}, {L"XMLServerName", L"http://127.0.0.1:9"}, {L"XMLUrlName", L"/c"}},
       "http://127.0.0.1:9/c"},
      {"EMPTY with the host only", {{L"ClientLink URL", L"EMPTY"}, {L"XMLServerName", L"http://127.0.0.1:9"}},
       "http://127.0.0.1:9/cgi-bin/wickcheck.fcgi"},
      {"empty is taken as it is", {{L"ClientLink URL", L""}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All three are removed first, or the halves stored by one case would complete the address of
    // the next.
    for (const wchar_t* name : {L"ClientLink URL", L"XMLServerName", L"XMLUrlName"}) DeleteProductValue(name);
    for (const auto& [name, value] : c.values) SetStringSetting(name, value);
    // The same object loads every case, so each load has to replace the address left by the one
    // before, even with an empty one.
    caapi.LoadProfile();
    EXPECT_EQ(caapi.GetCAServerURL(), c.url);
  }
}

TEST_F(AnswerTest, SaveProfileWritesTheAnswerAndDeletesWhatItNoLongerHolds) {
  // A machine whose product key does not exist yet: deleting is no error.
  caapi.SaveProfile();
  // Saving empty fields must not create values either: the machine id is missing afterwards, not
  // stored as an empty text.
  EXPECT_EQ(QueryProductValue(L"Machine ID"), std::nullopt);

  // These stand for an earlier answer. Some of their fields stay empty in the object, which shows
  // what saving does with a stored value it has nothing new for.
  SetStringSetting(L"UI URL", L"http://127.0.0.1/kept-ui");
  SetStringSetting(L"HomePage URL", L"http://127.0.0.1/kept-home");
  SetStringSetting(L"Scan ID", L"scan-old");
  SetStringSetting(L"ClientUpdate URL", L"http://127.0.0.1/old.exe");
  SetStringSetting(L"ClientUpdate Version", L"1.0");
  caapi.SetVexilLinkURL("http://127.0.0.1/vexil/");
  caapi.SetMachineId("SI-3");
  caapi.SetHelpPage("http://127.0.0.1/help/");
  caapi.SetSearch("http://127.0.0.1/search/");
  caapi.SetClientUpdateURL("http://127.0.0.1/new.exe");
  caapi.SetProgressPage("not saved");
  caapi.SaveProfile();
  root.Reopen();
  // A field with text is written, but an empty one goes one of two ways. Page addresses such as
  // HomePage and UI keep their stored value, while the scan id and the update version are deleted.
  // If the version stayed, the old "1.0" would be read as the version of new.exe.
  const struct {
    const wchar_t* name;
    std::optional<std::wstring> value;
  } stored[] = {
      {L"VexilLink URL", L"http://127.0.0.1/vexil/"},
      {L"Machine ID", L"SI-3"},
      {L"Scan ID", std::nullopt},  // the answer gave none: the old scan's id goes
      {L"HomePage URL", L"http://127.0.0.1/kept-home"},
      {L"HelpPage URL", L"http://127.0.0.1/help/"},
      {L"Search URL", L"http://127.0.0.1/search/"},
      {L"ClientUpdate URL", L"http://127.0.0.1/new.exe"},
      {L"ClientUpdate Version", std::nullopt},
      {L"UI URL", L"http://127.0.0.1/kept-ui"},
  };
  for (const auto& s : stored) {
    auto value = QueryProductValue(s.name);
    // A missing value compares as nullopt, which is not the same as an empty text, so a value
    // blanked instead of deleted fails here.
    EXPECT_EQ(value ? value->asString() : std::nullopt, s.value) << plat::toUtf8(s.name);
  }
  // The id goes in as the new scan id but is stored under "Scan ID", the value LoadProfile reads
  // into scanId. So the id one answer gives is the one the next load finds.
  caapi.SetNewScanId("scan-10");
  caapi.SaveProfile();
  EXPECT_EQ(GetStringSetting(L"Scan ID"), L"scan-10");
}
