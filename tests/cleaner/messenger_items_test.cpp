// The messenger items on a machine root holding their traces and
// look-alikes.
#include <gtest/gtest.h>

#include "item_scan_fixture.h"

namespace {

// SetUp starts the store before each test body, so a test that changes a setting read by Init has
// to call Init again.
class MessengerItemsTest : public ItemScanTest {
 protected:
  void SetUp() override { store.Init(); }
  std::vector<std::wstring> Scan(int id) { return ScanItem(id, 8); }
};

TEST_F(MessengerItemsTest, EachItemFindsItsTracesAndNoLookAlike) {
  const tydra::BaseFolders& f = store.folders();
  const std::wstring pf = f.programFiles + L"\\Yahoo!\\Messenger", vs = f.local + L"\\VirtualStore\\Program Files";
  const std::wstring docs = L"C:\\Docs";
  // SetUp's Init ran before this value existed. The second Init makes the store take C:\Docs as
  // the documents folder, which the paths of 140 and 142 need.
  root.SetHkcuValue(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", L"Personal",
                    plat::RegValue::String(docs));
  store.Init();
  // The kept paths mark the edges of a match. For 139, loose.dat lies straight in Messages and
  // stays out, while files in a friend's folder count at either depth. For 140, pal.html.old
  // counts, but a bare .html and a file one folder deeper do not.
  const struct {
    int id;
    std::vector<std::wstring> found, kept;
  } cases[] = {
      {138, {pf + L"\\Cache\\a.gif", pf + L"\\imvcache\\b\\c.swf", vs + L"\\Yahoo!\\Messenger\\Cache\\d.gif",
             vs + L" (x86)\\Yahoo!\\Messenger\\Cache\\e.gif"},
       {pf + L"\\YahooMessenger.ini"}},
      {139, {pf + L"\\Profiles\\me\\Archive\\Messages\\friend\\2012.dat",
             pf + L"\\Profiles\\me\\Archive\\Messages\\friend\\old\\2011.dat",
             vs + L"\\Yahoo!\\Messenger\\Profiles\\you\\Archive\\Messages\\pal\\x.dat"},
       {pf + L"\\Profiles\\me\\Archive\\Messages\\loose.dat", pf + L"\\Profiles\\me\\settings.dat"}},
      {140, {f.roaming + L"\\Aim\\buddy.dat", docs + L"\\AIMLogger\\me\\IM Logs\\pal.html",
             docs + L"\\AIMLogger\\me\\IM Logs\\pal.html.old"},
       {docs + L"\\AIMLogger\\me\\IM Logs\\sub\\deep.html", docs + L"\\AIMLogger\\me\\IM Logs\\.html",
        docs + L"\\AIMLogger\\me\\notes.html"}},
      {142, {docs + L"\\My Received Files\\photo.jpg", f.roaming + L"\\Microsoft\\MSN Messenger\\x\\usage.sqm",
             f.local + L"\\Microsoft\\Messenger\\WindowsLiveMessenger-uccapi-0.uccapilog",
             f.profile + L"\\Tracing\\WindowsLiveMessenger-uccapi-0.uccapilog.bak"},
       {f.roaming + L"\\Microsoft\\MSN Messenger\\contacts.xml"}},
  };
  // The files of all cases are planted before the first scan, so an item that picks up another
  // item's traces fails too.
  for (const auto& each : cases) {
    for (const auto& path : each.found) root.AddFile(path, "trace");
    for (const auto& path : each.kept) root.AddFile(path, "keep");
  }
  // The comparison is with the whole result, so a kept file that is reported fails here without a
  // check of its own.
  for (const auto& each : cases) EXPECT_EQ(Scan(each.id), Sorted(each.found)) << each.id;
}

TEST_F(MessengerItemsTest, ScreenNamesAndOnlyAnAimDataFileWithContent) {
  const std::wstring aim6 = L"Software\\America Online\\AIM6";
  root.SetHkcuValue(aim6, L"CurrentUser", plat::RegValue::String(L"me"));
  root.SetHkcuValue(aim6, L"Theme", plat::RegValue::String(L"blue"));
  const std::wstring data = store.folders().local + L"\\AIM\\aimx.bin";
  // The size limit is tested from both sides: 11 bytes are not reported, 12 are.
  root.AddFile(data, std::string(11, 'x'));
  EXPECT_EQ(Scan(141), Sorted({aim6 + L"|CurrentUser"}));
  root.AddFile(data, std::string(12, 'x'));
  EXPECT_EQ(Scan(141), Sorted({aim6 + L"|CurrentUser", data}));
}

TEST_F(MessengerItemsTest, WithoutTheMessengersNothingIsFound) {
  for (int id = 138; id <= 142; ++id) EXPECT_TRUE(Scan(id).empty()) << id;
}

}  // namespace
