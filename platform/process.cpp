/*
 * Starts programs of the machine root as host processes and follows them to their exit.
 * chooseProgram turns a Windows path into a Plan: run directly, through Wine, or by way of a
 * shortcut. spawn makes the child from the Plan, and the Process it returns polls that child with
 * waitpid. start and ShellOpen hold StartLock throughout and first reap children whose Process is
 * gone. As the host reports only the low byte of an exit code, a relay program can pass the full
 * code back in a file.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <variant>

#include "platform/files.h"
#include "platform/host_file.h"
#include "platform/host_info.h"
#include "platform/machine_root.h"
#include "platform/notices.h"
#include "platform/registry.h"
#include "platform/shell_link.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "platform/utility_process.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

std::mutex openerLock;
std::shared_ptr<ShellOpener> installedOpener;

constexpr char kExitCodeRelay[] = "exit_code_relay.exe";
constexpr wchar_t kRelayFolder[] = L"C:\\windows\\temp";

// Children whose Process was dropped while they ran, with the relay's code
// file when they have one; reaped (and the file removed) at later starts.
struct Orphan {
  int pid;
  fs::path codeFile;
};
std::mutex orphanLock;
std::vector<Orphan> orphans;

void removeCodeFile(const fs::path& file) {
  if (!file.empty()) ::unlink(file.c_str());
}

// waitpid gives 0 only while the child runs. A reaped child and an error both end the entry, so a
// child already collected elsewhere does not stay listed.
void reapOrphans() {
  std::lock_guard guard(orphanLock);
  std::erase_if(orphans, [](const Orphan& o) {
    if (::waitpid(o.pid, nullptr, WNOHANG) == 0) return false;
    removeCodeFile(o.codeFile);
    return true;
  });
}

// Takes over a child that is still running when its Process goes; without a later waitpid it would
// stay a zombie after its end.
void adopt(int pid, fs::path codeFile) {
  std::lock_guard guard(orphanLock);
  orphans.push_back({pid, std::move(codeFile)});
}

StartResult failure(uint32_t error, std::wstring message) {
  StartResult r;
  r.error = error;
  r.message = std::move(message);
  return r;
}

uint32_t errorFromErrno(int err) {
  switch (err) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case ENOEXEC: return kErrorBadExeFormat;
    case ENOMEM: return kErrorNotEnoughMemory;
    default: return kErrorGenFailure;
  }
}

// A program on the host's PATH.
std::optional<fs::path> findOnPath(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // An empty entry, which a shell reads as the current folder, is passed over.
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / name;
    struct stat st {};
    // The file type is tested too, because a folder also passes the X_OK check.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

// Trims blanks, then takes what stands between a leading quote and the next one: `"C:\a b\x.exe"
// /s` gives `C:\a b\x.exe`. Without a closing quote, everything after the first is taken.
std::wstring unquote(std::wstring_view path) {
  while (!path.empty() && (path.front() == L' ' || path.front() == L'\t')) path.remove_prefix(1);
  while (!path.empty() && (path.back() == L' ' || path.back() == L'\t')) path.remove_suffix(1);
  if (path.empty() || path.front() != L'"') return std::wstring(path);
  path.remove_prefix(1);
  const size_t close = path.find(L'"');
  return std::wstring(path.substr(0, close));
}

// The colon counts as well, so `C:x.exe` is not a bare name.
bool isBareName(std::wstring_view path) { return path.find_first_of(L"\\/:") == std::wstring_view::npos; }

bool hasExtension(std::wstring_view path, std::wstring_view ext) {
  // The name must be longer than the extension: `.lnk` alone does not count as having one.
  return path.size() > ext.size() && equalsNoCase(path.substr(path.size() - ext.size()), ext);
}

bool startsWithMz(const fs::path& host) {
  std::ifstream in(host, std::ios::binary);
  char magic[2] = {};
  return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

// What to run on the host for one start.
struct Plan {
  std::vector<std::string> argv;
  fs::path folder;
  // Through Wine: the Windows command line the program gets (argv holds it
  // split, after wine itself).
  std::optional<std::wstring> windowsCommand = std::nullopt;
};

// Adds the arguments in both forms: split for argv, and word for word for the Windows command
// line, whose quoting must reach the program unchanged. Empty arguments leave no trailing blank.
void appendArguments(Plan& plan, std::wstring_view arguments) {
  for (const auto& a : SplitCommandLine(arguments)) plan.argv.push_back(toUtf8(a));
  if (plan.windowsCommand && !arguments.empty()) *plan.windowsCommand += L" " + std::wstring(arguments);
}

// `head`: the program and the arguments that choose how it runs; none holds
// a double quote (no Windows path can).
std::variant<Plan, StartResult> throughWine(std::vector<std::wstring> head, fs::path folder,
                                            const std::wstring& what) {
  auto wine = findOnPath("wine");
  if (!wine)
    return failure(kErrorBadExeFormat, L"wine is not installed, so " + what + L" cannot run");
  // The command line starts as an empty string, not as nullopt: having one at all is what marks a
  // plan as going through Wine.
  Plan plan{{wine->string()}, std::move(folder), std::wstring()};
  for (const auto& part : head) {
    plan.argv.push_back(toUtf8(part));
    if (!plan.windowsCommand->empty()) *plan.windowsCommand += L' ';
    // Only parts with a blank are quoted: msiexec /i "C:\My Files\a.msi".
    const bool quote = part.find_first_of(L" \t") != std::wstring::npos;
    *plan.windowsCommand += quote ? L"\"" + part + L"\"" : part;
  }
  return plan;
}

// Declared ahead because throughShortcut and chooseProgram call each other.
std::variant<Plan, StartResult> chooseProgram(std::wstring_view rawPath);

// A shortcut starts its target with the shortcut's own arguments first. A
// shortcut to another shortcut is refused, so no chain of links can loop.
std::variant<Plan, StartResult> throughShortcut(const std::wstring& path) {
  std::wstring error;
  auto link = ReadShellLink(path, &error);
  if (!link) return failure(kErrorBadExeFormat, path + L" is no readable shortcut: " + error);
  if (hasExtension(link->target, L".lnk")) return failure(kErrorBadExeFormat, path + L" leads to another shortcut");
  auto plan = chooseProgram(link->target);
  if (auto* p = std::get_if<Plan>(&plan)) appendArguments(*p, link->arguments);
  return plan;
}

// Which host program runs the Windows program at `rawPath`, and where.
std::variant<Plan, StartResult> chooseProgram(std::wstring_view rawPath) {
  std::wstring path = unquote(rawPath);
  if (path.empty()) return failure(kErrorFileNotFound, L"no program named");
  if (isBareName(path)) {
    auto found = SearchProgramPath(path);
    if (!found && !findOnPath("wine")) return failure(kErrorFileNotFound, path + L" is not on the search path");
    // A bare name found in none of the folders is left for Wine to look up, with drive_c as the
    // working folder.
    if (!found) return throughWine({path}, Root().path() / "drive_c", path);
    path = *found;
  }
  auto host = Root().HostPath(path);
  struct stat st {};
  if (!host || ::stat(host->c_str(), &st) != 0) return failure(kErrorFileNotFound, path + L" does not exist");
  if (!S_ISREG(st.st_mode)) return failure(kErrorAccessDenied, path + L" is not a file");
  if (!Root().Contains(*host)) return failure(kErrorAccessDenied, path + L" lies outside the machine root");
  if (hasExtension(path, L".lnk")) return throughShortcut(path);
  // Tested before the execute bit, so that a Windows program marked executable on the host still
  // goes through Wine.
  if (startsWithMz(*host)) return throughWine({path}, host->parent_path(), path);
  if (::access(host->c_str(), X_OK) == 0) return Plan{{host->string()}, host->parent_path()};
  if (hasExtension(path, L".msi")) return throughWine({L"msiexec", L"/i", path}, host->parent_path(), path);
  if (hasExtension(path, L".msp")) return throughWine({L"msiexec", L"/p", path}, host->parent_path(), path);
  return failure(kErrorBadExeFormat, path + L" is not a program");
}

std::variant<Plan, StartResult> planStart(std::wstring_view rawPath, std::wstring_view arguments) {
  // A shortcut's own arguments are already in the plan by now, so the caller's come after them.
  auto plan = chooseProgram(rawPath);
  if (auto* p = std::get_if<Plan>(&plan)) appendArguments(*p, arguments);
  return plan;
}

// The environment of a child, which may be Wine: ours, with WINEPREFIX naming
// the machine root and a UTF-8 character set.
std::vector<std::string> childEnvironment() { return WineEnvironmentWith({"WINEPREFIX=" + Root().path().string()}); }

// The pointers lead into `items`, which must stay alive and unchanged until posix_spawn has
// returned. The closing null ends the array, as exec expects.
std::vector<char*> pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A name for the relay's code file, unique in this process.
std::wstring codeFileName() {
  static std::atomic<uint64_t> next{0};
  // The process id keeps apart two processes that use the same folder, and the counter two starts
  // within one.
  return L"quenlo-exit-" + std::to_wstring(::getpid()) + L"-" + std::to_wstring(++next) + L".txt";
}

// Runs the plan's Windows program under the exit-code relay, when it is
// there: the plan then starts the relay, and `codeFile` names where the
// relay will write the code. Without the relay the plan is left as it is.
void relayExitCode(Plan& plan, fs::path& codeFile) {
  static std::atomic<bool> missingTold{false};
  static std::atomic<bool> win32Told{false};
  // The relay is a 64-bit program, which a 32-bit machine cannot run.
  if (!Root().registry().IsWin64()) {
    // exchange returns the old value, so the notice goes out once per process, even with several
    // threads here.
    if (!win32Told.exchange(true))
      Notice(L"process: the machine root is 32-bit Windows, which cannot run the exit-code relay, so a Windows "
             L"program's exit code is known only by its low byte");
    return;
  }
  const auto relay = FindHelper(kExitCodeRelay);
  if (!relay) {
    if (!missingTold.exchange(true))
      Notice(L"process: the exit-code relay is missing, so a Windows program's exit code is known only by its "
             L"low byte");
    return;
  }
  const std::wstring file = JoinPath(kRelayFolder, codeFileName());
  auto host = Root().CreateFolder(kRelayFolder) ? Root().WritablePath(file) : std::nullopt;
  if (!host) {
    Notice(L"process: no room for the exit-code relay's file in " + std::wstring(kRelayFolder) +
           L"; the exit code is known only by its low byte");
    return;
  }
  // A file left by an earlier process with the same id would otherwise be read as this program's
  // code.
  removeCodeFile(*host);
  // The relay's arguments are the code file and the program's whole command line, unsplit in one
  // piece. argv.front() is still wine.
  plan.argv = {plan.argv.front(), relay->string(), toUtf8(file), toUtf8(*plan.windowsCommand)};
  codeFile = std::move(*host);
}

// Starts the plan's program with empty input, in the plan's folder. `newSession` gives it a
// session of its own; otherwise it leads a new process group. Returns a failure when posix_spawn
// reports one.
StartResult spawn(Plan plan, bool newSession) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, plan.folder.c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // A signal mask and ignored signals would survive exec, so the child is given an empty mask and
  // default handling.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (newSession) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a group numbered like the child's pid, which Terminate relies on to reach the
    // child's own children too.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  fs::path codeFile;
  // A detached program gets no relay, so its code is known by the low byte alone. The call must
  // come before the argv pointers are taken, because it replaces plan.argv.
  if (plan.windowsCommand && !newSession) relayExitCode(plan, codeFile);
  std::vector<std::string> env = childEnvironment();
  std::vector<char*> argv = pointers(plan.argv);
  std::vector<char*> envp = pointers(env);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, which is why rc and not errno is translated
  // below.
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return failure(errorFromErrno(rc), L"cannot start " + fromUtf8(plan.argv[0]) + L": " + fromUtf8(std::strerror(rc)));
  StartResult r;
  r.process = std::make_unique<Process>(pid, std::move(codeFile));
  return r;
}

StartResult start(std::wstring_view path, std::wstring_view arguments, bool newSession) {
  // Held until the child is made, so the registry flush and the spawn of one start are not
  // interleaved with another's.
  std::lock_guard guard(StartLock());
  reapOrphans();
  // The program may read the hives; it starts all the same when they cannot
  // be saved, and the log says what it may not find there.
  if (!Root().registry().Flush())
    Notice(L"process: the registry's latest changes are not in the hive files as " + std::wstring(path) +
           L" starts; it may not see them");
  auto plan = planStart(path, arguments);
  if (auto* failed = std::get_if<StartResult>(&plan)) return std::move(*failed);
  return spawn(std::move(std::get<Plan>(plan)), newSession);
}

}  // namespace

std::optional<std::wstring> SearchProgramPath(std::wstring_view name) {
  if (name.empty() || !isBareName(name)) return std::nullopt;
  std::vector<std::wstring> names{std::wstring(name)};
  // A name without a dot is tried as given and then with .exe, both in one folder before the next:
  // `tool`, then `tool.exe`. `tool.bat` is tried only as it stands.
  if (name.find(L'.') == std::wstring_view::npos) names.push_back(std::wstring(name) + L".exe");
  // The order of this list decides which of several programs with one name is found: the module
  // folder, system, Windows, then the search path.
  std::vector<std::wstring> folders{ModuleFolder()};
  for (int csidl : {CSIDL_SYSTEM, CSIDL_WINDOWS})
    if (auto folder = SpecialFolderPath(csidl)) folders.push_back(std::move(*folder));
  for (auto& folder : SearchPathFolders()) folders.push_back(std::move(folder));
  for (const auto& folder : folders) {
    for (const auto& n : names)
      if (std::wstring candidate = JoinPath(folder, n); FileExists(candidate)) return candidate;
  }
  return std::nullopt;
}

// Splits at blanks outside quotes, with the backslash and quote rules of Windows command lines.
// The first word gets no special treatment, so this suits arguments as well as a whole command
// line.
std::vector<std::wstring> SplitCommandLine(std::wstring_view s) {
  std::vector<std::wstring> out;
  size_t i = 0;
  const size_t n = s.size();
  auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  while (true) {
    while (i < n && blank(s[i])) ++i;
    if (i >= n) break;
    std::wstring arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(s[i]))) {
      if (s[i] == L'\\') {
        size_t k = 0;
        while (i + k < n && s[i + k] == L'\\') ++k;
        const bool beforeQuote = i + k < n && s[i + k] == L'"';
        // Backslashes are literal unless a quote follows them. Then each pair gives one, and an
        // odd one left over makes the quote literal: `a\\"b c"` becomes `a\b c`, while `a\"b`
        // becomes `a"b`.
        arg.append(beforeQuote ? k / 2 : k, L'\\');
        i += k;
        if (beforeQuote && k % 2 == 1) {
          arg += L'"';
          ++i;
        }
      } else if (s[i] == L'"') {
        // Inside quotes a doubled quote stands for one and the quoting goes on: `"a""b"` gives
        // `a"b`.
        if (quoted && i + 1 < n && s[i + 1] == L'"') {
          arg += L'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += s[i++];
      }
    }
    // Added even when empty, so `""` counts as an argument.
    out.push_back(std::move(arg));
  }
  return out;
}

// Dropping a Process does not end its child: one still running is handed to the orphan list.
Process::~Process() {
  std::lock_guard guard(lock_);
  if (!PollLocked()) adopt(pid_, codeFile_);
}

// Tells whether the child has ended, and on the first sight of its end records the exit code. The
// caller holds lock_. Once a code is recorded waitpid is not asked again, as the system may have
// given the pid to another process.
bool Process::PollLocked() {
  if (exitCode_) return true;
  int status = 0;
  const pid_t rc = ::waitpid(pid_, &status, WNOHANG);
  if (rc == 0) return false;
  if (rc < 0) {
    exitCode_ = 1;  // reaped elsewhere: the code is lost, so report a failure
  } else if (WIFEXITED(status)) {
    const auto low = static_cast<uint32_t>(WEXITSTATUS(status));
    // The relay's full code replaces the low byte when its file holds a believable one.
    exitCode_ = TakeRelayedCode(low).value_or(low);
  } else {
    // Ended by a signal: the code given to Terminate, if any, else 128 plus the signal, such as
    // 139 for SIGSEGV (11).
    exitCode_ = terminateCode_.value_or(128u + static_cast<uint32_t>(WTERMSIG(status)));
  }
  removeCodeFile(codeFile_);
  return true;
}

// Reads the relay's file, which holds a decimal code, with `!` before it when the code is a start
// error. Returns nothing when the file is absent, malformed or at odds with `status`, and the
// caller then keeps the low byte.
std::optional<uint32_t> Process::TakeRelayedCode(uint32_t status) {
  if (codeFile_.empty()) return std::nullopt;
  const auto text = ReadRegularFile(codeFile_, 16);
  removeCodeFile(codeFile_);
  if (!text) return std::nullopt;
  const bool notStarted = text->starts_with('!');
  const std::string_view digits = std::string_view(*text).substr(notStarted ? 1 : 0);
  // Ten digits are enough for UINT32_MAX (4294967295), and the limit keeps stoull from
  // overflowing.
  if (digits.empty() || digits.size() > 10 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // A code of 259 ends the relay with 259 & 0xFF = 3 on the host; any other status rejects the
  // file.
  const uint64_t code = std::stoull(std::string(digits));
  // The relay ends with the code it wrote, so the host saw its low byte.
  if (code > UINT32_MAX || (code & 0xFF) != status) return std::nullopt;
  if (notStarted) startError_ = static_cast<uint32_t>(code);
  return static_cast<uint32_t>(code);
}

// Polls with growing pauses of 1, 2, 4 up to 32 ms, then 50 ms each, the last cut to the deadline.
// The lock is free during a pause, so another thread can call Terminate. A timeout of zero still
// polls once.
bool Process::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto step = std::chrono::milliseconds(1);
  while (true) {
    {
      std::lock_guard guard(lock_);
      if (PollLocked()) return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, deadline - now));
    step = std::min(step * 2, std::chrono::milliseconds(50));
  }
}

void Process::Wait() {
  // Waits an hour at a time, so no deadline beyond the clock's range has to be computed.
  while (!Wait(std::chrono::hours(1))) {
  }
}

std::optional<uint32_t> Process::ExitCode() {
  std::lock_guard guard(lock_);
  // Polls first, so the answer is current without a Wait; it stays empty while the child runs.
  PollLocked();
  return exitCode_;
}

std::optional<uint32_t> Process::StartError() {
  std::lock_guard guard(lock_);
  PollLocked();
  return startError_;
}

bool Process::Terminate(uint32_t exitCode) {
  std::lock_guard guard(lock_);
  // The poll under the lock shows that the child is not yet reaped, so its pid cannot have passed
  // to another process when the signal goes out.
  if (PollLocked()) return false;
  // Kept for PollLocked, which would otherwise report 137 (128 + SIGKILL). A child that exits by
  // itself before the signal lands keeps its own code.
  terminateCode_ = exitCode;
  ::kill(-pid_, SIGKILL);
  return true;
}

StartResult StartProcess(std::wstring_view path, std::wstring_view arguments) {
  return start(path, arguments, false);
}

StartResult StartDetached(std::wstring_view path, std::wstring_view arguments) {
  return start(path, arguments, true);
}

// Hands the file to xdg-open and ignores the arguments. The Process returned is that of xdg-open,
// so its exit code tells nothing of how the opened document's program ended.
StartResult HostShellOpener::Open(std::wstring_view rawPath, std::wstring_view) {
  const std::wstring path = unquote(rawPath);
  auto host = Root().HostPath(path);
  if (!host || !PathExists(path)) return failure(kErrorFileNotFound, path + L" does not exist");
  if (!Root().Contains(*host)) return failure(kErrorAccessDenied, path + L" lies outside the machine root");
  auto opener = findOnPath("xdg-open");
  if (!opener) return failure(kErrorNoAssociation, L"no program is associated with " + path);
  return spawn(Plan{{opener->string(), host->string()}, host->parent_path()}, false);
}

StartResult ShellOpen(std::wstring_view path, std::wstring_view arguments) {
  std::shared_ptr<ShellOpener> opener;
  {
    std::lock_guard guard(openerLock);
    // The copy keeps the opener alive through the call below, even if SetShellOpener replaces it
    // meanwhile.
    opener = installedOpener;
  }
  std::lock_guard guard(StartLock());
  reapOrphans();
  if (opener) return opener->Open(path, arguments);
  return HostShellOpener().Open(path, arguments);
}

void SetShellOpener(std::shared_ptr<ShellOpener> opener) {
  std::lock_guard guard(openerLock);
  installedOpener = std::move(opener);
}

// Recursive, because an installed opener runs while ShellOpen holds the lock and may itself call
// StartProcess on the same thread.
std::recursive_mutex& StartLock() {
  static std::recursive_mutex lock;
  return lock;
}

bool RunsElevated() { return ::geteuid() == 0; }

// On Linux the nice value belongs to a thread, so passing gettid() lowers the calling thread
// alone; 19 is the lowest priority.
void LowerThreadPriority() { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19); }

}  // namespace plat
