// The clean: it removes exactly what the last scan reported and nothing
// outside the machine root, counts only deletions that happened, asks about
// browsers once and only for Internet results, stops on a cancel, and does
// nothing the second time round.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "cleaner/items/item_scanners.h"
#include "cleaner/privacy_items.h"
#include "cleaner/tydra_app.h"
#include "platform/atomic_file.h"
#include "platform/clipboard.h"
#include "platform/machine_root.h"
#include "platform/restore_point.h"
#include "platform/text.h"
#include "log_lines.h"
#include "platform/special_folders.h"
#include "progress_recorder.h"
#include "support/cleaner_root.h"
#include "support/fake_process_table.h"
#include "support/scoped_environment.h"
#include "support/virtual_display.h"
#include "support/x_clipboard.h"

using testing_support::CleanerRoot;
namespace fs = std::filesystem;

namespace {

constexpr wchar_t kRunMru[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU";
constexpr wchar_t kTypedUrls[] = L"Software\\Microsoft\\Internet Explorer\\TypedURLs";

std::vector<int> questions;
char answer = 1;
char Ask(int reason) {
  questions.push_back(reason);
  return answer;
}
tydra::CancelFlags* cancelAfterFirst = nullptr;
void CancellingProgress(int status, int n, const wchar_t* text, int percent, double size, int category) {
  testing_support::ProgressRecorder::Progress(status, n, text, percent, size, category);
  if (status == TYDRA_CLEAN_ITEM_CLEANED && cancelAfterFirst) cancelAfterFirst->clean = 1;
}

// Runs after each report of a cleaned item, while the clean goes on.
std::function<void(const std::wstring& text)> afterCleaned;
void ProgressThenChange(int status, int n, const wchar_t* text, int percent, double size, int category) {
  testing_support::ProgressRecorder::Progress(status, n, text, percent, size, category);
  if (status == TYDRA_CLEAN_ITEM_CLEANED && afterCleaned) afterCleaned(text);
}

struct NoPoints : plat::RestorePoints {
  bool Available() const override { return false; }
  std::optional<int64_t> Begin(std::wstring_view) override { return std::nullopt; }
  bool End(int64_t) override { return false; }
  bool Remove(int64_t) override { return false; }
};

class CleaningTest : public ::testing::Test {
 protected:
  explicit CleaningTest(CleanerRoot::Layout layout = CleanerRoot::Layout::Plain) : root(layout) {}
  void SetUp() override {
    questions.clear();
    answer = 1;
    plat::SetRestorePoints(std::make_shared<NoPoints>());
    LayTraces();
    app.InitInstance();
    for (int id = 0; id < tydra::kItemCount; ++id) root.SetOption(tydra::FindItem(id)->optionKey, 1);
    // Internet Explorer 7 and AOL would take the typed addresses' shared store first.
    for (int id : {7, 8, 9, 10, 21, 22, 23, 24}) root.SetOption(tydra::FindItem(id)->optionKey, 0);
  }
  void TearDown() override {
    plat::SetRestorePoints(nullptr);
    cancelAfterFirst = nullptr;
    afterCleaned = nullptr;
  }
  void LayTraces() {
    root.AddFile(L"C:\\windows\\temp\\a.tmp", "a");
    root.AddFile(L"C:\\windows\\temp\\Sub\\b.tmp", "b");
    root.AddFile(L"C:\\windows\\temp\\Sub\\locked.tmp", "read-only");
    fs::permissions(root.temp().Host(L"C:\\windows\\temp\\Sub\\locked.tmp"), fs::perms::owner_write,
                    fs::perm_options::remove);
    root.AddFile(L"C:\\windows\\temp\\.hidden.tmp", "hidden, as Wine shows a dot file");
    root.AddLink(L"C:\\windows\\temp\\home", root.decoys() / "home");
    root.AddLink(L"C:\\windows\\temp\\hosts.log", root.decoys() / "host" / "etc" / "hosts.log");
    root.AddFile(L"C:\\windows\\Prefetch\\keep.pf", "too young to go");
    root.SetHkcuValue(kRunMru, L"a", plat::RegValue::String(L"regedit\\1"));
    root.SetHkcuValue(kRunMru, L"MRUList", plat::RegValue::String(L"a"));
    root.SetHkcuValue(kTypedUrls, L"url1", plat::RegValue::String(L"http://example.com/"));
  }
  void Scan(int mask) { app.ScanCategories(nullptr, &Ask, mask); }
  void Clean(int mask, TydraProgressCallback progress = &testing_support::ProgressRecorder::Progress) {
    app.CleanCategories(progress, &Ask, mask);
  }
  // The files and registry values the last scan reported, as root-relative
  // host paths and "key|value".
  std::set<std::string> Reported() {
    std::set<std::string> out;
    for (int category : tydra::kCategories)
      for (const auto& item : app.store().Results(category))
        out.insert(item->kind == tydra::kRegistryItem
                       ? plat::toUtf8(item->path() + L"|" + item->valueName())
                       : fs::relative(root.temp().Host(item->path()), root.path()).string());
    return out;
  }
  bool HasValue(const wchar_t* key, const wchar_t* name) {
    return plat::Root().registry().QueryValue(plat::HiveId::CurrentUser, key, name).has_value();
  }
  // Scans and cleans every category; the files the clean removed and the
  // files and values the scan reported. The decoys must come through whole.
  std::pair<std::set<std::string>, std::set<std::string>> ScanAndCleanEverything() {
    Scan(15);
    const std::set<std::string> reported = Reported();
    const auto decoys = root.DecoyContents();
    const auto before = root.MachineContents();
    Clean(15);
    const auto after = root.MachineContents();
    std::set<std::string> removedFiles;
    for (const auto& [name, bytes] : before)
      if (!after.count(name) && name.back() != '/') removedFiles.insert(name);
    EXPECT_EQ(root.DecoyContents(), decoys);
    return {removedFiles, reported};
  }
  // Three junk files in C:\\windows\\temp\\Deep, and a decoy folder outside
  // the root holding the same names (returned), for a folder swapped midway.
  fs::path LayDeepFolderAndItsTwin() {
    const fs::path swapped = root.decoys() / "swapped";
    fs::create_directories(swapped);
    for (const char* name : {"x.tmp", "y.tmp", "z.tmp"}) {
      root.AddFile(L"C:\\windows\\temp\\Deep\\" + plat::fromUtf8(name), "junk");
      std::ofstream(swapped / name) << "keep";
    }
    return swapped;
  }
  int CleanedReports() const {
    int n = 0;
    for (const auto& call : recorder.calls) n += call.status == TYDRA_CLEAN_ITEM_CLEANED;
    return n;
  }

  CleanerRoot root;
  testing_support::FakeProcessTableScope processes;
  tydra::CancelFlags cancel;
  tydra::CTydraApp app{cancel};
  testing_support::ProgressRecorder recorder;
};

TEST_F(CleaningTest, RemovesExactlyWhatTheScanReportedAndNothingOutsideTheRoot) {
  const auto [removedFiles, reported] = ScanAndCleanEverything();
  std::set<std::string> reportedFiles;
  for (const std::string& entry : reported)
    if (entry.find('|') == std::string::npos) reportedFiles.insert(entry);
  EXPECT_EQ(removedFiles, reportedFiles);
  EXPECT_TRUE(reportedFiles.count("drive_c/windows/temp/Sub/locked.tmp"));
  EXPECT_TRUE(reportedFiles.count("drive_c/windows/temp/.hidden.tmp"));
  EXPECT_FALSE(HasValue(kRunMru, L"a"));
  EXPECT_TRUE(HasValue(kRunMru, L"MRUList"));
  EXPECT_FALSE(HasValue(kTypedUrls, L"url1"));
  EXPECT_TRUE(fs::is_symlink(root.temp().Host(L"C:\\windows\\temp\\home")));
  EXPECT_EQ(CleanedReports(), static_cast<int>(reported.size()));
  EXPECT_EQ(recorder.calls.back().status, TYDRA_CLEAN_FINISHED);
}

// A file's report carries the percent from before it was counted, a
// registry value's the percent after; Internet Explorer's cookie step is
// logged with the file the cookie stands for.
TEST_F(CleaningTest, TheFileBranchReportsThePercentBeforeItsItemCounts) {
  const std::wstring cookies = plat::SpecialFolderPath(plat::CSIDL_COOKIES).value_or(L"");
  ASSERT_FALSE(cookies.empty());
  root.AddFile(cookies + L"\\EF56GH78.txt", "id\nv\ntracker.net/\n");
  Scan(1 | 2 | 4);
  int total = 0;
  for (int category : {1, 2, 4}) total += static_cast<int>(app.store().Results(category).size());
  Clean(1 | 2 | 4);
  int files = 0, values = 0;
  for (const auto& call : recorder.calls) {
    if (call.status != TYDRA_CLEAN_ITEM_CLEANED) continue;
    const bool registry = call.text.rfind(L"Software\\", 0) == 0;
    (registry ? values : files)++;
    // The count restarts with each category, the base is all of them.
    EXPECT_EQ(call.percent, (registry ? call.n : call.n - 1) * 100 / total) << plat::toUtf8(call.text);
  }
  EXPECT_GT(files, 1);
  EXPECT_GT(values, 0);
  const std::wstring folder = L"C:\\users\\" + plat::Root().userName() + L"\\AppData\\Roaming\\Sorvan\\Tydra";
  const auto lines = testing_support::CleanerLogLines(folder);
  const auto step = std::find(lines.begin(), lines.end(), L"bIecookies");
  ASSERT_NE(step, lines.end());
  ASSERT_NE(step + 1, lines.end());
  EXPECT_TRUE(plat::equalsNoCase(*(step + 1), cookies + L"\\EF56GH78.txt")) << plat::toUtf8(*(step + 1));
  EXPECT_FALSE(plat::PathExists(cookies + L"\\EF56GH78.txt"));
}

TEST_F(CleaningTest, ASecondCleanWithoutAScanTouchesNothing) {
  Scan(2 | 4);
  Clean(2 | 4);
  root.AddFile(L"C:\\windows\\temp\\a.tmp", "a new file of the same name");
  root.SetHkcuValue(kRunMru, L"a", plat::RegValue::String(L"typed since"));
  recorder.calls.clear();
  Clean(2 | 4);
  EXPECT_TRUE(plat::FileExists(L"C:\\windows\\temp\\a.tmp"));
  EXPECT_TRUE(HasValue(kRunMru, L"a"));
  EXPECT_EQ(CleanedReports(), 0);
}

TEST_F(CleaningTest, TheBrowserQuestionIsAskedOnceAndOnlyForInternetResults) {
  processes->Add(L"iexplore.exe");
  answer = 1;
  Scan(1 | 4);  // asked by the scan, which ends the browser
  ASSERT_EQ(questions, std::vector<int>{TYDRA_ASK_FROM_SCAN});
  processes->Add(L"iexplore.exe");  // started again since
  questions.clear();
  Clean(4);
  EXPECT_TRUE(questions.empty());
  EXPECT_EQ(processes->Running(), std::vector<std::wstring>{L"iexplore.exe"});
  EXPECT_TRUE(HasValue(kTypedUrls, L"url1"));

  answer = 0;
  Clean(1 | 4);  // refused: the Internet results stay
  EXPECT_EQ(questions, std::vector<int>{TYDRA_ASK_FROM_CLEAN});
  EXPECT_TRUE(HasValue(kTypedUrls, L"url1"));

  answer = 1;
  questions.clear();
  Clean(1 | 4);
  EXPECT_EQ(questions, std::vector<int>{TYDRA_ASK_FROM_CLEAN});
  EXPECT_TRUE(processes->Running().empty());
  EXPECT_FALSE(HasValue(kTypedUrls, L"url1"));
}

TEST_F(CleaningTest, ACancelStopsBeforeTheNextItem) {
  Scan(2);
  const size_t found = app.store().Results(2).size();
  ASSERT_GE(found, 3u);
  cancelAfterFirst = &cancel;
  Clean(2, &CancellingProgress);
  EXPECT_EQ(CleanedReports(), 1);
  EXPECT_EQ(recorder.calls.back().status, TYDRA_CLEAN_CANCELLED);
  EXPECT_EQ(recorder.calls.back().n, 1);
  int left = 0;
  for (const auto& item : app.store().Results(2)) left += plat::PathExists(item->path());
  EXPECT_EQ(left, static_cast<int>(found) - 1);
}

// The first write of the user's hive fails, as on a full disk.
struct FirstHiveWriteFails : plat::FileFaults {
  int Before(plat::FileStep step, const fs::path& target) override {
    if (step != plat::FileStep::Write || target.filename() != "user.reg") return 0;
    return ++writes == 1 ? ENOSPC : 0;
  }
  int writes = 0;
};

// A registry save that fails is not tried again by each file item after it
// (each try may wait for a hive's lock): the registry items wait for the
// pass's last save, and are reported once it has saved them.
TEST_F(CleaningTest, AFailedRegistrySaveWaitsForTheLastSave) {
  for (const wchar_t* name : {L"one", L"two", L"three", L"four", L"five", L"six"})
    root.AddFile(std::wstring(L"C:\\windows\\") + name + L".log", "log");
  Scan(4);
  FirstHiveWriteFails faults;
  plat::FileFaults* previous = plat::SetFileFaults(&faults);
  Clean(4);
  plat::SetFileFaults(previous);
  std::vector<std::wstring> reported;
  for (const auto& call : recorder.calls)
    if (call.status == TYDRA_CLEAN_ITEM_CLEANED) reported.push_back(call.text);
  const auto isLog = [](const std::wstring& text) { return text.ends_with(L".log"); };
  const auto isRunMru = [](const std::wstring& text) { return text.find(L"RunMRU") != std::wstring::npos; };
  const auto lastLog = std::find_if(reported.rbegin(), reported.rend(), isLog);
  const auto runMru = std::find_if(reported.begin(), reported.end(), isRunMru);
  ASSERT_NE(lastLog, reported.rend());
  ASSERT_NE(runMru, reported.end());
  EXPECT_EQ(std::count_if(reported.begin(), reported.end(), isLog), 6);
  EXPECT_LT(lastLog.base() - reported.begin(), runMru - reported.begin() + 1) << "the registry items come last";
  EXPECT_FALSE(HasValue(kRunMru, L"a"));
  EXPECT_GE(faults.writes, 2);
}

TEST_F(CleaningTest, OnlyRealPathsAreFilesAndDatabaseRowsAreNeverFiles) {
  const fs::path decoyFolder = root.decoys() / "cwd";
  fs::create_directories(decoyFolder / "and");
  for (const char* name : {"setup.exe", "example.com"}) std::ofstream(decoyFolder / name) << "decoy";
  const fs::path previous = fs::current_path();
  fs::current_path(decoyFolder);
  root.AddFile(L"C:\\shown.txt", "a file named like a row's text");
  Scan(1);
  tydra::CPPGlobalFunction& store = app.store();
  store.AddItem(tydra::kFileItem, 18, L"setup.exe", L"", plat::HiveId::CurrentUser, 0, true, 0, L"");
  store.AddItem(tydra::kFileItem, 20, L"example.com", L"", plat::HiveId::CurrentUser, 0, true, 0, L"");
  store.AddItem(tydra::kFileItem, 8, L"and", L"", plat::HiveId::CurrentUser, 0, true, 0, L"");
  store.AddItem(tydra::kFileItem, 19, L"\\setup.exe", L"", plat::HiveId::CurrentUser, 0, true, 0, L"");
  store.AddDatabaseRow(46, L"C:\\shown.txt", L"C:\\missing\\History", L"urls", {7});
  const auto decoys = root.DecoyContents();
  Clean(1);
  fs::current_path(previous);
  EXPECT_EQ(root.DecoyContents(), decoys);
  EXPECT_TRUE(plat::FileExists(L"C:\\shown.txt"));
  EXPECT_EQ(CleanedReports(), 1);  // the typed address alone
}

TEST_F(CleaningTest, AFolderResultLosesOnlyWhatWasRecordedBelowIt) {
  root.AddFile(L"C:\\windows\\Downloaded Program Files\\Sub\\install.log", "recorded");
  root.AddFile(L"C:\\windows\\Downloaded Program Files\\Sub\\desktop.ini", "never recorded");
  root.AddLink(L"C:\\windows\\Downloaded Program Files\\Sub\\home", root.decoys() / "home");
  root.AddFolder(L"C:\\windows\\Downloaded Program Files\\Empty");
  Scan(2);
  tydra::CPPGlobalFunction& store = app.store();
  for (const wchar_t* folder : {L"C:\\windows\\Downloaded Program Files\\Sub", L"C:\\windows\\Downloaded Program Files\\Empty"})
    store.AddItem(tydra::kFileItem, 101, folder, L"", plat::HiveId::CurrentUser, 0, true, 0, L"");
  const auto decoys = root.DecoyContents();
  Clean(2);
  EXPECT_FALSE(plat::PathExists(L"C:\\windows\\Downloaded Program Files\\Sub\\install.log"));
  EXPECT_TRUE(plat::FileExists(L"C:\\windows\\Downloaded Program Files\\Sub\\desktop.ini"));
  EXPECT_TRUE(plat::DirectoryExists(L"C:\\windows\\Downloaded Program Files\\Sub"));
  EXPECT_FALSE(plat::PathExists(L"C:\\windows\\Downloaded Program Files\\Empty"));
  EXPECT_EQ(root.DecoyContents(), decoys);
}

// The clean looks at each folder on the way once; a folder that becomes a
// link out of the root after the clean removed its first file is not
// followed for the others.
TEST_F(CleaningTest, AFolderTurnedIntoALinkDuringTheCleanIsNotFollowed) {
  const fs::path swapped = LayDeepFolderAndItsTwin();
  Scan(2);
  const auto decoys = root.DecoyContents();
  int cleanedInDeep = 0;
  afterCleaned = [&](const std::wstring& text) {
    if (text.find(L"\\Deep\\") == std::wstring::npos || cleanedInDeep++ > 0) return;
    const fs::path deep = root.temp().Host(L"C:\\windows\\temp\\Deep");
    fs::rename(deep, deep.string() + ".aside");
    fs::create_directory_symlink(swapped, deep);
  };
  Clean(2, &ProgressThenChange);
  EXPECT_EQ(cleanedInDeep, 1);
  EXPECT_EQ(root.DecoyContents(), decoys);
  EXPECT_FALSE(plat::FileExists(L"C:\\windows\\temp\\a.tmp"));  // the rest of the clean went on
}

// The files of one folder go through one open of it: whatever happens to
// the folder before its files go or between two of them, nothing outside
// the root is touched, and what is reported is gone.
struct FolderChange {
  const char* name;
  bool beforeTheClean;  // else after its first file went
  std::function<void(CleanerRoot& root, const fs::path& deep)> change;
  int cleanedInDeep;
};

class CleaningFolderChangeTest : public CleaningTest, public ::testing::WithParamInterface<FolderChange> {};

TEST_P(CleaningFolderChangeTest, NothingOutsideTheRootIsTouchedAndEveryReportIsTrue) {
  const FolderChange& change = GetParam();
  LayDeepFolderAndItsTwin();
  Scan(2);
  const fs::path deep = root.temp().Host(L"C:\\windows\\temp\\Deep");
  if (change.beforeTheClean) change.change(root, deep);
  auto decoys = root.DecoyContents();
  int cleanedInDeep = 0;
  afterCleaned = [&](const std::wstring& text) {
    EXPECT_FALSE(plat::PathExists(text)) << plat::toUtf8(text);  // gone when reported
    if (text.find(L"\\Deep\\") == std::wstring::npos || cleanedInDeep++ > 0 || change.beforeTheClean) return;
    change.change(root, deep);
    decoys = root.DecoyContents();  // with what left the root
  };
  Clean(2, &ProgressThenChange);
  EXPECT_EQ(cleanedInDeep, change.cleanedInDeep);
  EXPECT_EQ(root.DecoyContents(), decoys);
  EXPECT_FALSE(plat::FileExists(L"C:\\windows\\temp\\a.tmp"));  // the rest of the clean went on
}

void SwapForALink(const fs::path& folder, const fs::path& target) {
  fs::rename(folder, folder.string() + ".aside");
  fs::create_directory_symlink(target, folder);
}

const FolderChange kFolderChanges[] = {
    {"swapped for a link out of the root before the clean", true,
     [](CleanerRoot& root, const fs::path& deep) { SwapForALink(deep, root.decoys() / "swapped"); }, 0},
    {"moved out of the root after its first file", false,
     [](CleanerRoot& root, const fs::path& deep) { fs::rename(deep, root.decoys() / "moved"); }, 1},
    {"a file replaced by a folder after the first", false,
     [](CleanerRoot&, const fs::path& deep) {
       fs::remove(deep / "y.tmp");
       fs::create_directories(deep / "y.tmp");
       std::ofstream(deep / "y.tmp" / "inner.txt") << "never reported";
     },
     2},
    {"renamed with a link in its place after its first file", false,
     [](CleanerRoot& root, const fs::path& deep) { SwapForALink(deep, root.decoys() / "swapped"); }, 1},
};

INSTANTIATE_TEST_SUITE_P(Changes, CleaningFolderChangeTest, ::testing::ValuesIn(kFolderChanges),
                         [](const auto& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

class CleaningWineRootTest : public CleaningTest {
 protected:
  CleaningWineRootTest() : CleaningTest(CleanerRoot::Layout::MadeByWine) {}
};

TEST_F(CleaningWineRootTest, RemovesOnlyWhatTheScanReportedOnAPrefixMadeByWine) {
  const auto [removedFiles, reported] = ScanAndCleanEverything();
  for (const std::string& name : removedFiles) EXPECT_TRUE(reported.count(name)) << name;
}

// The clipboard of the display the program runs on, which Windows programs
// under Wine share: what another program put there is found, and the clean
// empties it (and says so) and nothing else of the display.
TEST_F(CleaningTest, TheDisplaysClipboardIsFoundAndEmptied) {
  if (auto missing = testing_support::XclipUnavailable()) GTEST_SKIP() << *missing;
  testing_support::VirtualDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "no virtual display (Xvfb) could be started";
  testing_support::ScopedEnvironment shown("DISPLAY", display.name().c_str());
  ASSERT_TRUE(testing_support::PutOnClipboard("a copied password"));
  Scan(4);
  const std::wstring clipboard = tydra::ClipboardDataText();
  size_t found = 0;
  for (const auto& item : app.store().Results(4)) found += item->itemId == 109 && item->path() == clipboard;
  EXPECT_EQ(found, 1u);
  testing_support::ProgressRecorder progress;
  Clean(4);
  size_t reported = 0;
  for (const auto& call : progress.calls) reported += call.status == TYDRA_CLEAN_ITEM_CLEANED && call.text == clipboard;
  EXPECT_EQ(reported, 1u);
  EXPECT_EQ(plat::DisplayClipboard().Formats().status, plat::ClipboardStatus::kRead);
  EXPECT_EQ(plat::DisplayClipboard().Formats().count, 0);
}

// A clipboard that holds data but cannot be emptied is never reported
// cleaned.
TEST_F(CleaningTest, AClipboardThatCannotBeEmptiedIsNotReported) {
  struct Stuck : plat::Clipboard {
    plat::ClipboardFormats Formats() override { return {plat::ClipboardStatus::kRead, 4, ""}; }
    bool Empty() override { return false; }
  };
  plat::SetClipboard(std::make_shared<Stuck>());
  Scan(4);
  testing_support::ProgressRecorder progress;
  Clean(4);
  plat::SetClipboard(nullptr);
  const std::wstring clipboard = tydra::ClipboardDataText();
  size_t found = 0;
  for (const auto& item : app.store().Results(4)) found += item->path() == clipboard;
  EXPECT_EQ(found, 1u);
  for (const auto& call : progress.calls) EXPECT_NE(call.text, clipboard);
  EXPECT_FALSE(progress.calls.empty());  // the rest was cleaned
}

}  // namespace
