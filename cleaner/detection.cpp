/*
 * Works out which browsers, messengers, Office generation and other programs are installed, and
 * leaves the verdicts in values_. CollectInstallLists has to run first: it sets isWow64_ and
 * gathers the uninstall key names and program folder names that the detectors search. A detector
 * joins several clues, such as a registry value, a name in those lists or a file on disk, and one
 * clue is mostly enough. In the numeric results 0 means not found and 1 means found; where a
 * version can be read, its major number is stored instead. File versions are read through
 * CFileVersionInfo.
 */
#include "cleaner/detection.h"

#include <cwchar>

#include "cleaner/system_helpers.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/special_folders.h"
#include "platform/text.h"

namespace tydra {
namespace {

constexpr wchar_t kCurrentVersion[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr wchar_t kCurrentVersionWow[] = L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion";
// RegEnumKeyExW's name buffer: a longer subkey name cannot be read and is passed over.
constexpr size_t kSubkeyNameChars = 200;
// The folder SeaMonkey's maker installs under, named after its web domain.
constexpr wchar_t kSeaMonkeyMakerFolder[] = L"mozilla.org";

plat::Registry& registry() { return plat::Root().registry(); }

bool startsWithNoCase(const std::wstring& entry, const std::wstring& wanted) {
  return entry.size() >= wanted.size() && plat::equalsNoCase(std::wstring_view(entry).substr(0, wanted.size()), wanted);
}

// The name search of one list: an entry that starts with the name and, when
// a file part is given, holds it.
bool searchList(const std::vector<std::wstring>& names, const std::wstring& root, const std::wstring& wanted,
                const std::wstring& filePart) {
  for (const std::wstring& entry : names) {
    if (!startsWithNoCase(entry, wanted)) continue;
    // "Opera" is also met by a folder named "Opera 12". When the file part is missing below one
    // match, the search goes on to the next entry.
    if (filePart.empty() || plat::PathExists(root + L"\\" + entry + L"\\" + filePart)) return true;
  }
  return false;
}

std::vector<std::wstring> subkeysOf(const std::wstring& key, plat::RegView view) {
  std::vector<std::wstring> names;
  // A buffer of 200 characters needs one for the closing null, so the longest name kept has 199.
  for (std::wstring& name : registry().SubKeys(plat::HiveId::LocalMachine, key, view))
    if (name.size() < kSubkeyNameChars) names.push_back(std::move(name));
  return names;
}

std::vector<std::wstring> subFoldersOf(const std::wstring& folder) {
  std::vector<std::wstring> names;
  // An unknown special folder arrives here as an empty text and gives no names, instead of an
  // empty path being listed.
  if (folder.empty()) return names;
  for (plat::DirEntry& entry : plat::ListDirectory(folder))
    if (entry.isDirectory) names.push_back(std::move(entry.name));
  return names;
}

int majorOf(const std::wstring& version) { return LeadingInteger(version); }

// The folder of an uninstall command: surrounding quotes and arguments
// removed, then the text up to its last backslash.
std::optional<std::wstring> folderOfCommand(const std::wstring& command) {
  std::wstring program = command;
  if (!program.empty() && program.front() == L'"') {
    const size_t close = program.find(L'"', 1);
    program = program.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
  } else if (const size_t exe = plat::foldCase(program).find(L".exe "); exe != std::wstring::npos) {
    // Keeps the 4 characters of ".exe" and drops the arguments. The position comes from the folded
    // copy, so this relies on foldCase keeping the length.
    program.resize(exe + 4);
  }
  const size_t slash = program.find_last_of(L'\\');
  if (slash == std::wstring::npos) return std::nullopt;
  return program.substr(0, slash);
}

}  // namespace

bool CFileVersionInfo::Load(const std::wstring& path) {
  // Dropped before reading, so after a failed load GetString answers with empty texts and not with
  // those of the previous file.
  block_.reset();
  VersionInfoRead read = ReadVersionInfo(path);
  if (!read.block) return false;
  const auto translation = read.block->QueryBinary(L"\\VarFileInfo\\Translation");
  if (!translation || translation->size() < 4) return false;
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>((*translation)[i])); };
  // Two little-endian words, language then code page, taken from the first pair: the bytes 09 04
  // B0 04 give 0x040904B0.
  translation_ = (byte(0) | byte(1) << 8) << 16 | (byte(2) | byte(3) << 8);
  block_ = std::move(read.block);
  return true;
}

