// Names a program in the prefix may give that no Windows name can be: a
// backslash alone, or backslashes and dots that would climb out of the
// folder. The cleaner's walks end, stay bounded in memory and report nothing
// outside the folder they walk; the user's files beside it stay unoffered.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cleaner/filtered_walk.h"
#include "cleaner/folder_scan.h"
#include "cleaner/global_function.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/cleaner_root.h"
#include "support/limited_child.h"

namespace fs = std::filesystem;
using testing_support::CleanerRoot;

namespace {

const char* const kHostileNames[] = {"\\", ".\\", "a\\..", "..\\..", "..\\..\\Roaming"};

void write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

class HostileNames : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    store.Init();
    // The walked folder and, beside it, what a climbing name would reach.
    root.AddFile(kWalked + L"\\plain.tmp", "junk");
    root.AddFile(L"C:\\users\\Public\\AppData\\Roaming\\Important\\thesis.docx", "thesis");
    root.AddFile(L"C:\\users\\Public\\AppData\\Local\\other.tmp", "not walked");
    const fs::path walked = root.temp().Host(kWalked);
    for (const char* name : kHostileNames) {
      if (GetParam())
        write(walked / name / "inner.tmp", "hidden");
      else
        write(walked / name, "hostile");
    }
  }
  // Every path the walks of the folder record, each item's walk run in a
  // child bounded in time and memory.
  bool WalksStayInside() {
    store.ScanFolder(kWalked, 0, 0, 77);
    store.ScanFolderByExtension(kWalked, {L".*"}, 0, L"", 44);
    store.ScanFolderByNameAndExtension(kWalked, L"*", L".tmp", 0, 45);
    bool inside = true;
    size_t count = 0;
    for (int category : {1, 2, 4, 8})
      for (const auto& item : store.Results(category)) {
        ++count;
        const std::wstring path = item->path();
        const bool below = plat::foldCase(path).rfind(plat::foldCase(kWalked) + L"\\", 0) == 0 &&
                           path.find(L"\\..") == std::wstring::npos && path.find(L"\\.\\") == std::wstring::npos &&
                           path.find(L"\\\\", 2) == std::wstring::npos;
        if (!below) std::fprintf(stderr, "outside the walked folder: %s\n", plat::toUtf8(path).c_str());
        inside = inside && below;
      }
    // plain.tmp, once per walk.
    if (count != 3) std::fprintf(stderr, "%zu results\n", count);
    return inside && count == 3;
  }

  const std::wstring kWalked = L"C:\\users\\Public\\AppData\\Local\\Temp";
  CleanerRoot root;
  tydra::CTydraScan scan;
  tydra::CancelFlags cancel;
  tydra::CPPGlobalFunction store{scan, cancel};
};

TEST_P(HostileNames, WalksEndAndReportNothingOutsideTheWalkedFolder) {
  testing_support::ExpectInLimitedChild([this] { return WalksStayInside(); }, 30, 768);
}

TEST_P(HostileNames, AreNeverListedNorJoinedIntoAnotherPath) {
  for (const plat::DirEntry& entry : plat::ListDirectory(kWalked))
    EXPECT_EQ(entry.name, L"plain.tmp");
  for (const char* name : kHostileNames) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(plat::IsWindowsName(name));
    EXPECT_EQ(plat::JoinPath(kWalked, plat::fromUtf8(name)), L"");
  }
  EXPECT_EQ(plat::JoinPath(kWalked, L"Sub\\file.tmp"), kWalked + L"\\Sub\\file.tmp");
}

INSTANTIATE_TEST_SUITE_P(Names, HostileNames, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AsFolders" : "AsFiles"; });

}  // namespace
