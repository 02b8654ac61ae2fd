// Deleting through the layer: only entries inside the machine root, named by
// a plain absolute path, and a link is deleted itself, never its target.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/text.h"
#include "support/cleaner_root.h"

namespace fs = std::filesystem;
using testing_support::CleanerRoot;

TEST(ContainedDelete, RefusesEveryPathThatIsNotOneEntryInsideTheRoot) {
  CleanerRoot root;
  root.AddFile(L"C:\\data\\a.txt", "a");
  root.AddFile(L"C:\\data\\*.txt", "a file named with a star");
  root.AddFolder(L"C:\\data\\empty");
  const auto before = root.RootContents();
  const auto decoys = root.DecoyContents();
  const wchar_t* refused[] = {
      L"",
      L"data\\a.txt",                      // relative
      L"\\data\\a.txt",                    // no drive
      L"C:data\\a.txt",                    // relative to the drive's folder
      L"\\\\server\\share\\a.txt",         // UNC
      L"\\\\?\\C:\\data\\a.txt",           // extended-length form
      L"\\\\.\\C:\\data\\a.txt",           // device form
      L"C:\\data\\*.txt",                  // a wildcard, even where such a name exists
      L"C:\\data\\a.tx?",
      L"C:\\data\\..\\data\\a.txt",        // ".." in any place
      L"C:\\..\\user.reg",
      L"C:\\",                             // drive roots
      L"C:",
      L"C:\\.",
      L"Z:\\",
      L"Z:\\etc\\hosts.log",               // a drive that leads out of the root
  };
  for (const wchar_t* path : refused) {
    SCOPED_TRACE(plat::toUtf8(path));
    EXPECT_FALSE(plat::DeleteFileAt(path));
    EXPECT_FALSE(plat::RemoveDirectoryAt(path));
  }
  // Through a folder link that leads out of the root.
  const std::wstring profile = L"C:\\users\\" + root.temp().root().userName();
  EXPECT_FALSE(plat::DeleteFileAt(profile + L"\\Documents\\thesis.doc"));
  EXPECT_FALSE(plat::DeleteFileAt(profile + L"\\Desktop\\Temp\\keep.tmp"));
  EXPECT_FALSE(plat::RemoveDirectoryAt(profile + L"\\Desktop\\Temp"));
  EXPECT_EQ(root.RootContents(), before);
  EXPECT_EQ(root.DecoyContents(), decoys);
  // The plain paths themselves are deleted.
  EXPECT_TRUE(plat::DeleteFileAt(L"c:\\DATA\\A.TXT"));
  EXPECT_FALSE(plat::DeleteFileAt(L"C:\\data\\empty"));  // a folder is no file
  EXPECT_TRUE(plat::RemoveDirectoryAt(L"C:\\data\\empty\\"));
  EXPECT_FALSE(plat::RemoveDirectoryAt(L"C:\\data"));  // not empty
}

TEST(ContainedDelete, ALinkIsDeletedItselfNeverWhatItPointsTo) {
  CleanerRoot root;
  root.AddLink(L"C:\\temp\\to-document.txt", root.decoys() / "home" / "Documents" / "thesis.doc");
  root.AddLink(L"C:\\temp\\to-folder", root.decoys() / "home" / "Desktop");
  root.AddFile(L"C:\\temp\\inside.txt", "inside");
  root.AddLink(L"C:\\temp\\to-inside.txt", root.temp().Host(L"C:\\temp\\inside.txt"));
  const auto decoys = root.DecoyContents();
  EXPECT_TRUE(plat::DeleteFileAt(L"C:\\temp\\to-document.txt"));
  EXPECT_TRUE(plat::DeleteFileAt(L"C:\\temp\\to-folder"));
  EXPECT_TRUE(plat::DeleteFileAt(L"C:\\temp\\to-inside.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root.temp().Host(L"C:\\temp\\to-folder"))));
  EXPECT_EQ(root.DecoyContents(), decoys);
  EXPECT_EQ(plat::ReadWholeFile(L"C:\\temp\\inside.txt"), "inside");
  // The profile's own links into the home folder go the same way: the link, not the home.
  const std::wstring profile = L"C:\\users\\" + root.temp().root().userName();
  EXPECT_TRUE(plat::DeleteFileAt(profile + L"\\Documents"));
  EXPECT_EQ(root.DecoyContents(), decoys);
}
