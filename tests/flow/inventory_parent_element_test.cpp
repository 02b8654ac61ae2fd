/*
 * Checks how WatchListParentElement, a folder with file elements as children, chooses one child as
 * its signature, sums up its children and survives storing and loading. Children are added first
 * and then offered; an offer replaces the choice only if its match is stronger, and a second match
 * of the same kind can demote the choice and offer the children again. The choice consists of a
 * type, a target path and a child pointer, and the pointer can be lost while the other two stay.
 * The record tests work on files that exist on disk, because loading drops children whose file is
 * gone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "inventory/parent_element.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "support/temp_root.h"

namespace {

const std::wstring kFolder = L"C:\\Program Files\\Foo";
const std::wstring kMenu = L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";

// Holds the properties that decide how strong an offer is. Empty texts and false mean that the
// file has nothing but its own name to be matched by.
struct FileSetup {
  std::wstring name;  // inside kFolder
  std::wstring shortcut;
  bool appPaths = false;
  std::wstring displayName;
};

FileSetup Exe(const std::wstring& name) { return {name, L"", false, L""}; }
FileSetup Linked(const std::wstring& name, const std::wstring& shortcut) {
  return {name, shortcut, false, L""};
}
FileSetup AppPath(const std::wstring& name) { return {name, L"", true, L""}; }
FileSetup Named(const std::wstring& name, const std::wstring& displayName) {
  return {name, L"", false, displayName};
}

// Only the element is made; no file is written, so offers work on names and properties alone.
// Tests that need the file on disk write it themselves. The caller shares ownership with the
// parent it adds the element to.
std::shared_ptr<WatchListFileElement> MakeFile(const FileSetup& content) {
  auto file = std::make_shared<WatchListFileElement>(kFolder + L"\\" + content.name);
  file->SetShortcutName(content.shortcut);
  file->SetInAppPaths(content.appPaths);
  file->SetDisplayName(content.displayName);
  return file;
}

// Writes the version where Windows keeps it in the registry. The assertions leave only this helper
// when they fail, not the test that called it.
void SetWindowsVersion(int major, int minor) {
  const wchar_t* key = L"Software\\Microsoft\\Windows NT\\CurrentVersion";
  auto& registry = plat::Root().registry();
  ASSERT_TRUE(registry.SetValue(plat::HiveId::LocalMachine, key, L"CurrentMajorVersionNumber",
                                plat::RegValue::Dword(major)));
  ASSERT_TRUE(registry.SetValue(plat::HiveId::LocalMachine, key, L"CurrentMinorVersionNumber",
                                plat::RegValue::Dword(minor)));
}

// The last two members have defaults, so a case names them only if it needs a start-menu item or
// another Windows version.
struct OfferCase {
  const char* name;
  std::vector<FileSetup> files;  // added as children in this order
  std::vector<int> offers;      // indices into files
  int32_t type;                 // the choice afterwards
  int child;                    // index of the signature child, -1 for none
  std::wstring menuItem = L"";  // a start-menu item of the product
  std::pair<int, int> windows = {6, 1};
};

// Matches are made against the last part of kFolder, "Foo", ignoring case: FOO.exe is a file name
// match for it, while a.exe falls back to the default. The cases pair a weaker and a stronger
// kind, often with the weaker one offered first, to show that the order of offers does not decide
// between kinds.
std::vector<OfferCase> OfferCases() {
  // This menu folder is called "Foo Suite" and not "Foo", so a match with the menu folder's name
  // can be told from one with the product folder's name.
  const std::wstring fooMenu = kMenu + L"\\Foo Suite\\";
  return {
      {"one file is the default", {Exe(L"a.exe")}, {0}, kOneExe, 0},
      {"a second file makes it ambiguous, the first stays",
       {Exe(L"a.exe"), Exe(L"b.exe")}, {0, 1}, kMultipleExes, 0},
      {"a third file gets no default again",
       {Exe(L"a.exe"), Exe(L"b.exe"), Exe(L"c.exe")}, {0, 1, 2, 2}, kMultipleExes, 0},
      {"the same file twice does not demote", {Exe(L"a.exe")}, {0, 0}, kOneExe, 0},
      {"file name match wins over the default",
       {Exe(L"a.exe"), Exe(L"FOO.exe")}, {0, 1}, kFileNameMatch, 1},
      {"product name match over the default",
       {Exe(L"a.exe"), Named(L"p.exe", L"foo")}, {0, 1}, kProductNameMatch, 1},
      {"file name match wins over product name match",
       {Named(L"p.exe", L"Foo"), Exe(L"foo.exe")}, {0, 1}, kFileNameMatch, 1},
      {"first menu item over the default",
       {Exe(L"a.exe"), Linked(L"b.exe", fooMenu + L"B.lnk")}, {0, 1}, kFirstMenuItem, 1},
      {"file name match wins over the first menu item",
       {Linked(L"a.exe", fooMenu + L"A.lnk"), Exe(L"foo.exe")}, {0, 1}, kFileNameMatch, 1},
      // The shortcut's path is compared, not its title: a shortcut named as
      // its folder is one menu item like any other.
      {"a shortcut named as the folder is a first menu item",
       {Linked(L"a.exe", kMenu + L"\\Foo\\Shortcut to Foo.lnk")}, {0}, kFirstMenuItem, 0},
      {"a second shortcut demotes one named as the folder to its product name",
       {Linked(L"a.exe", kMenu + L"\\Foo\\Foo.lnk"), Linked(L"b.exe", kMenu + L"\\Foo\\B.lnk")},
       {0, 1}, kProductNameMatch, 0, kMenu + L"\\Foo\\Foo.lnk"},
      {"file name match wins over the shortcut name",
       {Linked(L"a.exe", fooMenu + L"Foo.lnk"), Exe(L"foo.exe")}, {0, 1}, kFileNameMatch, 1},
      {"a single App Paths file wins over a file name match",
       {Exe(L"foo.exe"), AppPath(L"app.exe")}, {0, 1}, kSingleAppPath, 1},
      {"two App Paths files end ambiguous after a re-offer",
       {AppPath(L"x.exe"), AppPath(L"y.exe")}, {0, 1}, kMultipleAppPaths, 0},
      {"a second menu item demotes and re-offers",
       {Linked(L"a.exe", fooMenu + L"A.lnk"), Linked(L"b.exe", fooMenu + L"B.lnk")},
       {0, 1}, kMultipleMenuItems, 0},
      {"the re-offer after a menu demotion still finds a better match",
       {Linked(L"a.exe", fooMenu + L"A.lnk"), Exe(L"foo.exe"), Linked(L"b.exe", fooMenu + L"B.lnk")},
       {0, 2}, kFileNameMatch, 1},
      {"Windows XP keeps the first menu item",
       {Linked(L"a.exe", fooMenu + L"A.lnk"), Linked(L"b.exe", fooMenu + L"B.lnk")},
       {0, 1}, kFirstMenuItem, 0, L"", {5, 1}},
      {"Server 2003 keeps the first menu item",
       {Linked(L"a.exe", fooMenu + L"A.lnk"), Linked(L"b.exe", fooMenu + L"B.lnk")},
       {0, 1}, kFirstMenuItem, 0, L"", {5, 2}},
      {"the menu folder's name matches the file name",
       {Exe(L"a.exe"), Exe(L"Foo Suite.exe")}, {0, 1}, kFileNameMatch, 1, fooMenu + L"A.lnk"},
      {"a dotless exe name is compared whole",
       {Exe(L"a.exe"), Exe(L"setup")}, {0, 1}, kMultipleExes, 0},
      {"a dotless exe name equal to the folder matches",
       {Exe(L"Foo")}, {0}, kFileNameMatch, 0},
      {"an empty base name never matches the empty menu name",
       {Exe(L"a.exe"), Exe(L".exe")}, {0, 1}, kMultipleExes, 0},
      {"a display name that is only \"(remove only)\" does not match",
       {Named(L"a.exe", L"(remove only)"), Exe(L"b.exe")}, {0, 1}, kMultipleExes, 0},
  };
}

class ParentElementTest : public ::testing::Test {
 protected:
  testing_support::TempRoot root_;
};

TEST_F(ParentElementTest, OfferSequences) {
  for (const OfferCase& c : OfferCases()) {
    SCOPED_TRACE(c.name);
    // Set for every case, also for those with the default version, because the registry outlives a
    // single case and would still hold the 5.1 or 5.2 of an earlier one.
    SetWindowsVersion(c.windows.first, c.windows.second);
    WatchListParentElement parent(kFolder);
    // Has to come before the offers, since the names they are compared with include that of the
    // menu folder.
    if (!c.menuItem.empty()) parent.SetMenuFolder(c.menuItem);
    std::vector<std::shared_ptr<WatchListFileElement>> files;
    for (const FileSetup& content : c.files) {
      files.push_back(MakeFile(content));
      // All children are in place before the first offer, so a new round of offers can reach a
      // child that the case never offered itself.
      ASSERT_TRUE(parent.AddChild(files.back()));
    }
    // In the case with offers 0 and 2, a.exe first becomes the first menu item. Then b.exe, a
    // second menu item, demotes it, and the new round over the children finds foo.exe at index 1,
    // which wins by its file name.
    for (int i : c.offers) parent.OfferAsSignature(files[i].get());
    EXPECT_EQ(parent.GetSignatureType(), c.type)
        << plat::toUtf8(WatchListParentElement::GetSignatureTypeName(parent.GetSignatureType()));
    WatchListFileElement* expected = c.child < 0 ? nullptr : files[c.child].get();
    // Compares addresses, so the choice must be the very element that was added and not one of
    // equal name.
    EXPECT_EQ(parent.GetSignatureChild(), expected);
    EXPECT_EQ(parent.GetSignatureTarget(), expected ? expected->GetTargetName() : L"");
  }
}

// The file offered here would win otherwise, having both an App Paths entry and the folder's name.
// Neither the offer nor a full new choice by Resignature may touch a type set to kLeaveAlone.
TEST_F(ParentElementTest, LeaveAloneIgnoresEveryOffer) {
  WatchListParentElement parent(kFolder);
  auto a = MakeFile(Exe(L"a.exe"));
  auto app = MakeFile(AppPath(L"foo.exe"));
  parent.AddChild(a);
  parent.AddChild(app);
  parent.SetSignatureType(kLeaveAlone, a.get());
  parent.OfferAsSignature(app.get());
  parent.Resignature();
  EXPECT_EQ(parent.GetSignatureType(), kLeaveAlone);
  EXPECT_EQ(parent.GetSignatureChild(), a.get());
}

TEST_F(ParentElementTest, EqualStrengthKeepsTheEarlierChoice) {
  WatchListParentElement parent(kFolder);
  auto a = MakeFile(Exe(L"a.exe"));
  auto b = MakeFile(Exe(L"b.exe"));
  parent.AddChild(a);
  parent.AddChild(b);
  parent.SetSignatureType(kFirstMenuItem, a.get());
  // The comparison is strict: the same type is not stronger, even for another file, so the outcome
  // for equal files depends on which came first.
  EXPECT_FALSE(parent.IsStrongerSignature(kFirstMenuItem, b->GetTargetName()));
  EXPECT_TRUE(parent.IsStrongerSignature(kShortcutNameMatch, b->GetTargetName()));
  // SetSignatureType applies the same test itself; a call with equal strength is dropped without
  // an error and a.exe stays chosen.
  parent.SetSignatureType(kFirstMenuItem, b.get());
  EXPECT_EQ(parent.GetSignatureChild(), a.get());
}

// Being chosen is not enough to be launched: a product name match is refused for the same file
// that a first menu item lets through. The last case has a strong type and is refused all the
// same, with a name in the style of an uninstaller.
TEST_F(ParentElementTest, Launchability) {
  struct Case {
    const wchar_t* name;
    int32_t type;
    bool launchable;
  };
  const Case cases[] = {{L"foo.exe", kFirstMenuItem, true},
                        {L"foo.exe", kBestNameMatch, true},
                        {L"foo.exe", kProductNameMatch, false},
                        {L"UNINS000.exe", kSingleAppPath, false}};
  for (const Case& c : cases) {
    WatchListParentElement parent(kFolder);
    auto file = MakeFile(Exe(c.name));
    parent.AddChild(file);
    parent.SetSignatureType(c.type, file.get());
    EXPECT_EQ(parent.IsLaunchableSignature(), c.launchable) << plat::toUtf8(c.name);
    // The executable's name is given as UTF-8 for refused signatures too; whether it may be
    // launched is a separate question.
    EXPECT_EQ(parent.GetPrimaryExecutableName(), plat::toUtf8(file->GetTargetName()));
  }
}

// A child points back to its parent without owning it. The link must be cleared when the parent
// goes, or GetParent would return a dangling pointer to anyone still holding the child.
TEST_F(ParentElementTest, ChildrenBelongToOneParent) {
  auto file = MakeFile(Exe(L"a.exe"));
  auto parent = std::make_unique<WatchListParentElement>(kFolder);
  WatchListParentElement other(L"C:\\Program Files\\Other");
  EXPECT_TRUE(parent->AddChild(file));
  // The second parent must refuse the child and leave its link alone, as the check of GetParent
  // below shows.
  EXPECT_FALSE(other.AddChild(file));
  EXPECT_EQ(file->GetParent(), parent.get());
  EXPECT_FALSE(file->IsIndependent());
  // Removing a child that belongs to another parent fails and does not unlink it.
  EXPECT_FALSE(other.RemoveChild(file.get()));
  parent.reset();
  EXPECT_TRUE(file->IsIndependent()) << "a destroyed parent unlinks its children";
}

// The choice is not made again from the remaining children: a demoted
// default would leave no signature at all.
TEST_F(ParentElementTest, RemovingTheSignatureChildKeepsTypeAndTarget) {
  WatchListParentElement parent(kFolder);
  std::vector<std::shared_ptr<WatchListFileElement>> files;
  // Step by step the offers give one exe for a.exe, an ambiguous default when b.exe comes, and a
  // file name match for foo.exe, which is the choice removed below.
  for (const wchar_t* name : {L"a.exe", L"b.exe", L"foo.exe"}) {
    files.push_back(MakeFile(Exe(name)));
    parent.AddChild(files.back());
    parent.OfferAsSignature(files.back().get());
  }
  ASSERT_EQ(parent.GetSignatureType(), kFileNameMatch);

  EXPECT_TRUE(parent.RemoveChild(files[2].get()));
  EXPECT_TRUE(files[2]->IsIndependent());
  EXPECT_EQ(parent.GetChildCount(), 2u);
  // The pointer is cleared because the parent no longer holds the child, while type and target
  // still describe the choice. Callers must therefore expect a null child together with a valid
  // type.
  EXPECT_EQ(parent.GetSignatureChild(), nullptr);
  EXPECT_EQ(parent.GetSignatureType(), kFileNameMatch);
  EXPECT_EQ(parent.GetSignatureTarget(), kFolder + L"\\foo.exe");
  // The name is taken from the kept target path, so it is still there without a child.
  EXPECT_EQ(parent.GetPrimaryExecutableName(), plat::toUtf8(kFolder + L"\\foo.exe"));
}

TEST_F(ParentElementTest, RemovingAnotherChildKeepsTheChoice) {
  WatchListParentElement parent(kFolder);
  auto foo = MakeFile(Exe(L"foo.exe"));
  auto b = MakeFile(Exe(L"b.exe"));
  parent.AddChild(foo);
  parent.AddChild(b);
  parent.OfferAsSignature(foo.get());
  // The weaker offer of b.exe does not replace foo.exe, so b.exe can be removed without any effect
  // on the choice.
  parent.OfferAsSignature(b.get());
  EXPECT_TRUE(parent.RemoveChild(b.get()));
  EXPECT_EQ(parent.GetSignatureType(), kFileNameMatch);
  EXPECT_EQ(parent.GetSignatureChild(), foo.get());
}

// With no children, a question about all of them is answered yes and a question about any of them
// no: excluded and unchanged are true, needing info is false. Existence is decided on disk
// instead, and a file that is not a child is enough for it.
TEST_F(ParentElementTest, WithoutChildren) {
  WatchListParentElement parent(kFolder);
  EXPECT_TRUE(parent.IsExcluded());
  EXPECT_TRUE(parent.IsUnchanged());
  EXPECT_FALSE(parent.NeedsInfo());
  EXPECT_FALSE(parent.Exists());
  root_.WriteFile(kFolder + L"\\readme.txt", "x");
  EXPECT_TRUE(parent.Exists());
}

TEST_F(ParentElementTest, SummariesOverChildren) {
  WatchListParentElement parent(kFolder);
  auto a = MakeFile(Exe(L"a.exe"));
  auto b = MakeFile(Exe(L"b.exe"));
  parent.AddChild(a);
  parent.AddChild(b);
  b->SetUninstallString(L"b-uninstall.exe");
  // One excluded child is not enough; the parent counts as excluded only once both are.
  a->SetExcluded(true);
  EXPECT_FALSE(parent.IsExcluded());
  b->SetExcluded(true);
  EXPECT_TRUE(parent.IsExcluded());
  // The parent has no uninstall string of its own and neither has a.exe, so the search goes on to
  // b.exe. A string set on the parent itself comes first, as shown further down.
  EXPECT_EQ(parent.GetUninstallString(), L"b-uninstall.exe");
  EXPECT_TRUE(parent.HasUninstallString());
  EXPECT_EQ(parent.GetQuietUninstallString(), L"");
  parent.SetUninstallString(L"own.exe");
  EXPECT_EQ(parent.GetUninstallString(), L"own.exe");

  // Written only now, because the checks above need nothing from disk, while the fill that follows
  // reads both files.
  root_.WriteFile(a->GetTargetName(), "a");
  root_.WriteFile(b->GetTargetName(), "b");
  EXPECT_TRUE(parent.NeedsInfo());
  parent.FillInfo();
  EXPECT_FALSE(parent.NeedsInfo());
  EXPECT_TRUE(parent.IsUnchanged());
  // One child with new content is enough to make the whole parent count as changed, although the
  // size is still one byte.
  root_.WriteFile(b->GetTargetName(), "B");
  EXPECT_FALSE(parent.IsUnchanged());
  // The parent passes the reset on, so both children need info again, not just the one that
  // changed.
  parent.ResetInfo();
  EXPECT_TRUE(a->NeedsInfo());
  EXPECT_TRUE(b->NeedsInfo());

  scanInfo info;
  info.displayName = L"Foo Suite";
  parent.ApplyScanInfoToAll(info);
  EXPECT_EQ(parent.GetDisplayName(), L"Foo Suite");
  EXPECT_EQ(b->GetDisplayName(), L"Foo Suite");
}

// The first shortcut decides and later calls are ignored. What is kept is the folder part of the
// path with its closing backslash, without the shortcut's name.
TEST_F(ParentElementTest, MenuFolderIsSetOnce) {
  WatchListParentElement parent(kFolder);
  parent.SetMenuFolder(kMenu + L"\\Foo Suite\\Foo.lnk");
  parent.SetMenuFolder(kMenu + L"\\Other\\Other.lnk");
  EXPECT_EQ(parent.GetMenuFolder(), kMenu + L"\\Foo Suite\\");
}

std::string U32Bytes(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

std::string Store(WatchListElement& e) {
  Archive ar;
  e.Serialize(ar);
  return ar.data();
}

// Adds a ready-made record to the parent fixture. The files behind it stay on disk after the
// parent is gone, so a test can delete one before loading.
class ParentRecordTest : public ParentElementTest {
 protected:
  // A parent with three children whose files exist, "foo.exe" chosen.
  std::string StoredParent() {
    WatchListParentElement parent(kFolder);
    parent.SetSequenceNumber(9);
    for (const wchar_t* name : {L"a.exe", L"foo.exe", L"b.exe"}) {
      auto file = MakeFile(Exe(name));
      root_.WriteFile(file->GetTargetName(), "x");
      // Filled before storing, so that the children's records carry real digests and the
      // truncation test also cuts through filled fields.
      file->FillInfo();
      parent.AddChild(file);
      parent.OfferAsSignature(file.get());
    }
    // A non-fatal check, because the fatal kind returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(parent.GetSignatureType(), kFileNameMatch);
    return Store(parent);
  }
};

TEST_F(ParentRecordTest, RoundTripRelinksTheSignatureChild) {
  const std::string record = StoredParent();
  // The sequence number comes first and takes four bytes, which puts the flag checked next at
  // offset 4. That flag stays 0 although the children were filled.
  EXPECT_EQ(record.substr(0, 4), U32Bytes(9));
  EXPECT_EQ(record[4], 0) << "a parent's own info-filled flag";

  WatchListParentElement back;
  Archive in(record);
  back.Serialize(in);
  EXPECT_TRUE(in.AtEnd());
  EXPECT_EQ(back.GetSequenceNumber(), 9u);
  EXPECT_EQ(back.GetTargetName(), kFolder);
  ASSERT_EQ(back.GetChildCount(), 3u);
  EXPECT_EQ(back.GetSignatureType(), kFileNameMatch);
  // Fatal, since the next line goes through the pointer.
  ASSERT_NE(back.GetSignatureChild(), nullptr);
  EXPECT_EQ(back.GetSignatureChild()->GetTargetName(), kFolder + L"\\foo.exe");
  // Addresses mean nothing in a record, so loading has to link each child to the new parent
  // object.
  for (const auto& child : back.GetChildren()) EXPECT_EQ(child->GetParent(), &back);
  EXPECT_EQ(Store(back), record);
}

// Children keep their order when one is dropped: foo.exe moves from index 1 to index 0. A link
// restored by the old index would now point to b.exe.
TEST_F(ParentRecordTest, ReloadDropsVanishedChildren) {
  const std::string record = StoredParent();
  std::filesystem::remove(root_.Host(kFolder + L"\\a.exe"));
  WatchListParentElement back;
  Archive in(record);
  back.Serialize(in);
  ASSERT_EQ(back.GetChildCount(), 2u);
  EXPECT_EQ(back.GetChildren()[0]->GetTargetName(), kFolder + L"\\foo.exe");
  EXPECT_EQ(back.GetSignatureChild(), back.GetChildren()[0].get());
}

// Has the same outcome as removing the signature child by hand: the pointer is null, while type
// and target come back from the record.
TEST_F(ParentRecordTest, ReloadWithoutTheSignatureFileKeepsTypeAndTarget) {
  const std::string record = StoredParent();
  std::filesystem::remove(root_.Host(kFolder + L"\\foo.exe"));
  WatchListParentElement back;
  Archive in(record);
  back.Serialize(in);
  ASSERT_EQ(back.GetChildCount(), 2u);
  EXPECT_EQ(back.GetSignatureChild(), nullptr);
  EXPECT_EQ(back.GetSignatureType(), kFileNameMatch);
  EXPECT_EQ(back.GetSignatureTarget(), kFolder + L"\\foo.exe");
}

// The new parent is made without a folder and learns it only from the record. Whatever is derived
// from the folder for matching has to be set up on loading too, or foo.exe would be no more than
// the default.
TEST_F(ParentRecordTest, ReloadedFolderNameStillMatches) {
  WatchListParentElement parent(kFolder);
  WatchListParentElement back;
  Archive in(Store(parent));
  back.Serialize(in);
  auto foo = MakeFile(Exe(L"foo.exe"));
  back.AddChild(foo);
  back.OfferAsSignature(foo.get());
  EXPECT_EQ(back.GetSignatureType(), kFileNameMatch);
}

TEST_F(ParentRecordTest, CorruptChildCountEndsWithAnArchiveError) {
  WatchListParentElement parent(kFolder);
  std::string record = Store(parent);
  // The record of a parent without children ends with its child count. The new value claims
  // 4,294,967,295 children with no bytes behind it, so loading must stop with an error at the
  // first one it cannot read.
  record.replace(record.size() - 4, 4, U32Bytes(0xFFFFFFFF));
  WatchListParentElement back;
  Archive in(record);
  EXPECT_THROW(back.Serialize(in), archive_error);
}

// The cuts fall inside the parent's own fields, inside each child and between children. A load
// that stopped quietly between two children would pass for a shorter list, so a cut there must
// throw as well.
TEST_F(ParentRecordTest, TruncatedRecordIsRefusedAtEveryLength) {
  const std::string record = StoredParent();
  for (size_t length = 0; length < record.size(); ++length) {
    WatchListParentElement back;
    Archive in(record.substr(0, length));
    EXPECT_THROW(back.Serialize(in), archive_error) << length;
  }
}

// Needs no fixture, as the function is static and touches neither files nor registry. kLeaveAlone
// has no text of its own and gets the one for unknown types.
TEST(SignatureTypeName, Names) {
  EXPECT_EQ(WatchListParentElement::GetSignatureTypeName(kOneExe), L"one exe Found");
  EXPECT_EQ(WatchListParentElement::GetSignatureTypeName(kMultipleAppPaths),
            L"(one of) Multiple AppPath match");
  EXPECT_EQ(WatchListParentElement::GetSignatureTypeName(kLeaveAlone), L"unknown signature type");
}

}  // namespace
