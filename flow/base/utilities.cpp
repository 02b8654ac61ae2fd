/*
 * Gathers small helpers over the platform layer, with one piece of shared state: a last-error code
 * kept per thread. LaunchProcess picks a route, starts the program and, on failure, stores the
 * code that GetLastErrorText later turns into words through GetErrorText and GetSystemErrorText.
 * The other functions stand alone and can be called in any order.
 */
#include "base/utilities.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "base/helpers.h"
#include "base/log.h"
#include "base/string_table.h"
#include "platform/connection.h"
#include "platform/files.h"
#include "platform/host_info.h"
#include "platform/shell_link.h"
#include "platform/special_folders.h"

namespace {

constexpr wchar_t kProgramFile[] = L"Kestrane.Vistal.Main.exe";

// A success does not reset this, so the value has meaning only right after a reported failure,
// read on the thread where the failure happened.
thread_local uint32_t lastError = 0;

// The system's message texts for the codes the library meets.
constexpr std::pair<uint32_t, const wchar_t*> kErrorTexts[] = {
    {0, L"The operation completed successfully.\r\n"},
    {2, L"The system cannot find the file specified.\r\n"},
    {3, L"The system cannot find the path specified.\r\n"},
    {5, L"Access is denied.\r\n"},
    {8, L"Not enough storage is available to process this command.\r\n"},
    {31, L"A device attached to the system is not functioning.\r\n"},
    {32, L"The process cannot access the file because it is being used by another process.\r\n"},
    {87, L"The parameter is incorrect.\r\n"},
    {112, L"There is not enough space on the disk.\r\n"},
    {183, L"Cannot create a file when that file already exists.\r\n"},
    {193, L"%1 is not a valid Win32 application.\r\n"},
    {740, L"The requested operation requires elevation.\r\n"},
    {1155, L"No application is associated with the specified file for this operation.\r\n"},
    {1223, L"The operation was canceled by the user.\r\n"},
    {1460, L"This operation returned because the timeout period expired.\r\n"},
};

std::wstring trimmed(const std::wstring& text) {
  const wchar_t* blanks = L" \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  // Text made of blanks alone ends here, before npos could enter the subtraction below. For "
  // ab\r\n" the first position is 1 and the last 2, so 2 - 1 + 1 = 2 characters are kept.
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string formatV(const char* format, va_list args) {
  va_list copy;
  // The text is formatted twice, first to measure and then to write. vsnprintf uses up its
  // va_list, so the measuring pass needs a copy; reusing args for both would be undefined.
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A format error (negative) and an empty result (0) both give an empty string.
  if (size <= 0) return {};
  // One more character than measured, for the terminator vsnprintf writes: 5 characters need 6,
  // and the resize takes the sixth off again.
  std::string out(static_cast<size_t>(size) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(size));
  return out;
}

// A program named without folder or extension ("RunDll32"): Windows finds
// it on its search path with ".exe" appended, as it does "RunDll32.exe".
bool IsBareProgramName(const std::wstring& path) {
  std::wstring name = trimmed(path);
  // Quotes come off only as a pair; the size test keeps a lone quote from counting as both ends.
  // Such a quote stays and fails the character test below.
  if (name.size() >= 2 && name.front() == L'"' && name.back() == L'"') name = name.substr(1, name.size() - 2);
  return !name.empty() && name.find_first_of(L"\\/:.\" \t") == std::wstring::npos;
}

}  // namespace

LaunchRoute ChooseLaunchRoute(const std::wstring& path) {
  if (!IsExecutable(path) && !IsBareProgramName(path)) return LaunchRoute::Open;
  return GetWindowsVersion().major >= 6 ? LaunchRoute::RunAs : LaunchRoute::Create;
}

ProcessHandle LaunchProcess(const std::wstring& path, const std::wstring& arguments) {
  plat::StartResult started = ChooseLaunchRoute(path) == LaunchRoute::Open ? plat::ShellOpen(path, arguments)
                                                                           : plat::StartProcess(path, arguments);
  if (!started.process) {
    SetLastErrorCode(started.error);
    ReportLog(L"LaunchProcess: " + started.message);
  }
  return std::move(started.process);
}

std::string FormatResourceString(int id, ...) {
  // The format comes from the string table, so the compiler cannot check the arguments: their
  // number and types must match the entry `id`.
  const std::string format = LoadStringA(id);
  va_list args;
  va_start(args, id);
  std::string out = formatV(format.c_str(), args);
  va_end(args);
  return out;
}

std::wstring GetSystemErrorText(uint32_t code) {
  for (const auto& [known, text] : kErrorTexts)
    if (known == code) return text;
  // Inserts in a found text, such as the "%1" of code 193, are returned as they stand.
  return {};
}

std::wstring GetErrorText(uint32_t code) {
  // Code 5 gives "error 5: Access is denied." without the line end. A code without a text, such as
  // 6, gives "error 6:", since the trim also takes the blank after the colon.
  return trimmed(L"error " + std::to_wstring(code) + L": " + GetSystemErrorText(code));
}

std::wstring GetLastErrorText() { return GetErrorText(GetLastErrorCode()); }

uint32_t GetLastErrorCode() { return lastError; }

void SetLastErrorCode(uint32_t code) { lastError = code; }

std::wstring GetComputerDnsName() { return plat::ComputerDnsName(); }

int32_t CreateShortcut(const wchar_t* target, const wchar_t* linkPath) {
  if (!target || !*target || !linkPath || !*linkPath) return kShortcutInvalidArgument;
  plat::ShellLink link;
  link.target = target;
  link.arguments = LoadResourceString(IDS_HIDEWINDOW_SWITCH);
  auto bytes = plat::EncodeShellLink(link);
  // A link that cannot be encoded gives the same result as an empty argument, and nothing has been
  // written yet. Only a failed write gives kShortcutSaveFailed.
  if (!bytes) return kShortcutInvalidArgument;
  return plat::WriteFileAtomic(linkPath, *bytes) ? kShortcutOk : kShortcutSaveFailed;
}

std::wstring GetCommonStartupFolder() {
  return plat::SpecialFolderPath(plat::CSIDL_COMMON_STARTUP).value_or(L"");
}

std::wstring GetUserStartupFolder() { return plat::SpecialFolderPath(plat::CSIDL_STARTUP).value_or(L""); }

int DirectoryExists(const std::wstring& path) { return plat::DirectoryExists(path) ? 1 : 0; }

bool IsOnline() { return plat::IsOnline(); }

void SplitFileName(std::wstring& path, std::wstring* folder) {
  size_t cut = path.find_last_of(L"\\/");
  // Without a separator the drive's colon is the cut: "C:a.exe" splits into "C:" and "a.exe",
  // while "C:\tools\a.exe" is cut at index 8.
  if (cut == std::wstring::npos && path.size() >= 2 && path[1] == L':') cut = 1;
  if (cut == std::wstring::npos) return;
  // Copied before the erase below destroys it. A bare file name has returned by now, leaving
  // `folder` as the caller passed it.
  if (folder) *folder = path.substr(0, cut + 1);
  path.erase(0, cut + 1);
}

std::wstring GetModuleFolder() { return plat::ModuleFolder(); }

// Nothing is put between the two parts, so this depends on the folder ending in its separator.
std::wstring GetModulePath() { return GetModuleFolder() + kProgramFile; }
