// Process starts, error and message texts, the computer name, the run-at-logon
// shortcut and startup folders, and small path functions. Only
// DirectoryExists is exported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/export.h"
#include "platform/process.h"

// A started process; the caller owns it. Dropping it leaves the process running.
using ProcessHandle = std::unique_ptr<plat::Process>;

// How LaunchProcess starts a program. Shell verbs have no meaning on the
// host, so the routes differ only in what they stand for:
//   Open   - the path is no program (not ".exe", ".lnk", ".msi", ".msp", nor
//            a name without folder and extension such as "RunDll32", which
//            is found on the search path): the document is handed to the
//            shell opener ("open");
//   RunAs  - NT 6 and later ("runas"): started directly, with the rights we have;
//   Create - earlier versions (CreateProcess): started directly.
enum class LaunchRoute { Open, RunAs, Create };
LaunchRoute ChooseLaunchRoute(const std::wstring& path);

// Starts the program (or opens the document) with the arguments, one start
// at a time in the process. Null on failure, with the last error set and the
// reason logged.
ProcessHandle LaunchProcess(const std::wstring& path, const std::wstring& arguments);

// The string-table entry `id` as narrow text, formatted printf-style with
// the arguments (narrow texts for "%s").
std::string FormatResourceString(int id, ...);

// The system's text for a Windows error code, ending in CR LF as the system
// gives it; empty for a code it has no text for.
std::wstring GetSystemErrorText(uint32_t code);
// "error %d: %s" of the code and its text, trimmed of blanks and line ends.
std::wstring GetErrorText(uint32_t code);
// GetErrorText of the thread's last error.
std::wstring GetLastErrorText();
// The thread's last error (GetLastError / SetLastError).
uint32_t GetLastErrorCode();
void SetLastErrorCode(uint32_t code);

// The computer's DNS host name.
std::wstring GetComputerDnsName();

// HRESULT values of CreateShortcut.
inline constexpr int32_t kShortcutOk = 0;
inline constexpr int32_t kShortcutInvalidArgument = static_cast<int32_t>(0x80070057);
inline constexpr int32_t kShortcutSaveFailed = static_cast<int32_t>(0x80004005);

// Writes a shortcut to `target` with the arguments "/HIDEWINDOW" at
// `linkPath`. On failure no file is left behind.
int32_t CreateShortcut(const wchar_t* target, const wchar_t* linkPath);

// The Startup folders (all users, this user); empty when unknown.
std::wstring GetCommonStartupFolder();
std::wstring GetUserStartupFolder();

// True (1) when the path names an existing folder (any case).
VISTAL_FLOW_API int DirectoryExists(const std::wstring& path);

// Whether the machine has an Internet connection.
bool IsOnline();

// Splits a path that is not a bare file name: `folder` (when given) gets the
// path up to and including its last separator ('\' or '/', or the drive's
// ':'), and `path` keeps the file name with its extension.
void SplitFileName(std::wstring& path, std::wstring* folder);

// The folder of the program's main executable, with its trailing backslash.
std::wstring GetModuleFolder();
// The full Windows path of the program's main executable.
std::wstring GetModulePath();
