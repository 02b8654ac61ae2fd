/*
 * Sets up the installed software of a test machine. Files and folders go through root_, while
 * registry values and shortcuts go through plat::Root() and the plat functions, so both have to
 * stand for the same machine root. A failed registry or shortcut write throws, which stops the
 * test at its setup. Two methods deal with the saved system.reg itself: one hands back a shell
 * command that edits it later, the other rewrites it at once and reopens the root.
 */
#include "support/machine_fixture.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/machine_root.h"
#include "platform/shell_link.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "support/wine_program.h"
#include "support/pe_builder.h"
#include "support/temp_root.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

std::wstring Folder(int csidl) {
  auto folder = plat::SpecialFolderPath(csidl);
  if (!folder) throw std::runtime_error("no special folder " + std::to_string(csidl));
  return *folder;
}

void SetHklmValue(const std::wstring& key, const std::wstring& name, const plat::RegValue& value,
                  plat::RegView view) {
  if (!plat::Root().registry().SetValue(plat::HiveId::LocalMachine, key, name, value, view)) {
    throw std::runtime_error("cannot write " + plat::toUtf8(key));
  }
}

}  // namespace

std::wstring MachineFixture::CommonStartMenu() { return Folder(plat::CSIDL_COMMON_STARTMENU); }
std::wstring MachineFixture::UserStartMenu() { return Folder(plat::CSIDL_STARTMENU); }
std::wstring MachineFixture::CommonPrograms() { return Folder(plat::CSIDL_COMMON_PROGRAMS); }
std::wstring MachineFixture::ProgramFiles() { return Folder(plat::CSIDL_PROGRAM_FILES); }
std::wstring MachineFixture::CommonFiles() { return Folder(plat::CSIDL_PROGRAM_FILES_COMMON); }
std::wstring MachineFixture::TempFolder() { return plat::TempFolder(); }

void MachineFixture::AddProgram(const std::wstring& path, const std::wstring& productName,
                                const std::wstring& productVersion) const {
  VersionContent content;
  content.fileVersion = Version(1, 0, 0, 0);
  content.productVersion = Version(1, 0, 0, 0);
  // The table key spells the same language and code page as the translation pair below (0x409,
  // 0x4b0), which is how a reader finds the table; change the two together.
  StringTable table{L"040904b0", {{L"ProductVersion", productVersion}, {L"CompanyName", L"Fixture Ltd"}}};
  if (!productName.empty()) table.values.push_back({L"ProductName", productName});
  content.tables = {table};
  content.translations = {{{0x409, 0x4b0}}};
  AddFile(path, BuildPeWithVersion(content));
}

void MachineFixture::AddFile(const std::wstring& path, const std::string& bytes) const {
  root_.WriteFile(path, bytes);
}

void MachineFixture::AddFolder(const std::wstring& path) const { fs::create_directories(root_.Host(path)); }

void MachineFixture::AddShortcut(const std::wstring& linkPath, const std::wstring& target) const {
  // The link path needs a backslash: "C:\Menu\App.lnk" makes the folder "C:\Menu", but without one
  // the whole path would become a folder.
  AddFolder(linkPath.substr(0, linkPath.rfind(L'\\')));
  plat::ShellLink link;
  link.target = target;
  if (!plat::WriteShellLink(linkPath, link)) throw std::runtime_error("cannot write " + plat::toUtf8(linkPath));
}

void MachineFixture::AddUninstallEntry(const std::wstring& name, const RegValues& values,
                                       plat::RegView view) const {
  const std::wstring key = std::wstring(kUninstallKey) + L"\\" + name;
  if (!plat::Root().registry().CreateKey(plat::HiveId::LocalMachine, key, view)) {
    throw std::runtime_error("cannot create " + plat::toUtf8(key));
  }
  for (const auto& [valueName, value] : values) SetHklmValue(key, valueName, value, view);
}

std::string MachineFixture::RemoveUninstallEntryCommand(const std::wstring& name) const {
  // The hive holds each key as "[a\\b\\c] <time>" and its values, then a
  // blank line.
  std::string key = "[" + plat::toUtf8(std::wstring(kUninstallKey) + L"\\" + name) + "]";
  // Doubles each backslash as the hive does. The step of 2 passes over the pair just made; a step
  // of 1 would find the inserted one again and never end.
  for (size_t at = 0; (at = key.find('\\', at)) != std::string::npos; at += 2) key.insert(at, 1, '\\');
  const std::string hive = (root_.path() / "system.reg").string();
  // The key travels in the environment because awk would treat backslashes in a -v value as
  // escapes. index() compares it as plain text at the line's start, without regard to case, and
  // the closing bracket keeps "App" from matching "App2" or a subkey. The mv runs only if awk
  // succeeded, so a failure leaves the hive as it was.
  return "KEY=" + ShellQuoted(key) + " awk 'BEGIN { k = tolower(ENVIRON[\"KEY\"]) } "
         "index(tolower($0), k) == 1 { skip = 1; next } skip && /^$/ { skip = 0; next } !skip' " +
         ShellQuoted(hive) + " > " + ShellQuoted(hive + ".new") + " && mv " + ShellQuoted(hive + ".new") + " " +
         ShellQuoted(hive);
}

void MachineFixture::AddAppPath(const std::wstring& exeName, const plat::RegValue& exePath,
                                plat::RegView view) const {
  SetHklmValue(std::wstring(kAppPathsKey) + L"\\" + exeName, L"", exePath, view);
}

void MachineFixture::SetReadOnly(const std::wstring& folder, bool readOnly) const {
  const fs::path host = root_.Host(folder);
  fs::permissions(host, fs::perms::owner_write, readOnly ? fs::perm_options::remove : fs::perm_options::add);
}

void MachineFixture::MakeWin64() const {
  const fs::path hive = root_.path() / "system.reg";
  std::stringstream text;
  text << std::ifstream(hive, std::ios::binary).rdbuf();
  std::string content = text.str();
  const std::string win32 = "#arch=win32";
  const size_t at = content.find(win32);
  // A hive that already says win64 ends here too.
  if (at == std::string::npos) throw std::runtime_error("system.reg has no architecture line");
  content.replace(at, win32.size(), "#arch=win64");
  // The temporary stream closes at the end of this statement, so the whole hive is on disk before
  // Reopen.
  std::ofstream(hive, std::ios::binary | std::ios::trunc) << content;
  root_.Reopen();
}

}  // namespace testing_support
