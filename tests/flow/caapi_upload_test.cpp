// The upload document, element by element.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/helpers.h"
#include "base/settings.h"
#include "caapi_fixture.h"
#include "catalogue/caapi.h"
#include "inventory/exclusion_list.h"
#include "inventory/parent_element.h"
#include "support/pe_builder.h"

using namespace caapi_testing;
using testing_support::BuildPeWithVersion;
using testing_support::StringTable;
using testing_support::Version;
using testing_support::VersionContent;

namespace {

using Strings = std::vector<std::string>;
using FromRows = std::vector<std::pair<std::string, std::string>>;  // (from, text)

// The order matters, because ChildNames returns the children in document order and the vectors are
// compared whole.
const Strings kFileRows = {"Md5Id",        "SHA256Id",     "ProcessIdentity", "ProgName",
                           "PackageName",  "InstallVers",  "InstallVers2",    "InstallVers3",
                           "Source",       "ExecutableName", "CanUninstall",  "ShortcutName",
                           "TargetName"};
// The same rows without the three InstallVers ones, which need version data from the file. The
// other ten stay even when they have no text.
const Strings kBareFileRows = {"Md5Id",  "SHA256Id",       "ProcessIdentity", "ProgName",    "PackageName",
                               "Source", "ExecutableName", "CanUninstall",    "ShortcutName", "TargetName"};

VersionContent Content(const std::wstring& productName) {
  VersionContent content;
  content.fileVersion = Version(1, 2, 3, 4);
  content.productVersion = Version(1, 2, 0, 0);
  StringTable table{L"040904b0",
                    {{L"FileVersion", L"1.2.3.4 beta"},
                     {L"ProductVersion", L"1.2"},
                     {L"FileDescription", L"The tool"},
                     {L"CompanyName", L"M\u00fcller GmbH"}}};
  if (!productName.empty()) table.values.push_back({L"ProductName", productName});
  content.tables = {table};
  // Language 0x409 and code page 0x4b0 together spell the table's key, 040904b0. Readers of
  // version resources build the key from this pair, so the two must be changed together.
  content.translations = {{{0x409, 0x4b0}}};
  return content;
}

// Takes the rows by value, so the shared constant is not altered.
Strings With(Strings rows, const std::string& first) {
  rows.insert(rows.begin(), first);
  return rows;
}

std::string Text(xmlNode* node, const std::string& path) { return GetNodeText(At(node, path)); }

// Pairs each Version and Name child with its "from" attribute, in document order, and skips
// BaseName and PathName. A null identity gives an empty result.
FromRows Froms(xmlNode* identity) {
  FromRows rows;
  for (xmlNode* c = identity ? identity->children : nullptr; c; c = c->next)
    if (IsNamed(c, "Version") || IsNamed(c, "Name")) rows.emplace_back(GetAttributeText(c, "from"), GetNodeText(c));
  return rows;
}

// SetUp does not load the profile. A test that depends on settings stores them first and then
// calls LoadProfile; the others set fields on the client directly.
class UploadTest : public CaapiTest {
 protected:
  std::string HeaderOnly() { return caapi.BuildUpload(nullptr); }

  Caapi caapi;
};

}  // namespace