std::wstring CFileVersionInfo::GetString(const std::wstring& name) const {
  if (!block_) return {};
  // Eight hex digits and the closing null. The leading zeros matter, as the string table is named
  // by all eight, such as "040904b0".
  wchar_t table[9];
  std::swprintf(table, 9, L"%08x", translation_);
  return block_->QueryText(L"\\StringFileInfo\\" + std::wstring(table) + L"\\" + name).value_or(L"");
}

std::wstring GetFileMajorVersion(const std::wstring& path) {
  CFileVersionInfo info;
  if (!plat::FileExists(path) || !info.Load(path)) return L"0";
  return std::to_wstring(majorOf(info.GetFileVersionString()));
}

int GetProductMajorVersion(const std::wstring& path) {
  CFileVersionInfo info;
  if (!plat::FileExists(path) || !info.Load(path)) return 0;
  return majorOf(info.GetProductVersionString());
}

void InstallDetection::Run() {
  CollectInstallLists();
  DetectInstalledBrowsers();
  DetectMSOffice();
  DetectSkype();
  DetectUTorrent();
  DetectMessengers();
}

void InstallDetection::CollectInstallLists() {
  // Set before anything else, because the registry view, both Wow lists and the later lookups
  // depend on it.
  isWow64_ = IsWow64();
  const plat::RegView view = isWow64_ ? plat::RegView::Wow32 : plat::RegView::Native;
  uninstallNames_ = subkeysOf(std::wstring(kCurrentVersion) + L"\\Uninstall", view);
  uninstallNamesWow_.clear();
  if (isWow64_) uninstallNamesWow_ = subkeysOf(std::wstring(kCurrentVersionWow) + L"\\Uninstall", view);
  programFilesDir_ = plat::SpecialFolderPath(plat::CSIDL_PROGRAM_FILES).value_or(L"");
  programFilesNames_ = subFoldersOf(programFilesDir_);
  programFilesX86Dir_.clear();
  programFilesX86Names_.clear();
  if (isWow64_) {
    programFilesX86Dir_ = plat::SpecialFolderPath(plat::CSIDL_PROGRAM_FILESX86).value_or(L"");
    programFilesX86Names_ = subFoldersOf(programFilesX86Dir_);
  }
}

bool InstallDetection::HasUninstallEntry(const std::wstring& name) const {
  // Compares the names of the uninstall subkeys, not their DisplayName values, so a program whose
  // key is named by a GUID needs its own lookup.
  if (searchList(uninstallNames_, L"", name, L"")) return true;
  return isWow64_ && searchList(uninstallNamesWow_, L"", name, L"");
}

bool InstallDetection::HasProgramFolder(const std::wstring& name, const std::wstring& filePart) const {
  if (searchList(programFilesNames_, programFilesDir_, name, filePart)) return true;
  return isWow64_ && searchList(programFilesX86Names_, programFilesX86Dir_, name, filePart);
}

std::optional<std::wstring> InstallDetection::MachineString(const std::wstring& key, const std::wstring& name) const {
  const auto value = registry().QueryValue(plat::HiveId::LocalMachine, key, name,
                                           isWow64_ ? plat::RegView::Wow32 : plat::RegView::Native);
  // A missing value and one that is not a string look the same to the callers: both give nullopt.
  return value ? value->asString() : std::nullopt;
}

bool InstallDetection::MachineKeyExists(const std::wstring& key) const {
  return registry().KeyExists(plat::HiveId::LocalMachine, key,
                              isWow64_ ? plat::RegView::Wow32 : plat::RegView::Native);
}

std::wstring InstallDetection::SoftwareKey(const std::wstring& rest, bool wow) const {
  // `wow` is a wish that counts only when isWow64_ is set, so callers may pass true on any system
  // and get the plain key elsewhere.
  return std::wstring(wow && isWow64_ ? kCurrentVersionWow : kCurrentVersion) + L"\\" + rest;
}

void InstallDetection::DetectInstalledBrowsers() {
  values_.ie = DetectInternetExplorer();
  values_.netscape = HasUninstallEntry(L"Netscape") || HasProgramFolder(L"Netscape", L"") ? 1 : 0;
  values_.opera = HasUninstallEntry(L"Opera") || HasProgramFolder(L"Opera", L"Opera.exe") ? 1 : 0;
  values_.firefox = GetFirefoxVersion();
  // The uninstall name is the fallback when no version could be read. It turns 0 into 1 and leaves
  // a real version as it is.
  if (values_.firefox == 0 && HasUninstallEntry(L"Mozilla Firefox")) values_.firefox = 1;
  values_.aolExplorer = DetectAolExplorer();
  values_.chrome = DetectChrome();
  values_.safari = DetectSafari();
  values_.seaMonkey =
      HasUninstallEntry(L"SeaMonkey") || HasProgramFolder(kSeaMonkeyMakerFolder, L"SeaMonkey\\seamonkey.exe") ? 1 : 0;
  values_.maxthon = GetMaxthonVersion();
  if (values_.maxthon == 0 && (HasUninstallEntry(L"Maxthon") || HasProgramFolder(L"Maxthon", L"Maxthon.exe")))
    values_.maxthon = 1;
}

