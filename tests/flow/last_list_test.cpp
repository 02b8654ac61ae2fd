// The last list and the per-product questions of the main program, over the
// service core's lists.
#include <gtest/gtest.h>

#include "inventory/digest.h"
#include "platform/files.h"
#include "scan_fixture.h"

using namespace scan_testing;

namespace {

// The facade takes the address of a free function, which has no fixture to write to, so the lists
// it delivers are gathered here. TearDown empties the vector, otherwise one test would count the
// lists of another.
std::vector<_applist*> updatedLists;
void onListUpdated(_applist* list) { updatedLists.push_back(list); }

// A running core whose lists the test fills by hand.
class LastListTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    StartCore();
  }
  // The callback is unregistered before the lists are freed, so a later notification cannot add to
  // the vector. The receiver owns each list, hence the delete.
  void TearDown() override {
    LastListFacade::InitLastListFacade(nullptr);
    for (_applist* list : updatedLists) delete list;
    updatedLists.clear();
    ScanTest::TearDown();
  }
  LastListFacade& facade() { return *LastListFacade::GetInstance(); }
  WatchList& watchList() { return *core().GetWatchList(); }

  // Returns the sequence number, the key under which the facade, the watch list and the product
  // list all know the same product. The lock ends with the helper, so the tests call the facade
  // without holding it.
  int32_t AddFile(const std::wstring& path) {
    std::lock_guard guard(core().mutex());
    return static_cast<int32_t>(watchList().CreateFileElement(path, true)->GetSequenceNumber());
  }
  // A product folder whose program was chosen with the given strength.
  int32_t AddFolder(const std::wstring& folder, const std::wstring& program, int32_t signatureType) {
    std::lock_guard guard(core().mutex());
    auto parent = watchList().CreateParentElement(folder);
    auto file = watchList().CreateFileElement(folder + L"\\" + program, false);
    // An EXPECT, because an ASSERT returns without a value and does not compile in a function that
    // returns one.
    EXPECT_EQ(watchList().AdoptChild(parent, file), WatchList::Adoption::Adopted);
    parent->SetSignatureType(signatureType, file.get());
    return static_cast<int32_t>(parent->GetSequenceNumber());
  }
  // Out of date is the default because a skipped version only shows when there is an out-of-date
  // flag to hide.
  void AddProduct(int32_t seq, const std::string& version, const std::string& license = "free",
                  bool outOfDate = true) {
    std::lock_guard guard(core().mutex());
    ProductRecord r;
    r.seq = seq;
    r.outOfDate = outOfDate;
    r.current.versionString = version;
    r.current.license = license;
    core().GetProductList()->Insert(r);
  }
  WatchList::ElementPtr Element(int32_t seq) { return watchList().FindBySequenceId(seq); }
};

}  // namespace

TEST_F(LastListTest, ACopyWithCountsAndTheChangedFlag) {
  const int32_t a = AddFile(L"C:\\Program Files\\A\\a.exe");
  const int32_t b = AddFile(L"C:\\Program Files\\B\\b.exe");
  AddProduct(a, "1.0");
  AddProduct(b, "2.0", "free", false);
  {
    // Counts and flag are set by hand, so the copy is compared with known values, whatever the two
    // records say.
    std::lock_guard guard(core().mutex());
    core().GetProductList()->SetInstalledCount(2);
    core().GetProductList()->SetOutOfDateCount(1);
    core().GetProductList()->SetChanged(true);
  }
  // The caller owns the returned list.
  std::unique_ptr<_applist> list(facade().GetLastList());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->installedCount, 2);
  EXPECT_EQ(list->outOfDateCount, 1);
  EXPECT_TRUE(list->changed);
  ASSERT_EQ(list->records.size(), 2u);
  EXPECT_EQ(list->records.at(a), *core().GetProductList()->Find(a));
  EXPECT_FALSE(core().GetProductList()->IsChanged());  // handed over

  // Building the first copy cleared the flag in the product list, so the second reports no change.
  // The first copy is still alive here, which makes the comparison of the two addresses
  // meaningful.
  std::unique_ptr<_applist> again(facade().GetLastList());
  EXPECT_FALSE(again->changed);
  EXPECT_NE(again.get(), list.get());
}

TEST_F(LastListTest, ASkippedVersionShowsUpToDateUntilANewerOneComes) {
  const int32_t seq = AddFile(L"C:\\Program Files\\A\\a.exe");
  AddProduct(seq, "2.0");
  // The call passes no version: the facade takes "2.0" from the product record and stores it in
  // the watch list element.
  facade().SetSkipVersion(seq, true);
  EXPECT_EQ(Element(seq)->GetSkipVersion(), "2.0");

  std::unique_ptr<_applist> skipped(facade().GetLastList());
  EXPECT_FALSE(skipped->records.at(seq).outOfDate);
  EXPECT_TRUE(core().GetProductList()->Find(seq)->outOfDate);  // the product list keeps it

  {
    std::lock_guard guard(core().mutex());
    // The stored skip of 2.0 does not cover 2.1. The next GetLastList shows the product as out of
    // date and also erases the stored version, so this getter changes the watch list.
    core().GetProductList()->Find(seq)->current.versionString = "2.1";
  }
  std::unique_ptr<_applist> newer(facade().GetLastList());
  EXPECT_TRUE(newer->records.at(seq).outOfDate);
  EXPECT_EQ(Element(seq)->GetSkipVersion(), "");
}

