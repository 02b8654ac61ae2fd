// Folder and registry scanning: which files a walk records for an item, in
// which order and spelling, that links are never followed out of the tree,
// and which registry values the registry scans record.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cwchar>
#include <filesystem>
#include <fstream>

#include "cleaner/cleaner_log.h"
#include "cleaner/cleaning_process.h"
#include "cleaner/folder_scan.h"
#include "cleaner/global_function.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/text.h"
#include "support/cleaner_root.h"

using testing_support::CleanerRoot;

namespace {

class FolderScanTest : public ::testing::Test {
 protected:
  void SetUp() override { store.Init(); }
  // The paths recorded for the item, in order.
  std::vector<std::wstring> Recorded(int id) const {
    std::vector<std::wstring> out;
    for (const auto& item : store.Results(tydra::GetItemCategory(id)))
      if (item->itemId == id) out.push_back(item->path());
    return out;
  }
  std::vector<std::pair<std::wstring, std::wstring>> RecordedValues(int id) const {
    std::vector<std::pair<std::wstring, std::wstring>> out;
    for (const auto& item : store.Results(tydra::GetItemCategory(id)))
      if (item->itemId == id) out.emplace_back(item->path() + L"|" + item->valueName(), item->extra());
    return out;
  }

  CleanerRoot root;
  tydra::CTydraScan scan;
  tydra::CancelFlags cancel;
  tydra::CPPGlobalFunction store{scan, cancel};
};

struct RuleCase {
  int id;
  std::vector<std::wstring> expected;
};

TEST_F(FolderScanTest, EachItemsRulesForProtectedAndSkippedFiles) {
  for (const wchar_t* name : {L"a.exe", L"b.txt", L"c.lnk", L"desktop.ini", L"Thumbs.DB"})
    root.AddFile(std::wstring(L"C:\\Junk\\") + name, "x");
  const RuleCase cases[] = {
      {19, {L"C:\\Junk\\b.txt"}},
      {98, {L"C:\\Junk\\a.exe", L"C:\\Junk\\b.txt", L"C:\\Junk\\c.lnk"}},
      {0, {L"C:\\Junk\\b.txt", L"C:\\Junk\\c.lnk"}},
      {77, {L"C:\\Junk\\a.exe", L"C:\\Junk\\b.txt", L"C:\\Junk\\c.lnk"}},
  };
  for (const RuleCase& c : cases) {
    store.ScanFolder(L"C:\\Junk", 0, 0, c.id);
    EXPECT_EQ(Recorded(c.id), c.expected) << "item " << c.id;
  }
}

TEST_F(FolderScanTest, OnlyOfficeRecentFoldersOfferTheirIndexFile) {
  root.AddFile(L"C:\\Recent\\index.dat", "x");
  for (int id : {55, 63, 71, 76, 19, 0, 98}) store.ScanFolder(L"C:\\Recent", 0, 0, id);
  for (int id : {55, 63, 71, 76}) EXPECT_EQ(Recorded(id), std::vector<std::wstring>{L"C:\\Recent\\index.dat"});
  for (int id : {19, 0, 98}) EXPECT_TRUE(Recorded(id).empty()) << "item " << id;
}

TEST_F(FolderScanTest, TheWalkKeepsTheDisksSpellingGoesDepthFirstAndNeverFollowsALink) {
  root.AddFile(L"C:\\Temp\\a.txt", "1");
  root.AddFile(L"C:\\Temp\\Sub\\File.TXT", "22");
  root.AddFile(L"C:\\Temp\\z.txt", "333");
  root.AddFile(L"C:\\Temp\\Maxthon3Cache\\page.htm", "4");
  root.AddLink(L"C:\\Temp\\Out", root.decoys() / "home");  // a folder outside the root
  root.AddLink(L"C:\\Temp\\outfile.txt", root.decoys() / "host" / "etc" / "hosts.log");
  root.AddLink(L"C:\\Temp\\Loop", root.temp().Host(L"C:\\Temp"));  // a cycle inside the root
  // A deep tree is walked to the walk's bounds (a Windows path's length, a
  // depth below the start), and no further.
  std::wstring deep = L"\\Deep";
  for (int i = 0; i < 60; ++i) deep += L"\\d";
  root.AddFile(L"C:\\Temp" + deep + L"\\bottom.txt", "5");
  std::wstring deeper = L"\\Deeper";
  for (size_t i = 0; i < plat::kMaxWalkDepth; ++i) deeper += L"\\d";
  root.AddFile(L"C:\\Temp" + deeper + L"\\beyond.txt", "6");
  root.AddFile(L"C:\\Temp\\Long\\" + std::wstring(240, L'l') + L"\\beyond.txt", "7");

  store.ScanFolder(L"c:\\temp", 0, 0, 77);
  EXPECT_EQ(Recorded(77), (std::vector<std::wstring>{L"c:\\temp\\a.txt", L"c:\\temp" + deep + L"\\bottom.txt",
                                                     L"c:\\temp\\Sub\\File.TXT", L"c:\\temp\\z.txt"}));
  const auto& results = store.Results(2);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[2]->size, 2.0);  // measured through the layer from the recorded path
}

