// The exit-code relay: a Windows program that runs one command line under
// Wine and hands its whole exit code to the host. Wine passes its host
// parent only the low byte of a Windows exit code (1603 arrives as 67, 3010
// as 194), so a program started through the relay is judged by the code
// the relay writes:
//
//   exit_code_relay.exe <code file> <command line>
//
// The command line is started as it is (CreateProcess splits it, as it does
// for any Windows program), in the relay's folder and with its standard
// handles, and waited for. Its exit code is then written to the code file
// (a Windows path) as decimal digits, and the relay ends with that code
// too. A command line that cannot start gives the system's error code
// (2 for a missing program, 193 for one that is no program) in its place,
// written after a "!" so that the host tells a program that could not start
// from one that ended with that code.
// With the wrong arguments the relay writes nothing and ends with 87
// (ERROR_INVALID_PARAMETER).
#include <windows.h>

static DWORD runCommand(const wchar_t* commandLine, BOOL* started) {
  // CreateProcessW may write into its command line: give it a copy.
  const size_t length = lstrlenW(commandLine) + 1;
  wchar_t* copy = HeapAlloc(GetProcessHeap(), 0, length * sizeof(wchar_t));
  if (!copy) return ERROR_NOT_ENOUGH_MEMORY;
  lstrcpyW(copy, commandLine);
  STARTUPINFOW startup = {0};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {0};
  DWORD code = 0;
  *started = CreateProcessW(NULL, copy, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process);
  if (!*started) {
    code = GetLastError();
  } else {
    WaitForSingleObject(process.hProcess, INFINITE);
    if (!GetExitCodeProcess(process.hProcess, &code)) code = GetLastError();
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  HeapFree(GetProcessHeap(), 0, copy);
  return code;
}

static void writeCode(const wchar_t* codeFile, DWORD code, BOOL started) {
  char digits[16];
  int n = sizeof digits;
  do {
    digits[--n] = (char)('0' + code % 10);
    code /= 10;
  } while (code != 0);
  if (!started) digits[--n] = '!';
  HANDLE file = CreateFileW(codeFile, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, digits + n, (DWORD)(sizeof digits - n), &written, NULL);
  CloseHandle(file);
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || argv[1][0] == L'\0' || argv[2][0] == L'\0') return ERROR_INVALID_PARAMETER;
  BOOL started = FALSE;
  const DWORD code = runCommand(argv[2], &started);
  writeCode(argv[1], code, started);
  return (int)code;
}
