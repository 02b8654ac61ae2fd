/*
 * Runs the launch, error-text, shortcut, folder, file-name and connection helpers against a
 * temporary machine root instead of the real system. A test puts files and registry values into
 * the root, calls a helper and checks its result, the thread's last error or the file it left
 * behind. Launch tests use shell scripts as the programs, which write their arguments to args.txt,
 * while documents go to an opener that records them and refuses. The Windows version, the opener
 * and the connection state are shared by the whole process, so a test sets what it depends on, and
 * the opener and connection state are put back to null afterwards.
 */
#include "base/utilities.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/connection.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/shell_link.h"
#include "platform/text.h"
#include "support/temp_root.h"

using namespace std::chrono_literals;
using testing_support::TempRoot;
namespace fs = std::filesystem;

namespace {

constexpr wchar_t kCurrentVersion[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion";

// Changes the version in the current machine root, so a TempRoot must exist first. Tests switch
// versions between launches, which relies on the version being read again for each route choice
// and not cached.
void setWindowsVersion(const wchar_t* version) {
  plat::Root().registry().SetValue(plat::HiveId::LocalMachine, kCurrentVersion, L"CurrentVersion",
                                   plat::RegValue::String(version));
}

// Reads the bytes as they are, without newline translation. A missing file gives an empty string,
// so the comparison in the test fails instead of throwing.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Records every document it is asked to open, and how many opens overlap.
struct RecordingOpener : plat::ShellOpener {
  // Refuses each document with the "no association" error, which LaunchProcess turns into an empty
  // handle and last error 1155.
  plat::StartResult Open(std::wstring_view path, std::wstring_view arguments) override {
    const int now = ++running;
    int seen = maxRunning.load();
    // Raises the maximum without a lock. When another thread gets in first, the failed exchange
    // reloads seen: with now at 2 and seen at 1, a stored 3 makes seen 3 and ends the loop.
    while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
    }
    // Keeps each open running long enough for others to overlap it; without the pause,
    // unserialized opens could still finish one by one and leave the maximum at 1.
    std::this_thread::sleep_for(5ms);
    {
      // The recorder has its own lock, so calls stays intact even if the launcher lets two opens
      // through together, and the test then fails on the count.
      std::lock_guard guard(lock);
      calls.push_back(std::wstring(path) + L"|" + std::wstring(arguments));
    }
    --running;
    plat::StartResult r;
    r.error = plat::kErrorNoAssociation;
    r.message = L"recorded";
    return r;
  }
  std::mutex lock;
  std::vector<std::wstring> calls;
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
};

class UtilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::SetShellOpener(opener); }
  void TearDown() override { plat::SetShellOpener(nullptr); }

  TempRoot root;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
};

}  // namespace

TEST_F(UtilitiesTest, RouteFollowsTheFileAndTheWindowsVersion) {
  const struct {
    const wchar_t* version;
    std::wstring path;
    LaunchRoute route;
  } cases[] = {
      {L"5.1", L"C:\\Setups\\setup.exe", LaunchRoute::Create},
      {L"5.2", L"\"C:\\My Setups\\a.msi\"", LaunchRoute::Create},
      {L"6.1", L"C:\\Setups\\setup.exe", LaunchRoute::RunAs},
      {L"6.0", L"C:\\Setups\\patch.msp", LaunchRoute::RunAs},
      {L"10.0", L"C:\\Setups\\setup.exe", LaunchRoute::RunAs},
      {L"6.1", L"C:\\Docs\\readme.txt", LaunchRoute::Open},
      {L"5.1", L"C:\\Docs\\readme.txt", LaunchRoute::Open},
      {L"6.1", L"C:\\Setups\\setup.exe /S", LaunchRoute::Open},
      // A program named without folder and extension is found on the search
      // path; a document without extension in a folder is opened.
      {L"6.1", L"RunDll32", LaunchRoute::RunAs},
      {L"5.1", L"\"msiexec\"", LaunchRoute::Create},
      {L"6.1", L"C:\\Docs\\README", LaunchRoute::Open},
      {L"6.1", L"notes.txt", LaunchRoute::Open},
  };
  for (const auto& c : cases) {
    setWindowsVersion(c.version);
    EXPECT_EQ(ChooseLaunchRoute(c.path), c.route) << plat::toUtf8(c.version) << " " << plat::toUtf8(c.path);
  }
}