// The filtered walk measures each regular file of a folder it lists through
// one open of the folder; a folder it reaches through a link of the root
// has its files looked at by their paths, with the same answers. Neither a
// pipe nor a link is a file to report.
TEST_F(FolderScanTest, TheFilteredWalkReportsTheRegularFilesWithTheirSizesWhereverItStarts) {
  root.AddFile(L"C:\\Real\\a.log", "1234");
  root.AddFile(L"C:\\Real\\Sub\\b.log", "12");
  root.AddFile(L"C:\\Real\\Sub\\c.txt", "not wanted");
  root.AddLink(L"C:\\Real\\to-hosts.log", root.decoys() / "host" / "etc" / "hosts.log");
  ASSERT_EQ(::mkfifo(root.temp().Host(L"C:\\Real\\pipe.log").c_str(), 0600), 0);
  root.AddLink(L"C:\\Linked", root.temp().Host(L"C:\\Real"));
  for (const std::wstring start : {L"C:\\Real", L"C:\\Linked"}) {
    SCOPED_TRACE(plat::toUtf8(start));
    store.ClearResults();
    store.ScanFolderByExtension(start, {L".log"}, 1, L"", 77);
    EXPECT_EQ(Recorded(77), (std::vector<std::wstring>{start + L"\\Sub\\b.log", start + L"\\a.log"}));
    const auto& results = store.Results(tydra::GetItemCategory(77));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]->size, 2.0);
    EXPECT_EQ(results[1]->size, 4.0);
    EXPECT_TRUE(results[0]->seenAsFile && results[1]->seenAsFile);
  }
}

// A folder of many files is measured a part at a time: every file is
// reported once, in the listing's order, with its size.
TEST_F(FolderScanTest, AFolderOfManyFilesIsReportedWholeInOrder) {
  std::vector<std::wstring> expected;
  for (int i = 0; i < 700; ++i) {
    wchar_t name[16];
    std::swprintf(name, 16, L"f%04d.log", i);
    root.AddFile(L"C:\\Many\\" + std::wstring(name), std::string(static_cast<size_t>(i % 7), 'x'));
    expected.push_back(L"C:\\Many\\" + std::wstring(name));
  }
  store.ScanFolderByExtension(L"C:\\Many", {L".log"}, 1, L"", 77);
  EXPECT_EQ(Recorded(77), expected);
  const auto& results = store.Results(tydra::GetItemCategory(77));
  ASSERT_EQ(results.size(), expected.size());
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i]->size, static_cast<double>(i % 7)) << i;
}

TEST_F(FolderScanTest, NewerInternetExplorerCookiesAreRecordedWithTheirSiteUnlessKept) {
  root.AddFile(L"C:\\Cookies\\AB12CD.txt", "id\nvalue\nexample.com/\n0\n");
  root.AddFile(L"C:\\Cookies\\EF34GH.txt", "id\nvalue\ngoogle.com/\n0\n");
  root.AddFile(L"C:\\Cookies\\user@shop[1].txt", "id\nvalue\nshop.com/\n0\n");
  store.cookieKeepList() = {L"google.com"};
  store.ScanFolder(L"C:\\Cookies", 0, 0, 58);
  EXPECT_EQ(Recorded(58), (std::vector<std::wstring>{L"C:\\Cookies\\AB12CD.txt[@example.com]",
                                                     L"C:\\Cookies\\user@shop[1].txt"}));
  EXPECT_EQ(store.Results(1).front()->valueName(), L"C:\\Cookies\\AB12CD.txt");
  EXPECT_EQ(store.Results(1).front()->size, 24.0);  // the file's, through the value name
}

TEST_F(FolderScanTest, ProtectedSystemFilesAndACancelledScan) {
  root.AddFile(L"C:\\windows\\system32\\LogFiles\\a.log", "x");
  root.AddFile(L"C:\\windows\\Logs\\b.log", "x");
  store.ScanFolder(L"C:\\windows", 0, 0, 81);
  EXPECT_EQ(Recorded(81), std::vector<std::wstring>{L"C:\\windows\\Logs\\b.log"});

  cancel.scan = 1;
  store.ScanFolder(L"C:\\windows", 0, 0, 96);
  store.AddFileIfExists(L"C:\\windows\\Logs\\b.log", 96);
  EXPECT_EQ(store.ScanRegistryKey(plat::HiveId::CurrentUser, L"Software", 0, 96), 1);
  EXPECT_TRUE(Recorded(96).empty());
}