int InstallDetection::DetectInternetExplorer() const {
  constexpr wchar_t kIeKey[] = L"Software\\Microsoft\\Internet Explorer";
  std::optional<std::wstring> version;
  if (MachineKeyExists(kIeKey)) {
    version = MachineString(kIeKey, L"Version");
    const auto service = MachineString(kIeKey, L"svcVersion");
    // From version 10 on, Internet Explorer keeps a 9 at the front of "Version" and puts its real
    // number in "svcVersion": with "9.11.9600" and "11.0.9600" the second wins, 11 against 9. On a
    // tie "Version" stays.
    if (service && (!version || majorOf(*service) > majorOf(*version))) version = service;
  } else {
    version = MachineString(SoftwareKey(L"Uninstall\\IE7Pro", false), L"DisplayVersion");
  }
  if (!version && isWow64_) {
    constexpr wchar_t kIeKeyWow[] = L"Software\\Wow6432Node\\Microsoft\\Internet Explorer";
    version = MachineKeyExists(kIeKeyWow) ? MachineString(kIeKeyWow, L"Version")
                                          : MachineString(SoftwareKey(L"Uninstall\\IE7Pro", true), L"DisplayVersion");
  }
  const bool folder = HasProgramFolder(L"Internet Explorer", L"iexplore.exe");
  const int major = version ? majorOf(*version) : 0;
  // Found without a usable number still counts as 1: no version but iexplore.exe on disk gives 1,
  // neither gives 0, and a major of 8 stays 8.
  return major == 0 && (version || folder) ? 1 : major;
}

int InstallDetection::DetectAolExplorer() const {
  const bool uninstall = MachineString(SoftwareKey(L"Uninstall\\AOL Explorer", false), L"DisplayName").has_value();
  const bool appPath = MachineString(SoftwareKey(L"App Paths\\Aol.exe", true), L"Path").has_value();
  const bool wow = isWow64_ && !uninstall && !appPath && searchList(uninstallNamesWow_, L"", L"AOL Explorer", L"");
  return uninstall || appPath || wow || HasProgramFolder(L"AOL", L"Explorer") ? 1 : 0;
}

int InstallDetection::DetectChrome() const {
  const bool uninstall = MachineString(SoftwareKey(L"Uninstall\\Google Chrome", false), L"DisplayName").has_value();
  const bool wow = isWow64_ && searchList(uninstallNamesWow_, L"", L"Google Chrome", L"");
  const bool appPath = MachineString(SoftwareKey(L"App Paths\\chrome.exe", true), L"Path").has_value();
  const auto local = plat::SpecialFolderPath(plat::CSIDL_LOCAL_APPDATA);
  // Chrome can be installed for one user, below the local application data, where the Program
  // Files lists do not reach.
  const bool userCopy = local && plat::PathExists(*local + L"\\Google\\Chrome\\Application\\chrome.exe");
  return uninstall || wow || appPath || userCopy ? 1 : 0;
}

int InstallDetection::DetectSafari() const {
  // Safari's uninstall keys are named by GUIDs, so a search for names starting with "Safari" would
  // miss them and the keys are asked for directly.
  constexpr wchar_t kFirst[] = L"{40589552-3892-409E-B92C-9F5032A4B2F0}";
  constexpr wchar_t kSecond[] = L"{582D2A53-F426-4C5E-A2E6-43C1AB36B907}";
  bool found = MachineString(SoftwareKey(L"Uninstall\\" + std::wstring(kFirst), false), L"DisplayVersion") ||
               MachineString(SoftwareKey(L"Uninstall\\" + std::wstring(kSecond), false), L"DisplayVersion");
  if (!found && isWow64_)
    found = MachineString(SoftwareKey(L"Uninstall\\" + std::wstring(kFirst), true), L"DisplayVersion").has_value();
  return found || HasProgramFolder(L"Safari", L"Safari.exe") ? 1 : 0;
}

int InstallDetection::GetFirefoxVersion() const {
  const auto folder = MachineString(SoftwareKey(L"App Paths\\firefox.exe", true), L"Path");
  return folder ? GetProductMajorVersion(*folder + L"\\firefox.exe") : 0;
}

