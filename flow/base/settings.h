// The settings store: every persistent setting of the library is a value of
// the product key "Software\Kestrane\Quenlo" under the current user. DWORD
// values are read only when stored as REG_DWORD and strings only when stored
// as REG_SZ or REG_EXPAND_SZ, at any length; anything else reads as the
// default. Also the program folders, which are settings themselves (the
// download folder has its own header, download_folder.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"

inline constexpr wchar_t kMakerName[] = L"Kestrane";
inline constexpr wchar_t kProductName[] = L"Quenlo";

// A settings value name with the default its readers yield.
struct DwordSetting {
  const wchar_t* name;
  int32_t defaultValue;
};
struct StringSetting {
  const wchar_t* name;
  const wchar_t* defaultValue;
};

// Every value of the product key, with its type and default.
namespace setting {
inline constexpr DwordSetting InstallMode{L"Install Mode", 0};
inline constexpr DwordSetting AutoupdateMode{L"Autoupdate Mode", 2};
inline constexpr DwordSetting CheckForUpdates{L"Check for Updates", 2};
inline constexpr DwordSetting IsUpdatesScheduled{L"Is Updates Scheduled", 1};
inline constexpr DwordSetting CustomInterval{L"Custom Interval", 0};
inline constexpr DwordSetting ConcurrentDownloads{L"Concurrent Downloads", 3};
inline constexpr DwordSetting DownloadBandwidthLimited{L"Download Bandwidth Limited", 0};
inline constexpr DwordSetting DownloadBandwidthLimit{L"Download Bandwidth Limit", 5};
inline constexpr DwordSetting HoldDownloads{L"Hold Downloads", 0};
inline constexpr DwordSetting DownloadTime{L"Download Time", 0};
inline constexpr DwordSetting ShowInMenu{L"Show In Menu", 1};
inline constexpr DwordSetting Farvale{L"Farvale", 0};
inline constexpr DwordSetting ScanOnStartup{L"Scan on Startup", 0};  // written, never read
inline constexpr DwordSetting IncludeSysInfo{L"Include Sys Info", 1};
inline constexpr DwordSetting GenerateLogFile{L"Generate Log File", 0};
inline constexpr DwordSetting LastScanTime{L"Last Scan Time", 0};
inline constexpr DwordSetting LastScanSuccess{L"Last Scan Success", 0};
inline constexpr DwordSetting LastScanResult{L"Last Scan Result", 0};
inline constexpr DwordSetting NoSaveVerify{L"DEBUG No Save Verify", 0};
inline constexpr DwordSetting VexilUpdatable{L"Vexil Updatable", -1};
inline constexpr DwordSetting VexilTracked{L"Vexil Tracked", 0};  // written, never read
inline constexpr wchar_t ShowGuiAfterUpdate[] = L"Show GUI After Update";  // only its existence counts

inline constexpr StringSetting MachineId{L"Machine ID", L""};
inline constexpr StringSetting ScanId{L"Scan ID", L""};
inline constexpr StringSetting MachineName{L"Machine Name", L""};  // answered with the host name
inline constexpr StringSetting SoundFile{L"Sound File", L"Notify.wav"};
inline constexpr StringSetting DataFolder{L"Data Folder", L""};
inline constexpr StringSetting DownloadFolder{L"Quenlo Download Folder", L""};
inline constexpr StringSetting TempHtmlFolder{L"Temp Html Folder", L""};
inline constexpr StringSetting UiUrl{L"UI URL", L""};
inline constexpr StringSetting HelpPageUrl{L"HelpPage URL", L""};
inline constexpr StringSetting HomePageUrl{L"HomePage URL", L""};
inline constexpr StringSetting SearchUrl{L"Search URL", L""};
inline constexpr StringSetting WelcomeUrl{L"Welcome URL", L""};
inline constexpr StringSetting ClientUpdateUrl{L"ClientUpdate URL", L""};
inline constexpr StringSetting ClientUpdateVersion{L"ClientUpdate Version", L""};
inline constexpr StringSetting VexilLinkUrl{L"VexilLink URL", L""};
inline constexpr StringSetting ClientLinkUrl{L"ClientLink URL", L""};
inline constexpr StringSetting XmlServerName{L"XMLServerName", L""};
inline constexpr StringSetting XmlUrlName{L"XMLUrlName", L""};
inline constexpr StringSetting ProductListCheckSum{L"Product List Check Sum", L""};
inline constexpr StringSetting WatchListCheckSum{L"Watch List Check Sum", L""};
// The digest of a save under way, stored before the file is replaced
// (inventory/checked_file.h).
inline constexpr StringSetting ProductListPendingCheckSum{L"Product List Check Sum Pending", L""};
inline constexpr StringSetting WatchListPendingCheckSum{L"Watch List Check Sum Pending", L""};
}  // namespace setting

// An open product key: which hive and the key's path in it.
struct ProductKey {
  plat::HiveId hive;
  std::wstring path;
};

// Opens "Software\Kestrane\<product>" under HKCU (HKLM when localMachine),
// creating the maker and product keys when missing unless `create` is false.
std::optional<ProductKey> OpenProductKey(std::wstring_view product, bool localMachine, bool create = true);

// The value under the HKCU product key, with its type.
std::optional<plat::RegValue> QueryProductValue(std::wstring_view name);

int32_t GetDwordSetting(std::wstring_view name, int32_t defaultValue);
int32_t GetDwordSetting(const DwordSetting& s);
bool GetBoolSetting(std::wstring_view name, bool defaultValue);
bool GetBoolSetting(const DwordSetting& s);
void SetDwordSetting(std::wstring_view name, int32_t value);
void SetBoolSetting(std::wstring_view name, bool value);

// "Machine Name" is answered with the computer's DNS host name without
// reading the registry; "Sound File" defaults to "Notify.wav".
std::wstring GetStringSetting(std::wstring_view name);
std::wstring GetStringSetting(const StringSetting& s);
std::wstring GetStringSettingById(int stringId);
bool SetStringSetting(std::wstring_view name, std::wstring_view text);
void StoreStringSetting(std::wstring_view name, std::wstring_view text);

// True when the value exists (any type) under the HKCU product key or the HKLM
// one. Never creates a key.
bool ProductValueExists(std::wstring_view name);
// Deletes the value from the HKCU product key without creating the key.
void DeleteProductValue(std::wstring_view name);

// The program folders, created when missing and stored when defaulted.
std::wstring GetDataFolder();
std::wstring GetTempHtmlFolder();
