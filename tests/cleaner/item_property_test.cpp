// With every option on, the shortcut, Windows trace, application, messenger
// and Office items change nothing while they scan, and the clean removes
// exactly what they reported, never the decoys their links point at, nor a
// Desktop or Programs folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "cleaner/privacy_items.h"
#include "cleaner/tydra_app.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/restore_point.h"
#include "platform/shell_link.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "support/cleaner_root.h"
#include "support/fake_process_table.h"

namespace fs = std::filesystem;

namespace {

// Compares what a scan reports with what a clean then takes away, using snapshots of the whole
// generated machine. The fixture lays traces on disk and in the registry, starts the app and sets
// the options. The test then takes a snapshot, scans, turns the reported paths into names relative
// to the root, cleans and takes a second snapshot. File names missing from the second must equal
// the reported set, while the decoys outside the root must stay as they were.
char Ask(int) { return 1; }

// Reports restore points as unavailable and starts none, so the clean under test runs without one.
struct NoPoints : plat::RestorePoints {
  bool Available() const override { return false; }
  std::optional<int64_t> Begin(std::wstring_view) override { return std::nullopt; }
  bool End(int64_t) override { return false; }
  bool Remove(int64_t) override { return false; }
};

constexpr wchar_t kShellFolders[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

class ItemPropertyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetRestorePoints(std::make_shared<NoPoints>());
    LayTraces();
    app.InitInstance();
    for (int id = 0; id < tydra::kItemCount; ++id) root.SetOption(tydra::FindItem(id)->optionKey, 1);
    // Must follow the loop above, which has just switched these eight on along with the rest.
    for (int id : {7, 8, 9, 10, 21, 22, 23, 24}) root.SetOption(tydra::FindItem(id)->optionKey, 0);
  }
  // The replacement is installed through a global setter, so it is taken out again before other
  // tests run.
  void TearDown() override { plat::SetRestorePoints(nullptr); }
  // Writes a shortcut file, unlike root.AddLink, which makes a link in the file system. The parent
  // folder is cut from the path: C:\Desk\gone.lnk gives C:\Desk. A failed ASSERT here leaves only
  // this helper, not the caller.
  void Link(const std::wstring& at, const std::wstring& target) {
    root.AddFolder(at.substr(0, at.find_last_of(L'\\')));
    plat::ShellLink link;
    link.target = target;
    ASSERT_TRUE(plat::WriteShellLink(at, link));
  }
  void LayTraces() {
    const std::wstring roaming = plat::SpecialFolderPath(plat::CSIDL_APPDATA).value();
    const std::wstring local = plat::SpecialFolderPath(plat::CSIDL_LOCAL_APPDATA).value();
    // The registry values here and below point the shell folders at the paths this fixture uses,
    // so they have to agree with the constants the checks read.
    root.SetHklmValue(kShellFolders, L"Common Programs", plat::RegValue::String(kCommonPrograms));
    root.SetHkcuValue(kShellFolders, L"Programs", plat::RegValue::String(kPrograms));
    root.SetHkcuValue(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", L"Desktop",
                      plat::RegValue::String(kDesk));
    // Neither shortcut's target is ever created, which makes both of them dead. This one is also
    // alone in its folder, so the clean can be seen to remove Old once it is empty.
    Link(std::wstring(kPrograms) + L"\\Old\\old.lnk", L"C:\\gone\\old.exe");
    Link(std::wstring(kDesk) + L"\\gone.lnk", L"C:\\gone\\x.exe");
    root.AddLink(std::wstring(kDesk) + L"\\home", root.decoys() / "home");
    root.AddFile(L"C:\\windows\\MiniDump\\m.dmp", "d");
    // Carries the same extension as the real dump beside it but leads to a decoy, so a match by
    // name alone would reach outside the root.
    root.AddLink(L"C:\\windows\\MiniDump\\hosts.dmp", root.decoys() / "host" / "etc" / "hosts.log");
    root.AddFile(L"C:\\FILE0000.CHK", "c");
    root.AddFile(roaming + L"\\Microsoft\\Office\\Recent\\doc.lnk", "L");
    root.AddFile(roaming + L"\\Microsoft\\Office\\x.tmp", "t");
    root.AddLink(roaming + L"\\Microsoft\\Office\\Recent\\home", root.decoys() / "home");
    root.AddFile(roaming + L"\\Skype\\temp.dat", "s");
    root.AddFile(roaming + L"\\Aim\\a.dat", "a");
    root.AddLink(roaming + L"\\Aim\\home", root.decoys() / "home");
    root.AddFile(local + L"\\Microsoft\\Media Player\\lastplayed.wpl", "w");
    root.SetHkcuValue(L"Software\\WinRAR\\ArcHistory", L"0", plat::RegValue::String(L"C:\\a.rar"));
    root.SetHkcuValue(L"Software\\Microsoft\\Office\\12.0\\Word\\File MRU", L"Item 1", plat::RegValue::String(L"x"));
  }

