/*
 * Checks how the cleaner picks a language file and reads texts from it. A number in the registry
 * selects a row of the language table, the row names an ini file, and LanguageStrings looks up
 * keys in that file. Most parsing tests replace the file with bytes held in memory, while the last
 * ones read the real files beside the test program. Registry and log tests each need a TempRoot
 * alive for as long as they run.
 */
#include <gtest/gtest.h>

#include "cleaner/cleaner_log.h"
#include "cleaner/language.h"
#include "cleaner/privacy_items.h"
#include "platform/files.h"
#include "platform/host_info.h"
#include "platform/profile.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "support/temp_root.h"

using testing_support::TempRoot;

namespace {

constexpr wchar_t kLangKey[] = L"Software\\Sorvan\\Tydra\\LANG";

// The ASSERT leaves only this helper when it fails, so the calling test would carry on without the
// number being set.
void SetLangId(plat::HiveId hive, uint32_t id) {
  ASSERT_TRUE(plat::Root().registry().SetValue(hive, kLangKey, L"LangID", plat::RegValue::Dword(id)));
}

// A language store over one ini text, as a file of the given bytes.
tydra::LanguageStrings Store(const std::string& bytes, int* reads = nullptr) {
  // The file name is ignored and the same bytes are returned on each read. They are captured by
  // copy, so the store may outlive the argument, but the counter belongs to the caller and must
  // live as long as the store.
  return tydra::LanguageStrings(L"test.ini", [bytes, reads](const std::wstring&) {
    if (reads) ++*reads;
    return std::optional<std::string>(bytes);
  });
}

}  // namespace

