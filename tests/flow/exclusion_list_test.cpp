/*
 * Checks how an exclusion list is read from XML into exact names and wildcard patterns, and what
 * it holds after a load that brings nothing new. The fixture points the list at a file in the data
 * folder, Write puts XML there, and Check compares date, name count, names and patterns through
 * the getters. In the table test each round first loads a known earlier list, so a refused file
 * can be told from one that emptied the list. The last test goes round the file and hands a parsed
 * root element straight to Parse.
 */
#include "inventory/exclusion_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/xml.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/temp_root.h"

using testing_support::TempRoot;

namespace {

// One name and one pattern under a date that none of the replacement texts uses, so entries that
// survive a load can be recognised.
constexpr char kEarlier[] =
    R"(<exclusion revDate="2010-10-10"><item name="old.exe" dir="C:\Old\*"/></exclusion>)";

struct Expected {
  bool loaded;
  std::wstring revDate;
  std::vector<std::wstring> names;  // exact names, each checked
  // Catches names beyond those looked up in names. Duplicates count once: two Foo.exe items give
  // 1.
  size_t nameCount;
  std::vector<std::wstring> patterns;
};

struct LoadCase {
  const char* name;
  std::optional<std::string> file;  // nullopt: no file
  Expected expected;
};

// The load still counts as true here: the file exists but its XML is refused. In the table only a
// missing file gives false.
const Expected kUnchanged{true, L"2010-10-10", {L"old.exe"}, 1, {L"C:\\Old\\*"}};

class ExclusionListTest : public ::testing::Test {
 protected:
  void SetUp() override { list.SetFilePath(path); }
  void Write(const std::string& text) { ASSERT_TRUE(plat::WriteFileAtomic(path, text)); }
  void Check(const Expected& e) {
    EXPECT_EQ(list.GetRevDate(), e.revDate);
    EXPECT_EQ(list.GetNameCount(), e.nameCount);
    for (const auto& n : e.names) EXPECT_TRUE(list.HasName(n)) << plat::toUtf8(n);
    EXPECT_EQ(list.GetPatterns(), e.patterns);
  }

  // Members are built in this order, so the root exists when path calls GetDataFolder, and it is
  // destroyed last.
  TempRoot root;
  std::wstring path = GetDataFolder() + L"\\exclusionlist.xml";
  ExclusionList list;
};

}  // namespace

TEST_F(ExclusionListTest, ANewListHasNoEntriesAndTheDefaultDate) {
  EXPECT_EQ(list.GetRevDate(), L"2001-01-01");
  EXPECT_EQ(list.GetNameCount(), 0u);
  EXPECT_TRUE(list.GetPatterns().empty());
  EXPECT_FALSE(list.LoadFile());  // no file yet
  EXPECT_EQ(list.GetRevDate(), L"2001-01-01");
}

TEST_F(ExclusionListTest, LoadsOverAnEarlierList) {
  // A value with a star goes to the patterns, as does a dir, while product counts as a name. The
  // second case therefore has two names, and its three patterns are expected in document order.
  // Accepted XML replaces the earlier entries: under the default date nothing is loaded and
  // old.exe is gone too.
  const LoadCase cases[] = {
      {"no file: the list stays", std::nullopt, {false, L"2010-10-10", {L"old.exe"}, 1, {L"C:\\Old\\*"}}},
      {"names and patterns",
       R"(<exclusion revDate="2013-05-01"><item name="a.exe" product="Some Product" dir="C:\A\*"/>)"
       R"(<item name="b*.exe"/><item dir="C:\B\*"/></exclusion>)",
       {true, L"2013-05-01", {L"a.exe", L"Some Product"}, 2, {L"C:\\A\\*", L"b*.exe", L"C:\\B\\*"}}},
      {"the default date loads no items",
       R"(<exclusion revDate="2001-01-01"><item name="a.exe"/></exclusion>)",
       {true, L"2001-01-01", {}, 0, {}}},
      {"no date: items with an empty date",
       R"(<exclusion><item name="a.exe"/></exclusion>)",
       {true, L"", {L"a.exe"}, 1, {}}},
      {"any root; only item children; empty values skipped",
       R"(<list revDate="2014-01-01"><other name="x.exe"/><item name="" product="p.exe" dir=""/>)"
       R"(<group><item name="nested.exe"/></group>text</list>)",
       {true, L"2014-01-01", {L"p.exe"}, 1, {}}},
      {"names compare exactly", R"(<exclusion revDate="d"><item name="Foo.exe"/><item name="Foo.exe"/></exclusion>)",
       {true, L"d", {L"Foo.exe"}, 1, {}}},
      {"UTF-8 names", "<exclusion revDate=\"d\"><item name=\"M\xC3\xBCller.exe\"/></exclusion>",
       {true, L"d", {L"M\u00fcller.exe"}, 1, {}}},
      {"malformed: the list stays", R"(<exclusion revDate="2013-05-01"><item name="a.exe">)", kUnchanged},
      {"empty file: the list stays", "", kUnchanged},
      {"a document type declaration: the list stays",
       R"(<!DOCTYPE exclusion [<!ENTITY e "z.exe">]><exclusion revDate="2013"><item name="&e;"/></exclusion>)",
       kUnchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is shared by all rounds, so each one has to bring it back to the same start. After
    // a refused file the date is already the earlier one, and this load must still return true.
    Write(kEarlier);
    ASSERT_TRUE(list.LoadFile());
    if (c.file)
      Write(*c.file);
    else
      plat::DeleteFileAt(path);
    EXPECT_EQ(list.LoadFile(), c.expected.loaded);
    Check(c.expected);
  }
}

TEST_F(ExclusionListTest, LoadingTheSameFileTwiceGivesTheSameList) {
  Write(R"(<exclusion revDate="2013-05-01"><item name="a.exe" dir="C:\A\*"/></exclusion>)");
  ASSERT_TRUE(list.LoadFile());
  ASSERT_TRUE(list.LoadFile());
  Check({true, L"2013-05-01", {L"a.exe"}, 1, {L"C:\\A\\*"}});
  // Lookup is case-sensitive: a.exe is held, A.EXE is not found.
  EXPECT_FALSE(list.HasName(L"A.EXE"));
}

TEST_F(ExclusionListTest, ParseOfTheCurrentDateAddsNothing) {
  std::string error;
  // The document owns its nodes, so it has to stay alive while Parse walks from the root element.
  XmlDocPtr doc = ParseXml(R"(<exclusion revDate="2013-05-01"><item name="a.exe"/></exclusion>)", error);
  ASSERT_TRUE(doc) << error;
  list.Parse(xmlDocGetRootElement(doc.get()));
  list.Parse(xmlDocGetRootElement(doc.get()));  // same date: stops before the items
  Check({true, L"2013-05-01", {L"a.exe"}, 1, {}});
  // Both overloads sort by the star, whatever the revision date: c*.exe becomes a pattern, d.exe a
  // name.
  list.AddItem(std::string("c*.exe"));
  list.AddItem(std::wstring(L"d.exe"));
  EXPECT_EQ(list.GetPatterns(), std::vector<std::wstring>{L"c*.exe"});
  EXPECT_TRUE(list.HasName(L"d.exe"));
}
