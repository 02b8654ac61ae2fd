/*
 * Checks how folder ids turn into Windows paths and how percent references inside such paths are
 * expanded. The lookups take no root argument, so each test first builds a TempRoot, which has to
 * stay alive while they run. Values written through its registry show up in the very next lookup,
 * and the second test relies on this by adding them step by step.
 */
#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/special_folders.h"
#include "support/temp_root.h"

using testing_support::TempRoot;

namespace {
constexpr wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr wchar_t kUserShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
}  // namespace

TEST(SpecialFolders, Windows7DefaultsWhenTheHiveHasNone) {
  TempRoot t;
  const std::wstring profile = L"C:\\users\\" + t.root().userName();
  const struct {
    int csidl;
    std::wstring path;
  } cases[] = {
      {plat::CSIDL_APPDATA, profile + L"\\AppData\\Roaming"},
      {plat::CSIDL_LOCAL_APPDATA, profile + L"\\AppData\\Local"},
      {plat::CSIDL_PERSONAL, profile + L"\\Documents"},
      {plat::CSIDL_STARTUP, profile + L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
      {plat::CSIDL_COMMON_STARTUP, L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
      {plat::CSIDL_COMMON_PROGRAMS, L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
      {plat::CSIDL_PROGRAM_FILES, L"C:\\Program Files"},
      {plat::CSIDL_WINDOWS, L"C:\\windows"},
  };
  // The fallback "?" turns a missing path into a plain mismatch labelled with its id, where
  // value() would throw and end the loop early.
  for (const auto& c : cases) EXPECT_EQ(plat::SpecialFolderPath(c.csidl).value_or(L"?"), c.path) << c.csidl;
  EXPECT_FALSE(plat::SpecialFolderPath(0x7777).has_value());
}

TEST(SpecialFolders, UserShellFoldersComeFirstThenShellFolders) {
  TempRoot t;
  auto& reg = t.root().registry();
  ASSERT_TRUE(reg.SetValue(plat::HiveId::CurrentUser, kShellFolders, L"Personal",
                           plat::RegValue::String(L"D:\\Old Docs")));
  EXPECT_EQ(plat::SpecialFolderPath(plat::CSIDL_PERSONAL).value(), L"D:\\Old Docs");
  // This value must win over the "Personal" one set above, which stays in place. Its name differs
  // in case, and its data needs both expansion and the loss of its last backslash.
  ASSERT_TRUE(reg.SetValue(plat::HiveId::CurrentUser, kUserShellFolders, L"personal",
                           plat::RegValue::String(L"%USERPROFILE%\\My Docs\\", plat::REG_EXPAND_SZ)));
  // Passing true also creates the folder, as the DirectoryExists check after it confirms.
  EXPECT_EQ(plat::SpecialFolderPath(plat::CSIDL_PERSONAL, true).value(),
            L"C:\\users\\" + t.root().userName() + L"\\My Docs");
  EXPECT_TRUE(plat::DirectoryExists(L"C:\\users\\" + t.root().userName() + L"\\My Docs"));
  ASSERT_TRUE(reg.SetValue(plat::HiveId::LocalMachine, L"Software\\Microsoft\\Windows\\CurrentVersion",
                           L"ProgramFilesDir", plat::RegValue::String(L"C:\\Programme")));
  EXPECT_EQ(plat::SpecialFolderPath(plat::CSIDL_PROGRAM_FILES).value(), L"C:\\Programme");
}

TEST(SpecialFolders, ExpandsKnownEnvironmentReferencesOnly) {
  TempRoot t;
  EXPECT_EQ(plat::ExpandEnvironmentStrings(L"%SystemRoot%\\system32"), L"C:\\windows\\system32");
  EXPECT_EQ(plat::ExpandEnvironmentStrings(L"%UNKNOWN%\\x"), L"%UNKNOWN%\\x");
  EXPECT_EQ(plat::ExpandEnvironmentStrings(L"100% sure"), L"100% sure");
  // The second percent sign closes the first reference and cannot open another, so both names
  // expand, whatever their case.
  EXPECT_EQ(plat::ExpandEnvironmentStrings(L"%windir%%WINDIR%"), L"C:\\windowsC:\\windows");
}
