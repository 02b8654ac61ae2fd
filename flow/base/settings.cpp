/*
 * Reads and writes typed values of the product's registry key and works out the program folders
 * from them. Ordinary reads and writes both go through userKey, which creates a missing key, so
 * even a read can change the registry. Values are not cached here: each read goes back to the
 * registry. The folder getters sit on top of the string settings and store the default they
 * compute.
 */
#include "base/settings.h"

#include "base/string_table.h"
#include "platform/files.h"
#include "platform/host_info.h"
#include "platform/machine_root.h"
#include "platform/special_folders.h"

using plat::HiveId;
using plat::RegValue;

namespace {

plat::Registry& registry() { return plat::Root().registry(); }

std::wstring productKeyPath(std::wstring_view product) {
  return std::wstring(L"Software\\") + kMakerName + L"\\" + std::wstring(product);
}

std::optional<ProductKey> userKey() { return OpenProductKey(kProductName, false); }

// The result of the creation is ignored and the path is returned either way, so a caller can
// receive a folder that does not exist.
std::wstring ensureFolder(std::wstring folder) {
  if (!plat::DirectoryExists(folder)) plat::CreateDirectoryTree(folder);
  return folder;
}

}  // namespace

std::optional<ProductKey> OpenProductKey(std::wstring_view product, bool localMachine, bool create) {
  // Holds only a hive and a path, no open handle: there is nothing to close, but the key can
  // disappear before it is used.
  ProductKey key{localMachine ? HiveId::LocalMachine : HiveId::CurrentUser, productKeyPath(product)};
  if (registry().KeyExists(key.hive, key.path)) return key;
  if (!create || !registry().CreateKey(key.hive, key.path)) return std::nullopt;
  return key;
}

// The log reads its switch through this function while holding its own lock, so a ReportLog call
// on this path would wait for that lock forever.
std::optional<RegValue> QueryProductValue(std::wstring_view name) {
  auto key = userKey();
  if (!key) return std::nullopt;
  return registry().QueryValue(key->hive, key->path, name);
}

int32_t GetDwordSetting(std::wstring_view name, int32_t defaultValue) {
  auto value = QueryProductValue(name);
  auto number = value ? value->asDword() : std::nullopt;
  // The 32 bits are taken as signed, matching the cast in SetDwordSetting: -1 is stored as
  // 0xFFFFFFFF and reads back as -1.
  return number ? static_cast<int32_t>(*number) : defaultValue;
}

int32_t GetDwordSetting(const DwordSetting& s) { return GetDwordSetting(s.name, s.defaultValue); }

bool GetBoolSetting(std::wstring_view name, bool defaultValue) {
  // Only 1 counts as true. A stored 2 reads as false even when the default is true.
  return GetDwordSetting(name, defaultValue ? 1 : 0) == 1;
}

bool GetBoolSetting(const DwordSetting& s) { return GetDwordSetting(s) == 1; }

// The write is dropped silently when the key can be neither opened nor created.
void SetDwordSetting(std::wstring_view name, int32_t value) {
  if (auto key = userKey())
    registry().SetValue(key->hive, key->path, name, RegValue::Dword(static_cast<uint32_t>(value)));
}

void SetBoolSetting(std::wstring_view name, bool value) { SetDwordSetting(name, value ? 1 : 0); }

std::wstring GetStringSetting(std::wstring_view name) {
  if (name == setting::MachineName.name) return plat::ComputerDnsName();
  const std::wstring fallback = name == setting::SoundFile.name ? setting::SoundFile.defaultValue : L"";
  auto value = QueryProductValue(name);
  auto text = value ? value->asString() : std::nullopt;
  // A stored empty string is returned as it is; the fallback applies only when no string value can
  // be read.
  return text ? *text : fallback;
}

// Passes on the name alone, so a non-empty default takes effect only if the lookup by name knows
// it, as it does for the sound file.
std::wstring GetStringSetting(const StringSetting& s) { return GetStringSetting(s.name); }

std::wstring GetStringSettingById(int stringId) {
  const std::wstring name = LoadResourceString(stringId);
  return name.empty() ? std::wstring() : GetStringSetting(name);
}

bool SetStringSetting(std::wstring_view name, std::wstring_view text) {
  auto key = userKey();
  return key && registry().SetValue(key->hive, key->path, name, RegValue::String(text));
}

void StoreStringSetting(std::wstring_view name, std::wstring_view text) { SetStringSetting(name, text); }

bool ProductValueExists(std::wstring_view name) {
  // The path is built directly because userKey would create the key.
  const std::wstring path = productKeyPath(kProductName);
  return registry().QueryValue(HiveId::CurrentUser, path, name).has_value() ||
         registry().QueryValue(HiveId::LocalMachine, path, name).has_value();
}

void DeleteProductValue(std::wstring_view name) {
  if (auto key = OpenProductKey(kProductName, false, false)) registry().DeleteValue(key->hive, key->path, name);
}

std::wstring GetDataFolder() {
  std::wstring folder = GetStringSetting(setting::DataFolder);
  if (folder.empty()) {
    auto appData = plat::SpecialFolderPath(plat::CSIDL_APPDATA);
    // The module folder is joined without a separator, so it has to end in a backslash itself.
    std::wstring base = appData ? *appData + L"\\" : plat::ModuleFolder();
    folder = base + kMakerName + L"\\" + kProductName + L"\\data";
    SetStringSetting(setting::DataFolder.name, folder);
  }
  return ensureFolder(folder);
}

std::wstring GetTempHtmlFolder() {
  std::wstring folder = GetStringSetting(setting::TempHtmlFolder);
  if (folder.empty()) {
    // Derived from the data folder once and then stored, so a later change of the data folder does
    // not move it.
    folder = GetDataFolder() + L"\\Temp";
    SetStringSetting(setting::TempHtmlFolder.name, folder);
  }
  return ensureFolder(folder);
}