int InstallDetection::GetMaxthonVersion() const {
  const auto command = MachineString(SoftwareKey(L"Uninstall\\Maxthon3", true), L"UninstallString");
  const auto folder = command ? folderOfCommand(*command) : std::nullopt;
  return folder ? GetProductMajorVersion(*folder + L"\\Maxthon.exe") : 0;
}

void InstallDetection::DetectMSOffice() {
  struct Program {
    const wchar_t* appPath;
    const wchar_t* file;
  };
  static constexpr Program kPrograms[] = {
      {L"Winword.exe", L"Winword.exe"}, {L"excel.exe", L"excel.exe"},
      {L"MSACCESS.EXE", L"MSACCESS.exe"}, {L"powerpnt.exe", L"powerpnt.exe"}};
  static constexpr std::pair<const wchar_t*, const wchar_t*> kGenerations[] = {
      {L"8", L"MS Office 97"},   {L"9", L"MS Office 2000"},  {L"10", L"MS Office XP"},  {L"11", L"MS Office 2003"},
      {L"12", L"MS Office 2007"}, {L"14", L"MS Office 2010"}, {L"15", L"MS Office 2013"}};
  std::vector<std::wstring> versions;
  for (const Program& program : kPrograms) {
    const auto folder = MachineString(SoftwareKey(L"App Paths\\" + std::wstring(program.appPath), false), L"Path");
    const std::wstring file = folder ? *folder + L"\\" + program.file : std::wstring();
    // One entry per program. The empty text of a program that is absent matches no generation, and
    // neither does the "0" of a file without a version.
    versions.push_back(folder && plat::FileExists(file) ? GetFileMajorVersion(file) : std::wstring());
  }
  values_.officeVersionName.clear();
  // The outer loop runs from the oldest generation to the newest, so the oldest one present wins:
  // Word 12 beside Excel 14 gives "MS Office 2007". A major outside the table, such as 16, leaves
  // the name empty.
  for (const auto& [number, name] : kGenerations) {
    for (const std::wstring& version : versions) {
      if (plat::equalsNoCase(version, number)) {
        values_.officeVersionName = name;
        return;
      }
    }
  }
}

int InstallDetection::DetectSkype() {
  // Without the emptiness check an unknown folder would make this a path from the root of the
  // current drive.
  values_.skype = !programFilesDir_.empty() && plat::FileExists(programFilesDir_ + L"\\Skype\\Phone\\Skype.exe");
  return values_.skype;
}

int InstallDetection::DetectUTorrent() {
  values_.uTorrent = !programFilesDir_.empty() && plat::FileExists(programFilesDir_ + L"\\uTorrent\\uTorrent.exe");
  return values_.uTorrent;
}

void InstallDetection::DetectMessengers() {
  const std::wstring yahooKey = SoftwareKey(L"Uninstall\\Yahoo! Messenger", false);
  int yahoo = majorOf(MachineString(yahooKey, L"DisplayVersion").value_or(L""));
  if (yahoo == 0 && MachineString(yahooKey, L"DisplayName").value_or(L"") == L"Yahoo! Messenger") yahoo = 1;
  // Each step runs only while the result is still 0, so a version read above is not replaced by
  // the plain 1.
  if (yahoo == 0 && ((isWow64_ && searchList(uninstallNamesWow_, L"", L"Yahoo! Messenger", L"")) ||
                     HasProgramFolder(L"Yahoo!", L"Messenger\\YahooMessenger.exe")))
    yahoo = 1;
  values_.yahooMessenger = yahoo;

  const bool aimKey = MachineString(SoftwareKey(L"Uninstall\\AOL Instant Messenger", false), L"DisplayName") ||
                      (isWow64_ && searchList(uninstallNamesWow_, L"", L"AOL Instant Messenger", L""));
  values_.aim = aimKey || HasProgramFolder(L"AIM", L"") ? 1 : 0;

  const bool msnKey =
      MachineString(SoftwareKey(L"Uninstall\\{571700F0-DB9D-4B3A-B03D-35A14BB5939F}", false), L"DisplayVersion") ||
      MachineString(SoftwareKey(L"Uninstall\\{ABEB838C-A1A7-4C5D-B7E1-8B4314600820}", false), L"DisplayName");
  // Either folder is enough when the registry has neither key; both must hold msnmsgr.exe, as the
  // folder names alone could belong to other programs.
  values_.msnMessenger = msnKey || HasProgramFolder(L"Windows Live", L"Messenger\\msnmsgr.exe") ||
                                 HasProgramFolder(L"MSN Messenger", L"msnmsgr.exe")
                             ? 1
                             : 0;
}

}  // namespace tydra
