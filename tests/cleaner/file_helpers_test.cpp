// Deleting a path through the layer (links deleted as themselves, failures
// reported), and the sorted folder walk.
#include <gtest/gtest.h>

#include <atomic>

#include "cleaner/file_helpers.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/cleaner_root.h"

using testing_support::CleanerRoot;

namespace {

// Each test lays out a small drive under a generated root and acts on it through Windows paths.
// The two deletion tests snapshot the decoy files outside the root first and compare afterwards,
// so a link followed by mistake would show up as a changed decoy. The walk test sends one folder
// through three lists that differ in sort order and flags but share a counter and a stop flag.
TEST(DeleteFileOrFolderTest, AFolderGoesWithEverythingBelowButNoLinkTarget) {
  CleanerRoot root;
  root.AddFile(L"C:\\Cache\\a.tmp", "a");
  root.AddFile(L"C:\\Cache\\Sub\\Deeper\\b.tmp", "b");
  root.AddFolder(L"C:\\Cache\\Empty");
  root.AddLink(L"C:\\Cache\\Sub\\home", root.decoys() / "home");
  root.AddLink(L"C:\\Cache\\hosts.log", root.decoys() / "host" / "etc" / "hosts.log");
  const auto decoys = root.DecoyContents();

  // The folder was laid out as Cache, so this spelling also shows that the path is matched without
  // regard to case.
  EXPECT_TRUE(tydra::DeleteFileOrFolder(L"C:\\cache"));
  EXPECT_FALSE(plat::PathExists(L"C:\\Cache"));
  EXPECT_EQ(root.DecoyContents(), decoys);
  EXPECT_FALSE(tydra::DeleteFileOrFolder(L"C:\\Cache"));  // nothing left to delete
}

TEST(DeleteFileOrFolderTest, RefusedPathsAreReportedAsFailures) {
  CleanerRoot root;
  root.AddFile(L"C:\\keep\\file.txt", "x");
  root.AddLink(L"C:\\keep\\outside", root.decoys() / "home");
  const std::wstring tooLong = L"C:\\keep\\" + std::wstring(513, L'x');  // 521 characters
  ASSERT_EQ(tooLong.size(), 521u);
  const auto decoys = root.DecoyContents();
  // The cases in turn: too long, relative, a bare drive root, a wildcard, a dot-dot step, drive
  // Z:, a path running through a link, and empty.
  for (const std::wstring& path : {tooLong, std::wstring(L"keep\\file.txt"), std::wstring(L"C:\\"),
                                   std::wstring(L"C:\\keep\\*.txt"), std::wstring(L"C:\\keep\\..\\keep"),
                                   std::wstring(L"Z:\\etc"), std::wstring(L"C:\\keep\\outside\\Documents"),
                                   std::wstring(L"")})
  {
    EXPECT_FALSE(tydra::DeleteFileOrFolder(path)) << plat::toUtf8(path);
    // Checked inside the loop so that a failure names the path that cost the file.
    EXPECT_TRUE(plat::FileExists(L"C:\\keep\\file.txt")) << plat::toUtf8(path);
  }
  EXPECT_TRUE(plat::FileExists(L"C:\\keep\\file.txt"));
  EXPECT_EQ(root.DecoyContents(), decoys);
  // A link may be the last part of the path but not a step on the way: Documents beneath it was
  // refused above.
  EXPECT_TRUE(tydra::DeleteFileOrFolder(L"C:\\keep\\outside"));  // the link itself
  EXPECT_EQ(root.DecoyContents(), decoys);
}

TEST(FileInfoArrayTest, SortedWalksCountEveryEntryAndSkipLinks) {
  CleanerRoot root;
  root.AddFile(L"C:\\w\\b.txt", "22");
  root.AddFile(L"C:\\w\\A.txt", "333");
  root.AddFile(L"C:\\w\\sub\\c.txt", "1");
  root.AddLink(L"C:\\w\\out", root.decoys() / "home");
  const auto names = [](const tydra::CFileInfoArray& files) {
    std::vector<std::wstring> out;
    for (const auto& f : files.items()) out.push_back(f.path);
    return out;
  };
  std::atomic<int> counter{0};
  std::atomic<uint8_t> stop{0};
  tydra::CFileInfoArray byName(tydra::CFileInfoArray::kNameAscending);
  byName.AddDir(L"C:\\w", true, false, counter, stop);
  EXPECT_EQ(names(byName), (std::vector<std::wstring>{L"C:\\w\\A.txt", L"C:\\w\\b.txt", L"C:\\w\\sub\\c.txt"}));
  // A.txt, b.txt, sub, sub\c.txt and out make 5, though only three are listed. The check comes
  // before the next walk is handed the same counter.
  EXPECT_EQ(counter, 5);  // the link and the folder are met too

  tydra::CFileInfoArray bySize(tydra::CFileInfoArray::kSizeDescending);
  // The first flag descends into subfolders, the second lists folders as entries. With them
  // swapped, sub itself appears and c.txt does not. A.txt (3 bytes) precedes b.txt (2 bytes), and
  // the folder comes last.
  bySize.AddDir(L"C:\\w", false, true, counter, stop);
  EXPECT_EQ(names(bySize), (std::vector<std::wstring>{L"C:\\w\\A.txt", L"C:\\w\\b.txt", L"C:\\w\\sub"}));

  // Raised before the walk begins, so even with both flags on nothing is gathered.
  stop = 1;
  tydra::CFileInfoArray stopped;
  stopped.AddDir(L"C:\\w", true, true, counter, stop);
  EXPECT_TRUE(stopped.items().empty());
}

}  // namespace
