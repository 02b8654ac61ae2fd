// Special folders (SHGetSpecialFolderPath): from the hive's "User Shell
// Folders" (environment references expanded), then "Shell Folders", else the
// Windows 7 defaults under C:\users\<user>.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace plat {

// The folder ids, numbered as Windows numbers them.
enum Csidl : int {
  CSIDL_PROGRAMS = 0x02,
  CSIDL_PERSONAL = 0x05,
  CSIDL_FAVORITES = 0x06,
  CSIDL_STARTUP = 0x07,
  CSIDL_RECENT = 0x08,
  CSIDL_STARTMENU = 0x0b,
  CSIDL_DESKTOPDIRECTORY = 0x10,
  CSIDL_COMMON_STARTMENU = 0x16,
  CSIDL_COMMON_PROGRAMS = 0x17,
  CSIDL_COMMON_STARTUP = 0x18,
  CSIDL_COMMON_DESKTOPDIRECTORY = 0x19,
  CSIDL_APPDATA = 0x1a,
  CSIDL_LOCAL_APPDATA = 0x1c,
  CSIDL_INTERNET_CACHE = 0x20,
  CSIDL_COOKIES = 0x21,
  CSIDL_HISTORY = 0x22,
  CSIDL_COMMON_APPDATA = 0x23,
  CSIDL_WINDOWS = 0x24,
  CSIDL_SYSTEM = 0x25,
  CSIDL_PROGRAM_FILES = 0x26,
  CSIDL_PROGRAM_FILESX86 = 0x2a,
  CSIDL_PROGRAM_FILES_COMMON = 0x2b,
  CSIDL_PROGRAM_FILES_COMMONX86 = 0x2c,
  CSIDL_COMMON_DOCUMENTS = 0x2e,
};

// The folder's Windows path without trailing backslash; nullopt for an
// unknown id. With `create`, the folder is created when missing.
std::optional<std::wstring> SpecialFolderPath(int csidl, bool create = false);

// Expands %NAME% references with the machine's environment (USERPROFILE,
// APPDATA, LOCALAPPDATA, SystemRoot, windir, ProgramFiles, ProgramData,
// ALLUSERSPROFILE, PUBLIC, TEMP, TMP, USERNAME, SystemDrive, CommonProgramFiles,
// CommonProgramFiles(x86)). TEMP and TMP are the user's values in the hive
// (HKCU\Environment, expanded) when they name a folder inside the machine
// root, else %USERPROFILE%\AppData\Local\Temp. Unknown names stay as written.
std::wstring ExpandEnvironmentStrings(const std::wstring& text);

// The folders of the machine's PATH, in order: the system's (HKLM
// "System\CurrentControlSet\Control\Session Manager\Environment") and then
// the user's (HKCU "Environment"), each split at its semicolons, references
// expanded, empty entries left out.
std::vector<std::wstring> SearchPathFolders();

// The temporary folder (GetTempPath): %TEMP%, without trailing backslash;
// created when missing.
std::wstring TempFolder();

}  // namespace plat
