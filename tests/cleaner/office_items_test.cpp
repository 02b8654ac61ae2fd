// The Office items on one user hive holding the lists of every generation,
// and the shared Recent folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "item_scan_fixture.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

// Both prefixes end in a backslash, so a version or subkey is appended directly.
const std::wstring kOffice = L"Software\\Microsoft\\Office\\";
const std::wstring kFp = L"Software\\Microsoft\\FrontPage\\Explorer\\FrontPage Explorer\\";

class OfficeItemsTest : public ItemScanTest {
 protected:
  void SetUp() override { store.Init(); }
  std::vector<std::wstring> Scan(int id) { return ScanItem(id, 8); }
  // The data is the same everywhere because the tests compare only where a value lies and its
  // name, joined as key|name.
  void Value(const std::wstring& key, const std::wstring& name) {
    root.SetHkcuValue(key, name, plat::RegValue::String(L"C:\\doc.doc"));
  }
};

// Lists of several generations share one hive, so an item that reads the wrong version's key
// returns extra entries and fails its exact comparison.
TEST_F(OfficeItemsTest, EachListItemReadsItsGenerationsKeysOnly) {
  // The trailing space is part of the key name: appending Word gives "Microsoft Office Word".
  const std::wstring of11 = kOffice + L"11.0\\Common\\Open Find\\Microsoft Office ";
  Value(of11 + L"Word\\Settings\\Open\\File Name MRU", L"Value");
  // A value directly in Settings is expected as well as one in a key far below it, so the item has
  // to cover both levels.
  Value(of11 + L"Word\\Settings", L"Own");
  Value(kOffice + L"11.0\\Word\\Data", L"Settings");
  // This is the counterpart to the line above: in the Data key only the value named Settings is a
  // trace, and Other must stay out of the result of 25.
  Value(kOffice + L"11.0\\Word\\Data", L"Other");
  // More numbers are planted than some items read, so the upper limits show: item 26 stops at 9,
  // item 41 takes all 10, and item 51 stops at MRUDate4.
  for (int n = 1; n <= 10; ++n) {
    Value(kOffice + L"11.0\\Access\\Settings", L"MRU" + std::to_wstring(n));
    Value(kOffice + L"11.0\\Access\\Settings", L"MRUFlags" + std::to_wstring(n));
    Value(kOffice + L"8.0\\Access\\Settings", L"MRU" + std::to_wstring(n));
    Value(kOffice + L"8.0\\Access\\Settings", L"MRUFlags" + std::to_wstring(n));
    Value(kOffice + L"12.0\\Access\\Settings", L"MRUDate" + std::to_wstring(n));
  }
  Value(kOffice + L"10.0\\Excel\\Recent Files", L"File1");
  Value(kOffice + L"10.0\\Access\\Settings", L"MRU1");
  Value(kFp + L"Recent File List", L"File1");
  Value(kFp + L"Recently Created Servers", L"Server1");
  Value(L"Software\\Microsoft\\FrontPage\\Editor\\Insert Image", L"Dir");
  Value(kOffice + L"12.0\\Common\\Open Find\\Microsoft Office Excel\\Settings\\Save As", L"Path");
  Value(kOffice + L"12.0\\Excel\\File MRU", L"Item 1");

  EXPECT_EQ(Scan(25), Sorted({of11 + L"Word\\Settings\\Open\\File Name MRU|Value", of11 + L"Word\\Settings|Own",
                              kOffice + L"11.0\\Word\\Data|Settings"}));
  EXPECT_EQ(Scan(26).size(), 18u);  // MRU1..9 and MRUFlags1..9, not the tenth pair
  EXPECT_EQ(Scan(41).size(), 20u);  // Office 97 keeps ten pairs
  EXPECT_EQ(Scan(51), Sorted({kOffice + L"12.0\\Access\\Settings|MRUDate1", kOffice + L"12.0\\Access\\Settings|MRUDate2",
                              kOffice + L"12.0\\Access\\Settings|MRUDate3", kOffice + L"12.0\\Access\\Settings|MRUDate4"}));
  EXPECT_EQ(Scan(31), Sorted({kOffice + L"10.0\\Access\\Settings|MRU1"}));  // 31 is Access, 32 Excel
  EXPECT_EQ(Scan(32), Sorted({kOffice + L"10.0\\Excel\\Recent Files|File1"}));
  // Items 29 and 39 both report the Recent File List, but the servers belong only to 29 and the
  // Insert Image value only to 39.
  EXPECT_EQ(Scan(29), Sorted({kFp + L"Recent File List|File1", kFp + L"Recently Created Servers|Server1"}));
  EXPECT_EQ(Scan(39), Sorted({kFp + L"Recent File List|File1", L"Software\\Microsoft\\FrontPage\\Editor\\Insert Image|Dir"}));
  EXPECT_EQ(Scan(52), Sorted({kOffice + L"12.0\\Common\\Open Find\\Microsoft Office Excel\\Settings\\Save As|Path",
                              kOffice + L"12.0\\Excel\\File MRU|Item 1"}));
  // The hive is full of other lists by now, so an empty result shows that 43 takes none of them.
  EXPECT_TRUE(Scan(43).empty());
}

