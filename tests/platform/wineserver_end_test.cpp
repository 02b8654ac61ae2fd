// A machine root on which Wine ran is removed only after its wineserver has
// gone, and the folder Wine kept the server's socket in goes with it.
#include "support/wineserver_end.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/running_processes.h"
#include "platform/utility_process.h"
#include "platform/wineserver.h"
#include "support/outside_folder.h"
#include "support/temp_root.h"

namespace fs = std::filesystem;

namespace {

using testing_support::TempRoot;

// The name of the prefix's server folder under its socket folder.
std::string serverFolderName(const fs::path& prefix) {
  struct stat st {};
  if (::stat(prefix.c_str(), &st) != 0) return "";
  char name[64];
  std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return name;
}

// The process that holds the lock of a server folder, or 0.
pid_t lockOwner(const fs::path& serverFolder) {
  const int fd = ::open((serverFolder / "lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  const bool held = ::fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
  ::close(fd);
  return held ? query.l_pid : 0;
}

// A real server that lingers (it would stay ten seconds after its last
// program, as after any Windows program): the root is removed whole, with
// the socket folder Wine made for it, and the server is gone, so it cannot
// save the hives into the folder while it goes.
TEST(WineserverEnd, ARootWhoseServerLingersGoesWholeOnceTheServerHasGone) {
  if (std::system("command -v wineserver > /dev/null 2>&1") != 0) GTEST_SKIP() << "Wine is not installed";
  fs::path root, socketRoot;
  pid_t server = 0;
  {
    TempRoot t;
    root = t.path();
    plat::HelperLimits limits;
    limits.time = std::chrono::seconds(30);
    const auto started = plat::RunProgram(
        {"wineserver", "-p10"}, testing_support::WineEnvironmentWith({{"WINEPREFIX", root.string()}, {"WINEDEBUG", "-all"}}),
        {}, limits, {});
    ASSERT_EQ(started.outcome, plat::HelperOutcome::kFinished);
    for (int i = 0; i < 1000 && !plat::WineserverServes(root); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(plat::WineserverServes(root));
    std::string name;
    std::getline(std::ifstream(root / "wineserver"), name);
    ASSERT_FALSE(name.empty());
    socketRoot = fs::temp_directory_path() / name;
    server = lockOwner(socketRoot / serverFolderName(root));
    ASSERT_GT(server, 0);
  }
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(fs::exists(socketRoot));
  // (Its last moments as a process may outlast its lock by a little.)
  plat::HostProcessTable processes;
  for (int i = 0; i < 500 && processes.IsRunning(static_cast<uint32_t>(server)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(processes.IsRunning(static_cast<uint32_t>(server))) << "the server still runs";
}

// A server that has ended leaves its folder (and its unlocked lock file):
// that folder goes with the root, and another prefix's server folder beside
// it stays, with the socket folder that holds it. No Wine is needed.
TEST(WineserverEnd, OnlyTheRootsOwnServerFolderGoesWithIt) {
  testing_support::OutsideFolder sockets;
  const fs::path other = sockets.path() / "server-0-1";
  fs::create_directories(other);
  fs::path own;
  {
    TempRoot t;
    std::ofstream(t.path() / "wineserver") << sockets.path().filename().string() << "\n";
    own = sockets.path() / serverFolderName(t.path());
    fs::create_directories(own);
    std::ofstream(own / "lock") << "";
  }
  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(fs::exists(other));
  fs::remove(other);
  {
    TempRoot t;
    std::ofstream(t.path() / "wineserver") << sockets.path().filename().string() << "\n";
    fs::create_directories(sockets.path() / serverFolderName(t.path()));
  }
  EXPECT_FALSE(fs::exists(sockets.path())) << "the socket folder, once empty, goes too";
}

}  // namespace
