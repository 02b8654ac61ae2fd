/*
 * Checks how version fields are read from executable images that are built in memory, written
 * below a temporary root and read back by path. Small helpers turn a language tag into both the
 * string table and the fields expected from it, so most cases state only which table or resource
 * language should win. Table-driven tests cover that choice and its fallbacks; further tests cut
 * the image short, overwrite single header values, or encode version trees whose lengths do not
 * match their content. For damaged input the rule is that a field may be lost or shortened but
 * must never hold other text. The last tests cover the exported functions, which report a result
 * code and follow slightly different fallback rules.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/version_info.h"
#include "inventory/version_resource.h"
#include "platform/text.h"
#include "support/pe_builder.h"
#include "support/temp_root.h"

namespace {

using testing_support::BuildPe;
using testing_support::BuildPeWithVersion;
using testing_support::BuildVersionInfo;
using testing_support::PeImage;
using testing_support::PeOptions;
using testing_support::PutU16;
using testing_support::PutU32;
using testing_support::StringTable;
using testing_support::Version;
using testing_support::VersionContent;

// fixed file version, fixed product version, FileVersion, ProductVersion,
// ProductName, FileDescription, CompanyName
using Fields = std::array<std::wstring, 7>;

// The order must match the Fields comment above, since expectations are compared by index and some
// tests pick out got[4], the product name.
Fields FieldsOf(const VersionResourceInfo& info) {
  return {info.GetFixedFileVersion(), info.GetFixedProductVersion(), info.GetFileVersion(),
          info.GetProductVersion(),   info.GetProductName(),         info.GetFileDescription(),
          info.GetCompanyName()};
}

const Fields kEmpty{};

// The tag ends up in each text except the product version, so a result shows which table it came
// from. The default "5.6" starts with 5, which is not above 50, and so is returned unchanged. The
// key is stored as given, which lets cases vary its hex case.
StringTable Table(const std::wstring& key, const std::wstring& tag,
                  const std::wstring& productVersion = L"5.6") {
  return {key,
          {{L"FileVersion", L"1.2 " + tag},
           {L"ProductVersion", productVersion},
           {L"ProductName", L"Product " + tag},
           {L"FileDescription", L"Description " + tag},
           {L"CompanyName", L"Company " + tag}}};
}

// Passing std::nullopt for the translations and passing an empty vector are different inputs: the
// first stands for no translation, the second for a translation value without entries. Both have
// their own case below.
VersionContent Content(std::vector<StringTable> tables,
                 std::optional<std::vector<std::pair<uint16_t, uint16_t>>> translations) {
  VersionContent content;
  content.fileVersion = Version(1, 2, 3, 4);
  content.productVersion = Version(5, 6, 0, 0);
  content.tables = std::move(tables);
  content.translations = std::move(translations);
  return content;
}

// Mirrors Content() combined with Table() for the same tag: a change to the texts or fixed
// versions there has to be repeated here.
Fields Expected(const std::wstring& tag, const std::wstring& productVersion = L"5.6") {
  return {L"1.2.3.4",         L"5.6.0.0",           L"1.2 " + tag,    productVersion,
          L"Product " + tag,  L"Description " + tag, L"Company " + tag};
}

class VersionResourceTest : public ::testing::Test {
 protected:
  // Uses a new record for each call, so nothing from an earlier image can hide a field that was
  // not read. The file at kPath is replaced each time.
  Fields Read(const std::string& bytes) {
    root_.WriteFile(kPath, bytes);
    VersionResourceInfo info;
    info.ReadFromFile(kPath);
    return FieldsOf(info);
  }

  const std::wstring kPath = L"C:\\Program Files\\App\\app.exe";
  testing_support::TempRoot root_;
};

// The image is built by a function, so it is made only when the test reaches the case, inside the
// trace that names it.
struct Case {
  const char* name;
  std::function<std::string()> build;
  Fields expected;
};

// Language and code page are joined as four hex digits each, so this pair selects the table
// "040904b0".
const std::vector<std::pair<uint16_t, uint16_t>> kUsUnicode{{0x409, 0x4b0}};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"PE32, table found through its translation in any hex case",
                   [] { return BuildPeWithVersion(Content({Table(L"040904B0", L"us")}, kUsUnicode)); },
                   Expected(L"us")});
  cases.push_back({"PE32+",
                   [] { return BuildPeWithVersion(Content({Table(L"040904b0", L"us")}, kUsUnicode), true); },
                   Expected(L"us")});
  cases.push_back({"first translation chooses among several tables",
                   [] {
                     // The wanted table is second in the file but first among the translations, so
                     // a reader that simply took the first table would return "us" and fail.
                     return BuildPeWithVersion(Content({Table(L"040904b0", L"us"), Table(L"040704b0", L"de")},
                                                    {{{0x407, 0x4b0}, {0x409, 0x4b0}}}));
                   },
                   Expected(L"de")});
  cases.push_back({"translation names a missing table: the first existing table",
                   [] {
                     // The pair asks for 040704e4, which does not exist. The US table is present
                     // but has code page 04b0, and it must not be preferred to the first table.
                     return BuildPeWithVersion(Content({Table(L"041104b0", L"ja"), Table(L"040904b0", L"us")},
                                                    {{{0x407, 0x4e4}}}));
                   },
                   Expected(L"ja")});
  cases.push_back({"no translation: the US English table 040904E4",
                   [] {
                     // The US table stands second, so this tells the 040904E4 rule apart from the
                     // plain fallback to the first table.
                     return BuildPeWithVersion(Content({Table(L"041104b0", L"ja"), Table(L"040904e4", L"us")},
                                                    std::nullopt));
                   },
                   Expected(L"us")});
  cases.push_back({"no translation and no US table: the first table",
                   [] { return BuildPeWithVersion(Content({Table(L"041104b0", L"ja")}, std::nullopt)); },
                   Expected(L"ja")});
  cases.push_back({"empty translation value is not used",
                   [] {
                     return BuildPeWithVersion(Content({Table(L"041104b0", L"ja"), Table(L"040904e4", L"us")},
                                                    std::vector<std::pair<uint16_t, uint16_t>>{}));
                   },
                   Expected(L"us")});
  cases.push_back({"names missing from the chosen table come from 040904e4, versions do not",
                   [] {
                     // The German table has only a product name. Description and company are
                     // borrowed from the US table, while both version texts stay empty although
                     // that table has them: a version from another table is not mixed in.
                     StringTable german{L"040704b0", {{L"ProductName", L"Produkt"}}};
                     return BuildPeWithVersion(
                         Content({german, Table(L"040904E4", L"us")}, {{{0x407, 0x4b0}}}));
                   },
                   {L"1.2.3.4", L"5.6.0.0", L"", L"", L"Produkt", L"Description us", L"Company us"}});
  cases.push_back({"no string tables: fixed versions only",
                   [] { return BuildPeWithVersion(Content({}, kUsUnicode)); },
                   {L"1.2.3.4", L"5.6.0.0", L"", L"", L"", L"", L""}});
  cases.push_back({"zero product version leaves its field empty",
                   [] {
                     VersionContent content = Content({}, std::nullopt);
                     content.productVersion = 0;
                     return BuildPeWithVersion(content);
                   },
                   {L"1.2.3.4", L"", L"", L"", L"", L"", L""}});
  cases.push_back({"large version numbers are unsigned",
                   [] {
                     VersionContent content = Content({}, std::nullopt);
                     // 65535 and 40000 do not fit a signed 16-bit number; read as signed they
                     // would print as -1 and -25536.
                     content.fileVersion = Version(65535, 0, 1, 40000);
                     return BuildPeWithVersion(content);
                   },
                   {L"65535.0.1.40000", L"5.6.0.0", L"", L"", L"", L"", L""}});
  cases.push_back({"no fixed file information",
                   [] {
                     VersionContent content = Content({Table(L"040904b0", L"us")}, kUsUnicode);
                     content.withFixedInfo = false;
                     return BuildPeWithVersion(content);
                   },
                   {L"", L"", L"1.2 us", L"5.6", L"Product us", L"Description us", L"Company us"}});
  // The number at the start of the text decides, and only a value above 50 is replaced. "50.1"
  // gives 50 and stays, "51" goes; "  99" goes because leading blanks are skipped; "v2010" and the
  // empty text give 0 and stay. The twenty nines must be held at the largest int: if they wrapped
  // round to a small or negative value, the text would wrongly stay.
  for (const auto& [productVersion, stays] :
       std::vector<std::pair<std::wstring, bool>>{{L"2010.1", false},
                                                  {L"50.1", true},
                                                  {L"51", false},
                                                  {L"  99", false},
                                                  {L"-99", true},
                                                  {L"v2010", true},
                                                  {L"99999999999999999999", false},
                                                  {L"", true}}) {
    Fields expected = Expected(L"us", stays ? productVersion : L"1.2 us");
    cases.push_back({"product version above 50 becomes the file version",
                     [pv = productVersion] {
                       return BuildPeWithVersion(Content({Table(L"040904b0", L"us", pv)}, kUsUnicode));
                     },
                     expected});
  }
  cases.push_back({"language neutral is preferred",
                   [] {
                     // In this and the following language cases the string tables share one key,
                     // so only the language of the resource entry can decide the result. The
                     // preferred entry is placed second where there is one, so that taking the
                     // first would fail.
                     PeOptions options;
                     options.versionResources = {
                         {0x407, BuildVersionInfo(Content({Table(L"040904b0", L"de")}, kUsUnicode))},
                         {0x000, BuildVersionInfo(Content({Table(L"040904b0", L"neutral")}, kUsUnicode))}};
                     return BuildPe(options).bytes;
                   },
                   Expected(L"neutral")});
  cases.push_back({"then US English",
                   [] {
                     PeOptions options;
                     options.versionResources = {
                         {0x407, BuildVersionInfo(Content({Table(L"040904b0", L"de")}, kUsUnicode))},
                         {0x409, BuildVersionInfo(Content({Table(L"040904b0", L"us")}, kUsUnicode))}};
                     return BuildPe(options).bytes;
                   },
                   Expected(L"us")});
  cases.push_back({"then English without sublanguage, before the first language",
                   [] {
                     PeOptions options;
                     options.versionResources = {
                         {0x007, BuildVersionInfo(Content({Table(L"040904b0", L"de")}, kUsUnicode))},
                         {0x009, BuildVersionInfo(Content({Table(L"040904b0", L"en")}, kUsUnicode))}};
                     return BuildPe(options).bytes;
                   },
                   Expected(L"en")});
  cases.push_back({"US English still before English without sublanguage",
                   [] {
                     PeOptions options;
                     // Here 0x009 comes first in the list and is also the lower number, so neither
                     // position nor sorting can make 0x409 win by accident.
                     options.versionResources = {
                         {0x009, BuildVersionInfo(Content({Table(L"040904b0", L"en")}, kUsUnicode))},
                         {0x409, BuildVersionInfo(Content({Table(L"040904b0", L"us")}, kUsUnicode))}};
                     return BuildPe(options).bytes;
                   },
                   Expected(L"us")});
  cases.push_back({"else the first language",
                   [] {
                     PeOptions options;
                     options.versionResources = {
                         {0x407, BuildVersionInfo(Content({Table(L"040904b0", L"de")}, kUsUnicode))},
                         {0x411, BuildVersionInfo(Content({Table(L"040904b0", L"ja")}, kUsUnicode))}};
                     return BuildPe(options).bytes;
                   },
                   Expected(L"de")});
  cases.push_back({"no version resource",
                   [] {
                     PeOptions options;
                     // The version data is still in the image but filed under another resource
                     // type, so the reader must not find it by its content.
                     options.resourceType = 3;  // icons only
                     options.versionResources = {{0x409, BuildVersionInfo(Content({}, std::nullopt))}};
                     return BuildPe(options).bytes;
                   },
                   kEmpty});
  cases.push_back({"no resources at all",
                   [] {
                     PeOptions options;
                     options.withoutResources = true;
                     return BuildPe(options).bytes;
                   },
                   kEmpty});
  // The literal is split after \x7f because a hex escape takes in all hex digits that follow, and
  // the E of ELF is one. The length 7 covers the four magic bytes and the three after them.
  cases.push_back({"an ELF file", [] { return std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(200, '\0'); },
                   kEmpty});
  cases.push_back({"an empty file", [] { return std::string(); }, kEmpty});
  return cases;
}

TEST_F(VersionResourceTest, Table) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Fields got = Read(c.build());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(plat::toUtf8(got[i]), plat::toUtf8(c.expected[i])) << "field " << i + 1;
    }
  }
}

TEST_F(VersionResourceTest, MissingFileGivesEmptyFields) {
  VersionResourceInfo info;
  info.ReadFromFile(L"C:\\nowhere\\app.exe");
  EXPECT_EQ(FieldsOf(info), kEmpty);
}

TEST_F(VersionResourceTest, ReadingAnotherFileClearsTheRecord) {
  VersionResourceInfo info;
  root_.WriteFile(L"C:\\a.exe", BuildPeWithVersion(Content({Table(L"040904b0", L"us")}, kUsUnicode)));
  info.ReadFromFile(L"C:\\a.exe");
  // Proves that the record was filled; otherwise the empty result below would say nothing about
  // clearing.
  ASSERT_EQ(FieldsOf(info), Expected(L"us"));
  root_.WriteFile(L"C:\\b.exe", "plain text");
  info.ReadFromFile(L"C:\\b.exe");
  EXPECT_EQ(FieldsOf(info), kEmpty);
}

// Every field of a damaged file is either empty or a prefix of the field
// read from the whole file: never text from outside the resource.
void ExpectEmptyOrCut(const Fields& got, const Fields& whole) {
  // The argument order matters: the whole text must start with the damaged one. An empty field
  // always passes, but a field that is empty in the whole file must stay empty.
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(whole[i].starts_with(got[i]))
        << "field " << i + 1 << ": \"" << plat::toUtf8(got[i]) << "\"";
  }
}

TEST_F(VersionResourceTest, TruncatedAtEveryLength) {
  for (bool pe32Plus : {false, true}) {
    const std::string whole = BuildPeWithVersion(Content({Table(L"040904b0", L"us")}, kUsUnicode), pe32Plus);
    const Fields full = Read(whole);
    // Must hold before the loop starts, since each shortened read is judged against these fields.
    ASSERT_EQ(full, Expected(L"us"));
    for (size_t length = 0; length < whole.size(); ++length) {
      SCOPED_TRACE(length);
      ExpectEmptyOrCut(Read(whole.substr(0, length)), full);
    }
  }
}

struct Damage {
  const char* name;
  std::function<void(PeImage&)> apply;
  bool allEmpty;  // else the fields may be cut
};

// Offsets follow the PE layout. From the PE header, +6 is the section count and +20 the optional
// header size; 100 bytes end before the resource entry, which starts at 112 in PE32. That entry is
// the third directory, 16 bytes into the array, and the directory count lies 4 bytes before the
// array, hence "- 4 - 16"; a count of 2 leaves the entry out. In the language directory, +14
// counts the ID entries and +20 is the first entry's offset, whose top bit marks a subdirectory.
std::vector<Damage> Damages() {
  return {
      {"e_lfanew past the end", [](PeImage& p) { PutU32(p.bytes, 0x3C, 0xFFFFFFF0); }, true},
      {"bad PE signature", [](PeImage& p) { p.bytes[p.peHeader] = 'X'; }, true},
      {"unknown optional header magic", [](PeImage& p) { PutU16(p.bytes, p.optionalHeader, 0x107); }, true},
      {"optional header too short for the resource entry",
       [](PeImage& p) { PutU16(p.bytes, p.peHeader + 20, 100); }, true},
      {"two data directories only",
       [](PeImage& p) { PutU32(p.bytes, p.resourceDirectoryEntry - 4 - 16, 2); }, true},
      {"huge section count", [](PeImage& p) { PutU16(p.bytes, p.peHeader + 6, 0xFFFF); }, true},
      {"resource RVA outside every section",
       [](PeImage& p) { PutU32(p.bytes, p.resourceDirectoryEntry, 0x90000000); }, true},
      {"section raw data past the end of the file",
       [](PeImage& p) { PutU32(p.bytes, p.sectionTable + 20, 0x7FFFFF00); }, true},
      {"huge entry count in the language directory",
       [](PeImage& p) { PutU16(p.bytes, p.languageDirectory + 14, 0xFFFF); }, true},
      {"language entry points to a directory",
       [](PeImage& p) { PutU32(p.bytes, p.languageDirectory + 20, 0x80000040); }, true},
      {"data RVA outside every section", [](PeImage& p) { PutU32(p.bytes, p.dataEntries[0], 0x7FFFFFFF); }, true},
      {"data RVA past the section's file bytes",
       [](PeImage& p) { PutU32(p.bytes, p.dataEntries[0], p.resourceRva + 0x1F00); }, true},
      {"data size zero", [](PeImage& p) { PutU32(p.bytes, p.dataEntries[0] + 4, 0); }, true},
      {"data size huge", [](PeImage& p) { PutU32(p.bytes, p.dataEntries[0] + 4, 0xFFFFFFFF); }, false},
      {"root length below a header", [](PeImage& p) { PutU16(p.bytes, p.versionData[0], 4); }, true},
      {"root length past the data", [](PeImage& p) { PutU16(p.bytes, p.versionData[0], 0xFFFF); }, false},
      {"root key never terminated",
       [](PeImage& p) {
         // Overwrite the whole resource after the header with non-zero words.
         for (size_t i = p.versionData[0] + 6; i < p.bytes.size(); ++i) p.bytes[i] = 'A';
       },
       true},
  };
}

TEST_F(VersionResourceTest, HostileImagesReadNothingOutside) {
  PeOptions options;
  options.versionResources = {{0x409, BuildVersionInfo(Content({Table(L"040904b0", L"us")}, kUsUnicode))}};
  const Fields full = Read(BuildPe(options).bytes);
  for (const Damage& d : Damages()) {
    SCOPED_TRACE(d.name);
    // Built anew for each damage, so that one change does not carry over into the next case.
    PeImage image = BuildPe(options);
    d.apply(image);
    const Fields got = Read(image.bytes);
    if (d.allEmpty) {
      EXPECT_EQ(got, kEmpty);
    } else {
      // These are the sizes that run past the data around them. The reader may limit them and go
      // on, so intact or shortened fields are both accepted.
      ExpectEmptyOrCut(got, full);
    }
  }
}

// Trees built node by node: lengths that lie, strings without terminators.
testing_support::VersionNode TreeWithString(testing_support::VersionNode string) {
  testing_support::VersionNode table;
  table.key = L"040904b0";
  table.type = 1;
  table.children.push_back(std::move(string));
  testing_support::VersionNode info;
  info.key = L"StringFileInfo";
  info.type = 1;
  info.children.push_back(std::move(table));
  testing_support::VersionNode root = testing_support::VersionTree(Content({}, kUsUnicode));
  root.children.insert(root.children.begin(), std::move(info));
  return root;
}

std::string PeOfTree(const testing_support::VersionNode& root) {
  PeOptions options;
  options.versionResources = {{0x409, testing_support::EncodeVersionNode(root)}};
  return BuildPe(options).bytes;
}

TEST_F(VersionResourceTest, StringValueWithoutTerminatorIsBoundedByItsNode) {
  testing_support::VersionNode name;
  name.key = L"ProductName";
  name.type = 1;
  // The value is 14 bytes, seven characters and no terminator, so the reader has to stop at the
  // length of the node.
  name.value = plat::toUtf16le(L"Runaway");  // no zero
  auto root = TreeWithString(name);
  const Fields got = Read(PeOfTree(root));
  EXPECT_EQ(got[4], L"Runaway");
}

TEST_F(VersionResourceTest, StringValueOfLengthZeroDoesNotAnswer) {
  auto name = testing_support::TextNode(L"ProductName", L"Hidden");
  // The text is still in the node but its declared length is zero. The length has to be believed,
  // so "Hidden" must not come back.
  name.valueLengthOverride = 0;
  EXPECT_EQ(Read(PeOfTree(TreeWithString(name)))[4], L"");
}

TEST_F(VersionResourceTest, StringKeyWithoutTerminatorIsNotMatched) {
  // A node whose length ends inside its key: the key has no terminator.
  auto name = testing_support::TextNode(L"ProductName", L"Hidden");
  // Six bytes of header and five of the eleven key characters: the node ends after "Produ". The
  // rest of the key still follows in the file, and a reader that went on past the node would match
  // it.
  name.lengthOverride = 6 + 2 * 5;
  EXPECT_EQ(Read(PeOfTree(TreeWithString(name)))[4], L"");
}

TEST_F(VersionResourceTest, StringLengthPastItsTableIsCutToTheTable) {
  auto name = testing_support::TextNode(L"ProductName", L"Fine");
  // The length reaches far beyond the table. It is limited to the enclosing node rather than
  // rejected, so the text is still found.
  name.lengthOverride = 0xFFF0;
  EXPECT_EQ(Read(PeOfTree(TreeWithString(name)))[4], L"Fine");
}

TEST_F(VersionResourceTest, FallbackTableKeyWithoutTerminatorIsNotUsed) {
  // The only table's key runs to the end of its node: no table is usable.
  testing_support::VersionNode table;
  table.key = L"041104b0";
  table.type = 1;
  // The header is 6 bytes and the key eight characters of 2 bytes, so the node ends at 22, just
  // before the terminator. Only the fixed versions remain.
  table.lengthOverride = 6 + 2 * 8;
  testing_support::VersionNode info;
  info.key = L"StringFileInfo";
  info.type = 1;
  info.children.push_back(table);
  testing_support::VersionNode root = testing_support::VersionTree(Content({}, std::nullopt));
  root.children.push_back(info);
  const Fields got = Read(PeOfTree(root));
  EXPECT_EQ(got, (Fields{L"1.2.3.4", L"5.6.0.0", L"", L"", L"", L"", L""}));
}

TEST_F(VersionResourceTest, TranslationShorterThanOneEntryIsNotUsed) {
  VersionContent content = Content({Table(L"041104b0", L"ja"), Table(L"040904E4", L"us")}, kUsUnicode);
  auto root = testing_support::VersionTree(content);
  // A translation entry takes 4 bytes, two 16-bit numbers. With half an entry ignored, the
  // 040904E4 rule gives "us"; had the pair been used, its missing table 040904b0 would have led to
  // the first table, "ja". The line relies on VersionTree placing the translation block last.
  root.children.back().children.front().value.resize(2);  // half an entry
  EXPECT_EQ(Read(PeOfTree(root)), Expected(L"us"));
}

// The exported readers.
struct ExportCase {
  const char* name;
  std::function<std::string()> build;
  long result;
  std::array<std::wstring, 3> versions;  // fixed, FileVersion, ProductVersion
  std::array<std::wstring, 3> names;     // ProductName, CompanyName, FileDescription
};

TEST_F(VersionResourceTest, ExportedReaders) {
  const std::vector<ExportCase> cases{
      {"first translation",
       [] { return BuildPeWithVersion(Content({Table(L"040904b0", L"us")}, kUsUnicode)); },
       0,
       {L"1.2.3.4", L"1.2 us", L"5.6"},
       {L"Product us", L"Company us", L"Description us"}},
      {"year-like product version becomes the fixed version",
       [] { return BuildPeWithVersion(Content({Table(L"040904b0", L"us", L"2012")}, kUsUnicode)); },
       0,
       {L"1.2.3.4", L"1.2 us", L"1.2.3.4"},
       {L"Product us", L"Company us", L"Description us"}},
      {"names missing from the translation's table come from 040904e4",
       [] {
         return BuildPeWithVersion(
             Content({StringTable{L"040704b0", {}}, Table(L"040904e4", L"us")}, {{{0x407, 0x4b0}}}));
       },
       0,
       {L"1.2.3.4", L"", L""},
       {L"Product us", L"Company us", L"Description us"}},
      {"without a translation only the fixed version",
       [] { return BuildPeWithVersion(Content({Table(L"040904e4", L"us")}, std::nullopt)); },
       0,
       {L"1.2.3.4", L"", L""},
       {L"", L"", L""}},
      {"a file without resources",
       [] {
         PeOptions options;
         options.withoutResources = true;
         return BuildPe(options).bytes;
       },
       kErrorResourceDataNotFound,
       {},
       {}},
      {"not an image", [] { return std::string("MZ"); }, kErrorBadFormat, {}, {}},
  };
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.name);
    root_.WriteFile(kPath, c.build());
    // The outputs start with old text so that the test sees whether they are cleared, also when
    // the call returns an error.
    std::array<std::wstring, 3> v{L"old", L"old", L"old"}, n{L"old", L"old", L"old"};
    EXPECT_EQ(GetVersionFromResource(kPath, v[0], v[1], v[2]), c.result);
    EXPECT_EQ(GetProductNameFromResource(kPath, n[0], n[1], n[2]), c.result);
    EXPECT_EQ(v, c.versions);
    EXPECT_EQ(n, c.names);
  }
  std::wstring a, b, c;
  EXPECT_EQ(GetVersionFromResource(L"C:\\missing.exe", a, b, c), kErrorFileNotFound);
}

// Blanks and one sign may come before the digits, reading stops at the first other character, and
// no digits give 0. Values outside the range of int are held at its limits. The smallest int is
// written as -2147483647 - 1 because 2147483648 itself does not fit an int.
TEST(LeadingInteger, ReadsLikeTheRuntime) {
  const std::vector<std::pair<std::wstring, int>> cases{
      {L"", 0},          {L"50", 50},      {L" \t42x", 42},          {L"-7", -7},
      {L"+8", 8},        {L"x9", 0},       {L"99999999999", 2147483647},
      {L"-99999999999", -2147483647 - 1}};
  for (const auto& [text, value] : cases) EXPECT_EQ(LeadingInteger(text), value) << plat::toUtf8(text);
}

}  // namespace