// The guard of the system files asks where a folder really lies: a folder
// of the root that is a link to system32 (at the walk's start or deeper)
// offers nothing of it, and the clean's test says the same of its files.
TEST_F(FolderScanTest, SystemFilesBehindALinkInsideTheRootAreProtected) {
  root.AddFile(L"C:\\windows\\system32\\kernel32.dll.tmp", "MZ");
  root.AddLink(L"C:\\windows\\SysTemp", root.temp().Host(L"C:\\windows\\system32"));
  root.AddLink(L"C:\\Data\\deeper", root.temp().Host(L"C:\\windows"));
  root.AddFile(L"C:\\Data\\own.tmp", "x");
  store.ScanFolder(L"C:\\windows\\SysTemp", 0, 0, 77);
  store.ScanFolder(L"C:\\Data\\deeper\\system32", 0, 0, 77);
  store.ScanFolder(L"C:\\Data", 0, 0, 77);
  EXPECT_EQ(Recorded(77), std::vector<std::wstring>{L"C:\\Data\\own.tmp"});
  const std::wstring windows = store.folders().windows;
  EXPECT_TRUE(tydra::IsProtectedSystemFile(windows, L"C:\\windows\\SysTemp\\kernel32.dll.tmp"));
  EXPECT_TRUE(tydra::IsProtectedSystemFile(windows, L"C:\\WINDOWS\\System32\\missing.dll"));
  EXPECT_FALSE(tydra::IsProtectedSystemFile(windows, L"C:\\Data\\own.tmp"));
}

TEST_F(FolderScanTest, AddFileIfExistsTakesOnlyAnExistingFileItMayOffer) {
  root.AddFile(L"C:\\Data\\report.LOG", "x");
  root.AddFile(L"C:\\Data\\THUMBS.db", "x");
  root.AddFile(L"C:\\boot\\bcd.log", "x");
  for (const wchar_t* path :
       {L"  C:\\Data\\report.LOG ", L"C:\\Data\\THUMBS.db", L"C:\\boot\\bcd.log", L"C:\\Data\\missing.log", L""})
    store.AddFileIfExists(path, 96);
  EXPECT_EQ(Recorded(96), std::vector<std::wstring>{L"C:\\Data\\report.LOG"});
}

// A fixed path that runs through a link of the profile into the home folder
// names a file outside the root: it is never reported, file or folder.
TEST_F(FolderScanTest, AFixedPathThroughALinkOutOfTheRootIsNotReported) {
  root.AddLink(L"C:\\users\\me\\Documents", root.decoys() / "home");
  std::filesystem::create_directories(root.decoys() / "home" / "Recent");
  std::ofstream(root.decoys() / "home" / "notes.log") << "the user's own";
  for (const wchar_t* path : {L"C:\\users\\me\\Documents\\notes.log", L"C:\\users\\me\\Documents\\Recent",
                              L"C:\\users\\me\\Documents"})
    store.AddFileIfExists(path, 96);
  EXPECT_TRUE(Recorded(96).empty());
}

TEST_F(FolderScanTest, RegistryKeysRecordTheirSubkeysValuesParentFirst) {
  const std::wstring key = L"Software\\Test\\K";
  root.SetHkcuValue(key, L"own", plat::RegValue::String(L"not recorded"));
  root.SetHkcuValue(key + L"\\A", L"one", plat::RegValue::String(L"first"));
  root.SetHkcuValue(key + L"\\A\\B", L"two", plat::RegValue::Dword(0x41));
  root.SetHkcuValue(key + L"\\C", L"long", plat::RegValue::String(std::wstring(300, L'x')));
  EXPECT_EQ(store.ScanRegistryKey(plat::HiveId::CurrentUser, L"Software\\Test\\Missing", 0, 112), 2);
  store.ScanRegistryKey(plat::HiveId::CurrentUser, key, 0, 112);
  const std::vector<std::pair<std::wstring, std::wstring>> expected = {
      {key + L"\\A|one", L"first"}, {key + L"\\A\\B|two", L"A"}, {key + L"\\C|long", std::wstring(259, L'x')}};
  EXPECT_EQ(RecordedValues(112), expected);

  store.AddRegistryValueIfExists(plat::HiveId::CurrentUser, key, L"own", 113);
  store.AddRegistryValueIfExists(plat::HiveId::CurrentUser, key, L"absent", 113);
  EXPECT_EQ(RecordedValues(113), (std::vector<std::pair<std::wstring, std::wstring>>{{key + L"|own", L"not recorded"}}));
}