TEST_F(UploadTest, HeaderOnlyDocument) {
  caapi.LoadProfile();
  const std::string body = HeaderOnly();
  // rfind with position 0 can match only at the start, so this checks the prefix without searching
  // the whole body.
  EXPECT_EQ(body.rfind("<?xml version=\"1.0\"?>\n<ornvel xmlns=\"urn:kestrane:quenlo:ornvel\" revision=\"0\" "
                       "clientPlatform=\"Windows\" clientVersion=\"" +
                           GetModuleVersion() + "\">",
                       0),
            0u)
      << body;
  EXPECT_EQ(body.back(), '\n');
  Parsed doc(body);
  xmlNode* root = doc.root();
  // With no scan id or machine id stored, neither element appears. A null watch list likewise
  // gives no software.scanned element.
  EXPECT_EQ(ChildNames(root), (Strings{"timestamp", "authentication", "systemProfile"}));
  EXPECT_EQ(ChildNames(At(root, "authentication")), (Strings{"machinename", "exclusionListDate"}));
  EXPECT_EQ(ChildNames(At(root, "systemProfile")),
            (Strings{"platform", "manufacturer", "model", "operatingSystem", "architecture", "physicalRam",
                     "clientinfo", "display", "timestamp"}));
  // The expected texts are worked out from FixedFacts. Revision 0x5507 is 21767 in decimal. Of the
  // build 0x10001DB1 only the low 16 bits count, and 0x1DB1 is 7601. Manufacturer and model lose
  // their outer spaces and line ends, and the caption also loses its leading "Microsoft". The
  // clock's offset of 7200 seconds becomes +0200.
  const struct {
    const char* path;
    std::string text;
  } rows[] = {
      {"timestamp", kNowText},
      {"authentication/machinename", "testhost"},
      {"authentication/exclusionListDate", "2001-01-01"},
      {"systemProfile/platform", "Windows"},
      {"systemProfile/manufacturer", "Kestrane Labs"},
      {"systemProfile/model", "KL-7"},
      {"systemProfile/operatingSystem/name", "Windows 7 Professional"},
      {"systemProfile/operatingSystem/version", "6.1 Service Pack 1 (Build 7601)"},
      {"systemProfile/operatingSystem/location", "C:\\windows"},
      {"systemProfile/architecture/type", "Level 6, Revision 21767"},
      {"systemProfile/architecture/info", ""},
      {"systemProfile/architecture/processors", "4"},
      {"systemProfile/physicalRam", "8589934592"},
      {"systemProfile/clientinfo/version", GetModuleVersion()},
      {"systemProfile/clientinfo/matchdata", Md5Text(kMainProgram)},
      {"systemProfile/display/resolution", "1280x1024"},
      {"systemProfile/timestamp", kNowText},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    // The architecture/info row expects an empty text, so the element's presence is asserted
    // separately before its text is compared.
    ASSERT_NE(At(root, row.path), nullptr);
    EXPECT_EQ(Text(root, row.path), row.text);
  }
  EXPECT_EQ(GetAttributeText(At(root, "systemProfile/clientinfo/version"), "type"), "Kiv");
  EXPECT_EQ(GetAttributeText(At(root, "systemProfile/clientinfo/matchdata"), "type"), "MD5");
}

TEST_F(UploadTest, ScanIdMachineIdAndListDateComeAndGo) {
  SetStringSetting(L"Scan ID", L"scan-7");
  SetStringSetting(L"Machine ID", L"SI-42");
  caapi.LoadProfile();
  ExclusionList list;
  caapi.SetExclusionList(&list);
  list.AddItem(std::wstring(L"x.exe"));
  {
    Parsed doc(HeaderOnly());
    // The scan id comes before the timestamp, and below the machine id sits between the machine
    // name and the list date. The comparisons fix these positions as well as the presence of the
    // elements.
    EXPECT_EQ(ChildNames(doc.root()), (Strings{"scanid", "timestamp", "authentication", "systemProfile"}));
    EXPECT_EQ(Text(doc.root(), "scanid"), "scan-7");
    EXPECT_EQ(ChildNames(At(doc.root(), "authentication")),
              (Strings{"machinename", "machineid", "exclusionListDate"}));
    EXPECT_EQ(Text(doc.root(), "authentication/machineid"), "SI-42");
  }
  // Before a full upload the scan manager empties the scan id; a list with a
  // date of its own reports that date.
  caapi.SetScanId("");
  // An empty client type removes the type attribute from the version element; the header-only test
  // finds "Kiv" there.
  caapi.SetClientType("");
  // The client was given this list before the file was loaded, yet the new date must show up in
  // the next document. So the date cannot be a copy taken when the list was handed over.
  list.SetFilePath(GetDataFolder() + L"\\exclusionlist.xml");
  ASSERT_TRUE(plat::WriteFileAtomic(list.GetFilePath(), R"(<exclusion revDate="2013-04-30"/>)"));
  ASSERT_TRUE(list.LoadFile());
  Parsed doc(HeaderOnly());
  EXPECT_EQ(ChildNames(doc.root()), (Strings{"timestamp", "authentication", "systemProfile"}));
  EXPECT_EQ(Text(doc.root(), "authentication/exclusionListDate"), "2013-04-30");
  xmlNode* version = At(doc.root(), "systemProfile/clientinfo/version");
  EXPECT_EQ(xmlHasProp(version, reinterpret_cast<const xmlChar*>("type")), nullptr);
}

