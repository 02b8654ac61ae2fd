#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <list>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/host_info.h"
#include "platform/notices.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell_link.h"
#include "platform/text.h"
#include "platform/utility_process.h"
#include "support/failing_disk.h"
#include "support/machine_fixture.h"
#include "support/real_installers.h"
#include "support/scoped_environment.h"
#include "support/temp_root.h"

using namespace std::chrono_literals;
using testing_support::TempRoot;
namespace fs = std::filesystem;

namespace {

// A ceiling, not a delay: it is reached only when a child that should end by itself hangs.
constexpr auto kLongWait = 20s;

// A file that cannot be opened reads as an empty string, not as an error; the polling in
// TerminateEndsTheWholeGroup counts on that.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits (bounded) until the file exists.
bool waitForFile(const fs::path& p) {
  // 2000 rounds of 5 ms give up after about 10 seconds. Existence says nothing about content: a
  // shell creates the file at the redirect, before the command writes to it.
  for (int i = 0; i < 2000 && !fs::exists(p); ++i) std::this_thread::sleep_for(5ms);
  return fs::exists(p);
}

// A script at a Windows path of the root, with its run bit.
void writeScript(TempRoot& t, const std::wstring& path, const std::string& body) {
  // The #! line and the run bit let the host run the file directly although its name ends in .exe.
  // The bit comes second because fs::permissions throws when the file does not exist.
  t.WriteFile(path, "#!/bin/sh\n" + body);
  fs::permissions(t.Host(path), fs::perms::owner_all, fs::perm_options::add);
}

// Records its arguments, one a line, in args.txt beside itself (its working
// folder), then exits with the code in its "code" file (default 0).
constexpr char kRecorder[] =
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\n"
    "printf '%s' \"$WINEPREFIX\" > prefix.txt\n"
    "exit $(cat code 2>/dev/null || echo 0)\n";

// A state of /proc/<pid>: gone or a zombie counts as ended.
bool processEnded(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The command name stands in parentheses and may itself hold spaces or a ')', so the last one is
  // searched for. In "42 (a) b) Z 1" the state letter Z is two characters after it.
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Polls /proc instead of calling waitpid, which works only for direct children; the tests also ask
// about a grandchild.
bool waitEnded(int pid) {
  for (int i = 0; i < 2000 && !processEnded(pid); ++i) std::this_thread::sleep_for(5ms);
  return processEnded(pid);
}

}  // namespace

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  // Backslashes are special only in front of a quote, where each pair becomes one and an odd one
  // left over makes the quote literal. Two and a quote give one backslash and open a quoted part;
  // three and a quote give one backslash and a literal quote. In a\\b both stay.
  const struct {
    std::wstring line;
    // No arguments and one empty argument differ: a blank line gives an empty vector, a bare pair
    // of quotes gives one empty string.
    std::vector<std::wstring> args;
  } cases[] = {
      {L"", {}},
      {L"  \t ", {}},
      {L"a b\tc", {L"a", L"b", L"c"}},
      {L"\"a b\" c", {L"a b", L"c"}},
      {L"/i \"C:\\My Setups\\a.msi\" /qn", {L"/i", L"C:\\My Setups\\a.msi", L"/qn"}},
      {L"C:\\dir\\file", {L"C:\\dir\\file"}},
      {L"a\\\\b", {L"a\\\\b"}},
      {L"a\\\"b", {L"a\"b"}},
      {L"a\\\\\"b c\"", {L"a\\b c"}},
      {L"a\\\\\\\"b", {L"a\\\"b"}},
      {L"\"a\"\"b\"", {L"a\"b"}},
      {L"\"\"", {L""}},
      {L"x \"\" y", {L"x", L"", L"y"}},
      {L"TARGETDIR=\"C:\\Program Files\\X\" /S", {L"TARGETDIR=C:\\Program Files\\X", L"/S"}},
      {L"\"unclosed arg", {L"unclosed arg"}},
      {L"Zoë \"日本 語\"", {L"Zoë", L"日本 語"}},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::SplitCommandLine(c.line), c.args) << plat::toUtf8(c.line);
}

