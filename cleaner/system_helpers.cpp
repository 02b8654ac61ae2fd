/*
 * Answers questions about the registry, folders and Windows version from the machine root instead
 * of calling Windows directly. A RegistryKey holds no system handle: Open records a path and
 * whether the key was there, and later calls pass that path to the registry again. The folder
 * helpers build on each other, from the shell folder to the created application folder.
 */
#include "cleaner/system_helpers.h"

#include "platform/files.h"
#include "platform/machine_facts.h"
#include "platform/machine_root.h"
#include "platform/special_folders.h"

namespace tydra {
namespace {

plat::Registry& registry() { return plat::Root().registry(); }

// The names under a subkey of the held key, read without creating anything.
template <typename Names>
bool listUnder(plat::HiveId root, plat::RegView view, const std::wstring& key, Names names) {
  // Separates a missing key, which gives false, from an existing but empty one, which gives true
  // and adds no names.
  if (!registry().KeyExists(root, key, view)) return false;
  names();
  return true;
}

}  // namespace

bool RegistryKey::Open(const std::wstring& path, bool create) {
  path_ = path;
  // An existing key opens under either access; creation is tried only when it is missing. The path
  // is stored even on failure, so the other methods rely on open_, not on path_.
  open_ = registry().KeyExists(root_, path, view_) ||
          (create && access_ != kKeyRead && registry().CreateKey(root_, path, view_));
  return open_;
}

bool RegistryKey::QueryString(const std::wstring& name, std::wstring& out) const {
  const auto value = QueryValue(name);
  const auto text = value ? value->asString() : std::nullopt;
  if (!text) return false;
  out = *text;
  return true;
}

std::optional<plat::RegValue> RegistryKey::QueryValue(const std::wstring& name) const {
  if (!open_) return std::nullopt;
  return registry().QueryValue(root_, path_, name, view_);
}

bool RegistryKey::SetValue(const std::wstring& name, const plat::RegValue& value) {
  // The access mask is enforced here by comparison: a holder made with kKeyRead is refused before
  // the registry is called.
  return open_ && access_ != kKeyRead && registry().SetValue(root_, path_, name, value, view_);
}

bool RegistryKey::WriteLastCleanDns(const std::wstring& text) {
  return SetValue(L"LastCleanDNS", plat::RegValue::String(text));
}

bool RegistryKey::EnumerateSubkeys(std::vector<std::wstring>& out) const {
  // With "Software\X" held, the names come from "Software\X\Uninstall". They are appended, so
  // entries already in the list stay.
  const std::wstring key = path_ + L"\\Uninstall";
  return open_ && listUnder(root_, view_, key, [&] {
           for (auto& name : registry().SubKeys(root_, key, view_)) out.push_back(std::move(name));
         });
}

bool RegistryKey::EnumerateOptionValues(std::vector<std::wstring>& out) const {
  const std::wstring key = path_ + L"\\PrivacyApplication";
  return open_ && listUnder(root_, view_, key, [&] {
           for (auto& [name, value] : registry().Values(root_, key, view_)) out.push_back(std::move(name));
         });
}

bool GetShellFolder(int csidl, std::wstring& out) {
  auto path = plat::SpecialFolderPath(csidl);
  if (!path || path->empty()) return false;
  out = *path;
  return true;
}

std::wstring GetAppDataFolder() {
  std::wstring appData;
  if (!GetShellFolder(plat::CSIDL_APPDATA, appData)) return {};
  const std::wstring folder = plat::JoinPath(appData, L"Sorvan\\Tydra");
  // The folder is ensured on every call, so callers need only test for an empty path before
  // putting files there.
  return CreateFolderTree(folder) ? folder : std::wstring();
}

bool CreateFolderTree(const std::wstring& path) { return plat::CreateDirectoryTree(path); }

int GetOsMajorVersion() {
  const auto version = plat::CurrentMachineFacts().OsVersion();
  return version ? version->major : 6;
}

// The answer comes from the machine root's registry, not from the running process.
bool IsWow64() { return registry().IsWin64(); }

bool Is64BitWindows() { return IsWow64(); }

}  // namespace tydra
