// The application items on a machine root holding their traces, the user's
// data beside them and look-alikes.
#include <gtest/gtest.h>

#include <algorithm>

#include "cleaner/global_function.h"
#include "platform/machine_root.h"
#include "platform/special_folders.h"
#include "item_scan_fixture.h"


namespace {

class ApplicationItemsTest : public ItemScanTest {
 protected:
  // Init fills in the base folders that the tests build their paths from, so it has to run before
  // store.folders() is read.
  void SetUp() override { store.Init(); }
  // The items tested here put their results in category 8, so the tests name only the item.
  std::vector<std::wstring> Scan(int id) { return ScanItem(id, 8); }
};

// One table holds, for each item, the files it must find and the neighbours it must leave. Many
// neighbours differ from a trace by one detail: item 123 finds utorrent\settings.dat.old but
// neither settings.dat nor sub\x.old, one folder deeper.
TEST_F(ApplicationItemsTest, FileItemsFindTheirTracesAndNeverTheUsersData) {
  const tydra::BaseFolders& f = store.folders();
  // The local folder is also used with "low" or "Low" joined on without a backslash, which names
  // its sibling folder rather than one inside it.
  const std::wstring r = f.roaming, l = f.local, c = f.commonAppData, pf = f.programFiles;
  // Item 130 has this folder under both the roaming and the common data folder, with a file of the
  // same name in each; both must be reported.
  const std::wstring defender = L"\\Microsoft\\Windows Defender\\Scans\\History\\Results";
  const struct {
    int id;
    // Files in kept are created but never compared by themselves: one that a scan picks up makes
    // its list differ from found.
    std::vector<std::wstring> found, kept;
  } cases[] = {
      {118, {r + L"\\Adobe\\Acrobat\\Distiller 10\\messages.log", r + L"\\Adobe\\Acrobat\\Distiller 10\\Cache\\x\\a.tmp"},
       {r + L"\\Adobe\\Acrobat\\Distiller 10\\settings.joboptions"}},
      {119, {l + L"\\Adobe\\Acrobat\\10.0\\Cache\\Search\\s.idx", l + L"low\\Adobe\\Acrobat\\10.0\\Search\\t.idx",
             l + L"\\Adobe\\Acrobat\\10.0\\Cache\\list.lst"},
       {l + L"\\Adobe\\Acrobat\\10.0\\Cache\\other.dat"}},
      {121, {l + L"\\Microsoft\\OIS\\thumbnails\\1.thmb", l + L"\\Microsoft\\OIS\\OIScatalog.cag"},
       {l + L"\\Microsoft\\OIS\\Pictures.cag.bak"}},
      {122, {r + L"\\Skype\\temp-1.dat", r + L"\\Skype\\MyTemp.xml"},
       {r + L"\\Skype\\shared.xml", r + L"\\Skype\\me\\template.docx", r + L"\\Skype\\me\\temp.txt"}},
      {123, {pf + L"\\uTorrent\\crash.dmp", r + L"\\utorrent\\settings.dat.old", r + L"\\utorrent\\dlimagecache\\i\\1",
             r + L"\\uTorrent\\ie\\a.tmp", l + L"Low\\uTorrentBar\\CacheIcons\\i.ico"},
       {r + L"\\utorrent\\settings.dat", r + L"\\utorrent\\sub\\x.old"}},
      {125, {l + L"\\Microsoft\\Silverlight\\is\\a\\b", l + L"Low\\Microsoft\\Silverlight\\x.tmp"},
       {l + L"Low\\Microsoft\\Silverlight\\keep.dat"}},
      {126, {c + L"\\Microsoft\\eHome\\logs\\a.log", l + L"\\Microsoft\\eHome\\playlistcache.db",
             f.publicFolder + L"\\Recorded TV\\TempRec\\TempSBE\\x.tmp"},
       {f.publicFolder + L"\\Recorded TV\\show.wtv"}},
      {127, {l + L"\\Microsoft\\Media Player\\lastplayed.wpl", l + L"\\Microsoft\\Media Player\\CurrentDatabase_cacheentry.wmdb",
             l + L"\\Microsoft\\Media Player\\Art Cache\\LocalMLS\\a.jpg",
             l + L"\\Microsoft\\Media Player\\Transcoded Files Cache\\t.wma"},
       {l + L"\\Microsoft\\Media Player\\CurrentDatabase_372.wmdb"}},
      {128, {l + L"\\Adobe\\Air\\Logs\\Install.log"}, {}},
      {129, {r + L"\\Malwarebytes\\Malwarebytes' Anti-Malware\\Quarantine\\q.data",
             r + L"\\Malwarebytes\\Malwarebytes' Anti-Malware\\Logs\\scan.txt"},
       {r + L"\\Malwarebytes\\Malwarebytes' Anti-Malware\\Logs\\keep.xml"}},
      {130, {r + defender + L"\\Quick\\same.dat", c + defender + L"\\Quick\\same.dat", c + defender + L"\\Resource\\r",
             c + L"\\Microsoft\\Windows Defender\\Support\\MPLog.log"},
       {}},
      {132, {l + L"\\Microsoft Games\\Chess\\game.xml.bak", l + L"\\Microsoft Games\\game.xml.bak.old",
             l + L"\\Microsoft\\Windows\\GameExplorer\\GameStatistics\\s", l + L"\\Microsoft\\GFWLive\\a\\b.log"},
       {l + L"\\Microsoft Games\\game.bak"}},
      {135, {c + L"\\Microsoft\\Search\\Data\\Applications\\Windows\\MSS00001.log"},
       {c + L"\\Microsoft\\Search\\Data\\Applications\\Windows\\Windows.edb",
        c + L"\\Microsoft\\Search\\Data\\MSS.log.old"}},
      {137, {l + L"\\Microsoft\\Terminal Server Client\\Cache\\bcache22.bmc"}, {}},
  };
  // All files of all cases are laid down before the first scan, so each item also has the traces
  // of the others around it, and one that reaches too far returns extra paths.
  for (const auto& each : cases) {
    for (const auto& path : each.found) root.AddFile(path, "trace");
    for (const auto& path : each.kept) root.AddFile(path, "keep");
  }
  for (const auto& each : cases) EXPECT_EQ(Scan(each.id), Sorted(each.found)) << each.id;
}

// Each key holds values to be found next to ones that are not, and a result reads as "key|value
// name".
TEST_F(ApplicationItemsTest, RegistryItemsReadTheirListsOnly) {
  const auto text = plat::RegValue::String(L"x");
  const std::wstring ps = L"Software\\Adobe\\Photoshop\\";
  // Versions on both sides of the listed range are written: item 120 reports 6.0 and 12.0, while
  // 5.0 and 13.0 must stay out.
  for (const wchar_t* version : {L"5.0", L"6.0", L"12.0", L"13.0"})
    root.SetHkcuValue(ps + version + L"\\VisitedDirs", L"0", text);
  const std::wstring wmp = L"Software\\Microsoft\\MediaPlayer\\";
  root.SetHkcuValue(wmp + L"Player\\RecentFileList", L"File0", text);
  root.SetHkcuValue(wmp + L"Preferences", L"LastPlayList", text);
  root.SetHkcuValue(wmp + L"Preferences", L"Volume", text);  // a setting
  root.SetHkcuValue(L"Software\\WinRAR\\General", L"LastFolder", text);
  root.SetHkcuValue(L"Software\\WinRAR\\General", L"Toolbar", text);
  root.SetHkcuValue(L"Software\\WinRAR\\DialogEditHistory\\ExtrPath", L"0", text);
  // The value sits in a subkey, so item 123 finds it only by going below the uTorrent key.
  root.SetHkcuValue(L"Software\\BitTorrent\\uTorrent\\Sub", L"v", text);
  const std::wstring regedit = L"Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit";
  root.SetHkcuValue(regedit, L"LastKey", text);
  root.SetHkcuValue(regedit, L"View", text);
  EXPECT_EQ(Scan(120), Sorted({ps + L"6.0\\VisitedDirs|0", ps + L"12.0\\VisitedDirs|0"}));
  // Items 127 and 123 also look for files, but this test creates none, so their registry findings
  // stand alone.
  EXPECT_EQ(Scan(127), Sorted({wmp + L"Player\\RecentFileList|File0", wmp + L"Preferences|LastPlayList"}));
  EXPECT_EQ(Scan(131), Sorted({L"Software\\WinRAR\\General|LastFolder",
                               L"Software\\WinRAR\\DialogEditHistory\\ExtrPath|0"}));
  EXPECT_EQ(Scan(123), Sorted({L"Software\\BitTorrent\\uTorrent\\Sub|v"}));
  EXPECT_EQ(Scan(136), Sorted({regedit + L"|LastKey"}));
}

// With an empty public folder the item's path would begin at "\Recorded TV", which can be taken
// for a folder at the root of the drive. The file is put exactly there to show that the item is
// skipped instead.
TEST_F(ApplicationItemsTest, AnUnknownPublicFolderIsNeverWalked) {
  root.AddFile(L"C:\\Recorded TV\\TempRec\\TempSBE\\x.tmp", "a rooted look-alike");
  setenv("PUBLIC", "", 1);
  // The fixture's store read its folders in SetUp, before PUBLIC was emptied, so a second store is
  // needed to see the change.
  tydra::CPPGlobalFunction fresh{scan, cancel};
  fresh.Init();
  fresh.ScanItem(126);
  EXPECT_TRUE(fresh.Results(8).empty());
  // The environment belongs to the whole process, so the empty value must not reach the tests that
  // follow.
  unsetenv("PUBLIC");
}

}  // namespace
