// The Windows history items: recent documents, find history, common-dialog
// history by Windows version, and the recycle bin of the root's drives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "cleaner/items/windows_history_items.h"
#include "cleaner/tydra_app.h"
#include "item_fixture.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/restore_point.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "support/cleaner_root.h"
#include "support/fake_process_table.h"
#include "support/outside_folder.h"
#include "support/scoped_environment.h"
#include "support/temp_root.h"
#include "support/wine_program.h"

using testing_support::CleanerRoot;
namespace fs = std::filesystem;

namespace {

// The trailing backslash lets the tests append a subkey name directly.
constexpr wchar_t kExplorer[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";

// A "$I" record of the given version for the original path and size.
std::string recycleInfo(int version, const std::wstring& original, uint64_t size) {
  std::string bytes;
  // Appends eight bytes, lowest first, whatever the host's byte order: 1234 (0x4D2) becomes D2 04
  // and six zero bytes.
  const auto put64 = [&](uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put64(static_cast<uint64_t>(version));
  put64(size);
  put64(0x01D000000000000ULL);  // the deletion time
  std::string path = plat::toUtf16le(original);
  // Two zero bytes make one UTF-16 terminator, since the path is already encoded at this point.
  path.append(2, '\0');
  if (version == 2) {
    // A version 2 record carries its path length in characters, terminator included. For "D:\x"
    // that is 4 + 1 = 5, stored in four bytes and followed by 10 bytes of path, so the whole
    // record is 24 + 4 + 10 = 38 bytes.
    const uint32_t chars = static_cast<uint32_t>(original.size() + 1);
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((chars >> (8 * i)) & 0xFF);
  } else {
    // The other versions get a fixed field of 520 bytes, 260 UTF-16 units, padded with zeros, for
    // a record of 544 bytes. The original path must stay within 259 characters to keep its
    // terminator. Version 3 takes this branch too, so such a record differs from a sound version 1
    // record in its version number alone.
    path.resize(520, '\0');
  }
  return bytes + path;
}

// Turns scan results into short strings that a test can compare with a literal list.
class WindowsHistoryTest : public testing_support::ItemFixture {
 protected:
  // Registry items come out as the last part of their key and the value name, such as ".docx|0",
  // and other items as their path. A path without a backslash is kept whole, because npos + 1
  // wraps to 0. The results are not sorted here, so the tests also pin the order in which ScanOne
  // returns them.
  std::vector<std::wstring> Scan(int id) {
    std::vector<std::wstring> out;
    for (const auto* item : ScanOne(id))
      out.push_back(item->kind == tydra::kRegistryItem ? item->path().substr(item->path().rfind(L'\\') + 1) + L"|" + item->valueName()
                                                        : item->path());
    return out;
  }
};

TEST_F(WindowsHistoryTest, RecentDocumentsAndFindHistory) {
  const std::wstring recent = plat::SpecialFolderPath(plat::CSIDL_RECENT).value();
  root.AddFile(recent + L"\\report.docx.lnk", "L");
  // Neither desktop.ini nor the file under AutomaticDestinations is in the list expected of item
  // 0, although both lie under the recent folder.
  root.AddFile(recent + L"\\desktop.ini", "d");
  root.AddFile(recent + L"\\AutomaticDestinations\\5f7b5f1e01b83767.automaticDestinations-ms", "j");
  root.SetHkcuValue(std::wstring(kExplorer) + L"RecentDocs", L"0", plat::RegValue{plat::REG_BINARY, "r\0\0\0"});
  root.SetHkcuValue(std::wstring(kExplorer) + L"RecentDocs\\.docx", L"0", plat::RegValue{plat::REG_BINARY, "d\0\0\0"});
  // A value directly in ACMru must not be reported. Only the one in its subkey 5603 is expected
  // from item 1.
  root.SetHkcuValue(L"Software\\Microsoft\\Search Assistant\\ACMru", L"own", plat::RegValue::String(L"kept"));
  root.SetHkcuValue(L"Software\\Microsoft\\Search Assistant\\ACMru\\5603", L"000", plat::RegValue::String(L"budget"));
  root.SetHkcuValue(std::wstring(kExplorer) + L"Doc Find Spec MRU", L"a", plat::RegValue::String(L"*.doc"));
  Start();
  EXPECT_EQ(Scan(0), (std::vector<std::wstring>{recent + L"\\report.docx.lnk", L".docx|0", L"RecentDocs|0"}));
  EXPECT_EQ(Scan(1), (std::vector<std::wstring>{L"5603|000", L"Doc Find Spec MRU|a"}));
}

// All four lists are present for every version, so a missing Pidl entry can only come from the
// version check and not from an empty registry.
TEST_F(WindowsHistoryTest, CommonDialogPidlListsOnlyOnWindows6To62) {
  const std::wstring dialogs = std::wstring(kExplorer) + L"ComDlg32\\";
  root.SetHkcuValue(dialogs + L"LastVisitedMRU", L"a", plat::RegValue::String(L"notepad.exe"));
  root.SetHkcuValue(dialogs + L"OpenSaveMRU\\txt", L"a", plat::RegValue::String(L"C:\\a.txt"));
  root.SetHkcuValue(dialogs + L"LastVisitedPidlMRU", L"0", plat::RegValue{plat::REG_BINARY, "p\0\0\0"});
  root.SetHkcuValue(dialogs + L"OpenSavePidlMRU\\*", L"0", plat::RegValue{plat::REG_BINARY, "q\0\0\0"});
  Start();
  const std::vector<std::wstring> plain = {L"LastVisitedMRU|a", L"txt|a"};
  const std::vector<std::wstring> withPidl = {L"LastVisitedMRU|a", L"txt|a", L"LastVisitedPidlMRU|0", L"*|0"};
  // 5.1 lies below the range that has the Pidl lists and 6.3 above it, so both ends of the check
  // are covered.
  const struct {
    const wchar_t* version;
    std::vector<std::wstring> expected;
  } cases[] = {{L"5.1", plain}, {L"6.0", withPidl}, {L"6.1", withPidl}, {L"6.3", plain}};
  for (const auto& c : cases) {
    // The version is rewritten after Start() and before each scan. A version remembered from
    // Start() or from an earlier scan would fail one of the cases, as the expected list changes
    // between them.
    root.SetHklmValue(L"Software\\Microsoft\\Windows NT\\CurrentVersion", L"CurrentVersion",
                      plat::RegValue::String(c.version));
    EXPECT_EQ(Scan(4), c.expected) << plat::toUtf8(c.version);
  }
}

// Feeds records built by recycleInfo straight to the parser, without a recycle bin on disk. A
// refused record comes back empty.
TEST(RecycleBinInfoTest, BothRecordVersionsAndNothingElse) {
  const auto first = tydra::ReadRecycleBinInfo(recycleInfo(1, L"C:\\docs\\old.txt", 1234));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->originalPath, L"C:\\docs\\old.txt");
  EXPECT_EQ(first->size, 1234u);
  const auto second = tydra::ReadRecycleBinInfo(recycleInfo(2, L"D:\\x", 7));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->originalPath, L"D:\\x");
  // The body is laid out as in version 1, so the version number is the only reason to refuse it.
  EXPECT_FALSE(tydra::ReadRecycleBinInfo(recycleInfo(3, L"C:\\x", 1)));
  // 20 bytes end inside the third eight-byte field, before the path begins.
  EXPECT_FALSE(tydra::ReadRecycleBinInfo(recycleInfo(1, L"C:\\x", 1).substr(0, 20)));
  // The length is right and the path field is all zeros: a record that names no original path is
  // refused as well.
  EXPECT_FALSE(tydra::ReadRecycleBinInfo(recycleInfo(1, L"", 1)));
}

// Stands in for the system's restore points and reports that there are none, so the clean has to
// work without one.
struct NoPoints : plat::RestorePoints {
  bool Available() const override { return false; }
  std::optional<int64_t> Begin(std::wstring_view) override { return std::nullopt; }
  bool End(int64_t) override { return false; }
  bool Remove(int64_t) override { return false; }
};

// Runs a scan and then a clean over a bin that changes in between, and checks that the clean
// follows the scan's list instead of looking at the bin again.
TEST(RecycleBinTest, TheCleanEmptiesOnlyWhatTheScanListedOnTheRootsDrives) {
  CleanerRoot root;
  testing_support::FakeProcessTableScope processes;
  plat::SetRestorePoints(std::make_shared<NoPoints>());
  const std::wstring bin = L"C:\\$Recycle.Bin\\S-1-5-21-1000";
  // A record and its content share the name after "$I" and "$R". The content written next is 5
  // bytes long, the same as the size in the record.
  root.AddFile(bin + L"\\$IAB12CD.txt", recycleInfo(1, L"C:\\docs\\old.txt", 5));
  root.AddFile(bin + L"\\$RAB12CD.txt", "old!!");
  root.AddFile(bin + L"\\$IFOLDER", recycleInfo(2, L"C:\\docs\\Folder", 3));
  // A recycled folder keeps its files under the "$R" name, so the clean has to remove a whole tree
  // here.
  root.AddFile(bin + L"\\$RFOLDER\\inner.txt", "abc");
  root.AddFile(bin + L"\\desktop.ini", "bin settings");
  // The host's drive behind Z: has a bin of its own, which is never looked at.
  fs::create_directories(root.decoys() / "host" / "$Recycle.Bin" / "S-1");
  // The record is well formed, so it would turn up in the results if the bin on Z: were read.
  std::ofstream(root.decoys() / "host" / "$Recycle.Bin" / "S-1" / "$Ihost") << recycleInfo(1, L"Z:\\etc\\passwd", 9);
  tydra::CancelFlags cancel;
  tydra::CTydraApp app(cancel);
  app.InitInstance();
  // Clears the stored options so that the one set next is the only one in the key when the scan
  // starts.
  plat::Root().registry().DeleteKey(plat::HiveId::CurrentUser, tydra::OptionsKey(tydra::kOptionsSection));
  root.SetOption(L"wFlushrecyclebin", 1);
  app.ScanCategories(nullptr, nullptr, 4);
  std::vector<std::pair<std::wstring, double>> found;
  for (const auto& item : app.store().Results(4)) found.emplace_back(item->path(), item->size);
  // The results show the original paths from the records, not the "$R" names on disk. The bin's
  // desktop.ini is no entry and is not listed.
  EXPECT_EQ(found, (std::vector<std::pair<std::wstring, double>>{{L"C:\\docs\\old.txt", 5}, {L"C:\\docs\\Folder", 3}}));

  root.AddFile(bin + L"\\$INEW.txt", recycleInfo(1, L"C:\\docs\\new.txt", 1));  // deleted since the scan
  root.AddFile(bin + L"\\$RNEW.txt", "n");
  // Taken right before the clean, so any later difference in the files outside the root is the
  // clean's doing.
  const auto decoys = root.DecoyContents();
  app.CleanCategories(nullptr, nullptr, 4);
  for (const wchar_t* gone : {L"\\$IAB12CD.txt", L"\\$RAB12CD.txt", L"\\$IFOLDER", L"\\$RFOLDER"})
    EXPECT_FALSE(plat::PathExists(bin + gone)) << plat::toUtf8(gone);
  for (const wchar_t* kept : {L"\\$INEW.txt", L"\\$RNEW.txt", L"\\desktop.ini"})
    EXPECT_TRUE(plat::PathExists(bin + kept)) << plat::toUtf8(kept);
  EXPECT_EQ(root.DecoyContents(), decoys);
  // The replacement is global and would otherwise stay in place for the tests that follow.
  plat::SetRestorePoints(nullptr);
}

// Sends each argument to the recycle bin as Explorer does (FO_DELETE with
// FOF_ALLOWUNDO), silently; exits 1 when any was not recycled.
constexpr char kRecycler[] = R"(
#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>
#include <string.h>

int wmain(int argc, wchar_t** argv) {
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    size_t n = wcslen(argv[i]);
    wchar_t* from = calloc(n + 2, sizeof(wchar_t));
    SHFILEOPSTRUCTW op = {0};
    memcpy(from, argv[i], n * sizeof(wchar_t));
    op.wFunc = FO_DELETE;
    op.pFrom = from;
    op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    if (SHFileOperationW(&op) != 0 || op.fAnyOperationsAborted) failed = 1;
    free(from);
  }
  return failed;
}
)";

