// The junk-file items on a machine root holding junk and look-alikes, and
// the filtered walks they are built on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "cleaner/filtered_walk.h"
#include "cleaner/global_function.h"
#include "item_fixture.h"
#include "platform/machine_root.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "support/cleaner_root.h"

using testing_support::CleanerRoot;
namespace fs = std::filesystem;

namespace {

// Plants junk next to near misses on a generated machine root, runs one cleaner item at a time by
// its id, and compares the paths found with a list written out by hand. The item tests plant their
// files first, then call Start(), and scan after that. The last test drives the folder walk
// directly through the store and reads the results back by category. Another checks which strings
// the walks accept as a root, and needs no machine for it.
constexpr wchar_t kWbem[] = L"SOFTWARE\\Microsoft\\WBEM\\CIMOM";

class JunkItemsTest : public testing_support::ItemFixture {
 protected:
  // Keeps the order in which the scan reported its items, so expected lists must follow the walk
  // order and not the alphabet.
  std::vector<std::wstring> Scan(int id) {
    std::vector<std::wstring> out;
    for (const auto* item : ScanOne(id)) out.push_back(item->path());
    return out;
  }
  // Backdates a file's last write time through its host path. The file must already exist, because
  // this overload of last_write_time throws on a missing one.
  void Age(const std::wstring& path, std::chrono::hours age) {
    fs::last_write_time(root.temp().Host(path), fs::file_time_type::clock::now() - age);
  }
};

// Each planted file that is absent from the expected lists is a look-alike. A scan that reports
// one fails on the count, or on the path if the count happens to match.
TEST_F(JunkItemsTest, EachItemFindsItsJunkAndNoLookAlike) {
  const std::wstring temp = plat::TempFolder();
  const std::wstring local = plat::SpecialFolderPath(plat::CSIDL_LOCAL_APPDATA).value();
  const std::wstring roaming = plat::SpecialFolderPath(plat::CSIDL_APPDATA).value();
  root.AddFile(temp + L"\\a.tmp", "a");
  root.AddFile(temp + L"\\Sub\\b.TMP", "b");
  root.AddFile(temp + L"\\index.dat", "i");
  root.AddFile(temp + L"\\Maxthon3Cache\\page.htm", "m");
  // The link leads out of the temp folder to the decoys, and nothing below it is expected, so the
  // temp walk must not go through links.
  root.AddLink(temp + L"\\home", root.decoys() / "home");
  root.AddFile(L"C:\\windows\\temp\\setup.log", "w");
  // Shares its folder with index.log, which item 81 does report. The folder alone must not be
  // enough to make a file junk.
  root.AddFile(roaming + L"\\ACD Systems\\Catalogs\\catalog.db", "the user's ratings");
  root.AddFile(roaming + L"\\ACD Systems\\Catalogs\\index.log", "log");
  root.AddFile(L"C:\\windows\\Logs\\WMI\\wbemess.log", "log");
  root.AddFile(L"C:\\windows\\$ntuninstallkb123456$\\spuninst.exe", "MZ");
  root.AddFile(L"C:\\windows\\$NtUninstallKB777\\spuninst.exe", "MZ");  // no closing dollar
  root.AddFile(L"C:\\windows\\$NtUninstallKB888$", "a file, not a folder");
  root.AddFile(L"C:\\windows\\Prefetch\\OLD.pf", "p");
  root.AddFile(L"C:\\windows\\Prefetch\\NEW.pf", "p");
  // Eight days is reported and one day is not, so the age limit of item 84 must lie somewhere
  // between the two.
  Age(L"C:\\windows\\Prefetch\\OLD.pf", std::chrono::hours(24 * 8));
  Age(L"C:\\windows\\Prefetch\\NEW.pf", std::chrono::hours(24));
  // Only 6.0 and 12.0 are expected from item 96, so 5.0 and 13.0 sit just outside the accepted
  // versions on either side.
  for (const wchar_t* version : {L"5.0", L"6.0", L"12.0", L"13.0"})
    root.AddFile(local + L"\\Adobe\\Acrobat\\" + version + L"\\Updater\\list.lst", "l");
  root.AddFile(L"C:\\windows\\Microsoft.NET\\Framework\\v2.0.50727\\SetupCache\\setup.exe", "MZ");
  root.AddFile(L"C:\\windows\\ServiceProfiles\\LocalService\\AppData\\Local\\FontCache-S-1-5-21.dat", "f");
  root.AddFile(L"C:\\windows\\ServiceProfiles\\LocalService\\AppData\\Local\\Other.dat", "o");
  root.AddFile(L"C:\\windows\\system32\\FNTCACHE.DAT", "f");
  root.AddFile(local + L"\\Microsoft\\Windows\\Explorer\\thumbcache_32.db", "t");
  root.AddFile(local + L"\\Microsoft\\Windows\\Explorer\\ThumbCacheToDelete\\thm1.tmp", "t");
  root.AddFile(local + L"\\Microsoft\\Windows\\Explorer\\ThumbCacheToDelete\\other.tmp", "t");
  // Moves the desktop to C:\Desk, so item 95 finds empty.txt there only if it looks the folder up.
  // The empty file in Sub is not expected, which keeps the search to the top level.
  root.SetHkcuValue(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", L"Desktop",
                    plat::RegValue::String(L"C:\\Desk"));
  root.AddFile(L"C:\\Desk\\empty.txt", "");
  root.AddFile(L"C:\\Desk\\full.txt", "x");
  root.AddFile(L"C:\\Desk\\Sub\\empty.txt", "");
  root.AddFolder(L"C:\\Desk\\Folder");
  // The value needs its variable expanded and ends in a backslash, yet the expected path is
  // C:\windows\Logs\WMI\wbemess.log with a single separator.
  root.SetHklmValue(kWbem, L"Logging Directory", plat::RegValue::String(L"%SystemRoot%\\Logs\\WMI\\", plat::REG_EXPAND_SZ));
  Start();

  const struct {
    int id;
    std::vector<std::wstring> expected;
  } cases[] = {
      {77, {temp + L"\\Sub\\b.TMP", temp + L"\\a.tmp", L"C:\\windows\\temp\\setup.log"}},
      {81, {roaming + L"\\ACD Systems\\Catalogs\\index.log", L"C:\\windows\\Logs\\WMI\\wbemess.log"}},
      {82, {local + L"\\Microsoft\\Windows\\Explorer\\thumbcache_32.db",
            local + L"\\Microsoft\\Windows\\Explorer\\ThumbCacheToDelete\\thm1.tmp"}},
      {83, {L"C:\\windows\\$ntuninstallkb123456$\\spuninst.exe"}},
      {84, {L"C:\\windows\\Prefetch\\OLD.pf"}},
      {95, {L"C:\\Desk\\empty.txt"}},
      {96, {local + L"\\Adobe\\Acrobat\\6.0\\Updater\\list.lst", local + L"\\Adobe\\Acrobat\\12.0\\Updater\\list.lst"}},
      {98, {L"C:\\windows\\Microsoft.NET\\Framework\\v2.0.50727\\SetupCache\\setup.exe"}},
      {99, {L"C:\\windows\\ServiceProfiles\\LocalService\\AppData\\Local\\FontCache-S-1-5-21.dat",
            L"C:\\windows\\system32\\FNTCACHE.DAT"}},
  };
  for (const auto& c : cases) {
    const auto found = Scan(c.id);
    // Must be an ASSERT: the loop below indexes both lists with the same i, and a shorter expected
    // list would be read past its end.
    ASSERT_EQ(found.size(), c.expected.size()) << "item " << c.id;
    for (size_t i = 0; i < found.size(); ++i) EXPECT_TRUE(plat::equalsNoCase(found[i], c.expected[i])) << "item " << c.id;
  }
}

// The three files are bait: one in the usual log folder, one in a user folder and one directly in
// the Windows folder. A refused value that was walked anyway could turn one of them up in the
// results.
TEST_F(JunkItemsTest, TheLogFolderFromTheRegistryMustLieBelowTheWindowsFolder) {
  root.AddFile(L"C:\\windows\\Logs\\WMI\\wbemess.log", "log");
  root.AddFile(L"C:\\users\\Public\\Documents\\letter.txt", "the user's");
  root.AddFile(L"C:\\windows\\win.ini", "the system's");
  Start();
  // Covers a drive root, the Windows folder itself with and without a closing backslash, a path
  // that climbs out through "..", a relative path and a network share.
  for (const wchar_t* folder : {L"", L"C:\\", L"%SystemRoot%", L"%SystemRoot%\\", L"C:\\windows\\..\\users",
                                L"C:\\users\\Public", L"Logs\\WMI", L"\\\\server\\share"}) {
    root.SetHklmValue(kWbem, L"Logging Directory", plat::RegValue::String(folder));
    EXPECT_TRUE(Scan(81).empty()) << plat::toUtf8(folder);
  }
}

TEST(FilteredWalkTest, RootsAreAbsoluteFoldersBelowADrive) {
  // A root needs a drive letter, a colon, a backslash and then a name. "C:temp" lacks the
  // backslash, "C:\\" has no name after it, and "1:\x" starts with a digit.
  for (const wchar_t* root : {L"", L"\\", L"\\temp", L"temp", L"C:", L"C:\\", L"C:\\\\", L"C:temp", L"1:\\x"})
    EXPECT_FALSE(tydra::IsScanRoot(root)) << plat::toUtf8(root);
  for (const wchar_t* root : {L"C:\\temp", L"d:\\a\\b"}) EXPECT_TRUE(tydra::IsScanRoot(root)) << plat::toUtf8(root);
}

TEST_F(JunkItemsTest, TheExtensionWalkGoesDeepestFirstAndChangesNoAttribute) {
  root.AddFile(L"C:\\Cache\\root.dat", "1");
  root.AddFile(L"C:\\Cache\\a\\a.dat", "2");
  root.AddFile(L"C:\\Cache\\a\\b\\b.DAT", "3");
  root.AddFile(L"C:\\Cache\\a\\b\\keep.txt", "4");
  root.AddFile(L"C:\\Cache\\a\\desktop.ini", "5");
  fs::permissions(root.temp().Host(L"C:\\Cache\\a\\b\\keep.txt"), fs::perms::owner_write, fs::perm_options::remove);
  // The link points back at the folder being walked. Following it would report the same files
  // again under C:\Cache\loop, or never end.
  root.AddLink(L"C:\\Cache\\loop", root.temp().Host(L"C:\\Cache"));
  Start();
  // Taken after Start(), so the later comparison covers the walk alone.
  const auto before = root.RootContents();
  store.ScanFolderByExtension(L"C:\\Cache", {L".dat"}, 1, L"", 77);
  std::vector<std::wstring> found;
  for (const auto& item : store.Results(2)) found.push_back(item->path());
  // The order is part of the check: files in b come before those in a, and the root's own file
  // comes last. b.DAT also shows that the extension is matched without regard to case.
  EXPECT_EQ(found, (std::vector<std::wstring>{L"C:\\Cache\\a\\b\\b.DAT", L"C:\\Cache\\a\\a.dat", L"C:\\Cache\\root.dat"}));
  EXPECT_EQ(root.RootContents(), before);
  EXPECT_EQ(fs::status(root.temp().Host(L"C:\\Cache\\a\\b\\keep.txt")).permissions() & fs::perms::owner_write,
            fs::perms::none);
}

}  // namespace