// An uninstall string such as "RunDll32 shell32.dll,Control_RunDLL ..." names
// its program without extension: it starts from system32, not through the
// document opener.
TEST_F(UtilitiesTest, AProgramNamedWithoutItsExtensionStartsFromTheSearchPath) {
  setWindowsVersion(L"6.1");
  const std::wstring rundll = L"C:\\windows\\system32\\rundll32.exe";
  // The script writes to its current folder, so finding args.txt in system32 also proves that the
  // program starts in its own folder.
  root.WriteFile(rundll, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\n");
  // The script needs the execute bit, or the system refuses to start it.
  fs::permissions(root.Host(rundll), fs::perms::owner_all, fs::perm_options::add);
  ProcessHandle process = LaunchProcess(L"RunDll32", L"shell32.dll,Control_RunDLL appwiz.cpl");
  ASSERT_TRUE(process) << plat::toUtf8(GetLastErrorText());
  ASSERT_TRUE(process->Wait(20s));
  EXPECT_EQ(process->ExitCode(), 0u);
  EXPECT_EQ(readFile(root.Host(L"C:\\windows\\system32\\args.txt")), "shell32.dll,Control_RunDLL\nappwiz.cpl\n");
  EXPECT_TRUE(opener->calls.empty());
}

TEST_F(UtilitiesTest, LaunchRunsTheInstallerOnEveryVersion) {
  const std::wstring setup = L"C:\\My Setups\\setup.exe";
  // Exit code 3 differs from the usual 0 and 1, so it can be seen to come from the script.
  root.WriteFile(setup, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\nexit 3\n");
  fs::permissions(root.Host(setup), fs::perms::owner_all, fs::perm_options::add);
  for (const wchar_t* version : {L"5.1", L"6.1", L"10.0"}) {
    setWindowsVersion(version);
    ProcessHandle process = LaunchProcess(L"\"" + setup + L"\"", L"/S /D=C:\\Program Files\\X");
    ASSERT_TRUE(process) << plat::toUtf8(GetLastErrorText());
    ASSERT_TRUE(process->Wait(20s));
    EXPECT_EQ(process->ExitCode(), 3u);
    // Arguments split at unquoted spaces, so the folder after /D= arrives in two pieces, on the
    // Create route (5.1) as on RunAs (6.1, 10.0).
    EXPECT_EQ(readFile(root.Host(L"C:\\My Setups\\args.txt")), "/S\n/D=C:\\Program\nFiles\\X\n");
  }
}

TEST_F(UtilitiesTest, FailedLaunchSetsTheLastError) {
  // Clears the code first, so that the 2 checked below must come from this launch.
  SetLastErrorCode(0);
  EXPECT_FALSE(LaunchProcess(L"C:\\Setups\\missing.exe", L""));
  EXPECT_EQ(GetLastErrorCode(), 2u);
  EXPECT_EQ(GetLastErrorText(), L"error 2: The system cannot find the file specified.");
  // The last error belongs to the thread.
  std::thread([] { EXPECT_EQ(GetLastErrorCode(), 0u); }).join();
}

TEST_F(UtilitiesTest, DocumentsAreOpenedOneStartAtATime) {
  root.WriteFile(L"C:\\Docs\\readme.txt", "text");
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([] {
      // Each thread checks its own last error; 1155 is the system code for a file type without an
      // association.
      EXPECT_FALSE(LaunchProcess(L"C:\\Docs\\readme.txt", L"arg"));
      EXPECT_EQ(GetLastErrorCode(), 1155u);
    });
  for (auto& t : threads) t.join();
  // The four entries are equal, so the order of the threads does not matter. The joins above make
  // it valid to read calls without its lock.
  EXPECT_EQ(opener->calls, std::vector<std::wstring>(4, L"C:\\Docs\\readme.txt|arg"));
  EXPECT_EQ(opener->maxRunning.load(), 1);
}

// System texts keep their closing line break, and an unknown code gives an empty text.
// GetLastErrorText drops the break and, with no text to add, ends right after the colon.
TEST(Utilities, ErrorTexts) {
  EXPECT_EQ(GetSystemErrorText(2), L"The system cannot find the file specified.\r\n");
  EXPECT_EQ(GetSystemErrorText(5), L"Access is denied.\r\n");
  EXPECT_EQ(GetSystemErrorText(4242), L"");
  SetLastErrorCode(1223);
  EXPECT_EQ(GetLastErrorText(), L"error 1223: The operation was canceled by the user.");
  SetLastErrorCode(4242);
  EXPECT_EQ(GetLastErrorText(), L"error 4242:");
}

TEST(Utilities, FormatResourceString) {
  EXPECT_EQ(FormatResourceString(143), "Quenlo");
  const std::string text = FormatResourceString(358, "Zoë's App", "Disk full");
  // Searching backwards from position 0 tests for a prefix, so text after the closing tag is left
  // open. The full stop after "Disk full" comes from the resource, not from the argument.
  EXPECT_EQ(
      text.rfind("Error occurred when downloading update package of Zoë's App.<br/><br/><small>Disk full.</small>", 0),
      0u);
  EXPECT_EQ(FormatResourceString(9999), "");
}

TEST(Utilities, ShortcutRoundTripAndFailedSave) {
  TempRoot t;
  const std::wstring link = L"C:\\users\\Public\\Desktop\\Quenlo.lnk";
  EXPECT_EQ(CreateShortcut(L"C:\\Program Files\\Kestrane\\Quenlo\\Kestrane.Vistal.Main.exe", link.c_str()),
            kShortcutOk);
  auto back = plat::ReadShellLink(link);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->target, L"C:\\Program Files\\Kestrane\\Quenlo\\Kestrane.Vistal.Main.exe");
  // The caller passes no arguments; CreateShortcut adds this one itself.
  EXPECT_EQ(back->arguments, L"/HIDEWINDOW");

  EXPECT_EQ(CreateShortcut(L"C:\\a.exe", L"C:\\no such folder\\Quenlo.lnk"), kShortcutSaveFailed);
  EXPECT_FALSE(plat::PathExists(L"C:\\no such folder\\Quenlo.lnk"));
  // A target without a full path and a null target are both refused before a link is written.
  EXPECT_EQ(CreateShortcut(L"a.exe", L"C:\\users\\Public\\Desktop\\Bad.lnk"), kShortcutInvalidArgument);
  EXPECT_EQ(CreateShortcut(nullptr, link.c_str()), kShortcutInvalidArgument);
  EXPECT_FALSE(plat::PathExists(L"C:\\users\\Public\\Desktop\\Bad.lnk"));
}

TEST(Utilities, FoldersOfTheMachineRoot) {
  TempRoot t;
  t.WriteFile(L"C:\\Data\\file.txt", "x");
  // Returns 1 for a folder, whatever the case of its letters or a closing backslash, and 0 for a
  // file or a missing path.
  EXPECT_EQ(DirectoryExists(L"C:\\Data"), 1);
  EXPECT_EQ(DirectoryExists(L"c:\\DATA\\"), 1);
  EXPECT_EQ(DirectoryExists(L"C:\\Data\\file.txt"), 0);
  EXPECT_EQ(DirectoryExists(L"C:\\Missing"), 0);
  EXPECT_EQ(GetUserStartupFolder(), L"C:\\users\\" + t.root().userName() +
                                        L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup");
  EXPECT_EQ(GetCommonStartupFolder(), L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup");
  // The module folder ends in a backslash, so a file name can be appended directly.
  EXPECT_EQ(GetModuleFolder(), L"C:\\Program Files\\Kestrane\\Quenlo\\");
  EXPECT_EQ(GetModulePath(), L"C:\\Program Files\\Kestrane\\Quenlo\\Kestrane.Vistal.Main.exe");
}

// Cuts after the last backslash, slash or drive colon. The path is reduced in place to the file
// name, and the folder keeps its separator: "C:b.txt" gives "C:" and "b.txt". Without a separator
// the folder is not written to, so a caller must set it beforehand.
TEST(Utilities, SplitFileName) {
  const struct {
    std::wstring path, folder, name;
  } cases[] = {
      {L"C:\\a\\b.txt", L"C:\\a\\", L"b.txt"}, {L"C:/a/b", L"C:/a/", L"b"},        {L"C:\\a\\", L"C:\\a\\", L""},
      {L"C:b.txt", L"C:", L"b.txt"},           {L"b.txt", L"untouched", L"b.txt"}, {L"", L"untouched", L""},
  };
  for (const auto& c : cases) {
    std::wstring path = c.path, folder = L"untouched";
    SplitFileName(path, &folder);
    EXPECT_EQ(folder, c.folder) << plat::toUtf8(c.path);
    EXPECT_EQ(path, c.name) << plat::toUtf8(c.path);
    path = c.path;
    // The folder may be null when just the name is wanted.
    SplitFileName(path, nullptr);
    EXPECT_EQ(path, c.name);
  }
}

TEST(Utilities, ComputerNameAndConnection) {
  TempRoot t;
  t.root().registry().SetValue(plat::HiveId::LocalMachine, L"System\\CurrentControlSet\\Services\\Tcpip\\Parameters",
                               L"Hostname", plat::RegValue::String(L"quenlo-test"));
  EXPECT_EQ(GetComputerDnsName(), L"quenlo-test");

  struct Fixed : plat::ConnectionState {
    bool online = false;
    bool IsOnline() override { return online; }
  };
  auto state = std::make_shared<Fixed>();
  plat::SetConnectionState(state);
  EXPECT_FALSE(IsOnline());
  // The state object is asked on each call, so the change shows without installing it again.
  state->online = true;
  EXPECT_TRUE(IsOnline());
  plat::SetConnectionState(nullptr);
}
