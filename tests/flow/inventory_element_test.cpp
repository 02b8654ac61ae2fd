/*
 * Checks what the WatchListElement base does for its subclasses, through a small one that reads no
 * files itself: the texts, the choice of a program's name, ageing and the stored record. FillInfo
 * marks the information as present and stamps it; Revalidate later keeps or drops it by its age
 * and by IsUnchanged. The fixture's fake clock drives that ageing, and a temporary root supplies
 * the files. Serialize both stores and loads through an Archive, so the record tests store an
 * element, edit or cut the bytes and load them into another.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "inventory/watch_list_element.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "support/temp_root.h"

namespace {

constexpr int64_t kNow = 1'300'000'000;

// The base behaviour, with the file-specific parts made plain.
class TestElement : public WatchListElement {
 public:
  using WatchListElement::WatchListElement;
  // Sets the flag and the time together under the element's lock. NeedsInfo follows the flag, and
  // IsStale compares the time with the clock.
  void FillInfo() override {
    auto lock = Lock();
    infoFilled_ = true;
    infoTime_ = plat::CurrentClock().Now();
  }
  bool IsUnchanged() const override { return unchanged; }
  bool IsParent() const override { return false; }
  // Writes straight into the shared text store, since FillInfo here takes no product name from a
  // file.
  void SetProductName(const std::wstring& name) { texts_.SetWide(ElementTexts::kProductNameString, name); }

  // The answer IsUnchanged gives; a test sets it to false to play a file that was altered.
  bool unchanged = true;
};

class ElementTest : public ::testing::Test {
 protected:
  ElementTest() : clock_(std::make_shared<plat::FakeClock>(kNow)) { plat::SetClock(clock_); }
  // Takes the fake clock out again, so that tests outside this fixture do not run on it.
  ~ElementTest() override { plat::SetClock(nullptr); }

  std::shared_ptr<plat::FakeClock> clock_;
  testing_support::TempRoot root_;
};

TEST_F(ElementTest, FromAPathTakesTheFileNamePart) {
  TestElement e(L"C:\\Program Files\\App\\App.exe");
  EXPECT_EQ(e.GetTargetName(), L"C:\\Program Files\\App\\App.exe");
  EXPECT_EQ(e.GetExeName(), L"App.exe");
  EXPECT_TRUE(e.NeedsInfo());
  // 0 stands for no number given yet.
  EXPECT_EQ(e.GetSequenceNumber(), 0u);
}

TEST_F(ElementTest, StalenessAfterThreeHundredSeconds) {
  TestElement e(L"C:\\a.exe");
  EXPECT_TRUE(e.IsStale()) << "never filled";
  e.FillInfo();
  // The limit itself is still fresh: 300 seconds is not stale, 301 is. A clock set back gives a
  // negative age, which does not count as stale.
  const std::pair<int64_t, bool> cases[] = {{0, false}, {300, false}, {301, true}, {-5, false}};
  for (const auto& [elapsed, stale] : cases) {
    clock_->Set(kNow + elapsed);
    EXPECT_EQ(e.IsStale(), stale) << elapsed;
  }
}

TEST_F(ElementTest, SequenceNumberIsGivenOnce) {
  TestElement e(L"C:\\a.exe");
  e.SetSequenceNumber(7);
  try {
    // Even the number it already has is refused, so a second assignment shows up whatever its
    // value.
    e.SetSequenceNumber(7);
    FAIL() << "no error for the same id";
  } catch (const wle_error& error) {
    EXPECT_STREQ(error.what(), "Changing sequence number");
  }
  EXPECT_THROW(e.SetSequenceNumber(8), wle_error);
  EXPECT_EQ(e.GetSequenceNumber(), 7u);
}

TEST_F(ElementTest, SetIfEmptyKeepsTheFirstValue) {
  TestElement e(L"C:\\a.exe");
  // An empty value does not count as the first one, so "First" can still be set afterwards.
  e.SetDisplayNameIfEmpty(L"");
  EXPECT_EQ(e.GetDisplayName(), L"");
  e.SetDisplayNameIfEmpty(L"First");
  e.SetDisplayNameIfEmpty(L"Second");
  EXPECT_EQ(e.GetDisplayName(), L"First");

  e.SetUninstallString(L"own.exe /u");
  scanInfo info;
  info.quietUninstallString = L"q.exe /s";
  info.uninstallString = L"other.exe";
  info.installLocation = L"C:\\App";
  info.displayName = L"Other";
  // Scan results fill gaps and overwrite nothing. The quiet command and the install path were
  // empty and are taken; the uninstall string and the display name were set before and stay.
  e.ApplyScanInfo(info);
  EXPECT_EQ(e.GetQuietUninstallString(), L"q.exe /s");
  EXPECT_EQ(e.GetUninstallString(), L"own.exe /u");
  EXPECT_EQ(e.GetInstallPath(), L"C:\\App");
  EXPECT_EQ(e.GetDisplayName(), L"First");
  EXPECT_TRUE(e.HasUninstallString());
}

TEST_F(ElementTest, ProgNameRules) {
  struct Case {
    const wchar_t* target;
    const wchar_t* shortcut;
    const wchar_t* productName;
    const wchar_t* displayName;
    const wchar_t* expected;
  };
  // The sources are tried in order: two known targets with fixed names, the shortcut, the product
  // name, the display name and last the exe name. A shortcut loses its folder, .lnk and "Shortcut
  // to " in any case. In contrast "(remove only)" is cut just in lower case, and the space before
  // it stays, which gives "Foo ".
  const Case cases[] = {
      {L"C:\\Program Files\\Internet Explorer\\IEXPLORE.EXE", L"C:\\Menu\\Browse.lnk", L"IE", L"Disp",
       L"Internet Explorer"},
      {L"C:\\Program Files\\Outlook Express\\MSIMN.exe", L"", L"", L"", L"Outlook Express"},
      {L"C:\\App\\app.exe", L"C:\\Menu\\Shortcut to Foo.LNK", L"Prod", L"Disp", L"Foo"},
      {L"C:\\App\\app.exe", L"C:\\Menu\\SHORTCUT TO bar.lnk", L"", L"", L"bar"},
      {L"C:\\App\\app.exe", L"C:\\Menu\\Plain", L"", L"", L"Plain"},
      {L"C:\\App\\app.exe", L"", L"Prod", L"Disp", L"Prod"},
      {L"C:\\App\\app.exe", L"", L"", L"Foo (remove only)", L"Foo "},
      {L"C:\\App\\app.exe", L"", L"", L"Foo (Remove Only)", L"Foo (Remove Only)"},
      {L"C:\\App\\app.exe", L"", L"", L"", L"app.exe"},
  };
  for (const Case& c : cases) {
    TestElement e(c.target);
    e.SetShortcutName(c.shortcut);
    e.SetProductName(c.productName);
    e.SetDisplayName(c.displayName);
    // Compared as UTF-8 so that a failure prints readable text.
    EXPECT_EQ(plat::toUtf8(e.GetProgName()), plat::toUtf8(c.expected)) << plat::toUtf8(c.target);
  }
}

TEST_F(ElementTest, Revalidate) {
  root_.WriteFile(L"C:\\App\\a.exe", "x");
  TestElement e(L"C:\\App\\a.exe");
  e.FillInfo();
  // Already reported as changed, but at age 0 that must not matter yet.
  e.unchanged = false;
  EXPECT_TRUE(e.Revalidate()) << "fresh information is trusted";
  EXPECT_FALSE(e.NeedsInfo());

  clock_->Advance(301);
  // True says that the file is still there, not that the information is. The change drops the
  // information, and FillInfo has to run again before it can be used.
  EXPECT_TRUE(e.Revalidate());
  EXPECT_TRUE(e.NeedsInfo()) << "a changed object loses its information";

  e.FillInfo();
  clock_->Advance(301);
  // Old but unchanged information is kept without another FillInfo.
  e.unchanged = true;
  EXPECT_TRUE(e.Revalidate());
  EXPECT_FALSE(e.NeedsInfo());

  // This file is never written, so once the information is stale Revalidate finds nothing on disk
  // and returns false.
  TestElement gone(L"C:\\App\\gone.exe");
  gone.FillInfo();
  clock_->Advance(301);
  gone.unchanged = false;
  EXPECT_FALSE(gone.Revalidate());
  EXPECT_FALSE(gone.NeedsInfo()) << "a vanished object is left as it is";
}

std::string U32Bytes(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

// Takes a non-const reference because Serialize is the same method for storing and loading.
std::string Store(WatchListElement& e) {
  Archive ar;
  e.Serialize(ar);
  return ar.data();
}

// Offsets in the base record of an element whose texts are all empty.
constexpr size_t kEmptyBaseRecordSize = 22 * 4 + 1 + 2 * 4 + 4;
// 24 + 1 + 8 + 12 = 45, so the number takes bytes 45 to 48.
constexpr size_t kSequenceOffset = 6 * 4 + 1 + 2 * 4 + 3 * 4;

TEST_F(ElementTest, EmptyRecordLayout) {
  TestElement e;
  // Four different bytes show the order too: they are stored as 04 03 02 01.
  e.SetSequenceNumber(0x01020304);
  const std::string record = Store(e);
  // A shorter record would put the offsets below out of range, so the test stops here.
  ASSERT_EQ(record.size(), kEmptyBaseRecordSize);
  EXPECT_EQ(record.substr(kSequenceOffset, 4), U32Bytes(0x01020304));
  EXPECT_EQ(record.substr(0, kSequenceOffset), std::string(kSequenceOffset, '\0'));
}

TEST_F(ElementTest, RecordRoundTrip) {
  TestElement e(L"C:\\Program Files\\\u00c9diteur\\edit.exe");
  e.SetSequenceNumber(42);
  e.SetShortcutName(L"C:\\Menu\\\u00c9diteur.lnk");
  e.SetDisplayName(L"\u00c9diteur 2");
  e.SetUninstallString(L"unins000.exe");
  e.SetQuietUninstallString(L"unins000.exe /SILENT");
  e.SetInstallPath(L"C:\\Program Files\\\u00c9diteur");
  e.SetSkipVersion("2.0.1");
  e.SetProductName(L"\u00c9diteur");
  e.FillInfo();
  // Both flags are set so that the false values read back below prove they are not part of the
  // record.
  e.SetExcluded(true);
  e.SetFound(true);

  TestElement back;
  Archive in(Store(e));
  back.Serialize(in);
  EXPECT_TRUE(in.AtEnd());
  EXPECT_EQ(back.GetSequenceNumber(), 42u);
  EXPECT_EQ(back.GetTargetName(), e.GetTargetName());
  EXPECT_EQ(back.GetExeName(), L"edit.exe");
  EXPECT_EQ(back.GetShortcutName(), e.GetShortcutName());
  EXPECT_EQ(back.GetDisplayName(), e.GetDisplayName());
  EXPECT_EQ(back.GetUninstallString(), e.GetUninstallString());
  EXPECT_EQ(back.GetQuietUninstallString(), e.GetQuietUninstallString());
  EXPECT_EQ(back.GetInstallPath(), e.GetInstallPath());
  EXPECT_EQ(back.GetSkipVersion(), "2.0.1");
  EXPECT_EQ(back.GetProductNameString(), L"\u00c9diteur");
  EXPECT_FALSE(back.NeedsInfo()) << "the info-filled flag is kept";
  EXPECT_TRUE(back.IsStale()) << "but its time is not";
  EXPECT_FALSE(back.IsExcluded());
  EXPECT_FALSE(back.IsFound());
  // Storing the loaded element gives the same bytes, which also covers fields that have no getter
  // here.
  EXPECT_EQ(Store(back), Store(e));
}

// The texts share one buffer: changing one, to a longer or an empty text,
// leaves every other as it was.
TEST_F(ElementTest, EachTextKeepsItsValueWhileOthersChange) {
  // Lambdas without captures turn into plain function pointers, so one loop can treat all seven
  // texts alike. The skipped version is narrow and goes through UTF-8 on both ways.
  struct Text {
    void (*set)(TestElement&, const std::wstring&);
    std::wstring (*get)(const TestElement&);
  };
  const Text texts[] = {
      {[](TestElement& e, const std::wstring& t) { e.SetShortcutName(t); },
       [](const TestElement& e) { return e.GetShortcutName(); }},
      {[](TestElement& e, const std::wstring& t) { e.SetDisplayName(t); },
       [](const TestElement& e) { return e.GetDisplayName(); }},
      {[](TestElement& e, const std::wstring& t) { e.SetUninstallString(t); },
       [](const TestElement& e) { return e.GetUninstallString(); }},
      {[](TestElement& e, const std::wstring& t) { e.SetQuietUninstallString(t); },
       [](const TestElement& e) { return e.GetQuietUninstallString(); }},
      {[](TestElement& e, const std::wstring& t) { e.SetInstallPath(t); },
       [](const TestElement& e) { return e.GetInstallPath(); }},
      {[](TestElement& e, const std::wstring& t) { e.SetSkipVersion(plat::toUtf8(t)); },
       [](const TestElement& e) { return plat::fromUtf8(e.GetSkipVersion()); }},
      {[](TestElement& e, const std::wstring& t) { e.SetProductName(t); },
       [](const TestElement& e) { return e.GetProductNameString(); }},
  };
  // One text grows from 8 to 300 characters and the other shrinks to nothing, so the texts behind
  // it in the buffer have to stay right in both directions.
  const std::wstring changes[] = {std::wstring(300, L'\u00e9'), L""};
  for (size_t changed = 0; changed < std::size(texts); ++changed) {
    for (const std::wstring& change : changes) {
      // A new element in each round, so a failure comes from a single change.
      TestElement e(L"C:\\App\\app.exe");
      std::vector<std::wstring> expected;
      for (size_t i = 0; i < std::size(texts); ++i) {
        expected.push_back(L"text \u00e9 " + std::to_wstring(i));
        texts[i].set(e, expected.back());
      }
      texts[changed].set(e, change);
      expected[changed] = change;
      for (size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(texts[i].get(e), expected[i]) << changed << ' ' << i;
      // The exe name has no setter in the table but must survive the changes as well.
      EXPECT_EQ(e.GetExeName(), L"app.exe");
    }
  }
}

// A text of length 0 in the record leaves the element's text as it was;
// the others take the record's.
TEST_F(ElementTest, LoadingLeavesTextsTheRecordHoldsEmpty) {
  TestElement stored(L"C:\\App\\new.exe");
  stored.SetInstallPath(L"C:\\New");
  TestElement back(L"C:\\App\\old.exe");
  back.SetDisplayName(L"Kept");
  back.SetInstallPath(L"C:\\Old");
  // The record holds an empty display name and a filled install path, so the old element keeps the
  // first and takes the second.
  Archive in(Store(stored));
  back.Serialize(in);
  EXPECT_EQ(back.GetDisplayName(), L"Kept");
  EXPECT_EQ(back.GetInstallPath(), L"C:\\New");
  EXPECT_EQ(back.GetExeName(), L"new.exe");
  EXPECT_EQ(back.GetTargetName(), L"C:\\App\\new.exe");
}

// Bytes that are not UTF-8 read as U+FFFD and are stored again as its
// encoding; the narrow skipped version keeps its bytes as they are.
TEST_F(ElementTest, TextsThatAreNotUtf8) {
  TestElement e(L"C:\\App\\a.exe");
  e.SetDisplayName(L"\u00c9t\u00e9s");
  e.SetSkipVersion("v\xff");
  std::string record = Store(e);
  // This is the UTF-8 form of the display name, six bytes with no length in front.
  const size_t at = record.find("\xc3\x89t\xc3\xa9s");
  ASSERT_NE(at, std::string::npos);
  // Because the size stays 6, the length stored before the text still fits and the rest of the
  // record does not move.
  record.replace(at, 6, "\xff" "A\xc3" "B\xe9" "C");  // same length
  TestElement back;
  Archive in(record);
  back.Serialize(in);
  EXPECT_EQ(back.GetDisplayName(), L"\ufffdA\ufffdB\ufffdC");
  EXPECT_EQ(back.GetSkipVersion(), "v\xff");
  const std::string again = Store(back);
  // Each of the three stray bytes has become a three-byte U+FFFD, so the stored length grows from
  // 6 to 3 * 3 + 3 = 12.
  EXPECT_NE(again.find(U32Bytes(12) + "\xef\xbf\xbd" "A\xef\xbf\xbd" "B\xef\xbf\xbd" "C"),
            std::string::npos);
  EXPECT_NE(again.find(U32Bytes(2) + "v\xff"), std::string::npos);
}

TEST_F(ElementTest, TruncatedRecordIsRefusedAtEveryLength) {
  TestElement e(L"C:\\App\\a.exe");
  e.SetDisplayName(L"App");
  const std::string record = Store(e);
  // Stops one byte short of the full record. Cuts that fall exactly between two fields are
  // included, so no field at the end may be optional.
  for (size_t length = 0; length < record.size(); ++length) {
    // A new target each time, so no round depends on what a failed load left behind.
    TestElement back;
    Archive in(record.substr(0, length));
    EXPECT_THROW(back.Serialize(in), archive_error) << length;
  }
}

TEST_F(ElementTest, OverlongStoredTextFailsTheLoad) {
  TestElement e;
  std::string record = Store(e);
  // The record begins with the length of a text. As 1025 bytes are really inserted after it, the
  // load fails on the limit of 1024 and not on missing data.
  record.replace(0, 4, U32Bytes(1025));
  record.insert(4, std::string(1025, 'x'));
  TestElement back;
  Archive in(record);
  EXPECT_THROW(back.Serialize(in), archive_error);
}

TEST_F(ElementTest, ReloadedShortTargetGetsItsLongForm) {
  root_.WriteFile(L"C:\\Program Files\\Long~Name\\App.exe", "x");
  TestElement e(L"c:\\program files\\long~name\\app.exe");
  TestElement back;
  Archive in(Store(e));
  back.Serialize(in);
  // Loading respells the folders and the file from disk, while the drive letter stays lower case
  // as stored.
  EXPECT_EQ(back.GetTargetName(), L"c:\\Program Files\\Long~Name\\App.exe");
}

}  // namespace
