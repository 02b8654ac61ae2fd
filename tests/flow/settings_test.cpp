/*
 * Checks the settings readers and writers and the product folder getters against a registry and a
 * C: drive that belong to a temporary root. A test first builds its TempRoot or WinePrefix,
 * because reg() and the settings functions work on whichever root is current. Values go in through
 * the setters or straight into the registry and come back through the public getters, so the
 * stored form is what counts. The folder tests also look at the disk, since a getter there may
 * create a folder and store the path it settled on.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/download_folder.h"
#include "base/settings.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "support/temp_root.h"
#include "support/wine_prefix.h"

namespace fs = std::filesystem;
using plat::HiveId;
using plat::RegValue;
using testing_support::TempRoot;

namespace {

constexpr wchar_t kProductKey[] = L"Software\\Kestrane\\Quenlo";

// Asks for the registry on each call and keeps no reference, so a test that builds a second root
// gets that root's registry.
plat::Registry& reg() { return plat::Root().registry(); }

// A Windows folder path of exactly `length` characters under C:\deep.
std::wstring folderOfLength(size_t length) {
  std::wstring path = L"C:\\deep";
  // Each part has at most 60 characters, well below the usual limit for one file name. For 256 the
  // path grows 7, 68, 129, 190, 251, and the last round has room for 4 more after the backslash. A
  // length below 7 returns the start path as it is.
  while (path.size() < length) {
    const size_t room = length - path.size() - 1;
    path += L'\\' + std::wstring(std::min<size_t>(room, 60), L'x');
  }
  return path;
}

}  // namespace

TEST(Settings, StringsOfAnyLengthReadBackWhole) {
  TempRoot t;
  // The lengths lie on both sides of 256 and go well past it, so a reader with a fixed buffer
  // would cut the longer ones. The accented letter takes two bytes in UTF-8, which shows up any
  // mix of byte and character counts.
  for (size_t length : {0u, 1u, 255u, 256u, 259u, 600u}) {
    const std::wstring text(length, L'é');
    EXPECT_TRUE(SetStringSetting(L"UI URL", text));
    t.Reopen();  // as the next run reads it
    EXPECT_EQ(GetStringSetting(setting::UiUrl), text) << length;
  }
}

TEST(Settings, LongStoredDownloadFolderIsKept) {
  TempRoot t;
  const std::wstring folder = folderOfLength(256);
  ASSERT_EQ(folder.size(), 256u);
  // The folder has to exist before the getter runs: otherwise a wrong answer could come from a
  // missing folder and not from the length of the path.
  ASSERT_TRUE(plat::CreateDirectoryTree(folder));
  ASSERT_TRUE(SetStringSetting(setting::DownloadFolder.name, folder));
  EXPECT_EQ(GetProductDownloadFolder(), folder);
  EXPECT_EQ(GetStringSetting(setting::DownloadFolder), folder);
}

TEST(Settings, StringWithItsTerminatorCutToOneByteReadsWhole) {
  TempRoot t;
  // Written behind the registry's back, so Reopen() must follow. The stream is a temporary that
  // closes at the end of this statement, and the text is on disk by then. The data has nine bytes:
  // four characters of two bytes and half a terminator.
  std::ofstream(t.path() / "user.reg", std::ios::app)
      << "\n[Software\\\\Kestrane\\\\Quenlo] 1700000000\n"
         "\"Data Folder\"=hex(1):43,00,3a,00,5c,00,64,00,00\n";
  t.Reopen();
  EXPECT_EQ(GetStringSetting(setting::DataFolder), L"C:\\d");
}

TEST(Settings, ReadersAcceptOnlyTheirOwnTypes) {
  TempRoot t;
  // A reader that converted the text would return 1. The expected 2 is the table's default, so a
  // value of the wrong type counts as not set.
  ASSERT_TRUE(reg().SetValue(HiveId::CurrentUser, kProductKey, L"Check for Updates", RegValue::String(L"1")));
  EXPECT_EQ(GetDwordSetting(setting::CheckForUpdates), 2);
  ASSERT_TRUE(reg().SetValue(HiveId::CurrentUser, kProductKey, L"UI URL", RegValue::Dword(0x41)));
  EXPECT_EQ(GetStringSetting(setting::UiUrl), L"");
  ASSERT_TRUE(reg().SetValue(HiveId::CurrentUser, kProductKey, L"Search URL",
                             RegValue::String(L"%windir%", plat::REG_EXPAND_SZ)));
  // The expandable type is accepted as a string, but the variable in it stays unexpanded.
  EXPECT_EQ(GetStringSetting(setting::SearchUrl), L"%windir%");
  // Value names are found in any case.
  SetDwordSetting(L"HOLD DOWNLOADS", 1);
  EXPECT_TRUE(GetBoolSetting(setting::HoldDownloads));
  SetDwordSetting(L"Hold Downloads", 2);
  EXPECT_FALSE(GetBoolSetting(setting::HoldDownloads));  // true only for exactly 1
}

TEST(Settings, DefaultsComeFromTheTable) {
  TempRoot t;
  const std::pair<DwordSetting, int32_t> dwords[] = {
      {setting::InstallMode, 0},         {setting::AutoupdateMode, 2},       {setting::CheckForUpdates, 2},
      {setting::IsUpdatesScheduled, 1},  {setting::ConcurrentDownloads, 3},  {setting::DownloadBandwidthLimit, 5},
      {setting::ShowInMenu, 1},          {setting::IncludeSysInfo, 1},       {setting::GenerateLogFile, 0},
      {setting::VexilUpdatable, -1},     {setting::DownloadTime, 0},         {setting::NoSaveVerify, 0},
  };
  for (const auto& [s, expected] : dwords) EXPECT_EQ(GetDwordSetting(s), expected) << s.name;
  EXPECT_EQ(GetStringSetting(setting::SoundFile), L"Notify.wav");
  EXPECT_EQ(GetStringSetting(setting::MachineId), L"");
}

TEST(Settings, ExistenceLooksUnderLocalMachineTooButOtherReadersDoNot) {
  TempRoot t;
  // An empty string of another type is enough here: existence depends on the name alone, not on
  // the content.
  ASSERT_TRUE(reg().SetValue(HiveId::LocalMachine, kProductKey, L"Show GUI After Update", RegValue::String(L"")));
  ASSERT_TRUE(reg().SetValue(HiveId::LocalMachine, kProductKey, L"Install Mode", RegValue::Dword(1)));
  EXPECT_TRUE(ProductValueExists(setting::ShowGuiAfterUpdate));
  EXPECT_FALSE(ProductValueExists(L"Install Mode Missing"));
  EXPECT_EQ(GetDwordSetting(setting::InstallMode), 0);

  // The second root becomes the current one while the first is still alive. Asking whether a value
  // exists must not create the key as a side effect.
  TempRoot fresh;
  EXPECT_FALSE(ProductValueExists(L"Anything"));
  EXPECT_FALSE(reg().KeyExists(HiveId::LocalMachine, kProductKey));
}

TEST(Settings, DeleteNeverCreatesTheKey) {
  TempRoot t;
  DeleteProductValue(L"Welcome URL");
  // The parent key is checked, so a delete that created only part of the path would fail as well.
  EXPECT_FALSE(reg().KeyExists(HiveId::CurrentUser, L"Software\\Kestrane"));
  SetDwordSetting(L"Farvale", 1);
  DeleteProductValue(L"farvale");
  EXPECT_FALSE(ProductValueExists(L"Farvale"));
}

TEST(Settings, MachineNameNeverReadsTheRegistry) {
  TempRoot t;
  // This value is a decoy: the getter has to return the host name from the TCP/IP parameters
  // instead.
  ASSERT_TRUE(reg().SetValue(HiveId::CurrentUser, kProductKey, L"Machine Name", RegValue::String(L"stored")));
  ASSERT_TRUE(reg().SetValue(HiveId::LocalMachine, L"System\\CurrentControlSet\\Services\\Tcpip\\Parameters",
                             L"Hostname", RegValue::String(L"testbox")));
  EXPECT_EQ(GetStringSetting(setting::MachineName), L"testbox");
}

TEST(ProgramFolders, FirstCallCreatesAndStoresTheDefaults) {
  TempRoot t;
  const std::wstring profile = L"C:\\users\\" + t.root().userName();
  const std::wstring data = profile + L"\\AppData\\Roaming\\Kestrane\\Quenlo\\data";
  EXPECT_EQ(GetDataFolder(), data);
  EXPECT_TRUE(plat::DirectoryExists(data));
  EXPECT_EQ(GetStringSetting(setting::DataFolder), data);

  // The temp folder is derived from the data folder that the calls above have stored.
  EXPECT_EQ(GetTempHtmlFolder(), data + L"\\Temp");
  EXPECT_TRUE(plat::DirectoryExists(data + L"\\Temp"));

  const std::wstring downloads = profile + L"\\Documents\\Downloads\\Quenlo";
  EXPECT_EQ(GetProductDownloadFolder(), downloads);
  EXPECT_TRUE(plat::DirectoryExists(downloads));
  EXPECT_EQ(GetStringSetting(setting::DownloadFolder), downloads);
}

TEST(ProgramFolders, DeletedDownloadFolderIsRecreatedAndKept) {
  TempRoot t;
  ASSERT_TRUE(SetStringSetting(setting::DownloadFolder.name, L"C:\\My Downloads\\Sub"));
  // Neither level of the path exists yet. The user's choice wins over the default as long as the
  // folder can be made.
  EXPECT_EQ(GetProductDownloadFolder(), L"C:\\My Downloads\\Sub");
  EXPECT_TRUE(plat::DirectoryExists(L"C:\\My Downloads\\Sub"));
}

TEST(ProgramFolders, OnAWinePrefixDownloadsStayInsideTheRoot) {
  testing_support::WinePrefix prefix;
  // Stored by an earlier run: Documents leads into the home folder.
  const std::wstring linked = prefix.Profile() + L"\\Documents\\Downloads\\Quenlo";
  ASSERT_TRUE(SetStringSetting(setting::DownloadFolder.name, linked));
  const std::wstring inside = prefix.Profile() + L"\\AppData\\Roaming\\Kestrane\\Quenlo\\Downloads";
  EXPECT_EQ(GetProductDownloadFolder(), inside);
  EXPECT_TRUE(plat::IsWritableFolder(inside));
  // The replacement is stored, so the linked path is not tried again on the next call.
  EXPECT_EQ(GetStringSetting(setting::DownloadFolder), inside);
  EXPECT_EQ(prefix.FilesOutside(), 0u);
  EXPECT_FALSE(fs::exists(prefix.home() / "Documents" / "Downloads"));
}

TEST(ProgramFolders, AFolderThatCannotBeWrittenIsNeverStored) {
  TempRoot t;
  // Nothing can be created under the profile: no default can be made.
  const fs::path users = t.Host(L"C:\\users");
  fs::remove_all(users);
  std::ofstream(users) << "a file where the users folder was";
  // The caller still gets some path to work with, but the setting stays empty, so a later run can
  // try the default again.
  EXPECT_FALSE(GetProductDownloadFolder().empty());
  EXPECT_EQ(GetStringSetting(setting::DownloadFolder), L"");
}

TEST(ProgramFolders, FolderOutsideTheRootFallsBackToTheDefault) {
  TempRoot t;
  // Unlike a deleted folder on C:, this one cannot be recreated, so the default takes its place.
  ASSERT_TRUE(SetStringSetting(setting::DownloadFolder.name, L"Q:\\no such drive"));
  EXPECT_EQ(GetProductDownloadFolder(), L"C:\\users\\" + t.root().userName() + L"\\Documents\\Downloads\\Quenlo");
}