TEST(Process, ScriptGetsItsArgumentsAndReportsItsExitCode) {
  TempRoot t;
  const std::wstring setup = L"C:\\Program Files\\Test Setup\\setup.exe";
  writeScript(t, setup, kRecorder);
  // A code other than the recorder's default 0 shows that the child's own status came through.
  t.WriteFile(L"C:\\Program Files\\Test Setup\\code", "7");

  // The path is quoted and its case differs from the file's, so the start has to strip the quotes
  // and find the file regardless of case, even on a case-sensitive host.
  auto started = plat::StartProcess(L"\"c:\\program files\\test setup\\SETUP.EXE\"",
                                    L"/S \"two words\" \"C:\\x y\\z\" Zoë");
  ASSERT_TRUE(started.process) << plat::toUtf8(started.message);
  ASSERT_TRUE(started.process->Wait(kLongWait));
  EXPECT_EQ(started.process->ExitCode(), 7u);
  // The recorder writes to a relative name, so finding args.txt here also proves that the child
  // ran in its program's folder. "two words" stays one argument, and the backslashes come through
  // untouched.
  EXPECT_EQ(readFile(t.Host(L"C:\\Program Files\\Test Setup\\args.txt")), "/S\ntwo words\nC:\\x y\\z\nZoë\n");
  EXPECT_EQ(readFile(t.Host(L"C:\\Program Files\\Test Setup\\prefix.txt")), t.root().path().string());
}

// An installer reads the hives: what the registry holds unsaved is saved
// before it starts.
TEST(Process, TheRegistrysChangesAreSavedBeforeAProgramStarts) {
  TempRoot t;
  const std::wstring setup = L"C:\\Setups\\setup.exe";
  // The copy is taken by the child itself, so seen.reg shows the hive as it was while the program
  // ran; a save made after that would not appear in it.
  writeScript(t, setup, "cp \"$WINEPREFIX/system.reg\" seen.reg\n");
  ASSERT_TRUE(t.root().registry().SetValue(plat::HiveId::LocalMachine, L"Software\\Vendor", L"Ready",
                                           plat::RegValue::Dword(1)));
  auto started = plat::StartProcess(setup, L"");
  ASSERT_TRUE(started.process) << plat::toUtf8(started.message);
  ASSERT_TRUE(started.process->Wait(kLongWait));
  EXPECT_NE(readFile(t.Host(L"C:\\Setups\\seen.reg")).find("\"Ready\"=dword:00000001"), std::string::npos);
}

// The sink's lambda captures nothing, so its lines go to this static list. It outlives a single
// test and must be cleared before use.
std::vector<std::wstring>& noticesSeen() {
  static std::vector<std::wstring> lines;
  return lines;
}

// The hives cannot be saved (a full disk): the program starts all the same,
// and the log is told that it may not see the latest changes.
TEST(Process, AProgramThatStartsWhileTheHivesCannotBeSavedIsLogged) {
#if defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer the failing save is not seen at the start; left
  // to the plain build.
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  TempRoot t;
  const std::wstring setup = L"C:\\Setups\\setup.exe";
  writeScript(t, setup, "exit 0\n");
  testing_support::FailingDisk disk;
  // Set before the value is changed, so that no save of system.reg can succeed between the change
  // and the start.
  disk.FailAt(plat::FileStep::Write, "system.reg", ENOSPC);
  t.root().registry().SetValue(plat::HiveId::LocalMachine, L"Software\\Vendor", L"Ready", plat::RegValue::Dword(1));
  noticesSeen().clear();
  plat::SetNoticeSink([](std::wstring_view line) { noticesSeen().emplace_back(line); });
  auto started = plat::StartProcess(setup, L"");
  // Reset before the first ASSERT: a failed one returns at once and would leave the sink installed
  // for the tests that follow.
  plat::SetNoticeSink(nullptr);
  ASSERT_TRUE(started.process) << plat::toUtf8(started.message);
  EXPECT_TRUE(started.process->Wait(kLongWait));
  bool told = false;
  // Other notices may arrive as well, so one matching line among them is enough.
  for (const auto& line : noticesSeen())
    told = told || line.find(L"not in the hive files as " + setup + L" starts") != std::wstring::npos;
  EXPECT_TRUE(told);
}

