/*
 * Finds Windows folder paths by looking a folder id up in a fixed table, reading the registry
 * under the name given there, and expanding %NAME% references in whatever was found. One expander
 * serves folder lookups, the PATH list and the temporary folder; it asks environmentValue for each
 * name, which may itself read the registry or expand the user's own TEMP value. Nothing is cached
 * here, so a later call reads the registry anew where it needs it.
 */
#include "platform/special_folders.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace plat {
namespace {

constexpr wchar_t kExplorer[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";

// With a null valueName the registry is not asked for the path and hive goes unread. The fallback
// must not be null, since a string is built from it when no registry value is found.
struct FolderSpec {
  int csidl;
  HiveId hive;
  const wchar_t* valueName;  // in "Shell Folders" / "User Shell Folders"
  const wchar_t* fallback;   // Windows 7 default, with environment references
};

// The array size must equal the number of rows: a larger one still compiles and adds zeroed rows,
// which id 0 would match with a null fallback.
constexpr std::array<FolderSpec, 24> kFolders{{
    {CSIDL_PROGRAMS, HiveId::CurrentUser, L"Programs", L"%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs"},
    {CSIDL_PERSONAL, HiveId::CurrentUser, L"Personal", L"%USERPROFILE%\\Documents"},
    {CSIDL_FAVORITES, HiveId::CurrentUser, L"Favorites", L"%USERPROFILE%\\Favorites"},
    {CSIDL_STARTUP, HiveId::CurrentUser, L"Startup", L"%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {CSIDL_RECENT, HiveId::CurrentUser, L"Recent", L"%APPDATA%\\Microsoft\\Windows\\Recent"},
    {CSIDL_STARTMENU, HiveId::CurrentUser, L"Start Menu", L"%APPDATA%\\Microsoft\\Windows\\Start Menu"},
    {CSIDL_DESKTOPDIRECTORY, HiveId::CurrentUser, L"Desktop", L"%USERPROFILE%\\Desktop"},
    {CSIDL_COMMON_STARTMENU, HiveId::LocalMachine, L"Common Start Menu", L"%ProgramData%\\Microsoft\\Windows\\Start Menu"},
    {CSIDL_COMMON_PROGRAMS, HiveId::LocalMachine, L"Common Programs", L"%ProgramData%\\Microsoft\\Windows\\Start Menu\\Programs"},
    {CSIDL_COMMON_STARTUP, HiveId::LocalMachine, L"Common Startup", L"%ProgramData%\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {CSIDL_COMMON_DESKTOPDIRECTORY, HiveId::LocalMachine, L"Common Desktop", L"%PUBLIC%\\Desktop"},
    {CSIDL_APPDATA, HiveId::CurrentUser, L"AppData", L"%USERPROFILE%\\AppData\\Roaming"},
    {CSIDL_LOCAL_APPDATA, HiveId::CurrentUser, L"Local AppData", L"%USERPROFILE%\\AppData\\Local"},
    {CSIDL_INTERNET_CACHE, HiveId::CurrentUser, L"Cache", L"%LOCALAPPDATA%\\Microsoft\\Windows\\Temporary Internet Files"},
    {CSIDL_COOKIES, HiveId::CurrentUser, L"Cookies", L"%APPDATA%\\Microsoft\\Windows\\Cookies"},
    {CSIDL_HISTORY, HiveId::CurrentUser, L"History", L"%LOCALAPPDATA%\\Microsoft\\Windows\\History"},
    {CSIDL_COMMON_APPDATA, HiveId::LocalMachine, L"Common AppData", L"%ProgramData%"},
    {CSIDL_WINDOWS, HiveId::LocalMachine, nullptr, L"%SystemRoot%"},
    {CSIDL_SYSTEM, HiveId::LocalMachine, nullptr, L"%SystemRoot%\\system32"},
    {CSIDL_PROGRAM_FILES, HiveId::LocalMachine, nullptr, L"%ProgramFiles%"},
    {CSIDL_PROGRAM_FILESX86, HiveId::LocalMachine, nullptr, L"%ProgramFiles(x86)%"},
    {CSIDL_PROGRAM_FILES_COMMON, HiveId::LocalMachine, nullptr, L"%CommonProgramFiles%"},
    {CSIDL_PROGRAM_FILES_COMMONX86, HiveId::LocalMachine, nullptr, L"%CommonProgramFiles(x86)%"},
    {CSIDL_COMMON_DOCUMENTS, HiveId::LocalMachine, L"Common Documents", L"%PUBLIC%\\Documents"},
}};

// An empty string counts as missing, like an absent value or one that asString gives no text for,
// so callers go on to their next source instead of getting an empty path.
std::optional<std::wstring> stringValue(HiveId hive, const std::wstring& key, const wchar_t* name) {
  auto v = Root().registry().QueryValue(hive, key, name);
  if (!v) return std::nullopt;
  auto text = v->asString();
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::wstring programFiles(const wchar_t* valueName, const wchar_t* fallback) {
  return stringValue(HiveId::LocalMachine, L"Software\\Microsoft\\Windows\\CurrentVersion", valueName)
      .value_or(fallback);
}

// Declared ahead because the calls form a loop: expand asks environmentValue, which asks
// tempValue, which expands the hive's text again.
std::wstring expand(const std::wstring& text, bool userTemp);

// TEMP or TMP as the user's environment in the hive names it (references
// expanded), when that folder lies inside the machine root; else the
// Windows 7 default.
std::wstring tempValue(const std::wstring& key, const std::wstring& profile) {
  const std::wstring fallback = profile + L"\\AppData\\Local\\Temp";
  auto named = stringValue(HiveId::CurrentUser, L"Environment", key == L"tmp" ? L"TMP" : L"TEMP");
  if (!named) return fallback;
  // Passing false ends that loop: a TEMP of %TEMP%\x takes the inner reference from the default
  // and gives the default folder plus \x. With true it would recurse without end.
  const std::wstring folder = expand(*named, false);
  return Root().WritablePath(folder) ? folder : fallback;
}

std::optional<std::wstring> environmentValue(const std::wstring& name, bool userTemp) {
  // Names match whatever their case, so the literals compared below must be lower case.
  const std::wstring key = foldCase(name);
  const std::wstring profile = L"C:\\users\\" + Root().userName();
  if (key == L"userprofile") return profile;
  if (key == L"appdata") return profile + L"\\AppData\\Roaming";
  if (key == L"localappdata") return profile + L"\\AppData\\Local";
  if (key == L"temp" || key == L"tmp") return userTemp ? tempValue(key, profile) : profile + L"\\AppData\\Local\\Temp";
  if (key == L"username") return Root().userName();
  if (key == L"systemroot" || key == L"windir") return L"C:\\windows";
  if (key == L"systemdrive") return L"C:";
  if (key == L"programdata" || key == L"allusersprofile") return L"C:\\ProgramData";
  if (key == L"public") return L"C:\\users\\Public";
  if (key == L"programfiles") return programFiles(L"ProgramFilesDir", L"C:\\Program Files");
  // Without its own (x86) value this takes the plain ProgramFilesDir value, and only then the
  // fixed path. The inner string lives until the return statement ends, so its c_str() stays valid
  // during the call.
  if (key == L"programfiles(x86)")
    return programFiles(L"ProgramFilesDir (x86)", programFiles(L"ProgramFilesDir", L"C:\\Program Files").c_str());
  if (key == L"commonprogramfiles") return programFiles(L"CommonFilesDir", L"C:\\Program Files\\Common Files");
  if (key == L"commonprogramfiles(x86)")
    return programFiles(L"CommonFilesDir (x86)",
                        programFiles(L"CommonFilesDir", L"C:\\Program Files\\Common Files").c_str());
  return std::nullopt;
}

std::wstring trimSeparator(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// Expands %NAME% references; TEMP and TMP come from the hive only with
// `userTemp` (a hive value that names itself expands to the default).
std::wstring expand(const std::wstring& text, bool userTemp) {
  std::wstring out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find(L'%', i);
    // The test keeps open + 1 from wrapping to 0 when no % is left, which would search from the
    // start again.
    const size_t close = open == std::wstring::npos ? open : text.find(L'%', open + 1);
    if (close == std::wstring::npos) break;
    out.append(text, i, open - i);
    const std::wstring name = text.substr(open + 1, close - open - 1);
    if (auto value = environmentValue(name, userTemp)) {
      out += *value;
      // The inserted value is not scanned again, so a % inside it stays as text.
      i = close + 1;
    } else {
      // Only the opening % is copied, since the closing one may open the next reference: %X%TEMP%
      // gives %X followed by the temporary folder.
      out += L'%';
      i = open + 1;
    }
  }
  out.append(text, std::min(i, text.size()));
  return out;
}

}  // namespace

std::wstring ExpandEnvironmentStrings(const std::wstring& text) { return expand(text, true); }

std::vector<std::wstring> SearchPathFolders() {
  std::vector<std::wstring> folders;
  for (const auto& [hive, key] : {std::pair{HiveId::LocalMachine, L"System\\CurrentControlSet\\Control\\Session Manager\\Environment"},
                                  std::pair{HiveId::CurrentUser, L"Environment"}}) {
    // Expanding before splitting means that a reference whose value holds semicolons adds several
    // folders.
    const std::wstring path = ExpandEnvironmentStrings(stringValue(hive, key, L"PATH").value_or(L""));
    for (size_t start = 0; start <= path.size();) {
      // With no further semicolon find returns npos, which min turns into the text's length; start
      // then becomes one past it and ends the loop.
      const size_t end = std::min(path.find(L';', start), path.size());
      if (std::wstring folder = trimSeparator(path.substr(start, end - start)); !folder.empty())
        folders.push_back(std::move(folder));
      start = end + 1;
    }
  }
  return folders;
}

std::optional<std::wstring> SpecialFolderPath(int csidl, bool create) {
  for (const auto& spec : kFolders) {
    if (spec.csidl != csidl) continue;
    std::optional<std::wstring> path;
    if (spec.valueName) {
      path = stringValue(spec.hive, std::wstring(kExplorer) + L"User Shell Folders", spec.valueName);
      if (!path) path = stringValue(spec.hive, std::wstring(kExplorer) + L"Shell Folders", spec.valueName);
    }
    // Trimming follows expansion because a reference's value may itself end in a separator.
    const std::wstring result = trimSeparator(ExpandEnvironmentStrings(path.value_or(spec.fallback)));
    if (create) CreateDirectoryTree(result);
    return result;
  }
  return std::nullopt;
}

std::wstring TempFolder() {
  const std::wstring temp = ExpandEnvironmentStrings(L"%TEMP%");
  CreateDirectoryTree(temp);
  return temp;
}

}  // namespace plat