TEST_F(FolderScanTest, TheRunHistoryLeavesItsOrderValueOut) {
  const std::wstring runMru = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU";
  root.SetHkcuValue(runMru, L"a", plat::RegValue::String(L"notepad\\1"));
  root.SetHkcuValue(runMru, L"MRUList", plat::RegValue::String(L"ba"));
  root.SetHkcuValue(runMru, L"b", plat::RegValue::String(L"cmd\\1"));
  store.ScanItem(3);  // the dispatcher scans the registry-list items itself
  EXPECT_EQ(RecordedValues(3), (std::vector<std::pair<std::wstring, std::wstring>>{{runMru + L"|a", L"notepad\\1"},
                                                                                   {runMru + L"|b", L"cmd\\1"}}));
  EXPECT_EQ(store.Results(4).front()->kind, tydra::kRegistryItem);

  // The clean of a value takes its letter out of the order, and only its.
  root.SetHkcuValue(runMru, L"c", plat::RegValue::String(L"typed since\\1"));
  root.SetHkcuValue(runMru, L"MRUList", plat::RegValue::String(L"cba"));
  tydra::CTydraCleaningProcess clean(store, cancel);
  EXPECT_EQ(clean.StartCleanProcess(4, store.ResultsToClean(4), 2), 2);
  const auto order = plat::Root().registry().QueryValue(plat::HiveId::CurrentUser, runMru, L"MRUList");
  ASSERT_TRUE(order);
  EXPECT_EQ(order->asString(), std::optional<std::wstring>(L"c"));
}

// The clean trusts the scan's look at a file only while it holds: a file
// still there goes and is reported (its log lines written once it is
// gone), one gone since the scan is neither reported nor logged, and one
// that became a folder is taken as a folder (removed once empty).
TEST_F(FolderScanTest, TheCleanRemovesWhatTheScanSawAsItIsNow) {
  const std::wstring folder = L"C:\\users\\me\\Documents\\Recent";
  for (const wchar_t* name : {L"\\kept.log", L"\\gone.log", L"\\now a folder.log"}) {
    root.AddFile(folder + name, "x");
    store.AddFileIfExists(folder + name, 96);
  }
  ASSERT_EQ(Recorded(96).size(), 3u);
  plat::DeleteFileAt(folder + L"\\gone.log");
  plat::DeleteFileAt(folder + L"\\now a folder.log");
  ASSERT_TRUE(plat::Root().CreateFolder(folder + L"\\now a folder.log"));
  const std::wstring logFolder = L"C:\\users\\me\\AppData\\Roaming\\Tydra";
  tydra::CleanerLog log(logFolder);
  tydra::InstallLibraryLog(&log);
  static std::vector<std::wstring> reported;
  reported.clear();
  tydra::CTydraCleaningProcess clean(store, cancel);
  clean.SetProgress([](TydraProgressStatus, int, const wchar_t* path, int, double, int) { reported.push_back(path); });
  const int category = tydra::GetItemCategory(96);
  EXPECT_EQ(clean.StartCleanProcess(category, store.ResultsToClean(category), 3), 2);
  tydra::InstallLibraryLog(nullptr);
  EXPECT_EQ(reported, (std::vector<std::wstring>{folder + L"\\kept.log", folder + L"\\now a folder.log"}));
  EXPECT_FALSE(plat::PathExists(folder + L"\\kept.log"));
  EXPECT_FALSE(plat::PathExists(folder + L"\\now a folder.log"));
  const auto bytes = plat::ReadWholeFile(log.CurrentPath());
  ASSERT_TRUE(bytes);
  const std::wstring text = plat::fromUtf16le(*bytes);
  EXPECT_NE(text.find(L"DeleteMultipleFilesToRecyleBin\r\n"), std::wstring::npos);
  EXPECT_NE(text.find(folder + L"\\kept.log\r\n"), std::wstring::npos);
  EXPECT_EQ(text.find(L"gone.log"), std::wstring::npos);
}

TEST(ProtectedExtensionTest, ExtensionsInAnySpelling) {
  for (const wchar_t* yes : {L".EXE", L"exe", L" .Dll ", L"vsmacros", L"lnk"}) EXPECT_TRUE(tydra::IsProtectedExtension(yes));
  for (const wchar_t* no : {L".txt", L"", L".", L"ex", L"exe.bak"}) EXPECT_FALSE(tydra::IsProtectedExtension(no));
}

}  // namespace