TEST(Process, BareNameIsFoundInTheSystemFolder) {
  TempRoot t;
  writeScript(t, L"C:\\windows\\system32\\msiexec.exe", kRecorder);
  // No folder is given, and args.txt turning up in system32 shows both where the program was found
  // and which folder it ran in.
  auto started = plat::StartProcess(L"msiexec.exe", L"/i \"C:\\My Setups\\a.msi\" /qn");
  ASSERT_TRUE(started.process) << plat::toUtf8(started.message);
  ASSERT_TRUE(started.process->Wait(kLongWait));
  EXPECT_EQ(started.process->ExitCode(), 0u);
  EXPECT_EQ(readFile(t.Host(L"C:\\windows\\system32\\args.txt")), "/i\nC:\\My Setups\\a.msi\n/qn\n");
}

// A program named without a folder is looked for as CreateProcess looks:
// the program's own folder, system32, the Windows folder, then the
// machine's PATH (the system's, then the user's, references expanded); a
// name without extension gets ".exe".
TEST(Process, AProgramWithoutFolderIsFoundOnTheSearchPath) {
  TempRoot t;
  // The value mixes the awkward forms: a reference to expand, an empty entry between two
  // semicolons, and a folder with a trailing backslash. None of them may stop the search from
  // reaching the last entry, where shared.exe lies.
  plat::Root().registry().SetValue(plat::HiveId::LocalMachine,
                                   L"System\\CurrentControlSet\\Control\\Session Manager\\Environment", L"PATH",
                                   plat::RegValue::String(L"%SystemRoot%\\system32;;C:\\Tools\\bin\\;%ProgramFiles%\\Shared", plat::REG_EXPAND_SZ));
  plat::Root().registry().SetValue(plat::HiveId::CurrentUser, L"Environment", L"PATH",
                                   plat::RegValue::String(L"C:\\users\\Own Tools"));
  const std::wstring program = plat::ModuleFolder();
  // Names present twice pin the order: both.exe puts the program's folder before system32, sys.exe
  // puts system32 before the Windows folder, and mine.exe puts the system's PATH before the
  // user's.
  for (const std::wstring& path :
       {program + L"both.exe", std::wstring(L"C:\\windows\\system32\\both.exe"), std::wstring(L"C:\\windows\\system32\\rundll32.exe"),
        std::wstring(L"C:\\windows\\system32\\sys.exe"), std::wstring(L"C:\\windows\\sys.exe"), std::wstring(L"C:\\windows\\win.exe"),
        std::wstring(L"C:\\Tools\\bin\\tool.exe"), std::wstring(L"C:\\Program Files\\Shared\\shared.exe"),
        std::wstring(L"C:\\users\\Own Tools\\mine.exe"), std::wstring(L"C:\\Tools\\bin\\mine.exe")})
    t.WriteFile(path, "MZ");
  const std::pair<const wchar_t*, std::optional<std::wstring>> cases[] = {
      {L"both", program + L"both.exe"},
      {L"RunDll32", L"C:\\windows\\system32\\rundll32.exe"},
      {L"sys.exe", L"C:\\windows\\system32\\sys.exe"},
      {L"win", L"C:\\windows\\win.exe"},
      {L"tool", L"C:\\Tools\\bin\\tool.exe"},
      {L"shared", L"C:\\Program Files\\Shared\\shared.exe"},
      {L"mine", L"C:\\Tools\\bin\\mine.exe"},  // the system's PATH comes first
      {L"nowhere", std::nullopt},
      {L"bin\\tool.exe", std::nullopt},  // not a bare name
      {L"", std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    const auto found = plat::SearchProgramPath(name);
    // Has to be an ASSERT: when both sides hold a value, the comparison below may dereference
    // expected as well as found.
    ASSERT_EQ(found.has_value(), expected.has_value()) << plat::toUtf8(name);
    if (found) {
      // Case is ignored because the lookup may be asked in another case than the file's, as with
      // RunDll32 and rundll32.exe.
      EXPECT_TRUE(plat::equalsNoCase(*found, *expected)) << plat::toUtf8(*found);
    }
  }
}

// Wine reads its arguments in the locale's character set: its children get
// UTF-8 whatever ours is, keeping a locale that is UTF-8 already and the
// language of messages.
TEST(Process, WinesChildrenGetAUtf8CharacterSet) {
  // A null pointer stands for an unset variable and "" for one that is set but empty; the two have
  // different expectations.
  const struct {
    const char* all;
    const char* ctype;
    const char* lang;
    // LC_ALL overrides LC_CTYPE, which overrides LANG. A non-empty LC_ALL without UTF-8 is
    // therefore replaced itself; otherwise LC_CTYPE alone is set. With only LANG=de_DE.ISO-8859-1,
    // LC_CTYPE becomes C.UTF-8 and LANG stays, which keeps German messages.
    std::string expectedAll, expectedCtype;  // "-" for unset
  } cases[] = {
      {"C", nullptr, nullptr, "C.UTF-8", "-"},
      {"POSIX", "de_DE.UTF-8", "de_DE.UTF-8", "C.UTF-8", "de_DE.UTF-8"},
      {nullptr, nullptr, nullptr, "-", "C.UTF-8"},
      {nullptr, nullptr, "de_DE.ISO-8859-1", "-", "C.UTF-8"},
      {"", "C", "de_DE.UTF-8", "", "C.UTF-8"},
      {nullptr, nullptr, "de_DE.UTF-8", "-", "-"},
      {nullptr, "fr_FR.utf8", "C", "-", "fr_FR.utf8"},
      {"ja_JP.UTF-8", nullptr, nullptr, "ja_JP.UTF-8", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.all ? c.all : "-") + " " + (c.ctype ? c.ctype : "-") + " " + (c.lang ? c.lang : "-"));
    testing_support::ScopedEnvironment all("LC_ALL", c.all), ctype("LC_CTYPE", c.ctype), lang("LANG", c.lang);
    const auto env = plat::WineEnvironmentWith({"WINEPREFIX=/p"});
    // Gives "-" for a missing name and fails the test when a name occurs twice, since programs
    // differ in which of two entries they take.
    const auto valueOf = [&env](const std::string& name) {
      std::string value = "-";
      for (const auto& entry : env) {
        // rfind with position 0 matches at the start only, and the "=" keeps a longer name with
        // the same beginning from matching.
        if (entry.rfind(name + "=", 0) != 0) continue;
        EXPECT_EQ(value, "-") << "twice: " << name;
        value = entry.substr(name.size() + 1);
      }
      return value;
    };
    EXPECT_EQ(valueOf("LC_ALL"), c.expectedAll);
    EXPECT_EQ(valueOf("LC_CTYPE"), c.expectedCtype);
    // LANG has to come through unchanged in each case, even when its character set is not UTF-8.
    EXPECT_EQ(valueOf("LANG"), c.lang ? c.lang : "-");
    EXPECT_EQ(valueOf("WINEPREFIX"), "/p");
  }
}