TEST_F(LastListTest, SkippingSavesTheWatchListNotSkippingDoesNot) {
  const int32_t seq = AddFile(L"C:\\Program Files\\A\\a.exe");
  const int32_t noProduct = AddFile(L"C:\\Program Files\\B\\b.exe");
  AddProduct(seq, "3.1");
  const std::wstring file = watchList().GetFilePath();
  // With the file gone and the check sum empty, a file found later can only come from a save made
  // by the calls below.
  plat::DeleteFileAt(file);
  SetStringSetting(L"Watch List Check Sum", L"");

  facade().SetSkipVersion(noProduct, true);  // no product record: nothing changes
  EXPECT_FALSE(plat::FileExists(file));
  EXPECT_EQ(Element(noProduct)->GetSkipVersion(), "");

  facade().SetSkipVersion(seq, true);
  ASSERT_TRUE(plat::FileExists(file));
  // File and check sum must be written as a pair; a save that left the setting empty would fail
  // here.
  EXPECT_EQ(ws2s(GetStringSetting(L"Watch List Check Sum")), FileMd5Text(file));
  const auto saved = plat::ReadWholeFile(file);

  facade().SetSkipVersion(seq, false);
  EXPECT_EQ(Element(seq)->GetSkipVersion(), "");
  EXPECT_EQ(plat::ReadWholeFile(file), saved);  // written with the next save only
  facade().SetSkipVersion(12345, true);         // unknown id: nothing
}

// Only the whole word "free", in upper or lower case, gives 0. A longer word, a leading blank or
// an empty text gives 1, the same answer as for an unknown product.
TEST_F(LastListTest, LicenseTypes) {
  const struct {
    std::string license;
    int type;
  } cases[] = {{"free", 0}, {"FREE", 0}, {"Free", 0}, {"freeware", 1}, {"", 1}, {" free", 1}, {"trial", 1}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.license);
    // Each case has its own file, 1.exe to 7.exe, and so its own sequence number and record.
    const int32_t seq = AddFile(L"C:\\Program Files\\L\\" + std::to_wstring(++n) + L".exe");
    AddProduct(seq, "1", c.license);
    EXPECT_EQ(facade().GetLicenseType(seq), c.type);
  }
  EXPECT_EQ(facade().GetLicenseType(9999), 1);  // no such product
  EXPECT_EQ(facade().GetHostingType(9999), 0);
}

// A file element answers both name questions with its own path. A folder has no target name; its
// primary executable is the chosen program, and only when the folder counts as launchable.
TEST_F(LastListTest, FilesAndFolders) {
  const std::wstring exe = L"C:\\Program Files\\Tool\\tool.exe";
  const int32_t file = AddFile(exe);
  const int32_t launchable = AddFolder(L"C:\\Program Files\\Suite", L"suite.exe", kFileNameMatch);
  const int32_t weak = AddFolder(L"C:\\Program Files\\Weak", L"weak.exe", kOneExe);
  const int32_t uninstaller = AddFolder(L"C:\\Program Files\\Gone", L"unins000.exe", kSingleAppPath);
  const struct {
    int32_t seq;
    bool launchable;
    std::string target, primary;
  } cases[] = {
      {file, true, ws2s(exe), ws2s(exe)},
      {launchable, true, "", "C:\\Program Files\\Suite\\suite.exe"},
      {weak, false, "", ""},
      {uninstaller, false, "", ""},
      {4242, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seq);
    EXPECT_EQ(facade().IsAppLaunchable(c.seq), c.launchable);
    EXPECT_EQ(facade().GetTargetName(c.seq), c.target);
    EXPECT_EQ(facade().GetPrimaryExecutableName(c.seq), c.primary);
  }
}

TEST_F(LastListTest, NotifyListUpdatedHandsOverANewList) {
  facade().NotifyListUpdated();  // nothing registered: nothing built
  LastListFacade::InitLastListFacade(&onListUpdated);
  facade().NotifyListUpdated();
  facade().NotifyListUpdated();
  ASSERT_EQ(updatedLists.size(), 2u);
  EXPECT_NE(updatedLists[0], nullptr);
  // The lists must be separate objects also because TearDown deletes each entry; one list
  // delivered twice would be freed twice.
  EXPECT_NE(updatedLists[0], updatedLists[1]);
}

// The facade can still be reached after the core is destroyed and then answers as for an unknown
// product. The last call has no result to check; it only has to return.
TEST_F(LastListTest, NoCoreNoList) {
  CServCore::Destroy();
  EXPECT_EQ(facade().GetLastList(), nullptr);
  EXPECT_EQ(facade().GetLicenseType(1), 1);
  EXPECT_FALSE(facade().IsAppLaunchable(1));
  EXPECT_EQ(facade().GetTargetName(1), "");
  facade().SetSkipVersion(1, true);
}