  static constexpr wchar_t kPrograms[] = L"C:\\users\\me\\Start Menu\\Programs";
  static constexpr wchar_t kCommonPrograms[] = L"C:\\ProgramData\\Start Menu\\Programs";
  static constexpr wchar_t kDesk[] = L"C:\\Desk";
  // Members are built in this order and destroyed in reverse, so the app starts after the root,
  // the process table and the cancel flags, and goes before them.
  testing_support::CleanerRoot root;
  testing_support::FakeProcessTableScope processes;
  tydra::CancelFlags cancel;
  tydra::CTydraApp app{cancel};
};

TEST_F(ItemPropertyTest, ScanChangesNothingAndTheCleanRemovesExactlyWhatWasReported) {
  const auto decoys = root.DecoyContents();
  const auto before = root.MachineContents();
  // 15 is 1 + 2 + 4 + 8, one bit for each category to scan.
  app.ScanCategories(nullptr, &Ask, 15);
  EXPECT_EQ(root.MachineContents(), before);

  // Gathered before the clean, while the paths still exist to be tested. Registry items are passed
  // over, and a file reported by two items counts once. C:\Desk\gone.lnk becomes
  // drive_c/Desk/gone.lnk, the form the snapshots use.
  std::set<std::string> reportedFiles;
  for (int category : tydra::kCategories)
    for (const auto& item : app.store().Results(category))
      if (item->kind == tydra::kFileItem && plat::PathExists(item->path()))
        reportedFiles.insert(fs::relative(root.temp().Host(item->path()), root.path()).string());
  // Without these known names, a scan that reported nothing and a clean that removed nothing would
  // pass the comparison below.
  for (const char* expected : {"drive_c/Desk/gone.lnk", "drive_c/FILE0000.CHK", "drive_c/windows/MiniDump/m.dmp"})
    EXPECT_TRUE(reportedFiles.count(expected)) << expected;

  app.CleanCategories(nullptr, &Ask, 15);
  const auto after = root.MachineContents();
  std::set<std::string> removed;
  // Names ending in a slash are left out, so a folder that goes is not counted as a removed file;
  // Old is checked by itself below.
  for (const auto& [name, bytes] : before)
    if (!after.count(name) && name.back() != '/') removed.insert(name);
  // Equality works both ways: a file removed without being reported fails, and so does one
  // reported but left behind.
  EXPECT_EQ(removed, reportedFiles);
  EXPECT_EQ(root.DecoyContents(), decoys);
  EXPECT_TRUE(plat::DirectoryExists(kDesk));
  EXPECT_TRUE(plat::DirectoryExists(kPrograms));
  EXPECT_FALSE(plat::PathExists(std::wstring(kPrograms) + L"\\Old"));
  // Registry values are not in the file comparison, so one of them is looked up directly.
  EXPECT_FALSE(plat::Root().registry().QueryValue(plat::HiveId::CurrentUser, L"Software\\WinRAR\\ArcHistory", L"0"));
}

}  // namespace