TEST(Process, WindowsProgramsRunThroughWine) {
  // Wine gets the program and its arguments one by one, or, on 64-bit
  // Windows where the exit-code relay was built, the relay, its code file
  // and the Windows command line as it is (a 32-bit machine cannot run the
  // 64-bit relay).
  const auto relay = plat::FindHelper("exit_code_relay.exe");
  for (const bool win64 : {false, true}) {
    SCOPED_TRACE(win64 ? "64-bit" : "32-bit");
    TempRoot t;
    if (win64) testing_support::MachineFixture(t).MakeWin64();
    const fs::path bin = t.path() / "host-bin";
    fs::create_directories(bin);
    // A stand-in for wine that records how it was called.
    std::ofstream(bin / "wine") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                                << (t.path() / "wine-args.txt").string() << "\"\n";
    fs::permissions(bin / "wine", fs::perms::owner_all, fs::perm_options::add);
    // The length is given because the bytes contain a zero, at which a plain literal would be cut
    // off.
    t.WriteFile(L"C:\\Setups\\setup.exe", std::string("MZ\x90\0\x03", 5));
    t.WriteFile(L"C:\\My Setups\\setup.exe", std::string("MZ\x90\0\x03", 5));
    t.WriteFile(L"C:\\Setups\\product.msi", "\xD0\xCF\x11\xE0");
    t.WriteFile(L"C:\\Setups\\fix.msp", "\xD0\xCF\x11\xE0");
    // The shortcut carries arguments of its own; the last case expects them in front of the
    // caller's: /lang en, then /S.
    t.WriteFile(L"C:\\users\\Public\\Desktop\\Setup.lnk",
                *plat::EncodeShellLink({L"C:\\Setups\\setup.exe", L"/lang en", L"", L"", L"", L""}));
    testing_support::ScopedEnvironment path("PATH", bin.c_str());

    const struct {
      std::wstring program;
      std::wstring arguments;
      // What wine receives without the relay: one argument a line, quotes already removed.
      // Packages become msiexec calls, with /i for .msi and /p for .msp.
      std::string expected;
      // What the relay receives as a single argument: the caller's arguments keep their quotes,
      // and the program is quoted only when its path has a space.
      std::string command;
    } cases[] = {
        {L"C:\\Setups\\setup.exe", L"/S /D=C:\\x", "C:\\Setups\\setup.exe\n/S\n/D=C:\\x\n",
         "C:\\Setups\\setup.exe /S /D=C:\\x"},
        {L"C:\\Setups\\product.msi", L"/qn", "msiexec\n/i\nC:\\Setups\\product.msi\n/qn\n",
         "msiexec /i C:\\Setups\\product.msi /qn"},
        {L"notepad.exe", L"\"C:\\x y\\a.txt\"", "notepad.exe\nC:\\x y\\a.txt\n", "notepad.exe \"C:\\x y\\a.txt\""},
        {L"C:\\Setups\\fix.msp", L"/qn", "msiexec\n/p\nC:\\Setups\\fix.msp\n/qn\n", "msiexec /p C:\\Setups\\fix.msp /qn"},
        {L"C:\\My Setups\\setup.exe", L"/S \"/D=C:\\a b\"", "C:\\My Setups\\setup.exe\n/S\n/D=C:\\a b\n",
         "\"C:\\My Setups\\setup.exe\" /S \"/D=C:\\a b\""},
        {L"C:\\users\\Public\\Desktop\\Setup.lnk", L"/S", "C:\\Setups\\setup.exe\n/lang\nen\n/S\n",
         "C:\\Setups\\setup.exe /lang en /S"},
    };
    for (const auto& c : cases) {
      auto started = plat::StartProcess(c.program, c.arguments);
      ASSERT_TRUE(started.process) << plat::toUtf8(started.message);
      ASSERT_TRUE(started.process->Wait(kLongWait));
      const std::string args = readFile(t.path() / "wine-args.txt");
      // Without a built relay the 64-bit round expects the same direct call as the 32-bit one.
      if (!win64 || !relay) {
        EXPECT_EQ(args, c.expected) << plat::toUtf8(c.program);
        continue;
      }
      std::istringstream lines(args);
      std::string program, codeFile, command;
      std::getline(lines, program);
      std::getline(lines, codeFile);
      std::getline(lines, command);
      EXPECT_EQ(program, relay->string());
      // Only the beginning of the code file's name is compared; the rest is left open.
      EXPECT_EQ(codeFile.rfind("C:\\windows\\temp\\quenlo-exit-", 0), 0u) << codeFile;
      EXPECT_EQ(command, c.command) << plat::toUtf8(c.program);
      // The stand-in wrote no code: the host's status stands.
      EXPECT_EQ(started.process->ExitCode(), 0u);
    }
  }
}