// A machine value of -1 means that none is written, but -2 is written and becomes 4294967294 as a
// DWORD, which is how the "huge" case gets a number far beyond the table.
TEST(LanguageChoice, TheUsersNumberWinsAndUnknownNumbersAreEnglish) {
  const struct {
    const char* name;
    int machine, user;  // -1: none
    const wchar_t* file;
  } cases[] = {
      {"no number anywhere", -1, -1, L"eng_tydra.ini"},
      {"machine only", 4, -1, L"French_tydra.ini"},
      {"user over machine", 4, 7, L"Japanese_tydra.ini"},
      {"user only", -1, 13, L"portugese_tydra_pt.ini"},
      {"last row", 19, -1, L"Chinese_tydra.ini"},
      {"past the table", -1, 25, L"eng_tydra.ini"},
      {"huge", -2, -1, L"eng_tydra.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case, so that a LangID from one row cannot decide the next.
    TempRoot root;
    if (c.machine != -1) SetLangId(plat::HiveId::LocalMachine, static_cast<uint32_t>(c.machine));
    if (c.user >= 0) SetLangId(plat::HiveId::CurrentUser, static_cast<uint32_t>(c.user));
    EXPECT_EQ(tydra::GetLanguageFileName(), c.file);
    // Reading the number creates no key.
    EXPECT_EQ(plat::Root().registry().KeyExists(plat::HiveId::CurrentUser, kLangKey), c.user >= 0);
  }
  EXPECT_STREQ(tydra::GetLanguageRow(-1).file, L"eng_tydra.ini");
}

// Escapes are resolved in one pass from the left. In the file, a\\nb has two backslashes: the
// first pair becomes one backslash and the n stays a letter, so no line break appears. An unknown
// escape such as \q and a lone backslash at the end are kept as they are.
TEST(LanguageStrings, TextsLoseQuotesEscapesAndBlanks) {
  const struct {
    const char* line;
    const wchar_t* text;
  } cases[] = {
      {"plain text", L"plain text"},
      {"\"quoted text\"", L"quoted text"},
      {"'single quoted'", L"single quoted"},
      {"\"lone leading quote", L"lone leading quote"},
      {"a\\nb", L"a\nb"},
      {"a\\\\nb", L"a\\nb"},
      {"tab\\there\\rcr", L"tab\there\rcr"},
      {"trailing backslash\\", L"trailing backslash\\"},
      {"\\q stays", L"\\q stays"},
      {"   padded   ", L"padded"},
      {"100% %s and %d", L"100% %s and %d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto store = Store(std::string("[RESOURCESTRING]\r\nIDS_X=") + c.line + "\r\n");
    EXPECT_EQ(store.Get(tydra::kResourceSection, L"IDS_X"), c.text);
  }
}

TEST(LanguageStrings, Utf16AndAnsiFilesBothRead) {
  const std::wstring text = L"Français ü €";
  // Section and key are in lower case with blanks around the equals sign, and the upper-case
  // lookup must still find the text without a leading blank.
  auto utf16 = Store("\xFF\xFE" + plat::toUtf16le(L"[resourcestring]\r\nids_name = " + text + L"\r\n"));
  EXPECT_EQ(utf16.Get(tydra::kResourceSection, L"IDS_NAME"), text);
  // Without a mark the bytes are read as Windows-1252, where 0x80 is the euro sign. The literal is
  // split after \xE7 because the compiler would otherwise take the following "a" as another hex
  // digit.
  auto ansi = Store("[RESOURCESTRING]\nIDS_NAME=Fran\xE7" "ais \xFC \x80\n");
  EXPECT_EQ(ansi.Get(tydra::kResourceSection, L"IDS_NAME"), text);
  auto utf8 = Store("\xEF\xBB\xBF[RESOURCESTRING]\nIDS_NAME=" + plat::toUtf8(text) + "\n");
  EXPECT_EQ(utf8.Get(tydra::kResourceSection, L"IDS_NAME"), text);
}

// IDS_A appears before the first section, in another section and in the right one, and only the
// last counts. A repeated [RESOURCESTRING] header is searched too, which is how IDS_C is found.
TEST(LanguageStrings, OnlyTheRightSectionCountsAndLongTextsAreCut) {
  const std::string longText(5000, 'x');
  auto store = Store("IDS_A=outside\n[OTHER]\nIDS_A=other\n; IDS_B=comment\n[RESOURCESTRING]\nIDS_A=inside\nIDS_L=" +
                     longText + "\n[RESOURCESTRING]\nIDS_C=second section\n");
  EXPECT_EQ(store.Get(tydra::kResourceSection, L"IDS_A"), L"inside");
  EXPECT_EQ(store.Get(tydra::kResourceSection, L"IDS_B"), L"");
  EXPECT_EQ(store.Get(tydra::kResourceSection, L"IDS_C"), L"second section");
  // 5000 characters go in and 4095 come out. The text is shortened, not dropped.
  EXPECT_EQ(store.Get(tydra::kResourceSection, L"IDS_L").size(), 4095u);
}

TEST(LanguageStrings, AFoundTextIsReadOnceAMissingOneEachTimeAndLoggedOnce) {
  // Declared before the log so that the log, which still writes to its files when it closes, is
  // destroyed while the root exists.
  TempRoot root;
  tydra::CleanerLog log(L"C:\\logs");
  tydra::InstallLibraryLog(&log);
  int reads = 0;
  auto store = Store("[RESOURCESTRING]\nIDS_A=a\n", &reads);
  EXPECT_EQ(store.Get(tydra::kResourceSection, L"IDS_A"), L"a");
  EXPECT_EQ(store.Get(tydra::kResourceSection, L"IDS_A"), L"a");
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(store.Get(tydra::kResourceSection, L"IDS_MISSING"), L"");
  EXPECT_EQ(store.Get(tydra::kResourceSection, L"IDS_MISSING"), L"");
  // One read for IDS_A, whose second lookup used the kept text, and one for each of the two
  // lookups of the missing key.
  EXPECT_EQ(reads, 3);
  // The library log is a plain pointer to the local object, so it is taken out before that object
  // goes away.
  tydra::InstallLibraryLog(nullptr);
  const auto bytes = plat::ReadWholeFile(log.CurrentPath());
  ASSERT_TRUE(bytes);
  const std::wstring text = plat::fromUtf16le(*bytes);
  // Equal first and last positions mean at most one mention, but they are also equal when there is
  // none, so the next check is needed as well.
  EXPECT_EQ(text.find(L"IDS_MISSING"), text.rfind(L"IDS_MISSING"));
  EXPECT_NE(text.find(L"IDS_MISSING"), std::wstring::npos);
}

TEST(LanguageStrings, AMissingFileGivesEmptyTexts) {
  // The reader returns no value at all, unlike a file that exists without the key.
  tydra::LanguageStrings store(L"test.ini", [](const std::wstring&) { return std::optional<std::string>(); });
  EXPECT_EQ(store.Get(tydra::kResourceSection, L"IDS_A"), L"");
}

TEST(LanguageStrings, TheShippedEnglishFileHasEveryTextTheCleanerUses) {
  // The English file is shipped beside the program (and the test programs).
  tydra::LanguageStrings english(L"eng_tydra.ini");
  for (const wchar_t* key : {L"IDS_RES_POINT_NAME", L"IDS_CREATING_RESTORE_POINT", L"IDS_SCAN_WAIT",
                             L"IDS_CLOSE_BROWSERS_BEFORE_CLEAN", L"IDS_CANNOT_CONNECT", L"IDS_FIND_CLIPBOARDDATA",
                             L"IDS_FIND_DNSCACHEDATA"})
    EXPECT_NE(english.Get(tydra::kResourceSection, key), L"") << plat::toUtf8(key);
  // FindItem's result is used without a check, so this relies on each id from 0 to 150 having an
  // item.
  for (int id = 0; id < 151; ++id)
    EXPECT_NE(english.Get(tydra::kResourceSection, tydra::FindItem(id)->displayKey), L"") << id;
  EXPECT_EQ(tydra::FormatFirst(english.Get(tydra::kResourceSection, L"IDS_RES_POINT_NAME"), L"Tydra"),
            L"Before cleaning with Tydra");
}

// The text is not treated as a printf format: %n and %d stay as written, and in "%%s" the second
// percent sign and the s are replaced, leaving "%Tydra".
TEST(FormatFirst, OnlyTheFirstPercentSIsReplaced) {
  EXPECT_EQ(tydra::FormatFirst(L"%s %s %n %d 100%", L"Tydra"), L"Tydra %s %n %d 100%");
  EXPECT_EQ(tydra::FormatFirst(L"no argument", L"Tydra"), L"no argument");
  EXPECT_EQ(tydra::FormatFirst(L"%%s", L"Tydra"), L"%Tydra");
}

TEST(LanguageFiles, AreReadOnlyAsRegularFilesBesideTheProgram) {
  const auto english = plat::ReadFileBesideProgram(L"eng_tydra.ini");
  ASSERT_TRUE(english);
  EXPECT_NE(english->find("[RESOURCESTRING]"), std::string::npos);
  // A name that leads through a folder is refused in each of these forms, even where it would
  // reach a file that exists. A folder's own name is refused too.
  for (const wchar_t* name : {L"", L".", L"..", L"../tests/eng_tydra.ini", L"cleaner\\x.ini", L"/etc/passwd",
                              L"CMakeFiles", L"missing_tydra.ini"})
    EXPECT_FALSE(plat::ReadFileBesideProgram(name)) << plat::toUtf8(name);
  EXPECT_FALSE(plat::ReadFileBesideProgram(L"eng_tydra.ini", 10));  // larger than allowed
}

TEST(LanguageFiles, EveryLanguageOfTheTableHasEveryEnglishText) {
  // The keys of the English file, read as the profile functions see it.
  const std::wstring english = plat::DecodeProfileText(plat::ReadFileBesideProgram(L"eng_tydra.ini").value_or(""));
  std::vector<std::wstring> keys;
  // Cuts out the name between the line break and the equals sign. For "\nIDS_A=a", pos is 0 and
  // the sign is at 6, so five characters from index 1 give IDS_A. A key on the very first line
  // would be passed over.
  for (size_t pos = 0; (pos = english.find(L"\nIDS_", pos)) != std::wstring::npos; ++pos)
    keys.push_back(english.substr(pos + 1, english.find(L'=', pos) - pos - 1));
  // Without this, an unreadable English file would leave no keys and the loops below would pass
  // having checked nothing.
  ASSERT_GT(keys.size(), 130u);
  for (int number = 0; number < tydra::kLanguageCount; ++number) {
    const tydra::LanguageRow& row = tydra::GetLanguageRow(number);
    SCOPED_TRACE(plat::toUtf8(row.file));
    const auto bytes = plat::ReadFileBesideProgram(row.file);
    ASSERT_TRUE(bytes);
    if (number > 0) { EXPECT_EQ(bytes->substr(0, 2), "\xFF\xFE"); }  // UTF-16LE with its mark
    tydra::LanguageStrings texts(row.file);
    for (const std::wstring& key : keys) EXPECT_NE(texts.Get(tydra::kResourceSection, key), L"") << plat::toUtf8(key);
    // FormatFirst puts a name where %s stands, so a translation that lost it would silently show
    // the text without that name.
    for (const wchar_t* key : {L"IDS_RES_POINT_NAME", L"IDS_CREATING_RESTORE_POINT"})
      EXPECT_NE(texts.Get(tydra::kResourceSection, key).find(L"%s"), std::wstring::npos);
    EXPECT_NE(texts.Get(tydra::kResourceSection, L"IDS_CLOSE_BROWSERS_BEFORE_CLEAN").find(L'\n'), std::wstring::npos);
  }
}