TEST_F(OfficeItemsTest, EveryRecentFolderItemFindsTheSharedFolderUnderItsOwnId) {
  const std::wstring recent = store.folders().roaming + L"\\Microsoft\\Office\\Recent";
  root.AddFile(recent + L"\\a.lnk", "L");
  root.AddFile(recent + L"\\index.dat", "i");
  // This file is planted as a look-alike: it lies in the same folder, yet none of the seven items
  // may report it.
  root.AddFile(recent + L"\\desktop.ini", "d");
  for (int id : {55, 63, 64, 65, 66, 71, 76})
    EXPECT_EQ(Scan(id), Sorted({recent + L"\\a.lnk", recent + L"\\index.dat"})) << id;
  // The results are cleared first so that the count covers just the next two scans. Each adds its
  // own two files, even though they are the same files: entries 0 and 1 carry 55, entries 2 and 3
  // carry 63.
  store.ClearResults();
  store.ScanItem(55);
  store.ScanItem(63);
  // The size has to be asserted before the entries are indexed; otherwise a short list would be
  // read past its end.
  ASSERT_EQ(store.Results(8).size(), 4u);
  EXPECT_EQ(store.Results(8)[0]->itemId, 55);
  EXPECT_EQ(store.Results(8)[3]->itemId, 63);
}

TEST_F(OfficeItemsTest, SideToolsFindTheirVersionsValuesAndTempFilesAndChangeNothing) {
  const std::wstring office = store.folders().roaming + L"\\Microsoft\\Office";
  root.AddFile(office + L"\\sub\\~WRL0001.tmp", "t");
  root.AddFile(office + L"\\Templates\\Normal.dotm", "the user's template");
  // Only the owner's write bit is taken away, which makes the template read-only while its other
  // permissions stay.
  fs::permissions(root.temp().Host(office + L"\\Templates\\Normal.dotm"), fs::perms::owner_write,
                  fs::perm_options::remove);
  Value(kOffice + L"14.0\\Visio\\Application", L"LastFile8");
  // LastFile8 is reported and LastFile9 is not, which fixes the end of the numbered range.
  Value(kOffice + L"14.0\\Visio\\Application", L"LastFile9");
  Value(kOffice + L"12.0\\Publisher\\Recent File List", L"File1");
  Value(L"Software\\Microsoft\\MSPaper 14.0\\Recent File List", L"File1");
  Value(kOffice + L"Common", L"FontBmpCache");
  // The snapshot is taken after the last planted value, so any later difference comes from the two
  // scans.
  const auto before = root.MachineContents();
  EXPECT_EQ(Scan(149), Sorted({office + L"\\sub\\~WRL0001.tmp", kOffice + L"14.0\\Visio\\Application|LastFile8",
                               L"Software\\Microsoft\\MSPaper 14.0\\Recent File List|File1",
                               kOffice + L"Common|FontBmpCache"}));
  // The temporary file and FontBmpCache are shared with 149, while the 12.0 and 14.0 lists each
  // show up under one item only.
  EXPECT_EQ(Scan(144), Sorted({office + L"\\sub\\~WRL0001.tmp", kOffice + L"12.0\\Publisher\\Recent File List|File1",
                               kOffice + L"Common|FontBmpCache"}));
  EXPECT_EQ(root.MachineContents(), before);
  // The read-only flag is checked on its own, apart from the comparison of contents.
  EXPECT_TRUE(plat::GetFileInfo(office + L"\\Templates\\Normal.dotm")->readOnly);
}

}  // namespace
