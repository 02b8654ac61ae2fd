// The library's helpers for paths, file types, Windows versions, whole files,
// text conversion and installer commands. Most are exported; the main program
// uses IsUserAdmin, ws2s and s2ws.
//
// Narrow text is UTF-8 (the machine's "ANSI code page" here), so ws2s and
// s2ws convert without loss. Paths are Windows paths of the machine root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/export.h"

// 8.3 names are off on the machine root: the path unchanged (empty for null).
VISTAL_FLOW_API std::wstring PathToShortName(const wchar_t* path);
// The path with each component spelt as on disk; unchanged when it does not
// exist or is not an absolute path.
VISTAL_FLOW_API std::wstring PathToLongName(const wchar_t* path);
// As PathToLongName, but nullopt when nothing is there.
std::optional<std::wstring> ExistingLongName(const std::wstring& path);
// The full path `full` ("X:\a\b", as FullPathName makes it) with each
// component spelt as at the end of `host`, its host path (UTF-8);
// nullopt when `host` has fewer components.
std::optional<std::wstring> SpelledAsHostPath(std::wstring_view full, std::string_view host);

// Saves every registry change the flow library holds in memory now, trying
// again while another process holds a hive's lock or a write fails (a full
// disk), for at most `within` milliseconds. True when every change is on
// disk (and, while a wineserver serves the machine root, with the server).
// False when one is not (a notice names the hive, and says whether the
// hive's journal keeps it for the next start or it is lost); the change
// stays in memory, to be saved at the next try. The settings page asks it after a
// change; EndFlowLibrary (serv_core.h) makes the run's last save with it.
// Any thread.
VISTAL_FLOW_API bool SaveRegistryChanges(int within = 10000);

// True when this process runs with full rights on the host (effective user
// id 0): the Linux counterpart of membership in the Administrators group.
VISTAL_FLOW_API bool IsUserAdmin();

// The full folder of the path with its trailing backslash; the whole full path
// when it ends in a separator; empty for an empty path.
VISTAL_FLOW_API std::wstring GetDirName(const wchar_t* path);
// The file part of the full path; empty when there is none.
VISTAL_FLOW_API std::wstring GetFileName(const wchar_t* path);

// The text after the last dot of the last component (only '\' separates
// components): 1 and the extension (perhaps empty), or 0 when there is no dot,
// the dot is the path's first character, or the path is empty.
VISTAL_FLOW_API int GetExtension(const std::wstring& path, std::wstring& extension);
// A program or installer (".exe", ".lnk", ".msi", ".msp", any case), by the
// shell's extension rule: the last dot after the last '\' or blank; one
// trailing double quote is ignored.
VISTAL_FLOW_API bool IsExecutable(const std::wstring& path);
VISTAL_FLOW_API bool IsShortcutFile(const std::wstring& path);
VISTAL_FLOW_API bool IsExecutableFile(const std::wstring& path);

// The emulated Windows version: NT major.minor (6.1 = Windows 7).
VISTAL_FLOW_API int IsWin7();
VISTAL_FLOW_API int IsWinVista();
VISTAL_FLOW_API int IsWinXP();

// A program's display name: "Internet Explorer" and "Outlook Express" for
// their executables; else the shortcut's file name without "Shortcut to " and
// ".lnk"; else the fallback; else the target's file name.
VISTAL_FLOW_API std::wstring GetBestName(const std::wstring& target, const std::wstring& shortcut,
                                         const std::wstring& fallbackName);

// Replaces the file with `length` bytes (atomically: on failure the old file
// stays whole).
VISTAL_FLOW_API bool SaveStringToFile(const std::wstring& path, const char* data, int length);
// The whole file in a zero-terminated buffer from malloc (the caller frees it);
// false with buffer null and size 0 when it cannot be read.
VISTAL_FLOW_API bool LoadStringFromFile(const std::wstring& path, char*& buffer, int& size);

// The library's string-table entry as narrow text; empty for an unknown id.
// (There is one resource module here, so no instance handle is taken.)
VISTAL_FLOW_API std::string LoadStringA(int id);

// A device context's selected font, as far as StringWidth asks it: a
// character's advance width, or its A, B and C widths; nullopt when the font
// cannot tell. The caller's (a window's font, a printer's).
class DeviceContext {
 public:
  struct AbcWidths {
    int a = 0;
    unsigned b = 0;
    int c = 0;
  };
  virtual ~DeviceContext() = default;
  virtual std::optional<int> CharWidth(wchar_t character) = 0;
  virtual std::optional<AbcWidths> CharAbcWidths(wchar_t character) = 0;
};

// The width of the text in the context's font: the sum of each character's
// width, or, where the font gives none, of its A, B and C widths (nothing for
// a character with neither). A sum beyond the range of short is held at its
// end.
VISTAL_FLOW_API short StringWidth(DeviceContext& context, const std::wstring& text);

// The text inside the first balanced pair of braces (parentheses), braces
// inside quotes skipped; everything after the opening one when it never
// closes; the whole text when there is none.
VISTAL_FLOW_API std::string GetCBraceContent(std::string text);
VISTAL_FLOW_API std::string GetParenContent(std::string text);

// Wide <-> narrow (UTF-8). s2ws of null is empty.
VISTAL_FLOW_API std::string ws2s(const std::wstring& text);
VISTAL_FLOW_API std::wstring s2ws(const char* text);
VISTAL_FLOW_API std::wstring s2ws(std::string_view text);

// Prepares an installer command: a path with a blank is quoted; an .msi path
// becomes "msiexec.exe" with the path placed after a "/i" switch (a whole
// word, any case), or "/i <path> " put before the switches.
VISTAL_FLOW_API void ConditionPathAndSwitches(std::wstring& path, std::wstring& switches);

// ---- internal ----

struct WindowsVersion {
  int platformId = 2;  // Windows NT
  int major = 6;
  int minor = 1;
  int build = 7601;
};
// The machine root's Windows version, from HKLM's
// "Software\Microsoft\Windows NT\CurrentVersion": "CurrentMajorVersionNumber"
// and "CurrentMinorVersionNumber", else "CurrentVersion" as "M.m"; the build
// from "CurrentBuildNumber"; 6.1 when missing.
WindowsVersion GetWindowsVersion();
// NT with this major version and at least this minor one.
int IsWindowsVersion(int major, int minor);

// The program's version as "a.b.c.d" (the build's project version).
std::string GetModuleVersion();

// Narrow text with each byte through std::toupper: the ASCII letters upper
// case, the bytes of UTF-8 text as they are.
std::string UpperCase(std::string_view text);
// The text begins with the prefix, compared as UpperCase gives both.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// The extension as GetExtension finds it; empty when there is none.
std::wstring GetExtensionText(const std::wstring& path);

// The full form of a Windows path (GetFullPathName): '/' becomes '\', "." and
// ".." are folded, doubled separators dropped; a relative path is taken from
// the program's folder. A trailing separator is kept.
std::wstring FullPathName(std::wstring_view path);
