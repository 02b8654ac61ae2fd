// The platform layer on a prefix that Wine made: its spelling is kept, its
// environment and version read, and nothing walks or writes through the
// links that lead out of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "platform/files.h"
#include "platform/machine_facts.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "support/temp_root.h"
#include "support/wine_prefix.h"

namespace fs = std::filesystem;
using testing_support::TempRoot;
using testing_support::WinePrefix;

namespace {

// Every entry under the folder, links not followed, as relative paths.
std::set<std::string> Tree(const fs::path& folder) {
  // A set, because directory iteration has no fixed order and two snapshots must compare equal
  // when nothing changed. It holds names only, so a change of a file's contents does not show.
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    out.insert(fs::relative(it->path(), folder).string());
  return out;
}

// Sibling names in the tree that differ only in letter case.
std::vector<std::string> CaseTwins(const fs::path& folder) {
  std::vector<std::string> twins;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    // is_directory() follows links, so a link to a folder has to be ruled out separately or its
    // target would be searched too.
    if (!it->is_directory() || it->is_symlink()) continue;
    // Starts empty for each folder, so equal names in different folders are no twins. Within one
    // folder, `Windows` and `windows` fold to the same text, the second insert fails, and that
    // entry is reported.
    std::set<std::wstring> seen;
    for (const auto& entry : fs::directory_iterator(it->path()))
      if (!seen.insert(plat::foldCase(plat::fromUtf8(entry.path().filename().string()))).second)
        twins.push_back(entry.path().string());
  }
  return twins;
}

}  // namespace

TEST(WinePrefixRoot, OpeningKeepsWinesSpellingAndLeavesTheHomeFolderAlone) {
  WinePrefix prefix;
  // Taken before the root is reopened, so that anything the opening or the folder calls below
  // create in the user's home shows up in the last comparison.
  const auto outsideBefore = Tree(prefix.hostRoot());
  prefix.root().Reopen();
  // What the program creates at start and on first use of its folders.
  for (int csidl : {plat::CSIDL_STARTUP, plat::CSIDL_COMMON_STARTUP, plat::CSIDL_PERSONAL, plat::CSIDL_APPDATA})
    ASSERT_TRUE(plat::SpecialFolderPath(csidl, true));
  // Spelled unlike Wine on purpose. Each part has to match the existing folder whatever its case,
  // and only Acme is new.
  EXPECT_TRUE(plat::CreateDirectoryTree(L"C:\\programdata\\microsoft\\windows\\start menu\\programs\\STARTUP\\Acme"));

  EXPECT_EQ(CaseTwins(prefix.path() / "drive_c"), std::vector<std::string>{});
  // The host path is given in Wine's spelling, so on a case-sensitive file system this holds only
  // if Acme landed in the folder Wine had made.
  EXPECT_TRUE(fs::is_directory(prefix.path() / "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/StartUp/Acme"));
  EXPECT_EQ(*plat::SpecialFolderPath(plat::CSIDL_STARTUP),
            prefix.Profile() + L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp");
  EXPECT_EQ(Tree(prefix.hostRoot()), outsideBefore);
}

TEST(WinePrefixRoot, LinksOutOfTheRootAreNeverWalkedOrWritten) {
  WinePrefix prefix;
  // Gives the linked Documents folder something to list, so an empty listing below means that the
  // link was not followed and not that there was nothing there.
  fs::create_directories(prefix.home() / "Documents" / "Tools");
  std::ofstream(prefix.home() / "Documents" / "Tools" / "tool.exe") << "MZ";
  // A link that stays inside the root is an ordinary folder.
  fs::create_directory_symlink(prefix.path() / "drive_c" / "Program Files",
                               prefix.path() / "drive_c" / "Programs");
  // Makes both `C:\Programs` and `C:\Program Files` non-empty, as the listing check expects of a
  // folder inside the root.
  std::ofstream(prefix.path() / "drive_c" / "Program Files" / "app.exe") << "MZ";

  const struct {
    std::wstring folder;
    bool inside;
  } cases[] = {
      {prefix.Profile() + L"\\Documents", false},
      {prefix.Profile() + L"\\documents\\Tools", false},
      {prefix.Profile() + L"\\Desktop", false},
      {prefix.Profile() + L"\\AppData\\Roaming\\Microsoft\\Windows\\Templates", false},
      {L"Z:\\", false},
      {L"Z:\\home", false},
      {L"C:\\Programs", true},
      {L"C:\\Program Files", true},
      {prefix.Profile() + L"\\AppData", true},
  };
  // One flag decides all four answers. The two program folders are the same folder on disk, so the
  // second of those rows finds New and new.txt already there, and both calls must succeed again.
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::toUtf8(c.folder));
    EXPECT_EQ(plat::IsInsideRoot(c.folder), c.inside);
    EXPECT_EQ(plat::ListDirectory(c.folder).empty(), !c.inside);
    EXPECT_EQ(plat::CreateDirectoryTree(c.folder + L"\\New"), c.inside);
    EXPECT_EQ(plat::WriteFileAtomic(c.folder + L"\\new.txt", "x"), c.inside);
  }
  // Reading one file a shortcut names stays allowed.
  EXPECT_EQ(plat::ReadWholeFile(prefix.Profile() + L"\\Documents\\Tools\\tool.exe"), "MZ");
  // tool.exe, placed in the home folder above, accounts for the one file. A new.txt written
  // through any of the links would raise the count.
  EXPECT_EQ(prefix.FilesOutside(), 1u);
}

