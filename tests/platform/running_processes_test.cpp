// The host's process table sees only Windows programs of this machine root
// (processes whose WINEPREFIX is the root and whose command names a Windows
// path), ends only those, and tells when they are gone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "platform/running_processes.h"
#include "platform/text.h"
#include "support/temp_root.h"

using namespace std::chrono_literals;
using testing_support::TempRoot;
namespace fs = std::filesystem;

namespace {

// A script of the root that becomes a long sleep named like a Windows
// program, in the prefix given (the root's own unless `prefix` is set).
std::unique_ptr<plat::Process> startNamed(TempRoot& t, const std::wstring& script, const std::string& windowsName,
                                          const std::string& prefix = "") {
  std::string body = "#!/bin/bash\n";
  if (!prefix.empty()) body += "export WINEPREFIX='" + prefix + "'\n";
  body += "exec -a '" + windowsName + "' sleep 30\n";
  t.WriteFile(script, body);
  fs::permissions(t.Host(script), fs::perms::owner_all, fs::perm_options::add);
  auto started = plat::StartProcess(script, L"");
  EXPECT_TRUE(started.process) << plat::toUtf8(started.message);
  return std::move(started.process);
}

// The program listed with that pid, looked for up to `patience`: the script
// needs a moment to become the program. (Bounded in time, not in tries: on
// a loaded machine a listing is slow, and the programs sleep 30 s.)
std::optional<plat::RunningProcess> find(uint32_t pid, std::chrono::milliseconds patience) {
  plat::HostProcessTable table;
  const auto until = std::chrono::steady_clock::now() + patience;
  do {
    for (const auto& p : table.List().value_or(std::vector<plat::RunningProcess>{}))
      if (p.pid == pid) return p;
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

TEST(HostProcessTable, ListsAndEndsOnlyProgramsOfTheRoot) {
  TempRoot t;
  auto browser = startNamed(t, L"C:\\bin\\browser.sh", "C:\\Program Files\\Mozilla Firefox\\firefox.exe");
  auto foreign = startNamed(t, L"C:\\bin\\foreign.sh", "C:\\Program Files\\Google\\chrome.exe",
                            (t.path().parent_path() / "another-prefix").string());
  ASSERT_TRUE(browser && foreign);
  const auto listed = find(static_cast<uint32_t>(browser->pid()), 10s);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->exeName, L"firefox.exe");
  EXPECT_EQ(listed->imagePath, L"C:\\Program Files\\Mozilla Firefox\\firefox.exe");

  plat::HostProcessTable table;
  const auto pid = static_cast<uint32_t>(foreign->pid());
  EXPECT_FALSE(find(pid, 2s));
  EXPECT_FALSE(table.Terminate(pid, 666));  // another prefix's program is never ended
  EXPECT_TRUE(table.IsRunning(pid));

  const auto browserPid = static_cast<uint32_t>(browser->pid());
  EXPECT_TRUE(table.Terminate(browserPid, 666));
  browser->Wait(10s);
  EXPECT_TRUE(plat::WaitForProcessesToEnd(table, {browserPid}, 10s));
  foreign->Terminate();
}

TEST(HostProcessTable, TheWaitForAProcessIsBounded) {
  TempRoot t;
  auto sleeper = startNamed(t, L"C:\\bin\\sleeper.sh", "C:\\windows\\notepad.exe");
  ASSERT_TRUE(sleeper);
  plat::HostProcessTable table;
  EXPECT_FALSE(plat::WaitForProcessesToEnd(table, {static_cast<uint32_t>(sleeper->pid())}, 50ms, 10ms));
  sleeper->Terminate();
  sleeper->Wait(10s);
  EXPECT_TRUE(plat::WaitForProcessesToEnd(table, {static_cast<uint32_t>(sleeper->pid())}, 5s, 10ms));
}

}  // namespace