// Wine keeps what its programs recycle in the user's trash: those entries
// are the root's recycle bin, and its clean takes exactly them (file and
// .trashinfo), while the trash's other entries, a file Wine recycled from
// the host's drive and one recycled after the scan stay.
TEST(RecycleBinTest, WhatWineRecycledLeavesTheUsersTrashAndNothingElseDoes) {
  if (auto missing = testing_support::WineProgramsUnavailable()) GTEST_SKIP() << *missing;
  testing_support::OutsideFolder host;
  std::ofstream(host.path() / "host file.txt") << "the host's";
  // Declared ahead of the root because the callback that fills the prefix creates it, while the
  // test still needs it afterwards to recycle another file. The lambda below captures it by
  // reference and may only be called once it is set.
  std::unique_ptr<testing_support::WineProgram> wine;
  const auto recycle = [&](const std::string& windowsPaths) {
    // Throws because an ASSERT would only leave the lambda and let the test run on with files that
    // were never recycled.
    if (wine->Run(windowsPaths) != 0) throw std::runtime_error("Wine did not recycle " + windowsPaths);
  };
  testing_support::TempRoot root([&](const fs::path& prefix) {
    wine = std::make_unique<testing_support::WineProgram>(prefix, kRecycler, "-lshell32");
    wine->Boot();
    fs::create_directories(prefix / "drive_c" / "docs" / "sub dir");
    std::ofstream(prefix / "drive_c" / "docs" / "a file%.txt") << "hello!";
    std::ofstream(prefix / "drive_c" / "docs" / "sub dir" / "x.txt") << "abc";
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
    // "be" of "ber" would become part of \xBC.
    std::ofstream(prefix / "drive_c" / "docs" / "\xC3\xBC" "ber.txt") << "1234";
    std::ofstream(prefix / "drive_c" / "docs" / "later.txt") << "later";
    // (A non-ASCII name is given by a wildcard: the command line's code page is the locale's.)
    recycle("'C:\\docs\\a file%.txt' 'C:\\docs\\sub dir' 'C:\\docs\\*ber.txt' " +
            testing_support::ShellQuoted("Z:" + (host.path() / "host file.txt").string()));
  });
  const fs::path trash = wine->dataHome() / "Trash";
  // Without the host's file in this same trash, the check at the end that it was kept would prove
  // nothing.
  ASSERT_TRUE(fs::exists(trash / "files" / "host file.txt")) << "Wine recycled the host's file elsewhere";
  // Points the code under test, which runs in this process, at the data folder whose trash Wine
  // filled.
  testing_support::ScopedEnvironment data("XDG_DATA_HOME", wine->dataHome().c_str());
  testing_support::FakeProcessTableScope processes;
  plat::SetRestorePoints(std::make_shared<NoPoints>());
  tydra::CancelFlags cancel;
  tydra::CTydraApp app(cancel);
  app.InitInstance();
  plat::Registry& registry = plat::Root().registry();
  registry.DeleteKey(plat::HiveId::CurrentUser, tydra::OptionsKey(tydra::kOptionsSection));
  registry.SetValue(plat::HiveId::CurrentUser, tydra::OptionsKey(tydra::kOptionsSection), L"wFlushrecyclebin",
                    plat::RegValue::Dword(1));
  app.ScanCategories(nullptr, nullptr, 4);
  std::vector<std::pair<std::wstring, double>> found;
  for (const auto& item : app.store().Results(4)) found.emplace_back(item->path(), item->size);
  // The sizes are those of the contents written above: "hello!" is 6 bytes, the folder counts its
  // one file of 3, and "1234" is 4. The host's file is in the trash but not in the list.
  EXPECT_EQ(found, (std::vector<std::pair<std::wstring, double>>{
                       {L"C:\\docs\\a file%.txt", 6}, {L"C:\\docs\\sub dir", 3}, {L"C:\\docs\\\u00FCber.txt", 4}}));

  recycle("'C:\\docs\\later.txt'");
  // True while either half of an entry is left. An entry that should be gone must therefore have
  // lost both its file and its .trashinfo.
  const auto trashed = [&](const std::string& name) {
    return fs::exists(trash / "files" / name) || fs::exists(trash / "info" / (name + ".trashinfo"));
  };
  // Makes sure the late file really reached the trash, so that finding it there after the clean
  // means it was spared.
  ASSERT_TRUE(trashed("later.txt"));
  app.CleanCategories(nullptr, nullptr, 4);
  for (const char* gone : {"a file%.txt", "sub dir", "\xC3\xBC" "ber.txt"}) EXPECT_FALSE(trashed(gone)) << gone;
  for (const char* kept : {"later.txt", "host file.txt"}) EXPECT_TRUE(trashed(kept)) << kept;
  plat::SetRestorePoints(nullptr);
}

}  // namespace