// The prefix's own TEMP and TMP point to Temp directly under the profile, not to the
// AppData\Local\Temp used when no value is set, so the result shows that the hive was read.
TEST(WinePrefixRoot, TempComesFromTheUsersEnvironment) {
  WinePrefix prefix;
  EXPECT_EQ(plat::TempFolder(), prefix.Profile() + L"\\Temp");
  EXPECT_EQ(plat::ExpandEnvironmentStrings(L"%TMP%\\setup"), prefix.Profile() + L"\\Temp\\setup");
}

// A TEMP value counts only if it is a non-empty string that expands to a folder inside the root;
// otherwise the default under the profile is used. A value that names itself is expanded once
// against that default, so `%TEMP%\inner` gives `AppData\Local\Temp\inner` and does not recurse.
TEST(EnvironmentTemp, HiveValuesInsideTheRootWinElseTheDefault) {
  TempRoot t;
  const std::wstring profile = L"C:\\users\\" + t.root().userName();
  const std::wstring fallback = profile + L"\\AppData\\Local\\Temp";
  const struct {
    const char* what;
    std::optional<plat::RegValue> temp;
    std::wstring expected;
  } cases[] = {
      {"no value", std::nullopt, fallback},
      {"a plain path", plat::RegValue::String(L"C:\\Scratch"), L"C:\\Scratch"},
      {"references expanded", plat::RegValue::String(L"%USERPROFILE%\\Temp", plat::REG_EXPAND_SZ),
       profile + L"\\Temp"},
      {"a value naming itself", plat::RegValue::String(L"%TEMP%\\inner", plat::REG_EXPAND_SZ),
       fallback + L"\\inner"},
      {"a folder outside the root", plat::RegValue::String(L"Z:\\tmp"), fallback},
      {"an empty value", plat::RegValue::String(L""), fallback},
      {"not a string", plat::RegValue::Dword(7), fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& registry = t.root().registry();
    // All rows share one registry, so the value of the row before has to go first. The result is
    // not checked, since on the first row there may be nothing to delete.
    registry.DeleteValue(plat::HiveId::CurrentUser, L"Environment", L"TEMP");
    if (c.temp) { ASSERT_TRUE(registry.SetValue(plat::HiveId::CurrentUser, L"Environment", L"TEMP", *c.temp)); }
    EXPECT_EQ(plat::ExpandEnvironmentStrings(L"%TEMP%"), c.expected);
    // TMP is never set here, so it must keep the default whatever TEMP holds: neither variable
    // stands in for the other.
    EXPECT_EQ(plat::ExpandEnvironmentStrings(L"%TMP%"), fallback);
  }
}

TEST(WinePrefixRoot, OsCaptionNamesTheMakerOnce) {
  WinePrefix prefix;
  plat::HostMachineFacts host;
  EXPECT_EQ(host.OsCaption(), L"Microsoft Windows 7");
  EXPECT_EQ(host.OsVersion()->build, 7601);
  // The maker is put in front unless the product name already starts with `Microsoft` and a space,
  // which is why `MicrosoftWindows` still gets it. std::pair deduces pointers from the literals,
  // so rows of different lengths share one type.
  for (const auto& [product, caption] : {std::pair{L"Windows 7 Professional", L"Microsoft Windows 7 Professional"},
                                         std::pair{L"Microsoft Windows 10 Pro", L"Microsoft Windows 10 Pro"},
                                         std::pair{L"MicrosoftWindows", L"Microsoft MicrosoftWindows"}}) {
    ASSERT_TRUE(prefix.root().root().registry().SetValue(plat::HiveId::LocalMachine,
                                                         L"Software\\Microsoft\\Windows NT\\CurrentVersion",
                                                         L"ProductName", plat::RegValue::String(product)));
    // The same `host` object answers for every row, so the caption has to follow the registry and
    // not be kept from the first call.
    EXPECT_EQ(host.OsCaption(), caption);
  }
}