TEST_F(UploadTest, WithoutSysInfoTheHardwareElementsStayButAreEmpty) {
  // 2 counts as off just like 0, so the setting is not a plain test for non-zero.
  for (int32_t value : {0, 2}) {
    SCOPED_TRACE(value);
    // The setting takes effect through LoadProfile, so each round stores the value and then loads
    // again.
    SetDwordSetting(L"Include Sys Info", value);
    caapi.LoadProfile();
    Parsed doc(HeaderOnly());
    for (const char* path :
         {"systemProfile/operatingSystem/version", "systemProfile/operatingSystem/location",
          "systemProfile/architecture/type", "systemProfile/architecture/info",
          "systemProfile/architecture/processors", "systemProfile/physicalRam", "systemProfile/display/resolution"}) {
      ASSERT_NE(At(doc.root(), path), nullptr) << path;
      EXPECT_EQ(Text(doc.root(), path), "") << path;
    }
    // Manufacturer, model and the system's name do not depend on the switch and keep their texts.
    EXPECT_EQ(Text(doc.root(), "systemProfile/manufacturer"), "Kestrane Labs");
    EXPECT_EQ(Text(doc.root(), "systemProfile/model"), "KL-7");
    EXPECT_EQ(Text(doc.root(), "systemProfile/operatingSystem/name"), "Windows 7 Professional");
  }
}

TEST_F(UploadTest, MatchDataFallsBackWhenTheMainProgramCannotBeRead) {
  ASSERT_TRUE(plat::DeleteFileAt(GetModulePath()));
  // Spelled out instead of using the constant, so that a change to the constant is noticed here.
  EXPECT_EQ(GetClientMatchData(), "98765432101FEDCBAm9n8b7v6c5x4z3l2");
  // An MD5 digest in hex has 32 digits. With 33 characters the fallback can never equal a real
  // one.
  EXPECT_EQ(std::string(kClientMatchFallback).size(), 33u);
  Parsed doc(HeaderOnly());
  EXPECT_EQ(Text(doc.root(), "systemProfile/clientinfo/matchdata"), kClientMatchFallback);
}

TEST_F(UploadTest, TextsAreEscapedUtf8AndKeepOnlyWhatXmlCarries) {
  caapi.SetMachineName("M\xC3\xBCller <PC> & \"Co\"");
  // The literal is split because a hex escape takes every hex digit that follows, and the C of
  // "Chars" would be read as part of \x1F. XML 1.0 forbids both control characters but allows the
  // tab, so only the tab survives.
  caapi.SetManufacturer("Bad\x01\x1F" "Chars\tTab");
  // These bytes are U+FFFE and U+FFFF. They are well-formed UTF-8 but not characters XML 1.0
  // allows, so they are dropped and the text around them is joined.
  caapi.SetModel("Not\xEF\xBF\xBEValid\xEF\xBF\xBF");
  const std::string body = HeaderOnly();
  Parsed doc(body);
  EXPECT_EQ(Text(doc.root(), "authentication/machinename"), "M\xC3\xBCller <PC> & \"Co\"");
  EXPECT_EQ(Text(doc.root(), "systemProfile/manufacturer"), "BadChars\tTab");
  EXPECT_EQ(Text(doc.root(), "systemProfile/model"), "NotValid");
  // Parsing undoes any escaping, so only the raw body can show that the umlaut went out as plain
  // UTF-8 and the markup characters as entities. The search stops before the quotes, which XML
  // text may carry escaped or not.
  EXPECT_NE(body.find("M\xC3\xBCller &lt;PC&gt; &amp;"), std::string::npos) << body;
}