// Wine hands its parent only the low byte of a Windows program's exit code;
// the whole code comes through, so 450 is no 3010 (both end in the byte
// 194) and 1129 no 1641 (105). Real programs from MinGW-w64, real Wine.
TEST(Process, AWindowsProgramsWholeExitCodeComesThroughWine) {
  if (const std::string missing = testing_support::MissingInstallerTools(); !missing.empty())
    GTEST_SKIP() << "not installed: " << missing;
  if (!plat::FindHelper("exit_code_relay.exe")) GTEST_SKIP() << "the exit-code relay was not built";
  TempRoot t;
  ASSERT_TRUE(testing_support::MakeWinePrefix(t.path()));
  // The prefix is created on disk after t was opened, so the root has to be opened again to work
  // with what is there now.
  t.Reopen();
  // A list never moves its elements as it grows, so each override stays in place until the test
  // ends.
  std::list<testing_support::ScopedEnvironment> environment;
  for (const auto& [name, value] : testing_support::WineEnvironment(t.path())) environment.emplace_back(name, value.c_str());
  // The path needs quotes, and cmd would take its % and ! for variables.
  const std::wstring folder = L"C:\\Setup Files\\50% & more!";
  // Under a locale without UTF-8 (a service, cron, a bare SSH session) a
  // path with non-ASCII letters still reaches the program.
  const std::wstring accented = L"C:\\Setup Files\\Gr\u00f6\u00dfe \u00c4rger \u65e5\u672c";
  // Comes after Wine's own variables so that it wins over an LC_ALL among them.
  testing_support::ScopedEnvironment cLocale("LC_ALL", "C");
  // Codes above 255 would be cut to their low byte on the way: 1603 is 6 * 256 + 67 and would
  // arrive as 67. Zero checks that success stays success.
  for (const auto& [where, code] : std::vector<std::pair<std::wstring, uint32_t>>{
           {folder, 1603}, {folder, 3010}, {folder, 1641}, {folder, 450}, {folder, 1129}, {folder, 0},
           {accented, 1603}, {accented, 0}}) {
    SCOPED_TRACE(plat::toUtf8(where) + " " + std::to_string(code));
    const std::wstring program = where + L"\\exit" + std::to_wstring(code) + L".exe";
    testing_support::BuildExitProgram(t.Host(program), code);
    auto started = plat::StartProcess(program, L"/S");
    ASSERT_TRUE(started.process) << plat::toUtf8(started.message);
    ASSERT_TRUE(started.process->Wait(kLongWait));
    EXPECT_EQ(started.process->ExitCode(), code);
    // A program that ran and returned 1603 is still a successful start; StartError stays empty
    // whatever the exit code.
    EXPECT_EQ(started.process->StartError(), std::nullopt);
  }
  // A file Wine cannot start is told as such, not as a program's exit code.
  t.WriteFile(accented + L"\\broken.exe", std::string("MZ") + std::string(200, '\x01'));
  {
    auto started = plat::StartProcess(accented + L"\\broken.exe", L"/S");
    ASSERT_TRUE(started.process) << plat::toUtf8(started.message);
    ASSERT_TRUE(started.process->Wait(kLongWait));
    const auto error = started.process->StartError();
    ASSERT_TRUE(error.has_value());
    // The exact number is left open. It has to be nonzero and equal to ExitCode, so a caller that
    // looks only at the exit code sees a failure too.
    EXPECT_NE(*error, 0u);
    EXPECT_EQ(started.process->ExitCode(), *error);
  }
  // A package Wine's msiexec cannot open: ERROR_INSTALL_PACKAGE_INVALID.
  std::string corrupt("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  corrupt.append(4000, '\x5A');
  t.WriteFile(folder + L"\\corrupt.msi", corrupt);
  auto started = plat::StartProcess(folder + L"\\corrupt.msi", L"/qn");
  ASSERT_TRUE(started.process) << plat::toUtf8(started.message);
  ASSERT_TRUE(started.process->Wait(kLongWait));
  EXPECT_EQ(started.process->ExitCode(), 1627u);
  // The relay's files are gone once their codes are read.
  for (const auto& entry : fs::directory_iterator(t.Host(L"C:\\windows\\temp")))
    EXPECT_EQ(entry.path().filename().string().rfind("quenlo-exit-", 0), std::string::npos) << entry.path();
  testing_support::RunOnPrefix(t.path(), {"true"});
}

TEST(Process, StartsThatCannotRunFailCleanly) {
  TempRoot t;
  const fs::path emptyBin = t.path() / "empty-bin";
  fs::create_directories(emptyBin);
  // With an empty folder as PATH, a wine installed on the host cannot be found, so the "no wine"
  // cases hold on any machine.
  testing_support::ScopedEnvironment path("PATH", emptyBin.c_str());
  t.WriteFile(L"C:\\Setups\\setup.exe", "MZ");
  t.WriteFile(L"C:\\Setups\\readme.txt", "text");
  fs::create_directories(t.Host(L"C:\\Setups\\folder.exe"));
  // A drive that leads out of the machine root.
  std::string pattern = (fs::temp_directory_path() / "quenlo-outside-XXXXXX").string();
  // mkdtemp writes the final name over the X's in the string, so the path may be taken from it
  // only afterwards.
  ASSERT_TRUE(mkdtemp(pattern.data()));
  const fs::path outside = pattern;
  // The folder lies outside the temporary root and needs its own removal; a destructor does it
  // even when an ASSERT leaves the test early.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{outside};
  // A runnable script, so that the refusal expected for D:\tool.exe comes from where it lies and
  // not from what it is.
  std::ofstream(outside / "tool.exe") << "#!/bin/sh\nexit 0\n";
  fs::permissions(outside / "tool.exe", fs::perms::owner_all, fs::perm_options::add);
  // Wine maps drive letters through links in dosdevices, so this makes the outside folder drive
  // D:.
  fs::create_directory_symlink(outside, t.path() / "dosdevices" / "d:");
  t.WriteFile(L"C:\\Setups\\broken.lnk", "not a shortcut");
  // Its target is itself, so resolving it has to end in an error instead of going round forever.
  t.WriteFile(L"C:\\Setups\\again.lnk", *plat::EncodeShellLink({L"C:\\Setups\\again.lnk", L"", L"", L"", L"", L""}));
  t.WriteFile(L"C:\\Setups\\away.lnk", *plat::EncodeShellLink({L"D:\\tool.exe", L"", L"", L"", L"", L""}));

  const struct {
    std::wstring program;
    uint32_t error;
  } cases[] = {
      {L"C:\\Setups\\missing.exe", plat::kErrorFileNotFound},
      {L"", plat::kErrorFileNotFound},
      {L"relative\\setup.exe", plat::kErrorFileNotFound},
      {L"C:\\Setups\\setup.exe", plat::kErrorBadExeFormat},  // no wine
      {L"C:\\Setups\\readme.txt", plat::kErrorBadExeFormat},
      {L"C:\\Setups\\folder.exe", plat::kErrorAccessDenied},
      {L"D:\\tool.exe", plat::kErrorAccessDenied},
      {L"nosuchtool.exe", plat::kErrorFileNotFound},  // not in the system folders, and no wine
      {L"C:\\Setups\\broken.lnk", plat::kErrorBadExeFormat},
      {L"C:\\Setups\\again.lnk", plat::kErrorBadExeFormat},  // a shortcut to itself
      {L"C:\\Setups\\away.lnk", plat::kErrorAccessDenied},   // its target lies outside
  };
  for (const auto& c : cases) {
    auto started = plat::StartProcess(c.program, L"");
    // A failed start has no process but carries both a Windows error code and a message to show.
    EXPECT_FALSE(started.process) << plat::toUtf8(c.program);
    EXPECT_EQ(started.error, c.error) << plat::toUtf8(c.program);
    EXPECT_FALSE(started.message.empty());
  }
}

TEST(Process, TerminateEndsTheWholeGroup) {
  TempRoot t;
  const std::wstring script = L"C:\\Setups\\installer.exe";
  // The background sleep gives the group a second member, and wait keeps the script alive beside
  // it until both are ended.
  writeScript(t, script, "sleep 60 &\necho $! > child.pid\nwait\n");
  auto started = plat::StartProcess(script, L"");
  ASSERT_TRUE(started.process);
  const fs::path pidFile = t.Host(L"C:\\Setups") / "child.pid";
  ASSERT_TRUE(waitForFile(pidFile));
  std::string pidText;
  // The pid file may exist while still empty, so it is read again for up to about 2 seconds;
  // std::stoi would throw on an empty string.
  for (int i = 0; i < 1000 && pidText.empty(); ++i) {
    pidText = readFile(pidFile);
    std::this_thread::sleep_for(2ms);
  }
  const int child = std::stoi(pidText);

  // A wait that runs out returns false and leaves the process running, and there is no exit code
  // until it has ended.
  EXPECT_FALSE(started.process->Wait(20ms));
  EXPECT_EQ(started.process->ExitCode(), std::nullopt);
  // A process group bears its leader's pid, so the started script leads the group and its child
  // belongs to it.
  EXPECT_EQ(getpgid(child), started.process->pid());
  EXPECT_TRUE(started.process->Terminate(1223));
  ASSERT_TRUE(started.process->Wait(kLongWait));
  // The code handed to Terminate is what ExitCode reports, in place of a status made from the
  // signal.
  EXPECT_EQ(started.process->ExitCode(), 1223u);
  EXPECT_TRUE(waitEnded(child));
  // Nothing is left to end, so a second Terminate returns false.
  EXPECT_FALSE(started.process->Terminate());
}

TEST(Process, DetachedStartRunsInASessionOfItsOwn) {
  TempRoot t;
  // The closing sleep keeps the process alive while the test asks for its session; getsid fails
  // for a pid that is gone.
  writeScript(t, L"C:\\Tools\\updater.exe", "echo done > done.txt\nsleep 1\n");
  auto started = plat::StartDetached(L"C:\\Tools\\updater.exe", L"");
  ASSERT_TRUE(started.process) << plat::toUtf8(started.message);
  // A session leader's session id is its own pid, which sets it apart from a process still in the
  // test's session.
  EXPECT_EQ(getsid(started.process->pid()), started.process->pid());
  EXPECT_TRUE(waitForFile(t.Host(L"C:\\Tools") / "done.txt"));
  ASSERT_TRUE(started.process->Wait(kLongWait));
  EXPECT_EQ(started.process->ExitCode(), 0u);
}

TEST(Process, DroppingAProcessLeavesItRunning) {
  TempRoot t;
  // The pause lets the handle go out of scope while the script is still running; done.txt is
  // written only if it survives that.
  writeScript(t, L"C:\\Tools\\slow.exe", "sleep 0.2\necho done > done.txt\n");
  int pid = 0;
  {
    auto started = plat::StartProcess(L"C:\\Tools\\slow.exe", L"");
    ASSERT_TRUE(started.process);
    // Copied out because started is gone after this block, while the pid is still needed to watch
    // the process end.
    pid = started.process->pid();
  }
  EXPECT_TRUE(waitForFile(t.Host(L"C:\\Tools") / "done.txt"));
  EXPECT_TRUE(waitEnded(pid));
}

TEST(ShellOpen, HostOpenerNeedsAnAssociatedProgram) {
  TempRoot t;
  const fs::path emptyBin = t.path() / "empty-bin";
  fs::create_directories(emptyBin);
  // Hides the host's xdg-open, so an existing document has nothing to open it. The missing one
  // still reports that the file was not found.
  testing_support::ScopedEnvironment path("PATH", emptyBin.c_str());
  t.WriteFile(L"C:\\Docs\\readme.txt", "text");
  EXPECT_EQ(plat::ShellOpen(L"C:\\Docs\\readme.txt", L"").error, plat::kErrorNoAssociation);
  EXPECT_EQ(plat::ShellOpen(L"C:\\Docs\\missing.txt", L"").error, plat::kErrorFileNotFound);
}

TEST(ShellOpen, HostOpenerHandsTheHostPathToXdgOpen) {
  TempRoot t;
  const fs::path bin = t.path() / "host-bin";
  fs::create_directories(bin);
  // Prints the argument without a newline, so that the file can be compared with the path exactly.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (t.path() / "opened.txt").string()
                                  << "\"\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all, fs::perm_options::add);
  testing_support::ScopedEnvironment path("PATH", bin.c_str());
  t.WriteFile(L"C:\\Docs\\Read Me.txt", "text");
  // Quoted and in lower case, while the opener has to receive the host path in the file's real
  // case, Read Me.txt.
  auto opened = plat::ShellOpen(L"\"c:\\docs\\read me.txt\"", L"");
  ASSERT_TRUE(opened.process) << plat::toUtf8(opened.message);
  ASSERT_TRUE(opened.process->Wait(kLongWait));
  EXPECT_EQ(readFile(t.path() / "opened.txt"), t.Host(L"C:\\Docs\\Read Me.txt").string());
}

// Compares with the actual user id instead of expecting a fixed answer, so it holds for root and
// for an ordinary user.
TEST(Process, RunsElevatedMeansEffectiveRoot) { EXPECT_EQ(plat::RunsElevated(), geteuid() == 0); }