TEST_F(UploadTest, TheInventory) {
  const std::wstring toolPath = L"C:\\Program Files\\M\u00fcller\\tool.exe";
  const std::string toolBytes = BuildPeWithVersion(Content(L"M\u00fcller <Tool> & Co"));
  root.WriteFile(toolPath, toolBytes);
  const std::wstring suitePath = L"C:\\Program Files\\Suite\\suite.exe";
  const std::string suiteBytes = BuildPeWithVersion(Content(L""));
  root.WriteFile(suitePath, suiteBytes);
  // Readable but without a version resource, which is a different case from the missing helper.exe
  // below.
  root.WriteFile(L"C:\\Program Files\\Other\\other.exe", "not a program");

  auto tool = std::make_shared<WatchListFileElement>(toolPath);
  tool->SetSequenceNumber(1);
  tool->SetUninstallString(L"C:\\Program Files\\M\u00fcller\\uninstall.exe");
  auto suite = std::make_shared<WatchListParentElement>(L"C:\\Program Files\\Suite");
  suite->SetSequenceNumber(2);
  suite->SetUninstallString(L"msiexec /x {1}");
  auto suiteExe = std::make_shared<WatchListFileElement>(suitePath);
  suiteExe->SetShortcutName(L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Suite.lnk");
  auto helper = std::make_shared<WatchListFileElement>(L"C:\\Program Files\\Suite\\helper.exe");  // missing
  // Excluded, but its folder also holds suite.exe, which is not. The helper therefore still
  // appears inside the folder's item while getting no item of its own.
  helper->SetExcluded(true);
  ASSERT_TRUE(suite->AddChild(suiteExe));
  ASSERT_TRUE(suite->AddChild(helper));
  auto notepad = std::make_shared<WatchListFileElement>(L"C:\\windows\\notepad.exe");
  notepad->SetSequenceNumber(3);
  notepad->SetExcluded(true);
  auto empty = std::make_shared<WatchListParentElement>(L"C:\\Program Files\\Empty");
  empty->SetSequenceNumber(4);
  // Its only child is excluded, so the whole folder must drop out, just like the folder with no
  // children.
  auto hidden = std::make_shared<WatchListParentElement>(L"C:\\Program Files\\Hidden");
  hidden->SetSequenceNumber(5);
  auto hiddenExe = std::make_shared<WatchListFileElement>(L"C:\\Program Files\\Hidden\\h.exe");
  hiddenExe->SetExcluded(true);
  ASSERT_TRUE(hidden->AddChild(hiddenExe));
  auto other = std::make_shared<WatchListParentElement>(L"C:\\Program Files\\Other\\");
  other->SetSequenceNumber(6);
  auto otherExe = std::make_shared<WatchListFileElement>(L"C:\\Program Files\\Other\\other.exe");
  ASSERT_TRUE(other->AddChild(otherExe));

  // The watch list's path-keyed order: a folder's files follow their folder,
  // and each goes up as an item of its own too (a folder's files have no
  // sequence id: 0).
  const Caapi::Elements elements = {empty, hidden, hiddenExe, tool, other, otherExe, suite, helper, suiteExe, notepad};
  Parsed doc(caapi.BuildUpload(&elements));
  // At splits only on "/", so the dot is part of the element's name.
  xmlNode* scanned = At(doc.root(), "software.scanned");
  ASSERT_NE(scanned, nullptr);
  EXPECT_EQ(GetAttributeText(scanned, "revision"), "0");
  EXPECT_EQ(ChildNames(doc.root()), (Strings{"timestamp", "authentication", "systemProfile", "software.scanned"}));
  const std::vector<xmlNode*> items = ChildrenNamed(scanned, "item");
  // The excluded files and both parents without children (or with only
  // excluded ones) are left out; the order is the map's.
  ASSERT_EQ(ChildNames(scanned).size(), 5u);
  Strings sequences;
  for (xmlNode* i : items) sequences.push_back(Text(i, "Sequence"));
  // Ten elements go in and five come out. The two folders, hiddenExe, helper and notepad drop out,
  // which leaves tool (1), other (6), otherExe (0), suite (2) and suiteExe (0).
  ASSERT_EQ(sequences, (Strings{"1", "6", "0", "2", "0"}));

  // An independent file.
  xmlNode* item = items[0];
  EXPECT_EQ(ChildNames(item), With(kFileRows, "Sequence"));
  EXPECT_EQ(xmlHasProp(item, reinterpret_cast<const xmlChar*>("holistic")), nullptr);
  // The three version rows have different sources: InstallVers holds the product version string,
  // InstallVers2 the fixed file version and InstallVers3 the file version string. ProgName comes
  // from the product name and PackageName from the company name.
  const struct {
    const char* path;
    std::string text;
  } toolRows[] = {
      {"Sequence", "1"},
      {"Md5Id", Md5Text(toolBytes)},
      {"SHA256Id", Sha256Text(toolBytes)},
      {"ProcessIdentity/BaseName", "tool.exe"},
      {"ProcessIdentity/PathName", "C:\\Program Files\\M\xC3\xBCller\\tool.exe"},
      {"ProgName", "M\xC3\xBCller <Tool> & Co"},
      {"PackageName", "M\xC3\xBCller GmbH"},
      {"InstallVers", "1.2"},
      {"InstallVers2", "1.2.3.4"},
      {"InstallVers3", "1.2.3.4 beta"},
      {"Source", "exe"},
      {"ExecutableName", "tool.exe"},
      {"CanUninstall", "true"},
      {"ShortcutName", ""},
      {"TargetName", "C:\\Program Files\\M\xC3\xBCller\\tool.exe"},
  };
  for (const auto& row : toolRows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(Text(item, row.path), row.text);
  }
  EXPECT_EQ(GetAttributeText(At(item, "SHA256Id"), "src"), "exe");
  EXPECT_EQ(ChildNames(At(item, "ProcessIdentity")),
            (Strings{"BaseName", "PathName", "Version", "Version", "Version", "Version", "Name", "Name"}));
  // ChildNames shows only four Versions and two Names. The "from" values tell them apart, with the
  // fixed versions ahead of the strings.
  EXPECT_EQ(Froms(At(item, "ProcessIdentity")), (FromRows{{"FileVersion_FIXEDFILEINFO", "1.2.3.4"},
                                                          {"ProductVersion_FIXEDFILEINFO", "1.2.0.0"},
                                                          {"FileVersion_String", "1.2.3.4 beta"},
                                                          {"ProductVersion_String", "1.2"},
                                                          {"ProductName_String", "M\xC3\xBCller <Tool> & Co"},
                                                          {"FileDescription_String", "The tool"}}));

  // A product folder: its children, excluded or not, as elements.
  item = items[3];
  EXPECT_EQ(GetAttributeText(item, "holistic"), "true");
  EXPECT_EQ(ChildNames(item), (Strings{"Sequence", "PathName", "CanUninstall", "element", "element"}));
  EXPECT_EQ(Text(item, "Sequence"), "2");
  EXPECT_EQ(Text(item, "PathName"), "C:\\Program Files\\Suite\\*");
  // True because the folder has an uninstall string. The Other folder has none and reports false.
  EXPECT_EQ(Text(item, "CanUninstall"), "true");
  const std::vector<xmlNode*> children = ChildrenNamed(item, "element");
  EXPECT_EQ(ChildNames(children[0]), kFileRows);
  EXPECT_EQ(Text(children[0], "Md5Id"), Md5Text(suiteBytes));
  EXPECT_EQ(Text(children[0], "ShortcutName"),
            "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Suite.lnk");
  // Without a product name the row is still filled. The expected text matches the shortcut and the
  // folder, not the executable's name, which is all lower case.
  EXPECT_EQ(Text(children[0], "ProgName"), "Suite");
  // No product name: that row alone is missing.
  EXPECT_EQ(Froms(At(children[0], "ProcessIdentity")), (FromRows{{"FileVersion_FIXEDFILEINFO", "1.2.3.4"},
                                                                 {"ProductVersion_FIXEDFILEINFO", "1.2.0.0"},
                                                                 {"FileVersion_String", "1.2.3.4 beta"},
                                                                 {"ProductVersion_String", "1.2"},
                                                                 {"FileDescription_String", "The tool"}}));
  // A file that cannot be read: empty digests, no version rows.
  EXPECT_EQ(ChildNames(children[1]), kBareFileRows);
  EXPECT_EQ(Text(children[1], "Md5Id"), "");
  EXPECT_EQ(Text(children[1], "SHA256Id"), "");
  EXPECT_EQ(ChildNames(At(children[1], "ProcessIdentity")), (Strings{"BaseName", "PathName"}));
  EXPECT_EQ(Text(children[1], "CanUninstall"), "false");

  // The folder's file as an item of its own: the same rows after its Sequence.
  item = items[4];
  EXPECT_EQ(xmlHasProp(item, reinterpret_cast<const xmlChar*>("holistic")), nullptr);
  EXPECT_EQ(ChildNames(item), With(kFileRows, "Sequence"));
  EXPECT_EQ(Text(item, "Md5Id"), Md5Text(suiteBytes));
  // The file is described twice, once inside its folder and once as its own item, and both must
  // point to the same target.
  EXPECT_EQ(Text(item, "TargetName"), Text(children[0], "TargetName"));

  // A folder path that ends in a backslash gets only the star.
  item = items[1];
  EXPECT_EQ(Text(item, "PathName"), "C:\\Program Files\\Other\\*");
  EXPECT_EQ(Text(item, "CanUninstall"), "false");
  // other.exe can be read but has no version data, so it gets the bare rows.
  EXPECT_EQ(ChildNames(items[2]), With(kBareFileRows, "Sequence"));
  EXPECT_EQ(Text(items[2], "TargetName"), "C:\\Program Files\\Other\\other.exe");
}
